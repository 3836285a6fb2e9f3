/*
 * Runs the processor block by block next to FrameByFrame, a reference that handles one frame at a
 * time, and demands the same bits from both. Each round sends the same input and settings through
 * both sides, then compares the samples and the smoothed values read through the probe; the first
 * test also compares the metered extremes. Both sides carry state from block to block, so they
 * must see the same blocks in the same order. One test moves the settings at several rates,
 * channel counts and block sizes, the other sweeps the block size over a single set of glides.
 */
#include "FrameByFrame.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

using Probe = TransientShaperProcessorProbe;
using testing_helpers::drumHit;
using testing_helpers::setParameter;

namespace
{
/** The reference loop over one block of a buffer, with the block's switches. */
es::GainRange processReference (FrameByFrame& reference, juce::AudioBuffer<float>& buffer, float attack, float sustain, float output, bool limit, bool smooth)
{
    // The smooth switch is state of the shaper, so it is set before the block runs; limit travels
    // with the other settings in the call below. The buffer is overwritten in place.
    reference.shaper.setSmooth (smooth);
    return reference.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, buffer.getNumSamples(), { attack, sustain, output, limit });
}

bool sameBits (float a, float b)
{
    // Comparing bytes differs from ==: 0.0f and -0.0f count as different, and a NaN matches
    // another NaN with the same bits.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

TEST (BlockFastPath, MatchesTheSampleBySampleLoopBitForBit)
{
    // Automation moves the settings now and then; in between the glides settle, and
    // the block driver runs whole blocks with one set of values. Output samples, the
    // smoothed values and every block's metered extremes must be what the loop of one
    // processFrame per sample gives.
    struct Change
    {
        // Due time from the start of the render; the change is made before the first block that
        // starts at or after it. At 44100 Hz, 0.1 s is sample 4410, so with blocks of 4096 it
        // waits for sample 8192.
        double seconds;
        const char* id;
        // In the parameter's own unit, not normalised; for the two switches anything above 0.5
        // means on.
        float value;
    };

    // Has to stay sorted by time: the loop below walks it with one index and stops at the first
    // entry that is not due yet.
    const Change changes[] = { { 0.1, "attack", 80.0f },   { 0.1, "sustain", -50.0f }, { 0.3, "output", -12.0f },
                               { 0.35, "limit", 1.0f },    { 0.5, "smooth", 1.0f },    { 1.2, "attack", -100.0f },
                               { 1.25, "attack", 35.5f },  { 2.2, "output", 6.0f },    { 2.25, "sustain", 100.0f } };

    for (auto fs : { 44100.0, 96000.0 })
    {
        for (int numChannels : { 1, 2 })
        {
            for (int blockSize : { 1, 5, 64, 65, 512, 1000, 4096 })
            {
                const auto trace = std::to_string (fs) + " Hz, " + std::to_string (numChannels) + " ch, block " + std::to_string (blockSize);

                TransientShaperProcessor p;
                // Set before prepareToPlay, so the processor starts on these values without a
                // glide, just as the reference is constructed with the same three numbers.
                setParameter (p, "attack", 20.0f);
                setParameter (p, "sustain", 10.0f);
                setParameter (p, "output", -3.0f);
                p.setPlayConfigDetails (numChannels, numChannels, fs, blockSize);
                p.prepareToPlay (fs, blockSize);

                FrameByFrame reference (fs, numChannels, 20.0f, 10.0f, -3.0f);
                // Order is attack, sustain, output, matching the index picked further down. These
                // are the unsmoothed targets; the reference does its own gliding towards them.
                float targets[3] = { 20.0f, 10.0f, -3.0f };
                bool limit = false, smooth = false;
                juce::MidiBuffer midi;

                // 3 s of audio: every glide has time to settle before the next change.
                const auto numBlocks = (int) (fs * 3.0) / blockSize;
                int position = 0;
                size_t nextChange = 0;

                // Only whole blocks run: 132300 samples at 44100 Hz make 32 blocks of 4096, and
                // the last 1228 samples are left out.
                for (int b = 0; b < numBlocks; ++b)
                {
                    // Changes that fall due reach the processor between blocks, as automation does.
                    while (nextChange < std::size (changes) && changes[nextChange].seconds * fs <= position)
                    {
                        const auto& c = changes[nextChange++];
                        setParameter (p, c.id, c.value);
                        const std::string id = c.id;

                        if (id == "limit")
                            limit = c.value > 0.5f;
                        else if (id == "smooth")
                            smooth = c.value > 0.5f;
                        else
                            targets[id == "attack" ? 0 : id == "sustain" ? 1 : 2] = c.value;
                    }

                    juce::AudioBuffer<float> buffer (numChannels, blockSize);

                    for (int i = 0; i < blockSize; ++i)
                        for (int ch = 0; ch < numChannels; ++ch)
                            buffer.setSample (ch, i, drumHit (position + i, fs, 9000) * (ch == 0 ? 1.0f : 0.6f) * 1.4f);

                    // processBlock works in place, so the reference needs its copy of the input
                    // before that call.
                    auto expected = buffer;
                    p.processBlock (buffer, midi);
                    const auto expectedChanges = processReference (reference, expected, targets[0], targets[1], targets[2], limit, smooth);
                    position += blockSize;

                    for (int ch = 0; ch < numChannels; ++ch)
                        ASSERT_EQ (0, std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) blockSize))
                            << trace << ", block " << b << ", channel " << ch;

                    // Taking the flag also makes the next block replace the extremes. Left set,
                    // they would merge with those of earlier blocks and no longer match the range
                    // the reference returns for this block alone.
                    ASSERT_TRUE (p.meterPending.exchange (false)) << trace;
                    ASSERT_TRUE (sameBits (p.meterMin.load(), expectedChanges.lowest)) << trace << ", block " << b;
                    ASSERT_TRUE (sameBits (p.meterMax.load(), expectedChanges.highest)) << trace << ", block " << b;
                    ASSERT_TRUE (sameBits (Probe::smoothedAttack (p), reference.attack)) << trace << ", block " << b;
                    ASSERT_TRUE (sameBits (Probe::smoothedSustain (p), reference.sustain)) << trace << ", block " << b;
                    ASSERT_TRUE (sameBits (Probe::smoothedOutput (p), reference.output)) << trace << ", block " << b;
                }
            }
        }
    }
}

