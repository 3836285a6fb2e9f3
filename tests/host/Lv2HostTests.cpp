/*
    Hosts the built Quorvane.lv2 bundle through lilv, the reference LV2 host library
    (the project's small host in tests/support), and compares its audio and its meter
    with the processor's own. QUORVANE_LV2_BUNDLE in the environment points the test at
    another bundle, such as an installed one.
*/
#include "AllocationCounter.h"
#include "Lv2Host.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string stereoUri = "https://vellmora-audio.com/plugins/quorvane";
const std::string monoUri = "https://vellmora-audio.com/plugins/quorvane#mono";

/** The bundle under test: the built one unless the environment names another. */
std::string bundleFolder()
{
    const auto* fromEnvironment = std::getenv ("QUORVANE_LV2_BUNDLE");
    return fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : QUORVANE_LV2_BUNDLE;
}

/** A world with only the bundle under test, so that another installed copy never stands in. */
struct Lv2World
{
    explicit Lv2World (const std::string& uri = stereoUri)
        : plugin (world.findPlugin (uri)) {}

    const LilvNode* uri (const char* text) { return world.uri (text); }

    lv2host::World world { { bundleFolder() }, false };
    const LilvPlugin* plugin = nullptr;
};

struct Setting
{
    const char* id;
    float plain;
};

const Setting shapingSettings[] = { { "attack", 60.0f }, { "sustain", -40.0f }, { "output", -3.0f }, { "limit", 1.0f }, { "smooth", 1.0f } };

juce::AudioBuffer<float> hits (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (i % 7000) / sampleRate;
        const auto x = (float) (0.85 * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t) * std::exp (-t / 0.1));
        buffer.setSample (0, i, x);

        if (numChannels > 1)
            buffer.setSample (1, i, -0.6f * x);
    }

    return buffer;
}

/** Settings that change at given frames (at block starts), as a host's automation does. */
struct Change
{
    int frame;
    const char* id;
    float plain;
};

/** What a block left for the meter: the processor's handoff or the meter ports. */
struct MeterReading
{
    float lowest, highest;
};

/** Runs `input` through the instance in blocks of `blockSize`, copied in and out of
    block-sized buffers as a host's audio thread does, setting the control ports at
    the frames given; notes the meter ports after each block. */
juce::AudioBuffer<float> runThrough (lv2host::Instance& instance, const juce::AudioBuffer<float>& input, int blockSize, const std::vector<Change>& changes = {}, std::vector<MeterReading>* meter = nullptr)
{
    const auto channels = input.getNumChannels();
    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) blockSize));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;

    for (int ch = 0; ch < channels; ++ch)
    {
        inputs.push_back (in[(size_t) ch].data());
        outputs.push_back (out[(size_t) ch].data());
    }

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, input.getNumSamples() - start);

        for (const auto& c : changes)
        {
            if (c.frame == start)
            {
                EXPECT_TRUE (instance.setControl (c.id, c.plain)) << c.id;
            }
        }

        for (int ch = 0; ch < channels; ++ch)
            std::copy (input.getReadPointer (ch, start), input.getReadPointer (ch, start) + n, in[(size_t) ch].begin());

        instance.run (inputs.data(), outputs.data(), (uint32_t) n);

        for (int ch = 0; ch < channels; ++ch)
            output.copyFrom (ch, start, out[(size_t) ch].data(), n);

        if (meter != nullptr)
            meter->push_back ({ instance.control ("gain_low"), instance.control ("gain_high") });
    }

    return output;
}

/** The same through the processor, its parameters set the way a host sets them. */
juce::AudioBuffer<float> runProcessor (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize, const std::vector<Change>& before, const std::vector<Change>& changes = {}, std::vector<MeterReading>* meter = nullptr)
{
    const auto channels = input.getNumChannels();
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    TransientShaperProcessor own;
    EXPECT_TRUE (own.setBusesLayout ({ { layout }, { layout } }));

    for (const auto& c : before)
        testing_helpers::setParameter (own, c.id, c.plain);

    own.setRateAndBufferSizeDetails (sampleRate, blockSize);
    own.prepareToPlay (sampleRate, blockSize);

    auto output = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        for (const auto& c : changes)
            if (c.frame == start)
                testing_helpers::setParameter (own, c.id, c.plain);

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), channels, start, juce::jmin (blockSize, output.getNumSamples() - start));
        own.processBlock (block, midi);

        if (meter != nullptr)
        {
            EXPECT_TRUE (own.meterPending.exchange (false));
            meter->push_back ({ own.meterMin.load(), own.meterMax.load() });
        }
    }

    return output;
}

