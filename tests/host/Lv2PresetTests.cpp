/*
    The factory presets of the built Quorvane.lv2 bundle as an LV2 host finds and loads
    them with lilv: each is listed for the plug-in's URI under its name, and its state
    restored into an instance leaves exactly the table's settings, read back through the
    instance's own state interface. JUCE's "Default" program preset stays listed.
*/
#include "PresetFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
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

/** A host with the features JUCE's LV2 client requires, and the bundle loaded. */
struct Host
{
    Host()
    {
        auto* bundle = lilv_new_file_uri (world, nullptr, QUORVANE_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uri = lilv_new_uri (world, presetfiles::pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Host()
    {
        for (auto* node : nodes)
            lilv_node_free (node);

        lilv_world_free (world);
    }

    LilvNode* uri (const char* text) { return nodes.emplace_back (lilv_new_uri (world, text)); }

    LilvInstance* instantiate() { return lilv_plugin_instantiate (plugin, 48000.0, features); }

    /** The presets lilv lists for the plug-in, by label, with their URIs. */
    std::map<std::string, std::string> presets()
    {
        std::map<std::string, std::string> result;
        auto* related = lilv_plugin_get_related (plugin, uri (LV2_PRESETS__Preset));

        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, preset);

            if (auto* labels = lilv_world_find_nodes (world, preset, uri (LILV_NS_RDFS "label"), nullptr))
            {
                if (lilv_nodes_size (labels) == 1)
                    result[lilv_node_as_string (lilv_nodes_get_first (labels))] = lilv_node_as_uri (preset);

                lilv_nodes_free (labels);
            }
        }

        lilv_nodes_free (related);
        return result;
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;

    UridMap urids;
    int32_t blockSize = 512;
    LV2_Options_Option options[3] = {
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;
};

struct Values
{
    float attack = -1000, sustain = -1000, output = -1000, limit = -1000, smooth = -1000;
};

/** What the instance saves now, through its state interface as a host saves a session:
    the base64 of the state block under "<URI>:StateString", decoded and read. */
Values savedValues (Host& host, LilvInstance* instance)
{
    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

    struct Store
    {
        LV2_URID key;
        std::string text;
    } store { host.urids ((std::string (presetfiles::pluginUri) + ":StateString").c_str()), {} };

    const auto storeFunction = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
    {
        auto& s = *static_cast<Store*> (handle);

        if (key == s.key)
            s.text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));

        return LV2_STATE_SUCCESS;
    };

    Values values;

    if (state == nullptr || state->save (lilv_instance_get_handle (instance), storeFunction, &store, 0, host.features) != LV2_STATE_SUCCESS)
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

bool restore (Host& host, LilvInstance* instance, const LilvNode* preset)
{
    auto* state = lilv_state_new_from_world (host.world, &host.urids.feature, preset);

    if (state == nullptr)
        return false;

    lilv_state_restore (state, instance, nullptr, nullptr, 0, host.features);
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

    auto* instance = host.instantiate();
    ASSERT_NE (instance, nullptr);

    // One instance through every preset in turn, as a user steps through the menu.
    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        ASSERT_EQ (listed.count (p.name), 1u);
        auto* presetUri = host.uri (listed.at (p.name).c_str());
        ASSERT_TRUE (restore (host, instance, presetUri));
        expectSettings (savedValues (host, instance), p);
    }

    lilv_instance_free (instance);
}

TEST (Lv2Presets, ADamagedPresetStateLeavesTheSettingsAlone)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    const auto listed = host.presets();
    const auto& good = factory::presets.front();

    auto* instance = host.instantiate();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (restore (host, instance, host.uri (listed.at (good.name).c_str())));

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

        auto* state = lilv_state_new_from_string (host.world, &host.urids.feature, turtle.toRawUTF8());
        ASSERT_NE (state, nullptr);
        lilv_state_restore (state, instance, nullptr, nullptr, 0, host.features);
        lilv_state_free (state);

        expectSettings (savedValues (host, instance), good);
    }

    lilv_instance_free (instance);
}
