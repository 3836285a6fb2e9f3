#include "PluginProcessor.h"
#include "SafeParameters.h"
#include "StateSafety.h"

#include "Glide.h"

namespace
{
    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterInfo& info)
    {
        const juce::ParameterID id { info.id, info.versionHint };

        if (info.isSwitch)
            return std::make_unique<SafeBoolParameter> (id, info.name, isSwitchOn (info.defaultValue));

        const auto text = info.text == ValueText::decibels ? TransientShaperProcessor::decibelText
                                                           : TransientShaperProcessor::percentText;

        return std::make_unique<SafeFloatParameter> (id,
                                                     info.name,
                                                     juce::NormalisableRange<float> (info.range.start, info.range.end, info.step),
                                                     info.defaultValue,
                                                     juce::AudioParameterFloatAttributes()
                                                         .withLabel (info.unit)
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

    for (const auto& info : Parameters::all)
        layout.add (makeParameter (info));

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

int TransientShaperProcessor::getNumPrograms() { return 1; }
int TransientShaperProcessor::getCurrentProgram() { return 0; }
void TransientShaperProcessor::setCurrentProgram (int) {}
/** Named, because hosts list the one program and the VST3 validator refuses an unnamed one. */
const juce::String TransientShaperProcessor::getProgramName (int) { return "Default"; }
void TransientShaperProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TransientShaperProcessor::prepareToPlay (double sampleRate, int)
{
    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());

    shaper.prepare (sampleRate, channels);
    frame.assign ((size_t) channels, 0.0f);

    smoothingCoeff = es::glideCoefficient (sampleRate);

    // Start exactly at the current settings: no glide up from the defaults.
    smoothedAttack = legalValue (attackParam->load(), Parameters::attack.range, Parameters::attack.defaultValue);
    smoothedSustain = legalValue (sustainParam->load(), Parameters::sustain.range, Parameters::sustain.defaultValue);
    smoothedOutput = legalValue (outputParam->load(), Parameters::output.range, Parameters::output.defaultValue);

    // A host that only scans never prepares, so it never pays for the artwork; one
    // that plays will likely open the window, which then has its images at once. In the
    // programs without a window this does nothing (NoWindow.cpp).
    ArtworkPreloader::startDecoding();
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

    shaper.setSmooth (isSwitchOn (smoothParam->load()));

    // Last line of defence: whatever reached a live value, the engine sees a legal one.
    es::Params targets {};
    targets.attackPercent = legalValue (attackParam->load(), Parameters::attack.range, smoothedAttack);
    targets.sustainPercent = legalValue (sustainParam->load(), Parameters::sustain.range, smoothedSustain);
    targets.outputDb = legalValue (outputParam->load(), Parameters::output.range, smoothedOutput);
    targets.limitOutput = isSwitchOn (limitParam->load());

    const auto gainChange = es::processGliding (shaper,
                                                buffer.getArrayOfWritePointers(),
                                                numChannels,
                                                numSamples,
                                                { smoothedAttack, smoothedSustain, smoothedOutput },
                                                targets,
                                                smoothingCoeff);

    publishMeter (gainChange.lowest, gainChange.highest);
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
    // Read as getXmlFromBinary reads it, but the text is checked before the parser sees
    // it: a project file can hold anything, and the parser recurses per nesting level.
    if (auto restore = StateSafety::readStateBlock (data, sizeInBytes, apvts); restore.state.isValid())
        apvts.replaceState (restore.state);
}

bool TransientShaperProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}
