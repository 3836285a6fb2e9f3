/*
    Hosts the Quorvane.vst3 bundle as a DAW does, through the VST3 interfaces only: dlopen
    the module, create the component and the controller, connect them, drive processing
    with parameter changes and exchange state through streams. What the host sees and
    hears is compared with the processor linked from the shared code.

    The module keeps its own copy of JUCE inside (all hidden), and this test speaks to it
    through the SDK's interfaces alone, so the test's JUCE and the module's never meet.
    QUORVANE_VST3_BUNDLE in the environment points the test at another bundle, such as
    an installed one.
*/
#include "PluginProcessor.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include "Vst3HostObjects.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
namespace fs = std::filesystem;

/** The module inside the bundle under test: the built one, or the bundle named in
    QUORVANE_VST3_BUNDLE (same architecture folder as the build's). */
std::string modulePath()
{
    const fs::path built (QUORVANE_VST3_MODULE);

    if (const auto* bundle = std::getenv ("QUORVANE_VST3_BUNDLE"); bundle != nullptr && *bundle != 0)
        return (fs::path (bundle) / "Contents" / built.parent_path().filename() / built.filename()).string();

    return built.string();
}

std::string fromUtf16 (const Vst::TChar* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += *text < 128 ? (char) *text : '?';

    return result;
}

/** The default VST3 parameter identifier: a 31-multiplier hash of the ID, 31 bits kept. */
Vst::ParamID expectedVst3Id (const char* id)
{
    uint32 hash = 0;

    for (auto* c = id; *c != 0; ++c)
        hash = 31u * hash + (uint32) (unsigned char) *c;

    return hash & 0x7fffffffu;
}

using vst3_host::HostObject;
using vst3_host::MemoryStream;

class ParameterQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit ParameterQueue (Vst::ParamID idToUse)
        : id (idToUse) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;

        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        index = getParameterCount();
        return &queues.emplace_back (id);
    }

    void clear() { queues.clear(); }

    std::deque<ParameterQueue> queues;
};

/** The module, loaded once for the whole run and never unloaded, as a host keeps it. */
struct Module
{
    static LoadedVst3Module& get()
    {
        static auto* module = new LoadedVst3Module (modulePath());
        return *module;
    }
};

using vst3_host::queryFrom;

/** An instance of the module under test, with the state as a host stores it. */
struct Instance final : vst3_host::Instance
{
    Instance()
        : vst3_host::Instance (Module::get().factory) {}

    /** The component's state as a host stores it in its project. */
    MemoryStream componentState()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        stream.rewind();
        return stream;
    }
};

#define QUORVANE_ASSERT_LOADED(instance) \
    ASSERT_TRUE ((instance).isComplete()) << Module::get().path << ": " << Module::get().error

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

/** Decaying hits on every channel, each channel at its own level. */
juce::AudioBuffer<float> hits (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (i % 9000) / sampleRate;
            const auto x = 0.9 * std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * t) * std::exp (-t / 0.12);
            buffer.setSample (ch, i, (float) x / (float) (ch + 1));
        }

    return buffer;
}

struct Setting
{
    const char* id;
    float plain;
};

const Setting shapingSettings[] = { { "attack", 60.0f }, { "sustain", -40.0f }, { "output", -3.0f }, { "limit", 1.0f }, { "smooth", 1.0f } };

/** The processor's own state block at the start of the component state: the host's copy
    carries JUCE's private data after it. */
std::vector<char> pluginBlockIn (const std::vector<char>& componentState)
{
    if (componentState.size() < 9)
        return {};

    const auto length = juce::ByteOrder::littleEndianInt (componentState.data() + 4);
    return componentState.size() >= length + 9 ? std::vector<char> (componentState.begin(), componentState.begin() + length + 9)
                                               : std::vector<char>();
}

/** Prepares, applies the settings, then processes in blocks, so that the parameter glide
    from the defaults is part of what is compared. */
