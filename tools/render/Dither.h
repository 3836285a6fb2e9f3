#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace render
{

/** Turns float samples into integers of `bits` bits, left-justified in 32 bits. With
    dither it adds triangular (TPDF) noise of two steps peak to peak before rounding, so
    that quiet passages become signal plus a steady noise floor rather than distortion.
    Without, it rounds to the nearest step. Samples beyond full scale are clipped and
    counted. The noise comes from a fixed generator
    seeded from the input, so that a rerun writes the same bytes. */
class Quantiser final
{
public:
    Quantiser (int bitsPerSample, bool withDither) noexcept
        : bits (bitsPerSample), dither (withDither) {}

    /** The seed: a hash of the input's first samples and its length. */
    void seed (const juce::AudioBuffer<float>& firstSamples, int numSamples, juce::int64 length) noexcept
    {
        std::uint64_t hash = 1469598103934665603ull ^ (std::uint64_t) length;

        for (int ch = 0; ch < firstSamples.getNumChannels(); ++ch)
        {
            const auto* data = firstSamples.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                std::uint32_t word;
                std::memcpy (&word, data + i, sizeof (word));
                hash = (hash ^ word) * 1099511628211ull;
            }
        }

        state = hash != 0 ? hash : 0x9e3779b97f4a7c15ull;
    }

    int quantise (float sample) noexcept
    {
        if (bits >= 32)
        {
            const double s = sample;

            if (s <= -1.0)
                return std::numeric_limits<int>::min();

            if (s >= 1.0)
                return std::numeric_limits<int>::max();

            return juce::roundToInt (std::numeric_limits<int>::max() * s);
        }

        // Rounded to the nearest step of the output's own width: the writer keeps the top
        // `bits` bits, so rounding at 32 bits would truncate there, half a step low on average.
        // Without dither, ties go to the even step: a float above 0.5 holds 24 bits, so at
        // 24 bits half of them lie exactly between two steps, and rounding them all up
        // would leave an offset of its own.
        const auto scale = (double) (1 << (bits - 1));
        auto step = dither ? std::floor ((double) sample * scale + (uniform() - uniform()) + 0.5)
                           : std::nearbyint ((double) sample * scale);

        if (! std::isfinite (step))
            step = 0.0;

        if (step > scale - 1.0 || step < -scale)
        {
            ++clipped;
            step = juce::jlimit (-scale, scale - 1.0, step);
        }

        largestStep = juce::jmax (largestStep, std::abs (step));
        return (int) ((std::uint32_t) (std::int32_t) step << (32 - bits));
    }

    /** Samples that did not fit the output's range and were clipped at full scale. */
    juce::int64 clippedSamples() const noexcept { return clipped; }

    /** The largest magnitude written, as a fraction of full scale. */
    double writtenPeak() const noexcept { return bits < 32 ? largestStep / (double) (1 << (bits - 1)) : 0.0; }

private:
    /** xorshift64*: [0, 1). */
    double uniform() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return (double) ((state * 2685821657736338717ull) >> 11) * (1.0 / 9007199254740992.0);
    }

    int bits;
    bool dither;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    juce::int64 clipped = 0;
    double largestStep = 0.0;
};

} // namespace render