std::vector<Change> atStart (const Setting (&settings)[5])
{
    std::vector<Change> changes;

    for (const auto& s : settings)
        changes.push_back ({ 0, s.id, s.plain });

    return changes;
}

/** Counts the samples that differ, reporting the first few; also checks that the
    plug-in did change the sound, so that two bypassed runs cannot pass. */
void expectIdentical (const juce::AudioBuffer<float>& throughHost, const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& input, int fromSample = 0)
{
    auto largestChange = 0.0f;
    int mismatches = 0;

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = fromSample; i < expected.getNumSamples(); ++i)
        {
            largestChange = juce::jmax (largestChange, std::abs (expected.getSample (ch, i) - input.getSample (ch, i)));

            if (throughHost.getSample (ch, i) != expected.getSample (ch, i) && ++mismatches <= 3)
                ADD_FAILURE() << "channel " << ch << " sample " << i << ": LV2 host " << throughHost.getSample (ch, i)
                              << ", processor " << expected.getSample (ch, i);
        }

    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (largestChange, 0.05f);
}

bool hasValue (const LilvPlugin* plugin, const LilvPort* port, const LilvNode* predicate, const LilvNode* object)
{
    auto* values = lilv_port_get_value (plugin, port, predicate);
    const auto found = values != nullptr && lilv_nodes_contains (values, object);
    lilv_nodes_free (values);
    return found;
}
} // namespace

TEST (Lv2Host, BundleDescribesAStereoAndAMonoEffectWithAControlPortPerParameter)
{
    for (const auto& [uri, channels] : { std::pair { stereoUri, 2 }, std::pair { monoUri, 1 } })
    {
        SCOPED_TRACE (uri);
        Lv2World lv2 (uri);
        ASSERT_NE (lv2.plugin, nullptr) << "no plug-in with URI " << uri;

        auto* name = lilv_plugin_get_name (lv2.plugin);
        EXPECT_STREQ (lilv_node_as_string (name), channels == 2 ? "Quorvane" : "Quorvane Mono");
        lilv_node_free (name);

        // A host that gives no options or odd ones must still get an instance.
        auto* required = lilv_plugin_get_required_features (lv2.plugin);
        EXPECT_EQ (lilv_nodes_size (required), 0u);
        lilv_nodes_free (required);

        auto* types = lilv_plugin_get_value (lv2.plugin, lv2.uri (LILV_NS_RDF "type"));
        EXPECT_TRUE (lilv_nodes_contains (types, lv2.uri (LV2_CORE__DynamicsPlugin)));
        lilv_nodes_free (types);

        auto* minor = lilv_plugin_get_value (lv2.plugin, lv2.uri (LV2_CORE__minorVersion));
        ASSERT_EQ (lilv_nodes_size (minor), 1u);
        const auto minorVersion = lilv_node_as_int (lilv_nodes_get_first (minor));
        EXPECT_TRUE (minorVersion > 0 && minorVersion % 2 == 0) << "an odd or zero minor version marks a development build: " << minorVersion;
        lilv_nodes_free (minor);

        const auto* audioPort = lv2.uri (LV2_CORE__AudioPort);
        const auto* controlPort = lv2.uri (LV2_CORE__ControlPort);
        const auto* inputPort = lv2.uri (LV2_CORE__InputPort);
        const auto* outputPort = lv2.uri (LV2_CORE__OutputPort);
        const auto* portProperty = lv2.uri (LV2_CORE__portProperty);
        const auto* unit = lv2.uri (LV2_UNITS__unit);

        EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, audioPort, inputPort, nullptr), (uint32_t) channels);
        EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, audioPort, outputPort, nullptr), (uint32_t) channels);
        EXPECT_EQ (lilv_plugin_get_num_ports_of_class (lv2.plugin, lv2.uri (LV2_ATOM__AtomPort), nullptr), 0u);

        // The audio ports keep the symbols of JUCE's bundle: hosts store connections by them.
        const char* const stereoSymbols[] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" };
        const char* const monoSymbols[] = { "audio_in_1", "audio_out_1" };

        for (uint32_t i = 0; i < (uint32_t) (2 * channels); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (lv2.plugin, i);
            EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, audioPort));
            EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, port)), (channels == 2 ? stereoSymbols : monoSymbols)[i]);
        }

        // One control input per parameter, with the table's range, default and unit.
        const auto numPorts = lilv_plugin_get_num_ports (lv2.plugin);
        std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (lv2.plugin, minimum.data(), maximum.data(), defaults.data());

        for (const auto& info : Parameters::all)
        {
            SCOPED_TRACE (info.id);
            auto* symbol = lilv_new_string (lv2.world.get(), info.id);
            const auto* port = lilv_plugin_get_port_by_symbol (lv2.plugin, symbol);
            lilv_node_free (symbol);
            ASSERT_NE (port, nullptr);

            const auto index = lilv_port_get_index (lv2.plugin, port);
            EXPECT_EQ (index, (uint32_t) (2 * channels) + (uint32_t) (&info - Parameters::all.data()));
            EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, controlPort));
            EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, inputPort));
            EXPECT_EQ (minimum[index], info.range.start);
            EXPECT_EQ (maximum[index], info.range.end);
            EXPECT_EQ (defaults[index], info.defaultValue);

            auto* label = lilv_port_get_name (lv2.plugin, port);
            EXPECT_STREQ (lilv_node_as_string (label), info.name);
            lilv_node_free (label);

            if (info.isSwitch)
                EXPECT_TRUE (hasValue (lv2.plugin, port, portProperty, lv2.uri (LV2_CORE__toggled)));
            else
                EXPECT_TRUE (hasValue (lv2.plugin, port, unit, lv2.uri (info.text == ValueText::decibels ? LV2_UNITS__db : LV2_UNITS__pc)));
        }

        const auto* enabled = lilv_plugin_get_port_by_designation (lv2.plugin, inputPort, lv2.uri (LV2_CORE__enabled));
        ASSERT_NE (enabled, nullptr);
        EXPECT_EQ (defaults[lilv_port_get_index (lv2.plugin, enabled)], 1.0f);

        EXPECT_TRUE (lilv_plugin_has_latency (lv2.plugin));

        for (const auto* symbolText : { "gain_low", "gain_high" })
        {
            auto* symbol = lilv_new_string (lv2.world.get(), symbolText);
            const auto* port = lilv_plugin_get_port_by_symbol (lv2.plugin, symbol);
            lilv_node_free (symbol);
            ASSERT_NE (port, nullptr) << symbolText;
            EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, controlPort));
            EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, outputPort));
        }
    }
}

