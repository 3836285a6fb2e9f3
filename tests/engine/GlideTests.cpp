#include "FrameByFrame.h"
#include "Glide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** Planar audio: hits of a decaying 200 Hz sine, the right channel an attenuated copy. */
struct Audio
{
    Audio (int numChannels, int numSamples, double sampleRate)
        : samples ((size_t) numChannels, std::vector<float> ((size_t) numSamples))
    {
        const auto period = (int) (sampleRate / 20);

        for (int n = 0; n < numSamples; ++n)
        {
            const auto t = (n % period) / sampleRate;
            const auto x = static_cast<float> (0.8 * std::sin (2.0 * pi * 200.0 * t) * std::exp (-t / 0.15));

            for (size_t ch = 0; ch < samples.size(); ++ch)
                samples[ch][(size_t) n] = ch == 0 ? x : x * 0.5f;
        }

        for (auto& channel : samples)
            pointers.push_back (channel.data());
    }

    int numChannels() const { return (int) samples.size(); }
    int numSamples() const { return (int) samples[0].size(); }

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

/** Runs processGliding block by block with the same starting values and targets as
    the frame-by-frame reference, and checks every output sample, every gliding value
    after each block and each block's gain-change extremes bit for bit. */
struct Comparison
{
    Comparison (double sampleRate, int numChannels, int totalSamples, float a, float s, float o)
        : audio (numChannels, totalSamples, sampleRate), expected (numChannels, totalSamples, sampleRate), reference (sampleRate, numChannels, a, s, o), coeff (es::glideCoefficient (sampleRate)), attack (a), sustain (s), output (o)
    {
        shaper.prepare (sampleRate, numChannels);
    }

    /** Processes `count` frames from `start`; returns false at the first difference. */
    bool block (int start, int count, const es::Params& targets, bool smooth, const std::string& trace)
    {
        shaper.setSmooth (smooth);
        reference.shaper.setSmooth (smooth);

        std::vector<float*> at, expectedAt;

        for (int ch = 0; ch < audio.numChannels(); ++ch)
        {
            at.push_back (audio.pointers[(size_t) ch] + start);
            expectedAt.push_back (expected.pointers[(size_t) ch]);
        }

        const auto changes = es::processGliding (shaper, at.data(), audio.numChannels(), count, { attack, sustain, output }, targets, coeff);
        const auto expectedChanges = reference.process (expectedAt.data(), audio.numChannels(), start, count, targets);

        EXPECT_TRUE (sameBits (attack, reference.attack)) << trace << ": attack " << attack << " vs " << reference.attack;
        EXPECT_TRUE (sameBits (sustain, reference.sustain)) << trace << ": sustain " << sustain << " vs " << reference.sustain;
        EXPECT_TRUE (sameBits (output, reference.output)) << trace << ": output " << output << " vs " << reference.output;
        EXPECT_TRUE (sameBits (changes.lowest, expectedChanges.lowest)) << trace;
        EXPECT_TRUE (sameBits (changes.highest, expectedChanges.highest)) << trace;

        for (int ch = 0; ch < audio.numChannels(); ++ch)
            for (int i = start; i < start + count; ++i)
                if (! sameBits (audio.samples[(size_t) ch][(size_t) i], expected.samples[(size_t) ch][(size_t) i]))
                {
                    ADD_FAILURE() << trace << ": sample " << i << " of channel " << ch << " differs";
                    return false;
                }

        return ! ::testing::Test::HasFailure();
    }

    Audio audio, expected;
    FrameByFrame reference;
    es::EnvelopeShaper shaper;
    float coeff, attack, sustain, output;
};
} // namespace

TEST (Glide, CoefficientIsTheTenMillisecondOnePole)
{
    for (auto fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto k = es::glideCoefficient (fs);
        EXPECT_NEAR (k, 1.0 - std::exp (-1.0 / (0.01 * fs)), 1e-6) << fs;

        // After one time constant the step response has covered 1 - 1/e.
        auto value = 0.0f;

        for (int i = 0; i < (int) (0.01 * fs); ++i)
            value += k * (1.0f - value);

        EXPECT_NEAR (value, 1.0 - std::exp (-1.0), 2e-3) << fs;
    }
}

