#pragma once

/*
    A small LV2 host on lilv, shared by the LV2 host tests and the LV2 benchmark: one
    world, one plug-in instance with the features common hosts give (URID map and unmap,
    options with the block lengths and the sample rate, bounded block length), every
    port connected, parameters set on control ports (or sent as patch:Set messages, for
    plug-ins that take them), and states saved and restored through lilv.

    No JUCE here: the benchmark compares plug-ins made with anything.
*/

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lv2host
{

/** What went wrong while loading or instantiating, in one line. */
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The host's URID map: one number per URI, for the life of the host. */
class UridMap
{
public:
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID id) const;

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                              { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                                  { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::map<LV2_URID, std::string> uris;
};

/** A lilv world: the bundles given, and the installed ones when asked for. */
class World
{
public:
    World (const std::vector<std::string>& bundleDirectories, bool loadInstalledBundles);
    ~World();

    /** The plug-in with this URI, or null. */
    const LilvPlugin* findPlugin (const std::string& uri) const;

    /** A URI node owned by the world, for lilv's queries. */
    const LilvNode* uri (const char* text);

    LilvWorld* get() const noexcept { return world; }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

private:
    LilvWorld* world = nullptr;
    std::vector<LilvNode*> nodes;
};

/** A plug-in instance with every port connected: control inputs at their defaults,
    control outputs and ports of other classes to their own values, atom ports to
    sequence buffers. Audio ports are connected per run(). */
class Instance
{
public:
    /** Throws Failure when the plug-in does not instantiate. */
    Instance (World& world, const LilvPlugin& plugin, double sampleRate, int maxBlockLength);
    ~Instance();

    const LilvPlugin& plugin() const noexcept { return lv2Plugin; }
    UridMap& urids() noexcept { return uridMap; }
    LilvInstance* get() const noexcept { return instance; }

    /** The plug-in's features, null-terminated, e.g. for lilv's state functions. */
    const LV2_Feature* const* features() const noexcept { return featureList.data(); }

    size_t numAudioInputs() const noexcept { return audioInputs.size(); }
    size_t numAudioOutputs() const noexcept { return audioOutputs.size(); }

    /** Symbols of ports that are neither audio, control nor atom ports. */
    const std::vector<std::string>& otherPorts() const noexcept { return otherPortSymbols; }

    /** Sets a control input; false when the plug-in has no control input of that symbol. */
    bool setControl (const std::string& symbol, float value);

    /** The value of a control port (input or output), or NaN when there is none. An
        output reads NaN until the plug-in writes it. */
    float control (const std::string& symbol) const;

    /** Queues a patch:Set of a float property, sent with the next run(). Throws Failure
        when the plug-in has no atom input. */
    void setProperty (const std::string& propertyUri, float value);

    /** Restores a state through the plug-in's state interface and sets the control
        inputs it holds. Call it between runs, as a host's main thread does. */
    void restoreState (const LilvState& state);

    /** The plug-in's state and control inputs as lilv saves them (plain data only, no
        files); free it with lilv_state_free. Null when lilv cannot make one. */
    LilvState* saveState();

    void activate();
    void deactivate();

    /** Runs one block of at most maxBlockLength frames: the inputs and outputs in port
        order (one pointer per audio port), then the queued messages. */
    void run (const float* const* inputs, float* const* outputs, uint32_t frames);

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

private:
    /** Atom sequences are 8-byte aligned; this buffer keeps them so. */
    struct AtomBuffer
    {
        explicit AtomBuffer (size_t bytes, bool input)
            : words ((bytes + 7) / 8), isInput (input) {}

        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }
        uint32_t capacity() const { return (uint32_t) (words.size() * 8); }

        std::vector<uint64_t> words;
        bool isInput;
    };

    void prepareSequences();

    const LilvPlugin& lv2Plugin;
    UridMap uridMap;
    int32_t minBlock = 0, maxBlock = 0;
    LV2_URID sequenceType = 0, chunkType = 0;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> featureList;
    LilvInstance* instance = nullptr;
    bool active = false;

    std::vector<uint32_t> audioInputs, audioOutputs;
    std::map<std::string, uint32_t> controlInputs, controlOutputs;
    std::vector<float> portValues;
    std::vector<std::vector<float>> otherPortBuffers;
    std::vector<std::unique_ptr<AtomBuffer>> atomBuffers;
    AtomBuffer* controlInput = nullptr;
    std::vector<std::string> otherPortSymbols;
    std::vector<std::pair<std::string, float>> pendingProperties;
};

/** The one call whose instructions an instruction counter isolates (callgrind's
    --toggle-collect='*runBlock*'). */
void runBlock (LilvInstance* instance, uint32_t frames);

} // namespace lv2host