TEST (Lv2Host, AudioThroughTheHostEqualsTheProcessorInMonoAndStereo)
{
    constexpr double sampleRate = 48000.0;

    // Block sizes a host may use, also one that the glide's stretches do not divide.
    for (const auto& [uri, channels, blockSize] : { std::tuple { stereoUri, 2, 256 }, std::tuple { monoUri, 1, 256 }, std::tuple { stereoUri, 2, 1000 } })
    {
        SCOPED_TRACE (uri + " block " + std::to_string (blockSize));
        Lv2World lv2 (uri);
        ASSERT_NE (lv2.plugin, nullptr);

        lv2host::Instance instance (lv2.world, *lv2.plugin, sampleRate, blockSize);
        EXPECT_EQ (instance.numAudioInputs(), (size_t) channels);
        EXPECT_EQ (instance.numAudioOutputs(), (size_t) channels);
        EXPECT_TRUE (instance.otherPorts().empty()) << "unexpected port " << instance.otherPorts().front();

        // The settings are set before the first block, as a host restores a project.
        const auto input = hits (channels, 24000, sampleRate);
        instance.activate();
        const auto throughHost = runThrough (instance, input, blockSize, atStart (shapingSettings));
        instance.deactivate();

        EXPECT_EQ (instance.control ("latency"), 0.0f);
        expectIdentical (throughHost, runProcessor (input, sampleRate, blockSize, atStart (shapingSettings)), input);
    }
}

TEST (Lv2Host, ParameterChangesAtGivenFramesSoundAsInTheProcessor)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 128;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Steps mid-glide, values off the parameters' grid, out of range and not numbers:
    // the LV2 ports hold what a host wrote, the plug-in must use what the processor's
    // parameters make of the same values.
    const std::vector<Change> changes {
        { 1280, "attack", 80.0f },
        { 1280, "output", -6.0f },
        { 2560, "attack", -50.0f }, // before the glide to 80 has landed
        { 3840, "sustain", 37.33f },
        { 3840, "smooth", 1.0f },
        { 6400, "output", 100.0f },
        { 6400, "limit", 1.0f },
        { 8960, "sustain", nan },
        { 8960, "attack", -inf },
        { 8960, "smooth", nan },
        { 11520, "output", -17.77f },
        { 11520, "limit", 0.49f },
        { 14080, "attack", 12.345f },
    };

    lv2host::Instance instance (lv2.world, *lv2.plugin, sampleRate, blockSize);
    const auto input = hits (2, 20000, sampleRate);
    std::vector<MeterReading> hostMeter, ownMeter;
    instance.activate();
    const auto throughHost = runThrough (instance, input, blockSize, changes, &hostMeter);
    const auto expected = runProcessor (input, sampleRate, blockSize, {}, changes, &ownMeter);

    expectIdentical (throughHost, expected, input);

    // The meter ports carry each block's gain-change extremes as the editor's meter takes them.
    ASSERT_EQ (hostMeter.size(), ownMeter.size());

    for (size_t i = 0; i < hostMeter.size(); ++i)
    {
        EXPECT_EQ (hostMeter[i].lowest, ownMeter[i].lowest) << "block " << i;
        EXPECT_EQ (hostMeter[i].highest, ownMeter[i].highest) << "block " << i;
    }
}

