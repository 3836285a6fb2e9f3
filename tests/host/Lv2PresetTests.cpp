/*
    The factory presets of the built Quorvane.lv2 bundle as an LV2 host finds and loads
    them with lilv: each is listed for both plug-ins under its name, restoring it sets
    exactly the table's settings on the control ports, and the instance then sounds as
    the processor does with the same preset loaded through its own state, which is how
    the VST3 and quorvane-render load it.
*/
#include "PresetFiles.h"

#include "Lv2Host.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <lv2/presets/presets.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string stereoUri = "https://vellmora-audio.com/plugins/quorvane";
const std::string monoUri = "https://vellmora-audio.com/plugins/quorvane#mono";

/** The bundle loaded into the shared LV2 test host. */
struct Host
{
    explicit Host (const std::string& uri = stereoUri)
        : plugin (world.findPlugin (uri)) {}

    /** The presets lilv lists for the plug-in, by label, with their URIs. */
    std::map<std::string, std::string> presets()
    {
        std::map<std::string, std::string> result;
        auto* related = lilv_plugin_get_related (plugin, world.uri (LV2_PRESETS__Preset));

        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world.get(), preset);

            if (auto* labels = lilv_world_find_nodes (world.get(), preset, world.uri (LILV_NS_RDFS "label"), nullptr))
            {
                if (lilv_nodes_size (labels) == 1)
                    result[lilv_node_as_string (lilv_nodes_get_first (labels))] = lilv_node_as_uri (preset);

                lilv_nodes_free (labels);
            }
        }

        lilv_nodes_free (related);
        return result;
    }

    std::unique_ptr<lv2host::Instance> instantiate() { return std::make_unique<lv2host::Instance> (world, *plugin, sampleRate, blockSize); }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    lv2host::World world { { QUORVANE_LV2_BUNDLE "/" }, false };
    const LilvPlugin* plugin = nullptr;
};

bool restore (lv2host::Instance& instance, LilvState* state)
{
    if (state == nullptr)
        return false;

    instance.restoreState (*state);
    lilv_state_free (state);
    return true;
}

/** Two seconds of stereo hits through the instance, from its activation. */
juce::AudioBuffer<float> renderInstance (lv2host::Instance& instance)
{
    juce::AudioBuffer<float> buffer (2, (int) (2 * Host::sampleRate));
    testing_helpers::fillHits (buffer, 0, Host::sampleRate, 9000);
    instance.activate();

    for (int start = 0; start < buffer.getNumSamples(); start += Host::blockSize)
    {
        const auto n = juce::jmin (Host::blockSize, buffer.getNumSamples() - start);
        const float* in[] = { buffer.getReadPointer (0, start), buffer.getReadPointer (1, start) };
        float* out[] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
        instance.run (in, out, (uint32_t) n);
    }

    instance.deactivate();
    return buffer;
}

/** The same through a processor that `setUp` gave its settings before it was prepared. */
template <typename SetUp>
juce::AudioBuffer<float> renderProcessor (SetUp&& setUp)
{
    TransientShaperProcessor own;
    setUp (own);
    own.setPlayConfigDetails (2, 2, Host::sampleRate, Host::blockSize);
    own.prepareToPlay (Host::sampleRate, Host::blockSize);

    juce::AudioBuffer<float> buffer (2, (int) (2 * Host::sampleRate));
    testing_helpers::fillHits (buffer, 0, Host::sampleRate, 9000);
    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += Host::blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (Host::blockSize, buffer.getNumSamples() - start));
        own.processBlock (block, midi);
    }

    return buffer;
}
} // namespace

TEST (Lv2Presets, TheTableIsListedForBothPlugins)
{
    for (const auto& uri : { stereoUri, monoUri })
    {
        SCOPED_TRACE (uri);
        Host host (uri);
        ASSERT_NE (host.plugin, nullptr);
        const auto listed = host.presets();

        EXPECT_EQ (listed.size(), factory::presets.size());

        // The URIs of the JUCE-made bundle's presets, which hosts may have stored.
        for (const auto& p : factory::presets)
        {
            ASSERT_EQ (listed.count (p.name), 1u) << p.name;
            EXPECT_EQ (listed.at (p.name), stereoUri + "/presets/" + factory::uriSlug (p.name));
        }
    }
}

