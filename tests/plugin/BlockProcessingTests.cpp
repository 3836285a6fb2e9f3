/*
 * Checks when processBlock leaves audio alone, how settings reach the sound, what it reports to
 * the meter and that it allocates nothing. The usual path is to prepare, fill a buffer with hits,
 * process it in place, then read the samples, the meter fields or the probe. Order matters: a
 * parameter set before prepare is the starting value, while one set afterwards glides or, for a
 * switch, takes hold with the next block. The meter fields keep their values between blocks, and
 * meterPending decides whether the next block merges with them or replaces them.
 */
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using Probe = TransientShaperProcessorProbe;
using testing_helpers::fillHits;
using testing_helpers::render;
using testing_helpers::setParameter;

namespace
{
// processBlock takes its MIDI buffer by non-const reference, so a temporary will not do; the tests
// here share this empty one.
juce::MidiBuffer noMidi;

void prepareStereo (TransientShaperProcessor& p, double sampleRate, int blockSize)
{
    // The layout has to be in place first, since prepareToPlay sets up the channel count from it.
    p.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

void process (TransientShaperProcessor& p, juce::AudioBuffer<float>& buffer)
{
    p.processBlock (buffer, noMidi);
}

} // namespace

TEST (BlockProcessing, UntouchedBeforePrepare)
{
    TransientShaperProcessor p;
    juce::AudioBuffer<float> buffer (2, 256);
    fillHits (buffer, 0, 48000.0);
    const auto original = buffer;

    process (p, buffer);

    EXPECT_TRUE (testing_helpers::identical (buffer, original));
    // Without prepare the block is not metered either: no values are announced and the extremes
    // stay at 0.
    EXPECT_FALSE (p.meterPending.load());
    EXPECT_EQ (p.meterMin.load(), 0.0f);
    EXPECT_EQ (p.meterMax.load(), 0.0f);
}

TEST (BlockProcessing, ZeroSampleBlockChangesNothing)
{
    TransientShaperProcessor p;
    setParameter (p, "attack", 40.0f);
    prepareStereo (p, 48000.0, 512);
    // This change and the next one wait for a block with audio. An empty block must not pick them
    // up, so attack stays at 40 and smooth stays off.
    setParameter (p, "attack", -40.0f);
    setParameter (p, "smooth", 1.0f);

    juce::AudioBuffer<float> empty (2, 0);
    process (p, empty);

    EXPECT_EQ (Probe::smoothedAttack (p), 40.0f);
    EXPECT_FALSE (Probe::shaper (p).isSmooth());
    EXPECT_FALSE (p.meterPending.load());

    // Samples but no channels, the other way for a buffer to hold no audio.
    juce::AudioBuffer<float> noChannels (0, 64);
    process (p, noChannels);
    EXPECT_EQ (Probe::smoothedAttack (p), 40.0f);
    EXPECT_FALSE (p.meterPending.load());
}

TEST (BlockProcessing, StartsAtTheCurrentSettingsWithoutGlide)
{
    const auto fs = 48000.0;
    TransientShaperProcessor p;
    setParameter (p, "attack", 60.0f);
    setParameter (p, "sustain", -40.0f);
    setParameter (p, "output", -6.0f);

    const auto rendered = render (p, fs, 4800, 480);
    EXPECT_EQ (Probe::smoothedAttack (p), 60.0f);
    EXPECT_EQ (Probe::smoothedSustain (p), -40.0f);
    EXPECT_EQ (Probe::smoothedOutput (p), -6.0f);

    // Every frame used exactly the parameter values: compare with the engine run directly.
    es::EnvelopeShaper shaper;
    // Same rate and channel count as the render, with fresh state. It gets constant settings, so
    // even a short glide in the processor would break the exact match below.
    shaper.prepare (fs, 2);
    juce::AudioBuffer<float> input (2, 4800);
    fillHits (input, 0, fs);

    for (int i = 0; i < 4800; ++i)
    {
        float frame[2] = { input.getSample (0, i), input.getSample (1, i) };
        shaper.processFrame (frame, 2, { 60.0f, -40.0f, -6.0f, false });
        ASSERT_EQ (frame[0], rendered.getSample (0, i)) << i;
        ASSERT_EQ (frame[1], rendered.getSample (1, i)) << i;
    }
}

TEST (BlockProcessing, OutputGlidesWithTenMillisecondTimeConstantWhateverTheBlockSize)
{
    const auto fs = 48000.0;
    // 480 samples at 48 kHz, one time constant. By then a glide from 0 to -24 dB has covered 1 -
    // 1/e of the way, about 63 %, and stands near -15.2 dB.
    const auto tenMs = 480;
    float reference = 0.0f;

    // Size 1 has to come first, because it sets the reference that the other sizes must equal
    // exactly.
    for (auto blockSize : { 1, 7, 64, 480, 512, 4096 })
    {
        TransientShaperProcessor p;
        prepareStereo (p, fs, blockSize);
        setParameter (p, "output", -24.0f);

        int done = 0;
        juce::AudioBuffer<float> buffer (2, blockSize);

        while (done < tenMs)
        {
            // The last block is cut so that the run ends on sample 480: size 7 gives 68 full
            // blocks and one of 4, while 4096 gives a single block of 480.
            const auto n = juce::jmin (blockSize, tenMs - done);
            buffer.setSize (2, n, false, false, true);
            fillHits (buffer, done, fs);
            process (p, buffer);
            done += n;

            // Attack and Sustain are 0: the metered change excludes the Output glide.
            EXPECT_EQ (p.meterMin.load(), 0.0f);
            EXPECT_EQ (p.meterMax.load(), 0.0f);
        }

        const auto smoothed = Probe::smoothedOutput (p);
        EXPECT_NEAR (smoothed / -24.0f, 1.0 - std::exp (-1.0), 0.01) << blockSize;

        if (blockSize == 1)
            reference = smoothed;
        else
            EXPECT_EQ (smoothed, reference) << blockSize;
    }
}

TEST (BlockProcessing, SwitchesChangeExactlyAtBlockBoundaries)
{
    const auto fs = 48000.0;
    TransientShaperProcessor p;
    setParameter (p, "attack", 100.0f);
    setParameter (p, "output", 6.0f);
    prepareStereo (p, fs, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    fillHits (buffer, 0, fs);
    process (p, buffer);
    EXPECT_GT (buffer.getMagnitude (0, 256), 1.0f);
    EXPECT_FALSE (Probe::shaper (p).isSmooth());

    setParameter (p, "limit", 1.0f);
    setParameter (p, "smooth", 1.0f);
    fillHits (buffer, 256, fs);
    process (p, buffer);
    // The magnitude covers the whole block, so the limit has to hold from its first sample on.
    EXPECT_LE (buffer.getMagnitude (0, 256), 1.0f);
    EXPECT_TRUE (Probe::shaper (p).isSmooth());
    EXPECT_EQ (Probe::shaper (p).getAmountCoeff(), Probe::shaper (p).getSmoothCoeff());
}

TEST (BlockProcessing, ParameterChangeIsSeenFromTheNextBlockOnly)
{
    const auto fs = 44100.0;
    TransientShaperProcessor p;
    prepareStereo (p, fs, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    fillHits (buffer, 0, fs);
    process (p, buffer);
    EXPECT_EQ (Probe::smoothedSustain (p), 0.0f);

    setParameter (p, "sustain", 100.0f);
    fillHits (buffer, 64, fs);
    process (p, buffer);

    const auto k = Probe::smoothingCoeff (p);
    EXPECT_EQ (k, 1.0f - std::exp (-1.0f / (0.01f * (float) fs)));
    // Each sample closes the fraction k of the remaining distance, so 64 samples leave (1 - k)^64
    // of it. With k about 0.002265 that is 0.865, and sustain stands near 13.5 on its way to 100.
    EXPECT_NEAR (Probe::smoothedSustain (p), 100.0 * (1.0 - std::pow (1.0 - k, 64)), 1e-3);
}

TEST (BlockProcessing, MeterExtremesMergeUntilReadThenStartAfresh)
{
    const auto fs = 48000.0;
    TransientShaperProcessor p;
    setParameter (p, "attack", 100.0f);
    setParameter (p, "sustain", 100.0f);
    prepareStereo (p, fs, 480);

    // Block 1: an onset, with the Sustain weight lowering it by up to 2.8 dB.
    juce::AudioBuffer<float> buffer (2, 480);
    fillHits (buffer, 0, fs);
    process (p, buffer);
    ASSERT_TRUE (p.meterPending.load());
    const auto firstMin = p.meterMin.load();
    const auto firstMax = p.meterMax.load();
    // About 11.2 dB: the 14 dB lift less the 2.8 dB named above.
    EXPECT_NEAR (firstMax, 14.0f * 0.8f, 0.05f);

    // Block 2: silence after reset gives exactly 0 for both extremes.
    p.reset();
    buffer.clear();
    process (p, buffer);
    // meterPending is still set, so this block merges with the first: the maximum stays near 11.2
    // although the silence itself gave 0. It also shows that reset() leaves the meter fields
    // alone.
    EXPECT_EQ (p.meterMin.load(), juce::jmin (firstMin, 0.0f));
    EXPECT_EQ (p.meterMax.load(), juce::jmax (firstMax, 0.0f));

    // The editor takes the values: the next block replaces them.
    EXPECT_TRUE (p.meterPending.exchange (false));
    process (p, buffer);
    EXPECT_TRUE (p.meterPending.load());
    EXPECT_EQ (p.meterMin.load(), 0.0f);
    EXPECT_EQ (p.meterMax.load(), 0.0f);
}

TEST (BlockProcessing, ExtraChannelsPassUnchangedAndMissingOnesAreFine)
{
    const auto fs = 48000.0;
    TransientShaperProcessor p;
    setParameter (p, "attack", 50.0f);
    prepareStereo (p, fs, 128);

    juce::AudioBuffer<float> three (3, 128);
    fillHits (three, 0, fs);
    juce::AudioBuffer<float> thirdBefore (1, 128);
    // Saved beforehand, because the buffer is processed in place and nothing else would hold the
    // old samples.
    thirdBefore.copyFrom (0, 0, three, 2, 0, 128);
    process (p, three);

    EXPECT_EQ (std::memcmp (three.getReadPointer (2), thirdBefore.getReadPointer (0), 128 * sizeof (float)), 0);
    EXPECT_NE (std::memcmp (three.getReadPointer (0), thirdBefore.getReadPointer (0), 128 * sizeof (float)), 0);

    // One channel fewer than prepared. The block still has to run, and its single channel has to
    // stay finite.
    juce::AudioBuffer<float> mono (1, 128);
    fillHits (mono, 128, fs);
    process (p, mono);

    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (std::isfinite (mono.getSample (0, i)));
}

TEST (BlockProcessing, LayoutDecidesTheChannelCount)
{
    TransientShaperProcessor p;
    p.setPlayConfigDetails (1, 1, 44100.0, 64);
    p.prepareToPlay (44100.0, 64);
    EXPECT_EQ (Probe::frameSize (p), 1u);
    EXPECT_EQ (Probe::shaper (p).getNumChannels(), 1);

    // Preparing again with another layout replaces the earlier channel count.
    prepareStereo (p, 96000.0, 64);
    EXPECT_EQ (Probe::frameSize (p), 2u);
    EXPECT_EQ (Probe::shaper (p).getNumChannels(), 2);
}

TEST (BlockProcessing, ProcessBlockAllocatesNothing)
{
    TransientShaperProcessor p;
    setParameter (p, "attack", 30.0f);
    prepareStereo (p, 48000.0, 1024);

    juce::AudioBuffer<float> buffer (2, 1024);
    fillHits (buffer, 0, 48000.0);

    // Creating and filling the buffer stays outside the counted stretch, so only the work in the
    // loop can add to the number.
    allocation_counter::start();

    for (int i = 0; i < 20; ++i)
    {
        process (p, buffer);
        p.meterPending.exchange (false);
    }

    // The count is taken before the check, so nothing the test macro allocates can get into it.
    const auto allocations = allocation_counter::stop();
    EXPECT_EQ (allocations, 0);

    // The counter itself works: a vector allocates.
    allocation_counter::start();
    std::vector<float> v (100);
    EXPECT_EQ (allocation_counter::stop(), 1);
}

TEST (BlockProcessing, RenderAgreesAcrossBlockSizesAndRates)
{
    for (auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto numSamples = (int) (fs * 0.6);
        TransientShaperProcessor reference;
        setParameter (reference, "attack", 60.0f);
        setParameter (reference, "sustain", -40.0f);
        setParameter (reference, "smooth", 1.0f);
        // Blocks of 512 give the reference, which is why that size is absent from the list below.
        const auto expected = render (reference, fs, numSamples, 512);

        // Transients are lifted: the shaped onset is louder than the dry one.
        juce::AudioBuffer<float> dry (2, numSamples);
        fillHits (dry, 0, fs);
        // The first 5 ms, 240 samples at 48 kHz, hold the onset, and a factor of 1.5 is about 3.5
        // dB. Without this check the comparisons below would also pass if the processor returned
        // its input unchanged.
        EXPECT_GT (expected.getMagnitude (0, 0, (int) (fs * 0.005)), dry.getMagnitude (0, 0, (int) (fs * 0.005)) * 1.5f);

        for (auto blockSize : { 1, 2, 3, 31, 64, 100, 480, 1024, 4096 })
        {
            TransientShaperProcessor p;
            setParameter (p, "attack", 60.0f);
            setParameter (p, "sustain", -40.0f);
            setParameter (p, "smooth", 1.0f);
            const auto rendered = render (p, fs, numSamples, blockSize);
            EXPECT_TRUE (testing_helpers::identical (rendered, expected)) << fs << " Hz, block " << blockSize;
        }
    }
}
