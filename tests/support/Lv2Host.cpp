/*
 * Loads LV2 bundles through lilv, instantiates a plug-in and drives it one block at a time. The
 * constructor of Instance connects the control, atom and remaining ports to memory the instance
 * owns, so setControl and control just write and read portValues, while run connects the caller's
 * audio buffers before each block. Queued properties wait in pendingProperties until
 * prepareSequences writes them into the first atom input. The World must outlive its instances,
 * since they keep a reference to a plug-in it owns. Call activate before the first run, which does
 * not do it itself.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cmath>
#include <limits>

namespace lv2host
{

// Gives a URI the same number on each call and adds unknown ones to both tables, which therefore
// grow in step.
LV2_URID UridMap::map (const char* uri)
{
    const auto found = ids.find (uri);

    if (found != ids.end())
        return found->second;

    // Numbering starts at 1, because LV2 reserves URID 0 for "no value": the first URI gets 0 + 1
    // = 1, the second 2.
    const auto id = (LV2_URID) ids.size() + 1;
    ids.emplace (uri, id);
    uris.emplace (id, uri);
    return id;
}

// The returned text belongs to the table and stays valid as long as the map, since entries are not
// removed. An unknown id gives null.
const char* UridMap::unmap (LV2_URID id) const
{
    const auto found = uris.find (id);
    return found != uris.end() ? found->second.c_str() : nullptr;
}

//==============================================================================
World::World (const std::vector<std::string>& bundleDirectories, bool loadInstalledBundles)
    : world (lilv_world_new())
{
    if (loadInstalledBundles)
        lilv_world_load_all (world);

    for (auto path : bundleDirectories)
    {
        // LV2 bundle URIs must end in a slash, because the files in the bundle are resolved
        // relative to it. The loop takes each path by value so that it can append one.
        if (path.empty() || path.back() != '/')
            path += '/';

        // The node is needed just for the load call and is freed right after it.
        auto* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    }
}

World::~World()
{
    // The nodes were created from this world, so they go before it.
    for (auto* node : nodes)
        lilv_node_free (node);

    lilv_world_free (world);
}

// The node serves the lookup alone. The plug-in returned belongs to the world and must not be
// freed by the caller.
const LilvPlugin* World::findPlugin (const std::string& uriText) const
{
    auto* node = lilv_new_uri (world, uriText.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    return plugin;
}

// Each call makes a new node, even for a text seen before, and the destructor frees them all.
// Callers must not free the result.
const LilvNode* World::uri (const char* text)
{
    return nodes.emplace_back (lilv_new_uri (world, text));
}

//==============================================================================
Instance::Instance (World& world, const LilvPlugin& pluginToLoad, double sampleRate, int maxBlockLength)
    : lv2Plugin (pluginToLoad), maxBlock ((int32_t) maxBlockLength), rate ((float) sampleRate)
{
    // Mapped here, not per block: a lookup by URI text allocates, and run() must not.
    sequenceType = uridMap.map (LV2_ATOM__Sequence);
    // Both types are used by prepareSequences on each block: a sequence for inputs, a chunk for
    // outputs.
    chunkType = uridMap.map (LV2_ATOM__Chunk);

    const auto intType = uridMap.map (LV2_ATOM__Int);
    const auto floatType = uridMap.map (LV2_ATOM__Float);

    // The last block of a file may be shorter, hence a minimum of 0.
    options = {
        { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    // These features hold pointers into this object (the URID map, the options array and the
    // fields the options point to), so they stay valid just as long as the instance stays in
    // place. That is why it cannot be copied.
    mapFeature = { LV2_URID__map, &uridMap.mapFeature };
    unmapFeature = { LV2_URID__unmap, &uridMap.unmapFeature };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    featureList = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // On failure the constructor throws, so the destructor does not run; there is no lilv instance
    // to free at that point.
    instance = lilv_plugin_instantiate (&lv2Plugin, sampleRate, featureList.data());

    if (instance == nullptr)
        throw Failure (std::string ("the plug-in ") + lilv_node_as_uri (lilv_plugin_get_uri (&lv2Plugin)) + " did not instantiate");

    const auto* audioClass = world.uri (LV2_CORE__AudioPort);
    const auto* controlClass = world.uri (LV2_CORE__ControlPort);
    const auto* atomClass = world.uri (LV2_ATOM__AtomPort);
    const auto* inputClass = world.uri (LV2_CORE__InputPort);

    const auto numPorts = lilv_plugin_get_num_ports (&lv2Plugin);
    // lilv fills in one default per port and marks a port without one as NaN, which the loop below
    // turns into 0 for control inputs.
    std::vector<float> defaults (numPorts, 0.0f);
    lilv_plugin_get_port_ranges_float (&lv2Plugin, nullptr, nullptr, defaults.data());
    // Sized once, before any port is connected: the plug-in keeps the addresses of these elements,
    // and a later resize could move them.
    portValues.assign (numPorts, 0.0f);

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (&lv2Plugin, i);
        const auto isInput = lilv_port_is_a (&lv2Plugin, port, inputClass);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (&lv2Plugin, port));

        if (lilv_port_is_a (&lv2Plugin, port, audioClass))
        {
            (isInput ? audioInputs : audioOutputs).push_back (i);
        }
        else if (lilv_port_is_a (&lv2Plugin, port, controlClass))
        {
            // A NaN must not reach the plug-in as a parameter value, whereas for an output NaN
            // marks "not written yet".
            if (isInput)
                portValues[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
            else
                portValues[i] = std::numeric_limits<float>::quiet_NaN();

            (isInput ? controlInputs : controlOutputs)[symbol] = i;
            lilv_instance_connect_port (instance, i, &portValues[i]);
        }
        else if (lilv_port_is_a (&lv2Plugin, port, atomClass))
        {
            // Held through a pointer so that the buffer keeps its address while the list grows.
            // 65536 bytes become (65536 + 7) / 8 = 8192 words of 8 bytes.
            atomBuffers.push_back (std::make_unique<AtomBuffer> (65536, isInput));

            // The first atom input in port order receives the patch:Set messages; further ones get
            // empty sequences.
            if (isInput && controlInput == nullptr)
                controlInput = atomBuffers.back().get();

            lilv_instance_connect_port (instance, i, atomBuffers.back()->sequence());
        }
        else
        {
            otherPortSymbols.push_back (symbol);
            // One zeroed block of the largest length, enough for a port with one value per frame.
            // Growing the outer list moves the inner vectors but not their samples, so addresses
            // already connected stay valid.
            otherPortBuffers.emplace_back ((size_t) maxBlockLength, 0.0f);
            lilv_instance_connect_port (instance, i, otherPortBuffers.back().data());
        }
    }
}

Instance::~Instance()
{
    // LV2 requires deactivation before cleanup if the instance was activated.
    if (active)
        lilv_instance_deactivate (instance);

    lilv_instance_free (instance);
}

// Writes the slot the port is connected to, so the plug-in sees the value at its next run. The
// value is not clamped to the port's range.
bool Instance::setControl (const std::string& symbol, float value)
{
    const auto found = controlInputs.find (symbol);

    if (found == controlInputs.end())
        return false;

    portValues[found->second] = value;
    return true;
}

float Instance::control (const std::string& symbol) const
{
    // Inputs are searched first, then outputs.
    for (const auto* ports : { &controlInputs, &controlOutputs })
        if (const auto found = ports->find (symbol); found != ports->end())
            return portValues[found->second];

    return std::numeric_limits<float>::quiet_NaN();
}

void Instance::setProperty (const std::string& propertyUri, float value)
{
    if (controlInput == nullptr)
        throw Failure ("the plug-in has no atom input for patch:Set messages");

    pendingProperties.emplace_back (propertyUri, value);
}

// lilv hands the port values to the callback, which takes floats alone and ignores other types. A
// symbol that is not a control input is dropped, as setControl then returns false without changing
// anything.
void Instance::restoreState (const LilvState& state)
{
    // No captures, so that the lambda converts to the plain function pointer lilv expects; the
    // instance travels through userData.
    const auto setPortValue = [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
    {
        auto& self = *static_cast<Instance*> (userData);

        if (size == sizeof (float) && type == self.uridMap.map (LV2_ATOM__Float))
            self.setControl (symbol, *static_cast<const float*> (value));
    };

    lilv_state_restore (&state, instance, setPortValue, this, 0, featureList.data());
}

LilvState* Instance::saveState()
{
    const auto getPortValue = [] (const char* symbol, void* userData, uint32_t* size, uint32_t* type) -> const void*
    {
        auto& self = *static_cast<Instance*> (userData);
        const auto found = self.controlInputs.find (symbol);

        if (found == self.controlInputs.end())
            return nullptr;

        *size = sizeof (float);
        *type = self.uridMap.map (LV2_ATOM__Float);
        // Points straight into portValues, so the current setting is what gets saved.
        return &self.portValues[found->second];
    };

    // The four null arguments are the directories for files, which these states do not use. The
    // flags ask for plain, portable data.
    return lilv_state_new_from_instance (&lv2Plugin, instance, &uridMap.mapFeature, nullptr, nullptr, nullptr, nullptr, getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
}

// The flag makes repeated calls harmless: the plug-in sees activate once until the next
// deactivate.
void Instance::activate()
{
    if (! active)
        lilv_instance_activate (instance);

    active = true;
}

void Instance::deactivate()
{
    if (active)
        lilv_instance_deactivate (instance);

    active = false;
}

// Runs before each block, because the plug-in overwrites the header of an output sequence with
// what it wrote.
void Instance::prepareSequences()
{
    // Inputs empty, outputs with their whole capacity to write into.
    for (auto& buffer : atomBuffers)
    {
        auto* sequence = buffer->sequence();

        if (buffer->isInput)
        {
            sequence->atom.type = sequenceType;
            // An empty sequence still counts its body header: the size covers the unit and pad
            // fields and no events.
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
        else
        {
            sequence->atom.type = chunkType;
            // The size of an atom excludes its own header, so a 65536-byte buffer offers 65536 - 8
            // = 65528 bytes.
            sequence->atom.size = buffer->capacity() - (uint32_t) sizeof (LV2_Atom);
        }
    }

    if (pendingProperties.empty())
        return;

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &uridMap.mapFeature);
    // The forge starts at the beginning of the buffer and replaces the empty sequence prepared
    // above.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlInput->sequence()), controlInput->capacity());
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

    for (const auto& [property, value] : pendingProperties)
    {
        LV2_Atom_Forge_Frame objectFrame;
        // Each message is stamped with frame 0, so all take effect from the start of the block, in
        // the order they were queued.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, uridMap.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, uridMap.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, uridMap.map (property.c_str()));
        lv2_atom_forge_key (&forge, uridMap.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }

    // Closes the sequence, after which the queue is emptied so that the messages go out once.
    lv2_atom_forge_pop (&forge, &sequenceFrame);
    pendingProperties.clear();
}

// The audio pointers may differ from one block to the next, so they are connected again each time.
// The arrays need one pointer per audio port, and frames must not exceed the block length
// announced in the options.
void Instance::run (const float* const* inputs, float* const* outputs, uint32_t frames)
{
    prepareSequences();

    for (size_t i = 0; i < audioInputs.size(); ++i)
        lilv_instance_connect_port (instance, audioInputs[i], const_cast<float*> (inputs[i]));

    for (size_t i = 0; i < audioOutputs.size(); ++i)
        lilv_instance_connect_port (instance, audioOutputs[i], outputs[i]);

    runBlock (instance, frames);
}

// Kept out of line so that it remains a function of its own with a name a profiler can match; the
// port and message set-up in run stays outside it.
__attribute__ ((noinline)) void runBlock (LilvInstance* instance, uint32_t frames)
{
    lilv_instance_run (instance, frames);
}

} // namespace lv2host
