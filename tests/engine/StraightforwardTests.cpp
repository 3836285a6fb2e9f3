/*
    benchmarks/Straightforward.h is the algorithm as first written, the readable
    baseline of the benchmarks and the instruction count. On the same library log10f
    and powf the engine must give what it gives, frame for frame and bit for bit, so
    that the baseline measures the same work and reads as a description of the engine.
*/
#include "EnvelopeShaperKernel.h"
#include "Straightforward.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
/** Decaying 200 Hz hits every 250 ms over a low DC step, the right channel quieter. */
float testSample (int n, int ch, double fs)
{
    const auto t = std::fmod (n / fs, 0.25);
    const auto hit = 0.8 * std::sin (2.0 * 3.14159265358979323846 * 200.0 * t) * std::exp (-t / 0.08);
    const auto step = n > (int) fs / 2 ? 0.05 : 0.0;
    return static_cast<float> ((hit + step) / (ch + 1));
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

TEST (Straightforward, GivesTheEnginesFramesOnTheLibraryMath)
{
    struct Case
    {
        const char* name;
        float attack, sustain, output;
        bool limit, smooth;
    };

    const Case cases[] = {
        { "neutral", 0.0f, 0.0f, 0.0f, false, false },
        { "punch", 100.0f, -80.0f, -3.0f, false, false },
        { "soften, smooth", -100.0f, 100.0f, 6.0f, false, true },
        { "hot, limited", 60.0f, 40.0f, 6.0f, true, false },
    };

    for (const auto& c : cases)
    {
        for (auto fs : { 44100.0, 96000.0 })
        {
            for (auto channels : { 1, 2 })
            {
                SCOPED_TRACE (std::string (c.name) + ", " + std::to_string ((int) fs) + " Hz, " + std::to_string (channels) + " ch");

                es::EnvelopeShaper engine;
                engine.setSmooth (c.smooth);
                engine.prepare (fs, channels);

                straightforward::Shaper baseline;
                baseline.setSmooth (c.smooth);
                baseline.prepare (fs, channels);

                const es::Params params { c.attack, c.sustain, c.output, c.limit };
                const straightforward::Params sameParams { c.attack, c.sustain, c.output, c.limit };
                auto mismatches = 0;

                for (int n = 0; n < (int) fs && mismatches == 0; ++n)
                {
                    float a[2], b[2];

                    for (int ch = 0; ch < channels; ++ch)
                        a[ch] = b[ch] = testSample (n, ch, fs);

                    const auto gainA = engine.processFrameUsing<es::LibraryMath> (a, channels, params);
                    const auto gainB = baseline.processFrame (b, channels, sameParams);

                    if (! sameBits (gainA, gainB))
                        ++mismatches;

                    for (int ch = 0; ch < channels; ++ch)
                        if (! sameBits (a[ch], b[ch]))
                            ++mismatches;

                    EXPECT_EQ (mismatches, 0) << "frame " << n << ": gain " << gainA << " against " << gainB;
                }
            }
        }
    }
}