TEST (Lv2Host, EachActivationStartsAtThePortValuesWithoutAGlide)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);
    lv2host::Instance instance (lv2.world, *lv2.plugin, sampleRate, blockSize);
    const auto input = hits (2, 9600, sampleRate);

    // Port values written before activation (a host opening a project) and, the second
    // time, while the plug-in was inactive: each time the first frame already uses them,
    // exactly as the processor prepared with these settings does.
    const Setting other[] = { { "attack", -70.0f }, { "sustain", 55.0f }, { "output", 4.5f }, { "limit", 0.0f }, { "smooth", 0.0f } };

    for (const auto* settings : { &shapingSettings, &other })
    {
        for (const auto& s : *settings)
            instance.setControl (s.id, s.plain);

        instance.activate();
        const auto throughHost = runThrough (instance, input, blockSize);
        instance.deactivate();

        expectIdentical (throughHost, runProcessor (input, sampleRate, blockSize, atStart (*settings)), input);
    }
}

TEST (Lv2Host, BypassPassesTheInputAndResumesWhereItLeft)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);
    lv2host::Instance instance (lv2.world, *lv2.plugin, sampleRate, blockSize);
    const auto input = hits (2, 4096, sampleRate);

    instance.activate();
    std::vector<MeterReading> meter;
    auto changes = atStart (shapingSettings);
    changes.push_back ({ 0, "enabled", 0.0f });
    const auto bypassed = runThrough (instance, input, blockSize, changes, &meter);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (bypassed.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << " sample " << i;

    for (const auto& m : meter)
        EXPECT_TRUE (m.lowest == 0.0f && m.highest == 0.0f);

    // Enabled again: it starts at the settings as the first processed block after activation.
    const auto processed = runThrough (instance, input, blockSize, { { 0, "enabled", 1.0f } });
    expectIdentical (processed, runProcessor (input, sampleRate, blockSize, atStart (shapingSettings)), input);
}

TEST (Lv2Host, RunAllocatesNothingUnderAutomation)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);
    lv2host::Instance instance (lv2.world, *lv2.plugin, sampleRate, blockSize);
    const auto input = hits (2, blockSize, sampleRate);
    std::vector<float> out[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    const float* inputs[] = { input.getReadPointer (0), input.getReadPointer (1) };
    float* outputs[] = { out[0].data(), out[1].data() };

    instance.activate();
    allocation_counter::start();

    // Every parameter moves every block, so that the glide never rests.
    for (int block = 0; block < 2000; ++block)
    {
        const auto phase = (float) (block % 50) / 50.0f;
        instance.setControl ("attack", -100.0f + 200.0f * phase);
        instance.setControl ("sustain", 100.0f - 200.0f * phase);
        instance.setControl ("output", -24.0f + 30.0f * phase);
        instance.setControl ("limit", (float) (block % 2));
        instance.setControl ("smooth", (float) ((block / 3) % 2));
        instance.run (inputs, outputs, blockSize);
    }

    EXPECT_EQ (allocation_counter::stop(), 0);
    EXPECT_TRUE (std::isfinite (instance.control ("gain_low")));
}

TEST (Lv2Host, StateSavedByTheHostRestoresTheSettingsInAnotherInstance)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    // The source instance takes its settings as automation, then the host saves it.
    lv2host::Instance source (lv2.world, *lv2.plugin, sampleRate, blockSize);
    const auto input = hits (2, 28800, sampleRate);
    source.activate();
    runThrough (source, input, blockSize, atStart (shapingSettings));

    std::unique_ptr<LilvState, decltype (&lilv_state_free)> state (source.saveState(), &lilv_state_free);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (lilv_state_get_num_properties (state.get()), 0u) << "the settings live in the ports alone";

    // Restored before activation, as hosts load a project: from the first frame on the
    // instance sounds as the processor does with the same settings from the start.
    lv2host::Instance restored (lv2.world, *lv2.plugin, sampleRate, blockSize);
    restored.restoreState (*state);

    for (const auto& s : shapingSettings)
        EXPECT_EQ (restored.control (s.id), s.plain) << s.id;

    restored.activate();
    expectIdentical (runThrough (restored, input, blockSize), runProcessor (input, sampleRate, blockSize, atStart (shapingSettings)), input);
}
