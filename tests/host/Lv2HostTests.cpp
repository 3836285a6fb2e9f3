/*
    Hosts the built Quorvane.lv2 bundle through lilv, the reference LV2 host library
    (the project's small host in tests/support, with the features JUCE's LV2 client
    requires), and compares its audio with the processor's own. QUORVANE_LV2_BUNDLE in
    the environment points the test at another bundle, such as an installed one.
*/
#include "Lv2Host.h"
#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string pluginUri = "https://vellmora-audio.com/plugins/quorvane";

/** The bundle under test: the built one unless the environment names another. */
std::string bundleFolder()
{
    const auto* fromEnvironment = std::getenv ("QUORVANE_LV2_BUNDLE");
    return fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : QUORVANE_LV2_BUNDLE;
}

/** A world with only the bundle under test, so that another installed copy never stands in. */
struct Lv2World
{
    const LilvNode* uri (const char* text) { return world.uri (text); }

    lv2host::World world { { bundleFolder() }, false };
    const LilvPlugin* plugin = world.findPlugin (pluginUri);
};

struct Setting
{
    const char* id;
    float plain;
};

const Setting shapingSettings[] = { { "attack", 60.0f }, { "sustain", -40.0f }, { "output", -3.0f }, { "limit", 1.0f }, { "smooth", 1.0f } };

juce::AudioBuffer<float> hits (int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (i % 7000) / sampleRate;
        const auto x = (float) (0.85 * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t) * std::exp (-t / 0.1));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, -0.6f * x);
    }

    return buffer;
}
} // namespace

TEST (Lv2Host, BundleDescribesOneStereoEffect)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr) << "no plug-in with URI " << pluginUri;

    auto* name = lilv_plugin_get_name (lv2.plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "Quorvane");
    lilv_node_free (name);

    auto* audioPort = lv2.uri (LV2_CORE__AudioPort);
    auto* inputPort = lv2.uri (LV2_CORE__InputPort);
    auto* outputPort = lv2.uri (LV2_CORE__OutputPort);
    auto* atomPort = lv2.uri (LV2_ATOM__AtomPort);

    // JUCE's LV2 client exports the default layout only: two inputs and two outputs.
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, audioPort, inputPort, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, audioPort, outputPort, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, atomPort, inputPort, nullptr), 1u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, atomPort, outputPort, nullptr), 1u);

    const char* const audioSymbols[] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" };

    for (uint32_t i = 0; i < 4; ++i)
    {
        auto* port = lilv_plugin_get_port_by_index (lv2.plugin, i);
        EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, audioPort));
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, port)), audioSymbols[i]);
    }

}

namespace
{
/** Runs `input` through the instance in blocks of `blockSize`, copied in and out of
    block-sized buffers as a host's audio thread does. */
juce::AudioBuffer<float> runThrough (lv2host::Instance& instance, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    std::vector<float> in[2] = { std::vector<float> ((size_t) blockSize), std::vector<float> ((size_t) blockSize) };
    std::vector<float> out[2] = { std::vector<float> ((size_t) blockSize), std::vector<float> ((size_t) blockSize) };
    const float* inputs[] = { in[0].data(), in[1].data() };
    float* outputs[] = { out[0].data(), out[1].data() };

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, input.getNumSamples() - start);

        for (int ch = 0; ch < 2; ++ch)
            std::copy (input.getReadPointer (ch, start), input.getReadPointer (ch, start) + n, in[ch].begin());

        instance.run (inputs, outputs, (uint32_t) n);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, out[ch].data(), n);
    }

    return output;
}
} // namespace

TEST (Lv2Host, AudioThroughTheHostEqualsTheProcessor)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numSamples = 24000;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    lv2host::Instance instance (lv2.world, *lv2.plugin, sampleRate, blockSize);
    EXPECT_EQ (instance.numAudioInputs(), 2u);
    EXPECT_EQ (instance.numAudioOutputs(), 2u);
    EXPECT_TRUE (instance.otherPorts().empty()) << "unexpected port " << instance.otherPorts().front();

    // The settings travel as patch:Set messages in the first block, as a host's
    // automation would; later blocks carry an empty sequence.
    for (const auto& s : shapingSettings)
        instance.setProperty (pluginUri + ":" + s.id, s.plain);

    const auto input = hits (numSamples, sampleRate);
    instance.activate();
    const auto throughHost = runThrough (instance, input, blockSize);
    instance.deactivate();

    EXPECT_EQ (instance.control ("latency"), 0.0f);

    TransientShaperProcessor own;
    own.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    own.prepareToPlay (sampleRate, blockSize);

    for (const auto& s : shapingSettings)
    {
        auto* param = own.apvts.getParameter (s.id);
        param->setValueNotifyingHost (param->convertTo0to1 (s.plain));
    }

    auto direct = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (direct.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, numSamples - start));
        own.processBlock (block, midi);
    }

    auto largestChange = 0.0f;
    int mismatches = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            largestChange = juce::jmax (largestChange, std::abs (direct.getSample (ch, i) - input.getSample (ch, i)));

            if (throughHost.getSample (ch, i) != direct.getSample (ch, i) && ++mismatches <= 3)
                ADD_FAILURE() << "channel " << ch << " sample " << i << ": LV2 host " << throughHost.getSample (ch, i)
                              << ", processor " << direct.getSample (ch, i);
        }

    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (largestChange, 0.05f);
}

TEST (Lv2Host, StateSavedByTheHostRestoresTheSettingsInAnotherInstance)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    // The source instance takes its settings as automation, then the host saves it.
    lv2host::Instance source (lv2.world, *lv2.plugin, sampleRate, blockSize);

    for (const auto& s : shapingSettings)
        source.setProperty (pluginUri + ":" + s.id, s.plain);

    const auto input = hits (28800, sampleRate);
    const auto settledAfter = (int) (0.35 * sampleRate);
    source.activate();
    runThrough (source, input, blockSize);

    std::unique_ptr<LilvState, decltype (&lilv_state_free)> state (source.saveState(), &lilv_state_free);
    ASSERT_NE (state, nullptr);

    // Restored before activation, as hosts load a project. JUCE's LV2 client prepares
    // the processor when it is instantiated, so the settings arrive through the glide;
    // once that has landed and the output's DC blocker has forgotten it, the instance
    // must sound as the processor does with the same settings from the start.
    lv2host::Instance restored (lv2.world, *lv2.plugin, sampleRate, blockSize);
    restored.restoreState (*state);
    restored.activate();
    const auto fromState = runThrough (restored, input, blockSize);

    // The processor given the same settings before it is prepared.
    TransientShaperProcessor own;

    for (const auto& s : shapingSettings)
    {
        auto* param = own.apvts.getParameter (s.id);
        param->setValueNotifyingHost (param->convertTo0to1 (s.plain));
    }

    own.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    own.prepareToPlay (sampleRate, blockSize);
    auto expected = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < expected.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, expected.getNumSamples() - start));
        own.processBlock (block, midi);
    }

    auto largestChange = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = settledAfter; i < input.getNumSamples(); ++i)
        {
            ASSERT_EQ (fromState.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;
            largestChange = juce::jmax (largestChange, std::abs (fromState.getSample (ch, i) - input.getSample (ch, i)));
        }

    EXPECT_GT (largestChange, 0.05f);
}