TEST (Glide, LandsExactlyOnTheTargetWhereThePlainOnePoleStopsShort)
{
    // A one-pole in floats stops a few hundred float steps short of its target (Attack
    // 50 would stay at 49.99908); the glide must end on the value itself, and stay.
    struct Row
    {
        float from, to;
    };

    const Row rows[] = { { 0.0f, 50.0f }, { 0.0f, -30.0f }, { 0.0f, -2.0f }, { -100.0f, 100.0f }, { 100.0f, -100.0f }, { 6.0f, -24.0f }, { -24.0f, 0.1f }, { 35.5f, 35.4f } };

    for (auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto k = es::glideCoefficient (fs);

        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::to_string (fs) + " Hz, from " + std::to_string (row.from) + " to " + std::to_string (row.to));

            auto plain = row.from;
            auto glide = row.from;
            int steps = 0;

            for (; steps < (int) fs && glide != row.to; ++steps)
            {
                plain += k * (row.to - plain);
                glide = es::glideStep (glide, row.to, k);
            }

            EXPECT_EQ (glide, row.to);
            // Where the one-pole stops moving: after 11 to 17 time constants (the closer
            // the target is to 0, the later).
            EXPECT_LE (steps, (int) (0.175 * fs)) << "landed after " << steps << " steps";
            EXPECT_GT (steps, (int) (0.03 * fs)) << "landed after " << steps << " steps: no glide";
            EXPECT_TRUE (es::glideSettled (glide, row.to, k));

            if (std::abs (row.to - row.from) > 1.0f)
            {
                EXPECT_NE (plain, row.to) << "the plain one-pole reached the target: nothing to land";
                EXPECT_EQ (plain + k * (row.to - plain), plain) << "the plain one-pole still moves";
            }
        }
    }
}

TEST (Glide, ProcessGlidingLandsInEveryBlockSizeAndStaysThere)
{
    // The landing inside stretches and blocks, wherever the stop falls; one value
    // glides while the other two sit at their targets.
    struct Row
    {
        int value; // 0 Attack, 1 Sustain, 2 Output
        float from, to;
    };

    const Row rows[] = { { 0, 0.0f, 50.0f }, { 1, 0.0f, -30.0f }, { 2, 0.0f, -2.0f }, { 0, -100.0f, 100.0f }, { 1, 100.0f, -100.0f }, { 2, 6.0f, -24.0f }, { 2, -24.0f, 0.1f } };

    for (const auto& row : rows)
    {
        for (auto blockSize : { 1, 63, 64, 65, 480, 4096 })
        {
            SCOPED_TRACE ("value " + std::to_string (row.value) + " from " + std::to_string (row.from) + " to "
                          + std::to_string (row.to) + ", block " + std::to_string (blockSize));
            Audio audio (2, blockSize, 48000.0);
            es::EnvelopeShaper shaper;
            shaper.prepare (48000.0, 2);
            const auto k = es::glideCoefficient (48000.0);

            float values[3] = { 10.0f, -10.0f, -1.0f };
            float targets[3] = { 10.0f, -10.0f, -1.0f };
            values[row.value] = row.from;
            targets[row.value] = row.to;
            const es::Params params { targets[0], targets[1], targets[2], false };

            const auto processBlock = [&]
            { es::processGliding (shaper, audio.pointers.data(), 2, blockSize, { values[0], values[1], values[2] }, params, k); };

            int landedAfter = 0;

            for (; landedAfter < 48000 && values[row.value] != row.to; landedAfter += blockSize)
                processBlock();

            // Where the one-pole stops moving: after 11 to 17 time constants here.
            EXPECT_EQ (values[row.value], row.to);
            EXPECT_LE (landedAfter, 8400 + blockSize) << "landed after " << landedAfter << " samples";

            processBlock();

            for (int v = 0; v < 3; ++v)
                EXPECT_EQ (values[v], targets[v]) << "value " << v;
        }
    }
}

