/*
    Hosts the built Quorvane.lv2 bundle through lilv, the reference LV2 host library,
    with the features JUCE's LV2 client requires (URID map, options with the block
    length, bounded block length), and compares its audio with the processor's own.
    QUORVANE_LV2_BUNDLE in the environment points the test at another bundle, such as an
    installed one.
*/
#include "PluginProcessor.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
const std::string pluginUri = "https://vellmora-audio.com/plugins/quorvane";

/** The bundle under test: the built one unless the environment names another. */
std::string bundleFolder()
{
    const auto* fromEnvironment = std::getenv ("QUORVANE_LV2_BUNDLE");
    return (fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : QUORVANE_LV2_BUNDLE) + std::string ("/");
}

/** The host's URID map: one number per URI, for the life of the host. */
struct UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, map };

    LV2_URID operator() (const char* uri) { return map (this, uri); }
};

struct Lv2World
{
    Lv2World()
    {
        auto* bundle = lilv_new_file_uri (world, nullptr, bundleFolder().c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Lv2World()
    {
        for (auto* node : nodes)
            lilv_node_free (node);

        lilv_world_free (world);
    }

    LilvNode* uri (const char* text) { return nodes.emplace_back (lilv_new_uri (world, text)); }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;

    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;
};

/** An atom sequence buffer, aligned as LV2 requires. */
struct AtomBuffer
{
    explicit AtomBuffer (size_t bytes)
        : storage ((bytes + 7) / 8) {}

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
    uint32_t capacity() const { return (uint32_t) (storage.size() * 8); }

    std::vector<uint64_t> storage;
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

TEST (Lv2Host, AudioThroughTheHostEqualsTheProcessor)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numSamples = 24000;

    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    UridMap urids;
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    auto* instance = lilv_plugin_instantiate (lv2.plugin, sampleRate, features);
    ASSERT_NE (instance, nullptr) << "the LV2 plug-in refused to instantiate";

    const auto input = hits (numSamples, sampleRate);
    juce::AudioBuffer<float> throughHost (2, numSamples);
    std::vector<float> in[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    std::vector<float> out[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    AtomBuffer control (8192), notifications (65536);
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;

    auto* atomPort = lv2.uri (LV2_ATOM__AtomPort);
    auto* inputPort = lv2.uri (LV2_CORE__InputPort);
    const auto numPorts = lilv_plugin_get_num_ports (lv2.plugin);

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        auto* port = lilv_plugin_get_port_by_index (lv2.plugin, i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, port));

        if (symbol == "audio_in_1" || symbol == "audio_in_2")
            lilv_instance_connect_port (instance, i, in[symbol.back() - '1'].data());
        else if (symbol == "audio_out_1" || symbol == "audio_out_2")
            lilv_instance_connect_port (instance, i, out[symbol.back() - '1'].data());
        else if (lilv_port_is_a (lv2.plugin, port, atomPort))
            lilv_instance_connect_port (instance, i, lilv_port_is_a (lv2.plugin, port, inputPort) ? control.sequence() : notifications.sequence());
        else if (symbol == "latency")
            lilv_instance_connect_port (instance, i, &latency);
        else if (symbol == "freeWheeling")
            lilv_instance_connect_port (instance, i, &freeWheeling);
        else if (symbol == "enabled")
            lilv_instance_connect_port (instance, i, &enabled);
        else
            ADD_FAILURE() << "unexpected port " << symbol;
    }

    lilv_instance_activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.feature);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numSamples - start);

        // The settings travel as patch:Set messages in the first block, as a host's
        // automation would; later blocks carry an empty sequence.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.sequence()), control.capacity());
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        if (start == 0)
        {
            for (const auto& s : shapingSettings)
            {
                lv2_atom_forge_frame_time (&forge, 0);
                LV2_Atom_Forge_Frame objectFrame;
                lv2_atom_forge_object (&forge, &objectFrame, 0, urids (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids ((pluginUri + ":" + s.id).c_str()));
                lv2_atom_forge_key (&forge, urids (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, s.plain);
                lv2_atom_forge_pop (&forge, &objectFrame);
            }
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);

        notifications.sequence()->atom.type = urids (LV2_ATOM__Chunk);
        notifications.sequence()->atom.size = notifications.capacity() - (uint32_t) sizeof (LV2_Atom);

        for (int ch = 0; ch < 2; ++ch)
            std::copy (input.getReadPointer (ch, start), input.getReadPointer (ch, start) + n, in[ch].begin());

        lilv_instance_run (instance, (uint32_t) n);

        for (int ch = 0; ch < 2; ++ch)
            throughHost.copyFrom (ch, start, out[ch].data(), n);
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    EXPECT_EQ (latency, 0.0f);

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