TEST (Lv2Presets, EachPresetSetsTheTableSettingsAndSoundsAsTheProcessorsPreset)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    const auto listed = host.presets();
    const auto instance = host.instantiate();

    // One instance through every preset in turn, as a user steps through the menu.
    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        ASSERT_EQ (listed.count (p.name), 1u);
        auto* state = lilv_state_new_from_world (host.world.get(), &instance->urids().mapFeature, host.world.uri (listed.at (p.name).c_str()));
        ASSERT_TRUE (restore (*instance, state));

        const auto settings = p.settings();

        for (const auto& info : Parameters::all)
            EXPECT_EQ (instance->control (info.id), settings.valueOf (info)) << info.id;

        const auto throughHost = renderInstance (*instance);
        const auto expected = renderProcessor ([&p] (TransientShaperProcessor& own)
                                               {
                                                   const auto block = presetfiles::stateBlock (p);
                                                   own.setStateInformation (block.getData(), (int) block.getSize()); });

        EXPECT_TRUE (testing_helpers::identical (throughHost, expected));
    }
}

TEST (Lv2Presets, ADamagedPresetGivesTheValuesTheProcessorMakesOfIt)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    const auto listed = host.presets();
    const auto instance = host.instantiate();

    struct Damage
    {
        const char* ports; // Turtle of the preset's lv2:port objects
        std::vector<std::pair<const char*, float>> held; // what the ports hold after it
    };

    // Values out of range and off the grid, unknown symbols, values that are not
    // numbers: the ports take what lilv makes of them, and the plug-in must make of
    // that what the processor's parameters make of the same values.
    const Damage damages[] = {
        { "[ lv2:symbol \"attack\" ; pset:value 1000000000.0 ] , [ lv2:symbol \"sustain\" ; pset:value -250.0 ]",
          { { "attack", 1.0e9f }, { "sustain", -250.0f } } },
        { "[ lv2:symbol \"output\" ; pset:value -1000.5 ] , [ lv2:symbol \"limit\" ; pset:value 0.49 ] ,"
          "[ lv2:symbol \"smooth\" ; pset:value \"loud\" ]",
          { { "output", -1000.5f }, { "limit", 0.49f } } },
        { "[ lv2:symbol \"no_such_port\" ; pset:value 3.0 ] , [ lv2:symbol \"smooth\" ; pset:value 0.7 ] ,"
          "[ lv2:symbol \"sustain\" ; pset:value 12.34567 ]",
          { { "smooth", 0.7f }, { "sustain", 12.34567f } } },
    };

    const auto& start = factory::presets.front();

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.ports);

        // From a good preset first, so that what the damaged one leaves alone is known.
        auto* good = lilv_state_new_from_world (host.world.get(), &instance->urids().mapFeature, host.world.uri (listed.at (start.name).c_str()));
        ASSERT_TRUE (restore (*instance, good));

        const auto turtle = std::string ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                         "<urn:damaged> a pset:Preset ; lv2:appliesTo <")
                            + stereoUri + "> ; lv2:port " + damage.ports + " .\n";

        ASSERT_TRUE (restore (*instance, lilv_state_new_from_string (host.world.get(), &instance->urids().mapFeature, turtle.c_str())));

        auto expectedPorts = start.settings();
        const auto held = [&] (const ParameterInfo& info)
        {
            for (const auto& [id, value] : damage.held)
                if (std::string (id) == info.id)
                    return value;

            return expectedPorts.valueOf (info);
        };

        for (const auto& info : Parameters::all)
            EXPECT_EQ (instance->control (info.id), held (info)) << info.id;

        const auto throughHost = renderInstance (*instance);
        const auto expected = renderProcessor ([&] (TransientShaperProcessor& own)
                                               {
                                                   for (const auto& info : Parameters::all)
                                                       testing_helpers::setParameter (own, info.id, held (info)); });

        EXPECT_TRUE (testing_helpers::identical (throughHost, expected));
    }
}