TEST (Glide, StretchesMatchTheFrameByFrameLoopBitForBit)
{
    // Targets jump now and then, also while a glide is under way and back the way it
    // came; in between the glides land and whole blocks run with one set of values.
    struct Jump
    {
        double seconds;
        es::Params targets;
        bool smooth;
    };

    const Jump jumps[] = {
        { 0.0, { 20.0f, 10.0f, -3.0f, false }, false },
        { 0.1, { 80.0f, -50.0f, -3.0f, false }, false },
        { 0.3, { 80.0f, -50.0f, -12.0f, true }, false },
        { 0.5, { 80.0f, -50.0f, -12.0f, true }, true },
        { 1.2, { -100.0f, -50.0f, -12.0f, true }, true },
        { 1.203, { 35.5f, -50.0f, -12.0f, true }, true },
        { 1.6, { 35.5f, 100.0f, 6.0f, false }, false },
        { 1.605, { 35.5f, -100.0f, -24.0f, false }, false },
    };

    for (auto fs : { 44100.0, 96000.0 })
    {
        const auto total = (int) (2.0 * fs);

        for (int numChannels : { 1, 2 })
        {
            for (int blockSize : { 1, 5, 64, 65, 512, 1000, 4096 })
            {
                const auto trace = std::to_string (fs) + " Hz, " + std::to_string (numChannels) + " ch, block "
                                   + std::to_string (blockSize);
                Comparison run (fs, numChannels, total, 20.0f, 10.0f, -3.0f);
                size_t next = 0;
                es::Params targets = jumps[0].targets;
                bool smooth = false;

                for (int start = 0; start < total; start += blockSize)
                {
                    // Automation reaches the engine at the start of a block, as from a host.
                    while (next < std::size (jumps) && jumps[next].seconds * fs <= start)
                    {
                        targets = jumps[next].targets;
                        smooth = jumps[next].smooth;
                        ++next;
                    }

                    const auto count = std::min (blockSize, total - start);

                    if (! run.block (start, count, targets, smooth, trace + ", at " + std::to_string (start)))
                        return;
                }

                EXPECT_EQ (run.attack, 35.5f) << trace;
                EXPECT_EQ (run.sustain, -100.0f) << trace;
                EXPECT_EQ (run.output, -24.0f) << trace;
            }
        }
    }
}

TEST (Glide, AValueThatDoesNotGlideHoldsItsBitsWhileTheOthersMove)
{
    // Output sits at its target while Attack glides; a target of -0 where the value
    // holds +0 (or the other way) must come out as the target, as step by step, even
    // though the plain one-pole step leaves the other zero.
    struct Row
    {
        float output, outputTarget;
    };

    const Row rows[] = { { -6.0f, -6.0f }, { 0.0f, -0.0f }, { -0.0f, 0.0f }, { 0.0f, 0.0f } };

    for (const auto& row : rows)
    {
        for (int blockSize : { 7, 64, 300 })
        {
            const auto trace = "output " + std::to_string (row.output) + (std::signbit (row.output) ? " (-0)" : "") + " to "
                               + (std::signbit (row.outputTarget) ? "-" : "+") + std::to_string (row.outputTarget) + ", block "
                               + std::to_string (blockSize);
            Comparison run (48000.0, 2, 4800, 0.0f, 0.0f, row.output);

            for (int start = 0; start < 4800; start += blockSize)
                if (! run.block (start, std::min (blockSize, 4800 - start), { 70.0f, 0.0f, row.outputTarget, false }, false, trace))
                    return;

            EXPECT_TRUE (sameBits (run.output, row.outputTarget)) << trace;
            EXPECT_NE (run.attack, 70.0f) << trace << ": Attack should still be gliding after 100 ms";
        }
    }
}