void renderThroughProcessor (TransientShaperProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    processor.prepareToPlay (48000.0, blockSize);

    for (const auto& s : shapingSettings)
    {
        auto* param = processor.apvts.getParameter (s.id);
        param->setValueNotifyingHost (param->convertTo0to1 (s.plain));
    }

    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }

    processor.releaseResources();
}

/** The same through the module: the settings arrive as parameter changes at the start
    of the first block, as a host sends them; input and output are separate buffers. */
void renderThroughHost (Instance& instance, juce::AudioBuffer<float>& audio, int blockSize, Vst::SpeakerArrangement arrangement)
{
    auto inArrangement = arrangement, outArrangement = arrangement;
    ASSERT_EQ (instance.processor->setBusArrangements (&inArrangement, 1, &outArrangement, 1), kResultTrue);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    ASSERT_EQ (instance.processor->setupProcessing (setup), kResultOk);
    ASSERT_EQ (instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultOk);
    ASSERT_EQ (instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    instance.processor->setProcessing (true);

    TransientShaperProcessor reference;
    ParameterChanges changes, outputChanges;

    for (const auto& s : shapingSettings)
    {
        int32 index = 0;
        auto* queue = changes.addParameterData (expectedVst3Id (s.id), index);
        queue->addPoint (0, reference.apvts.getParameter (s.id)->convertTo0to1 (s.plain), index);
    }

    const auto channels = audio.getNumChannels();
    juce::AudioBuffer<float> output (channels, blockSize);
    std::vector<float*> in ((size_t) channels), out ((size_t) channels);

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, audio.getNumSamples() - start);

        for (int ch = 0; ch < channels; ++ch)
        {
            in[(size_t) ch] = audio.getWritePointer (ch, start);
            out[(size_t) ch] = output.getWritePointer (ch);
        }

        ASSERT_EQ (vst3_host::processBlock (*instance.processor, Vst::kRealtime, in.data(), out.data(), channels, n, &changes, &outputChanges),
                   kResultOk);
        changes.clear();
        outputChanges.clear();

        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, start, output, ch, 0, n);
    }

    instance.processor->setProcessing (false);
    instance.component->setActive (false);
}
} // namespace

TEST (Vst3Host, ScanFindsOneEffect)
{
    auto& module = Module::get();
    ASSERT_NE (module.factory, nullptr) << module.path << ": " << module.error;

    // The test really talks to the module it was pointed at, not another copy.
    EXPECT_EQ (fs::canonical (module.loadedFrom), fs::canonical (module.path));

    auto* factory2 = queryFrom<IPluginFactory2> (module.factory);
    ASSERT_NE (factory2, nullptr);

    int effects = 0;

    for (int32 i = 0; i < factory2->countClasses(); ++i)
    {
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);

        if (std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        ++effects;
        EXPECT_STREQ (info.name, "Quorvane");
        EXPECT_STREQ (info.vendor, "Vellmora Audio");
        EXPECT_STREQ (info.version, QUORVANE_VERSION);
        EXPECT_STREQ (info.subCategories, "Fx"); // an effect, not an instrument
    }

    factory2->release();
    EXPECT_EQ (effects, 1);

    Instance instance;
    QUORVANE_ASSERT_LOADED (instance);

    for (auto direction : { Vst::kInput, Vst::kOutput })
    {
        SCOPED_TRACE (direction == Vst::kInput ? "input" : "output");
        ASSERT_EQ (instance.component->getBusCount (Vst::kAudio, direction), 1);
        EXPECT_EQ (instance.component->getBusCount (Vst::kEvent, direction), 0);

        Vst::BusInfo bus {};
        ASSERT_EQ (instance.component->getBusInfo (Vst::kAudio, direction, 0, bus), kResultOk);
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (bus.busType, Vst::kMain);
    }
}

