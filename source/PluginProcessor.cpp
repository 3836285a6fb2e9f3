#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>

namespace
{
    std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id,
                                                                   const char* name,
                                                                   float start,
                                                                   float end,
                                                                   const char* label,
                                                                   juce::String (*text) (float, int))
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                            name,
                                                            juce::NormalisableRange<float> (start, end, 0.1f),
                                                            0.0f,
                                                            juce::AudioParameterFloatAttributes()
                                                                .withLabel (label)
                                                                .withStringFromValueFunction (text));
    }
} // namespace

//==============================================================================
TransientShaperProcessor::TransientShaperProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "STATE", createLayout())
{
    attackParam = apvts.getRawParameterValue (ParamIDs::attack);
    sustainParam = apvts.getRawParameterValue (ParamIDs::sustain);
    outputParam = apvts.getRawParameterValue (ParamIDs::output);
    limitParam = apvts.getRawParameterValue (ParamIDs::limit);
    smoothParam = apvts.getRawParameterValue (ParamIDs::smooth);
}

TransientShaperProcessor::~TransientShaperProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TransientShaperProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloatParameter (ParamIDs::attack, "Attack", -100.0f, 100.0f, "%", percentText));
    layout.add (makeFloatParameter (ParamIDs::sustain, "Sustain", -100.0f, 100.0f, "%", percentText));
    layout.add (makeFloatParameter (ParamIDs::output, "Output", -24.0f, 6.0f, "dB", decibelText));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::limit, 1 }, "Limit", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::smooth, 1 }, "Smooth", false));
    return layout;
}

juce::String TransientShaperProcessor::percentText (float value, int)
{
    // roundToInt adds 1.5 * 2^52 in double precision: halves go to the even neighbour.
    return juce::String (juce::roundToInt (value)) + " %";
}

juce::String TransientShaperProcessor::decibelText (float value, int)
{
    return juce::String (value, 1) + " dB";
}

//==============================================================================
const juce::String TransientShaperProcessor::getName() const { return "Quorvane"; }
double TransientShaperProcessor::getTailLengthSeconds() const { return 0.0; }
bool TransientShaperProcessor::acceptsMidi() const { return false; }
bool TransientShaperProcessor::producesMidi() const { return false; }
bool TransientShaperProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* TransientShaperProcessor::createEditor()
{
    return new TransientShaperEditor (*this);
}

int TransientShaperProcessor::getNumPrograms() { return 1; }
int TransientShaperProcessor::getCurrentProgram() { return 0; }
void TransientShaperProcessor::setCurrentProgram (int) {}
const juce::String TransientShaperProcessor::getProgramName (int) { return {}; }
void TransientShaperProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TransientShaperProcessor::prepareToPlay (double sampleRate, int)
{
    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());

    shaper.prepare (sampleRate, channels);
    frame.assign ((size_t) channels, 0.0f);

    const auto fs = static_cast<float> (sampleRate);
    smoothingCoeff = 1.0f - std::exp (-1.0f / (0.01f * fs));

    // Start exactly at the current settings: no glide up from zero.
    smoothedAttack = attackParam->load();
    smoothedSustain = sustainParam->load();
    smoothedOutput = outputParam->load();
}

void TransientShaperProcessor::releaseResources() {}

void TransientShaperProcessor::reset()
{
    shaper.reset();
}

void TransientShaperProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Flush-to-zero and denormals-are-zero for the whole call, restored on every way out.
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = juce::jmin ((int) frame.size(), buffer.getNumChannels());

    if (numChannels == 0)
        return;

    const auto numSamples = buffer.getNumSamples();

    if (numSamples == 0)
        return;

    shaper.setSmooth (smoothParam->load() > 0.5f);

    es::Params params {};
    params.limitOutput = limitParam->load() > 0.5f;

    const auto targetAttack = attackParam->load();
    const auto targetSustain = sustainParam->load();
    const auto targetOutput = outputParam->load();

    auto* const* channels = buffer.getArrayOfWritePointers();
    auto* frameData = frame.data();

    auto blockMin = 1e9f;
    auto blockMax = -1e9f;

    for (int i = 0; i < numSamples; ++i)
    {
        smoothedAttack += smoothingCoeff * (targetAttack - smoothedAttack);
        smoothedSustain += smoothingCoeff * (targetSustain - smoothedSustain);
        smoothedOutput += smoothingCoeff * (targetOutput - smoothedOutput);

        params.attackPercent = smoothedAttack;
        params.sustainPercent = smoothedSustain;
        params.outputDb = smoothedOutput;

        for (int ch = 0; ch < numChannels; ++ch)
            frameData[ch] = channels[ch][i];

        const auto gainDb = shaper.processFrame (frameData, numChannels, params);

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] = frameData[ch];

        const auto gainChange = gainDb - smoothedOutput;

        if (gainChange < blockMin)
            blockMin = gainChange;

        if (gainChange > blockMax)
            blockMax = gainChange;
    }

    publishMeter (blockMin, blockMax);
}

void TransientShaperProcessor::publishMeter (float blockMin, float blockMax) noexcept
{
    // The flag goes up before the values are stored; the editor's timer takes the flag
    // first, so at worst it shows the previous pair for one tick.
    const auto wasPending = meterPending.exchange (true);

    auto newMin = blockMin;
    auto newMax = blockMax;

    if (wasPending)
    {
        const auto storedMin = meterMin.load();
        const auto storedMax = meterMax.load();
        newMin = storedMin < blockMin ? storedMin : blockMin;
        newMax = storedMax > blockMax ? storedMax : blockMax;
    }

    meterMin.exchange (newMin);
    meterMax.exchange (newMax);
}

//==============================================================================
void TransientShaperProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes the live values into the tree and copies it under the tree's lock.
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TransientShaperProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

bool TransientShaperProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TransientShaperProcessor();
}