TEST (BlockFastPath, GlidesLandOnTheSameSampleWhateverTheBlockSize)
{
    // The block driver lands a glide per stretch of frames; the step-by-step glide lands
    // on the frame where a step stops moving. Every block size from 1 to 130 puts that
    // frame somewhere else relative to the stretches and the blocks.
    constexpr double fs = 48000.0;
    constexpr int numSamples = 9600; // 200 ms: every glide lands

    for (int blockSize = 1; blockSize <= 130; ++blockSize)
    {
        const auto trace = "block " + std::to_string (blockSize);

        TransientShaperProcessor p;
        p.setPlayConfigDetails (2, 2, fs, blockSize);
        p.prepareToPlay (fs, blockSize);
        // Set after prepareToPlay, so all three glide from their default of 0, which is also the
        // start given to the reference below.
        setParameter (p, "attack", 50.0f);
        setParameter (p, "sustain", -30.0f);
        setParameter (p, "output", -2.0f);

        FrameByFrame reference (fs, 2, 0.0f, 0.0f, 0.0f);
        juce::MidiBuffer midi;

        // Blocks are never shortened, so the last one may run past the end: size 130 takes 74
        // blocks and stops at 9620.
        for (int position = 0; position < numSamples; position += blockSize)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);

            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, drumHit (position + i, fs, 4000) * (ch == 0 ? 1.0f : -0.5f));

            auto expected = buffer;
            p.processBlock (buffer, midi);
            processReference (reference, expected, 50.0f, -30.0f, -2.0f, false, false);

            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) blockSize))
                    << trace << ", at " << position << ", channel " << ch;

            ASSERT_TRUE (sameBits (Probe::smoothedAttack (p), reference.attack)) << trace << ", at " << position;
            ASSERT_TRUE (sameBits (Probe::smoothedSustain (p), reference.sustain)) << trace << ", at " << position;
            ASSERT_TRUE (sameBits (Probe::smoothedOutput (p), reference.output)) << trace << ", at " << position;
        }

        // An exact comparison, because a glide has to end on its target and not merely close to
        // it. The 200 ms rendered are twenty time constants of 10 ms.
        EXPECT_EQ (Probe::smoothedAttack (p), 50.0f) << trace;
        EXPECT_EQ (Probe::smoothedSustain (p), -30.0f) << trace;
        EXPECT_EQ (Probe::smoothedOutput (p), -2.0f) << trace;
    }
}