TEST (Vst3Host, ParametersAsTheHostSeesThem)
{
    Instance instance;
    QUORVANE_ASSERT_LOADED (instance);
    auto* controller = instance.controller;

    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        double defaultValue;
        const char* defaultText;
        const char* topText;
        int32 stepCount;
    };

    const Row rows[] = {
        { "attack", "Attack", "%", 0.5, "0 %", "100 %", 0 },
        { "sustain", "Sustain", "%", 0.5, "0 %", "100 %", 0 },
        { "output", "Output", "dB", 0.8, "0.0 dB", "6.0 dB", 0 },
        { "limit", "Limit", "", 0.0, "Off", "On", 1 },
        { "smooth", "Smooth", "", 0.0, "Off", "On", 1 },
    };

    ASSERT_EQ (controller->getParameterCount(), 6); // the five of ours and the host-facing "Bypass"

    const auto textOf = [controller] (Vst::ParamID id, double value)
    {
        Vst::String128 text {};
        EXPECT_EQ (controller->getParamStringByValue (id, value, text), kResultOk);
        return fromUtf16 (text);
    };

    for (int32 i = 0; i < 5; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);

        EXPECT_EQ (info.id, expectedVst3Id (row.id));
        EXPECT_EQ (fromUtf16 (info.title), row.name);
        EXPECT_EQ (fromUtf16 (info.units), row.label);
        EXPECT_FLOAT_EQ ((float) info.defaultNormalizedValue, (float) row.defaultValue);
        EXPECT_FLOAT_EQ ((float) controller->getParamNormalized (info.id), (float) row.defaultValue);
        EXPECT_EQ (textOf (info.id, row.defaultValue), row.defaultText);
        EXPECT_EQ (textOf (info.id, 1.0), row.topText);
        EXPECT_TRUE (info.flags & Vst::ParameterInfo::kCanAutomate);
        EXPECT_EQ (info.stepCount, row.stepCount);
    }

    EXPECT_EQ (textOf (expectedVst3Id ("attack"), 0.0), "-100 %");
    EXPECT_EQ (textOf (expectedVst3Id ("output"), 0.0), "-24.0 dB");

    Vst::ParameterInfo bypass {};
    ASSERT_EQ (controller->getParameterInfo (5, bypass), kResultOk);
    EXPECT_EQ (fromUtf16 (bypass.title), "Bypass");
    EXPECT_EQ (bypass.id, 0x62797073u);
    EXPECT_TRUE (bypass.flags & Vst::ParameterInfo::kIsBypass);
    EXPECT_EQ (bypass.defaultNormalizedValue, 0.0);
    EXPECT_EQ (bypass.stepCount, 1);

    // No program-change parameter, so hosts list no programs of their own.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        EXPECT_FALSE (info.flags & Vst::ParameterInfo::kIsProgramChange) << i;
    }
}

TEST (Vst3Host, AudioThroughTheHostEqualsTheProcessor)
{
    struct Row
    {
        const char* name;
        juce::AudioChannelSet layout;
        Vst::SpeakerArrangement arrangement;
        int blockSize;
    };

    const Row rows[] = {
        { "stereo, 256-sample blocks", juce::AudioChannelSet::stereo(), Vst::SpeakerArr::kStereo, 256 },
        { "stereo, 37-sample blocks", juce::AudioChannelSet::stereo(), Vst::SpeakerArr::kStereo, 37 },
        { "mono, 512-sample blocks", juce::AudioChannelSet::mono(), Vst::SpeakerArr::kMono, 512 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto channels = row.layout.size();
        const auto input = hits (channels, 48000 / 2, 48000.0);

        Instance hosted;
        QUORVANE_ASSERT_LOADED (hosted);
        auto throughHost = input;
        renderThroughHost (hosted, throughHost, row.blockSize, row.arrangement);

        TransientShaperProcessor own;
        ASSERT_TRUE (own.setBusesLayout (layoutOf (row.layout, row.layout)));
        auto direct = input;
        renderThroughProcessor (own, direct, row.blockSize);

        // The shaping must really have acted, or equality would prove little.
        auto largestChange = 0.0f;

        for (int i = 0; i < direct.getNumSamples(); ++i)
            largestChange = juce::jmax (largestChange, std::abs (direct.getSample (0, i) - input.getSample (0, i)));

        EXPECT_GT (largestChange, 0.05f);

        int mismatches = 0;

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < direct.getNumSamples(); ++i)
                if (throughHost.getSample (ch, i) != direct.getSample (ch, i) && ++mismatches <= 3)
                    ADD_FAILURE() << "channel " << ch << " sample " << i << ": host " << throughHost.getSample (ch, i)
                                  << ", processor " << direct.getSample (ch, i);

        EXPECT_EQ (mismatches, 0);
    }
}

