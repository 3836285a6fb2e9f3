/*
    Hosts prepare the plug-in and restore the project's state afterwards, so a restored
    setting reaches the audio through the parameter glide. Once the glide has settled,
    the output must be the one of the same settings given from the start: sample for
    sample, so that null tests against a fresh render pass after every project load.
*/
#include "PluginProcessor.h"
#include "ProcessorSettings.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** Renders `input` through `p` (already prepared) in blocks of `blockSize`. */
juce::AudioBuffer<float> process (TransientShaperProcessor& p, juce::AudioBuffer<float> input, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), input.getNumChannels(), start, juce::jmin (blockSize, input.getNumSamples() - start));
        p.processBlock (block, midi);
    }

    return input;
}

void prepare (TransientShaperProcessor& p, double sampleRate, int blockSize)
{
    p.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

/** The first sample from which the two renders agree bit for bit to the end. */
int firstOfIdenticalTail (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = a.getNumSamples(); --i >= 0;)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i + 1;

    return 0;
}
} // namespace

TEST (GlideLanding, StateRestoredAfterPrepareRendersLikeTheSameSettingsFromTheStart)
{
    const Settings settingsTable[] = {
        { 50.0f, -30.0f, -2.0f, false, false },
        { -100.0f, 100.0f, 6.0f, true, true },
        { 100.0f, -100.0f, -24.0f, false, true },
        { 12.3f, 45.6f, -7.8f, true, false },
    };

    for (auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        // The glides land within about 120 ms; the output's DC blocker (20 ms time
        // constant) remembers the different audio of the glide for about 200 ms more.
        const auto numSamples = (int) (0.6 * sampleRate);
        const auto settledAfter = (int) (0.35 * sampleRate);
        juce::AudioBuffer<float> input (2, numSamples);
        testing_helpers::fillHits (input, 0, sampleRate, (int) (sampleRate / 20));

        for (const auto& settings : settingsTable)
        {
            for (auto blockSize : { 1, 64, 512, 4096 })
            {
                const auto trace = juce::StringArray { juce::String (settings.attack), juce::String (settings.sustain),
                                                       juce::String (settings.output), juce::String ((int) settings.limit),
                                                       juce::String ((int) settings.smooth), juce::String (sampleRate) + " Hz",
                                                       "block " + juce::String (blockSize) }
                                       .joinIntoString (", ");
                SCOPED_TRACE (trace.toStdString());

                // The renderer's way: the settings before prepare.
                TransientShaperProcessor fromTheStart;
                applySettings (fromTheStart, settings);
                prepare (fromTheStart, sampleRate, blockSize);
                const auto expected = process (fromTheStart, input, blockSize);

                juce::MemoryBlock state;
                fromTheStart.getStateInformation (state);

                // The host's way: prepare with the defaults, then restore the project.
                TransientShaperProcessor restored;
                prepare (restored, sampleRate, blockSize);
                restored.setStateInformation (state.getData(), (int) state.getSize());
                const auto actual = process (restored, input, blockSize);

                const auto identicalFrom = firstOfIdenticalTail (expected, actual);
                EXPECT_GT (identicalFrom, 0) << "the restore did not glide at all";
                EXPECT_LE (identicalFrom, settledAfter) << "identical only from sample " << identicalFrom;
            }
        }
    }
}
