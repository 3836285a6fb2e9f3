/*
    The factory presets of the built Quorvane.lv2 bundle as an LV2 host finds and loads
    them with lilv: each is listed for the plug-in's URI under its name, and its state
    restored into an instance leaves exactly the table's settings, read back through the
    instance's own state interface. JUCE's "Default" program preset stays listed.
*/
#include "PresetFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "Lv2Host.h"

#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** The bundle loaded into the shared LV2 test host, and the presets lilv lists for the plug-in. */
struct Host
{
    Host() : plugin (world.findPlugin (presetfiles::pluginUri)) {}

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

    std::unique_ptr<lv2host::Instance> instantiate() { return std::make_unique<lv2host::Instance> (world, *plugin, 48000.0, 512); }

    lv2host::World world { { QUORVANE_LV2_BUNDLE "/" }, false };
    const LilvPlugin* plugin = nullptr;
};

struct Values
{
    float attack = -1000, sustain = -1000, output = -1000, limit = -1000, smooth = -1000;
};

/** What the instance saves now, through its state interface as a host saves a session:
    the base64 of the state block under "<URI>:StateString", decoded and read. */
Values savedValues (lv2host::Instance& instance)
{
    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance.get(), LV2_STATE__interface));

    struct Store
    {
        LV2_URID key;
        std::string text;
    } store { instance.urids().map ((std::string (presetfiles::pluginUri) + ":StateString").c_str()), {} };

    const auto storeFunction = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
    {
        auto& s = *static_cast<Store*> (handle);

        if (key == s.key)
            s.text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));

        return LV2_STATE_SUCCESS;
    };

    Values values;

    if (state == nullptr || state->save (lilv_instance_get_handle (instance.get()), storeFunction, &store, 0, instance.features()) != LV2_STATE_SUCCESS)
        return values;

    juce::MemoryBlock block;
    block.fromBase64Encoding (store.text);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
        return values;

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        const auto value = (float) param->getDoubleAttribute ("value", -1000.0);

        if (id == "attack")
            values.attack = value;
        else if (id == "sustain")
            values.sustain = value;
        else if (id == "output")
            values.output = value;
        else if (id == "limit")
            values.limit = value;
        else if (id == "smooth")
            values.smooth = value;
    }

    return values;
}

void expectSettings (const Values& v, const factory::Preset& p)
{
    EXPECT_EQ (v.attack, p.attack);
    EXPECT_EQ (v.sustain, p.sustain);
    EXPECT_EQ (v.output, p.output);
    EXPECT_EQ (v.limit, p.limit ? 1.0f : 0.0f);
    EXPECT_EQ (v.smooth, p.smooth ? 1.0f : 0.0f);
}

bool restore (Host& host, lv2host::Instance& instance, const LilvNode* preset)
{
    auto* state = lilv_state_new_from_world (host.world.get(), &instance.urids().mapFeature, preset);

    if (state == nullptr)
        return false;

    instance.restoreState (*state);
    lilv_state_free (state);
    return true;
}
} // namespace

TEST (Lv2Presets, ListedForThePluginBesideJucesDefault)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    const auto listed = host.presets();

    EXPECT_EQ (listed.size(), factory::presets.size() + 1);
    EXPECT_EQ (listed.count ("Default"), 1u);

    for (const auto& p : factory::presets)
    {
        ASSERT_EQ (listed.count (p.name), 1u) << p.name;
        EXPECT_EQ (listed.at (p.name), presetfiles::lv2PresetUri (p).toStdString());
    }
}

TEST (Lv2Presets, EachPresetRestoresExactlyTheTableSettings)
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
        ASSERT_TRUE (restore (host, *instance, host.world.uri (listed.at (p.name).c_str())));
        expectSettings (savedValues (*instance), p);
    }

}

TEST (Lv2Presets, ADamagedPresetStateLeavesTheSettingsAlone)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    const auto listed = host.presets();
    const auto& good = factory::presets.front();

    const auto instance = host.instantiate();
    ASSERT_TRUE (restore (host, *instance, host.world.uri (listed.at (good.name).c_str())));

    const auto encoded = presetfiles::stateBlock (factory::presets.back()).toBase64Encoding();
    const juce::String damagedTexts[] = {
        encoded.substring (0, encoded.length() / 2), // a file cut short
        encoded.replaceSection (10, 4, "...."), // bytes lost at the start
        "not base64 at all",
        "",
    };

    for (const auto& text : damagedTexts)
    {
        SCOPED_TRACE (text.toStdString());
        const auto turtle = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                            "<urn:damaged> a pset:Preset ; state:state [ <"
                            + juce::String (presetfiles::pluginUri) + ":StateString> \"" + text + "\" ] .\n";

        auto* state = lilv_state_new_from_string (host.world.get(), &instance->urids().mapFeature, turtle.toRawUTF8());
        ASSERT_NE (state, nullptr);
        instance->restoreState (*state);
        lilv_state_free (state);

        expectSettings (savedValues (*instance), good);
    }

}