TEST (Vst3Host, StateSavedByTheHostRestoresTheSameBlock)
{
    Instance first;
    QUORVANE_ASSERT_LOADED (first);

    TransientShaperProcessor own;

    for (const auto& s : shapingSettings)
    {
        auto* ownParam = own.apvts.getParameter (s.id);
        ownParam->setValueNotifyingHost (ownParam->convertTo0to1 (s.plain));
        ASSERT_EQ (first.controller->setParamNormalized (expectedVst3Id (s.id), ownParam->convertTo0to1 (s.plain)), kResultOk);
    }

    auto hostState = first.componentState();
    const auto saved = pluginBlockIn (hostState.bytes);

    juce::MemoryBlock ownBlock;
    own.getStateInformation (ownBlock);
    ASSERT_FALSE (saved.empty());
    EXPECT_EQ (juce::MemoryBlock (saved.data(), saved.size()), ownBlock);

    // A host restores a project by handing the same bytes to the component and then to
    // the controller.
    Instance second;
    QUORVANE_ASSERT_LOADED (second);
    ASSERT_EQ (second.component->setState (&hostState), kResultOk);
    hostState.rewind();
    // JUCE's controller takes the values from the processor it shares with the component,
    // then answers with the SDK base class's kNotImplemented; hosts ignore the answer.
    second.controller->setComponentState (&hostState);

    EXPECT_EQ (pluginBlockIn (second.componentState().bytes), saved);

    for (int32 i = 0; i < 5; ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (first.controller->getParameterInfo (i, info), kResultOk);
        EXPECT_EQ (second.controller->getParamNormalized (info.id), first.controller->getParamNormalized (info.id)) << i;
    }
}

TEST (Vst3Host, MonoAndStereoAcceptedOthersRefused)
{
    namespace Arr = Vst::SpeakerArr;

    struct Row
    {
        const char* name;
        Vst::SpeakerArrangement in, out;
        bool accepted;
    };

    const Row rows[] = {
        { "mono to mono", Arr::kMono, Arr::kMono, true },
        { "stereo to stereo", Arr::kStereo, Arr::kStereo, true },
        { "mono to stereo", Arr::kMono, Arr::kStereo, false },
        { "stereo to mono", Arr::kStereo, Arr::kMono, false },
        { "5.1 to 5.1", Arr::k51, Arr::k51, false },
        { "LCR to LCR", Arr::k30Cine, Arr::k30Cine, false },
    };

    Instance instance;
    QUORVANE_ASSERT_LOADED (instance);

    Vst::SpeakerArrangement in = 0, out = 0;
    ASSERT_EQ (instance.processor->getBusArrangement (Vst::kInput, 0, in), kResultOk);
    ASSERT_EQ (instance.processor->getBusArrangement (Vst::kOutput, 0, out), kResultOk);
    EXPECT_EQ (in, Arr::kStereo);
    EXPECT_EQ (out, Arr::kStereo);

    for (const auto& row : rows)
    {
        auto rowIn = row.in, rowOut = row.out;
        EXPECT_EQ (instance.processor->setBusArrangements (&rowIn, 1, &rowOut, 1), row.accepted ? kResultTrue : kResultFalse)
            << row.name;
    }
}
