/*
    Hosts the built Quorvane.vst3 bundle through JUCE's own VST3 hosting, as a JUCE-based
    DAW would, and compares what the host sees and hears with the processor itself.
*/
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
/** The bundle folder, Quorvane.vst3, around Contents/<architecture>-linux/Quorvane.so. */
const juce::String bundlePath = juce::File (QUORVANE_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();

/** The default VST3 parameter identifier: a 31-multiplier hash of the ID, 31 bits kept. */
juce::uint32 expectedVst3Id (const char* id)
{
    juce::uint32 hash = 0;

    for (auto* c = id; *c != 0; ++c)
        hash = 31u * hash + (juce::uint32) (unsigned char) *c;

    return hash & 0x7fffffffu;
}

juce::PluginDescription describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);

    if (found.size() != 1)
        return {};

    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (double sampleRate = 48000.0, int blockSize = 256)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (describeBundle(), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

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

juce::AudioProcessorParameter* findHostParameter (juce::AudioPluginInstance& instance, const char* id)
{
    const auto vst3Id = juce::String (expectedVst3Id (id));

    for (auto* param : instance.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (withId->getParameterID() == vst3Id)
                return param;

    return nullptr;
}

/** Prepares, then applies the settings as normalised values, then processes in blocks,
    so that the parameter glide from the defaults is part of what is compared. */
void renderThrough (juce::AudioProcessor& processor,
                    juce::AudioBuffer<float>& audio,
                    int blockSize,
                    const std::function<void (const Setting&)>& apply)
{
    processor.prepareToPlay (48000.0, blockSize);

    for (const auto& s : shapingSettings)
        apply (s);

    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }

    processor.releaseResources();
}

/** The processor's own state block inside a JUCE host's VST3 state: the host keeps the
    component state in base64, and the plug-in's block comes first in it. */
juce::MemoryBlock pluginBlockInHostState (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;

    if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()) || component.getSize() < 9)
        return {};

    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    return component.getSize() >= length + 9 ? juce::MemoryBlock (component.getData(), length + 9) : juce::MemoryBlock();
}
} // namespace

TEST (Vst3Host, ScanFindsOneEffect)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);
    ASSERT_EQ (found.size(), 1);

    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Quorvane");
    EXPECT_EQ (d.descriptiveName, "Quorvane");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.manufacturerName, "Vellmora Audio");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (juce::File (d.fileOrIdentifier), juce::File (bundlePath));
}

TEST (Vst3Host, ParametersAsTheHostSeesThem)
{
    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        float defaultValue;
        const char* defaultText;
        const char* topText;
        bool discrete;
    };

    const Row rows[] = {
        { "attack", "Attack", "%", 0.5f, "0 %", "100 %", false },
        { "sustain", "Sustain", "%", 0.5f, "0 %", "100 %", false },
        { "output", "Output", "dB", 0.8f, "0.0 dB", "6.0 dB", false },
        { "limit", "Limit", "", 0.0f, "Off", "On", true },
        { "smooth", "Smooth", "", 0.0f, "Off", "On", true },
    };

    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 6); // the five of ours and the host-facing "Bypass"

    for (int i = 0; i < 5; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getParameterID(), juce::String (expectedVst3Id (row.id)));
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_FLOAT_EQ (param->getDefaultValue(), row.defaultValue);
        EXPECT_FLOAT_EQ (param->getValue(), row.defaultValue);
        EXPECT_EQ (param->getText (row.defaultValue, 100), row.defaultText);
        EXPECT_EQ (param->getText (1.0f, 100), row.topText);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_EQ (param->isDiscrete(), row.discrete);

        if (row.discrete)
        {
            EXPECT_EQ (param->getNumSteps(), 2);
        }
    }

    EXPECT_EQ (params[0]->getText (0.0f, 100), "-100 %");
    EXPECT_EQ (params[2]->getText (0.0f, 100), "-24.0 dB");

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, params[5]);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass)->getParameterID(), juce::String (0x62797073u));
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_TRUE (bypass->isDiscrete());

    // No program-change parameter, so a JUCE host lists no programs of its own.
    EXPECT_EQ (instance->getNumPrograms(), 0);
}

TEST (Vst3Host, AudioThroughTheHostEqualsTheProcessor)
{
    struct Row
    {
        const char* name;
        juce::AudioChannelSet layout;
        int blockSize;
    };

    const Row rows[] = {
        { "stereo, 256-sample blocks", juce::AudioChannelSet::stereo(), 256 },
        { "stereo, 37-sample blocks", juce::AudioChannelSet::stereo(), 37 },
        { "mono, 512-sample blocks", juce::AudioChannelSet::mono(), 512 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto channels = row.layout.size();
        const auto input = hits (channels, 48000 / 2, 48000.0);

        auto hosted = loadBundle (48000.0, row.blockSize);
        ASSERT_NE (hosted, nullptr);
        ASSERT_TRUE (hosted->setBusesLayout (layoutOf (row.layout, row.layout)));
        auto throughHost = input;
        TransientShaperProcessor own;
        renderThrough (*hosted, throughHost, row.blockSize, [&] (const Setting& s)
        {
            auto* param = findHostParameter (*hosted, s.id);
            ASSERT_NE (param, nullptr);
            param->setValueNotifyingHost (own.apvts.getParameter (s.id)->convertTo0to1 (s.plain));
        });

        ASSERT_TRUE (own.setBusesLayout (layoutOf (row.layout, row.layout)));
        auto direct = input;
        renderThrough (own, direct, row.blockSize, [&] (const Setting& s)
        {
            auto* param = own.apvts.getParameter (s.id);
            param->setValueNotifyingHost (param->convertTo0to1 (s.plain));
        });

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
    auto first = loadBundle();
    ASSERT_NE (first, nullptr);

    TransientShaperProcessor own;

    for (const auto& s : shapingSettings)
    {
        auto* ownParam = own.apvts.getParameter (s.id);
        ownParam->setValueNotifyingHost (ownParam->convertTo0to1 (s.plain));
        findHostParameter (*first, s.id)->setValueNotifyingHost (ownParam->convertTo0to1 (s.plain));
    }

    juce::MemoryBlock hostState;
    first->getStateInformation (hostState);
    const auto saved = pluginBlockInHostState (hostState);

    juce::MemoryBlock ownBlock;
    own.getStateInformation (ownBlock);
    EXPECT_EQ (saved, ownBlock);

    auto second = loadBundle();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());

    juce::MemoryBlock restoredState;
    second->getStateInformation (restoredState);
    EXPECT_EQ (pluginBlockInHostState (restoredState), saved);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (second->getParameters()[i]->getValue(), first->getParameters()[i]->getValue()) << i;
}

TEST (Vst3Host, MonoAndStereoAcceptedOthersRefused)
{
    using Set = juce::AudioChannelSet;

    struct Row
    {
        const char* name;
        Set in, out;
        bool accepted;
    };

    const Row rows[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "LCR to LCR", Set::createLCR(), Set::createLCR(), false },
    };

    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    for (const auto& row : rows)
        EXPECT_EQ (instance->checkBusesLayoutSupported (layoutOf (row.in, row.out)), row.accepted) << row.name;

    EXPECT_EQ (instance->getBusesLayout(), layoutOf (Set::stereo(), Set::stereo()));
}
