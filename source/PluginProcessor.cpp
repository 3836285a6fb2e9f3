#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SafeParameters.h"
#include "StateSafety.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id,
                                                                   const char* name,
                                                                   PlainRange range,
                                                                   const char* label,
                                                                   juce::String (*text) (float, int))
    {
        return std::make_unique<SafeFloatParameter> (juce::ParameterID { id, 1 },
                                                     name,
                                                     juce::NormalisableRange<float> (range.start, range.end, 0.1f),
                                                     0.0f,
                                                     juce::AudioParameterFloatAttributes()
                                                         .withLabel (label)
                                                         .withStringFromValueFunction (text));
    }

    /** One step of a glide. A one-pole in floats stops a few hundred float steps short
        of its target, where the step falls below the resolution; there it lands on the
        target, so that the settings alone, not the path they took, decide the output. */
    float glideStep (float smoothed, float target, float coeff) noexcept
    {
        const auto next = smoothed + coeff * (target - smoothed);
        return next == smoothed ? target : next;
    }

    /** Gives a stretch of plain one-pole steps (`values`, following `before`, ending at
        `smoothed`) exactly the values that glideStep gives step by step: once a step
        left the value where it was, the target from there on. Costs one test per
        stretch while the glide moves, instead of one per step. */
    void landIfStopped (float* values, int count, float before, float& smoothed, float target, float coeff) noexcept
    {
        if (before == target)
        {
            // Landed before the stretch (the common case: a value that does not glide).
            // The plain steps give the target too, bit for bit but for the sign of a 0.
            if (std::memcmp (&smoothed, &target, sizeof (float)) != 0)
            {
                std::fill (values, values + count, target);
                smoothed = target;
            }

            return;
        }

        if (smoothed + coeff * (target - smoothed) != smoothed)
            return;

        // The stretch ends in a run of equal values. Its first one is still a step that
        // moved, unless the glide had stopped before the stretch began.
        auto firstLanded = count - 1;

        while (firstLanded > 0 && values[firstLanded - 1] == smoothed)
            --firstLanded;

        if (firstLanded > 0 || before != smoothed)
            ++firstLanded;

        if (firstLanded >= count)
            return; // stops with the next step, in the next stretch

        for (auto i = firstLanded; i < count; ++i)
            values[i] = target;

        smoothed = target;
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
    layout.add (makeFloatParameter (ParamIDs::attack, "Attack", ParamRanges::attack, "%", percentText));
    layout.add (makeFloatParameter (ParamIDs::sustain, "Sustain", ParamRanges::sustain, "%", percentText));
    layout.add (makeFloatParameter (ParamIDs::output, "Output", ParamRanges::output, "dB", decibelText));
    layout.add (std::make_unique<SafeBoolParameter> (juce::ParameterID { ParamIDs::limit, 1 }, "Limit", false));
    layout.add (std::make_unique<SafeBoolParameter> (juce::ParameterID { ParamIDs::smooth, 1 }, "Smooth", false));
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
/** Named, because hosts list the one program and the VST3 validator refuses an unnamed one. */
const juce::String TransientShaperProcessor::getProgramName (int) { return "Default"; }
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
    smoothedAttack = legalValue (attackParam->load(), ParamRanges::attack, 0.0f);
    smoothedSustain = legalValue (sustainParam->load(), ParamRanges::sustain, 0.0f);
    smoothedOutput = legalValue (outputParam->load(), ParamRanges::output, 0.0f);

    // A host that only scans never prepares, so it never pays for the artwork; one
    // that plays will likely open the window, which then has its images at once.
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

    shaper.setSmooth (smoothParam->load() > 0.5f);

    es::Params params {};
    params.limitOutput = limitParam->load() > 0.5f;

    // Last line of defence: whatever reached a live value, the engine sees a legal one.
    const auto targetAttack = legalValue (attackParam->load(), ParamRanges::attack, smoothedAttack);
    const auto targetSustain = legalValue (sustainParam->load(), ParamRanges::sustain, smoothedSustain);
    const auto targetOutput = legalValue (outputParam->load(), ParamRanges::output, smoothedOutput);

    auto* const* channels = buffer.getArrayOfWritePointers();

    auto blockMin = 1e9f;
    auto blockMax = -1e9f;

    const auto noteGainChange = [&blockMin, &blockMax] (float gainChange) noexcept
    {
        if (gainChange < blockMin)
            blockMin = gainChange;

        if (gainChange > blockMax)
            blockMax = gainChange;
    };

    // A glide whose next step leaves it bit for bit where it is stays there for good:
    // the whole block then runs with one set of values, exactly as per sample.
    const auto settled = [this] (float smoothed, float target) noexcept
    {
        const auto next = glideStep (smoothed, target, smoothingCoeff);
        return std::memcmp (&next, &smoothed, sizeof (float)) == 0;
    };

    if (settled (smoothedAttack, targetAttack) && settled (smoothedSustain, targetSustain)
        && settled (smoothedOutput, targetOutput))
    {
        params.attackPercent = smoothedAttack;
        params.sustainPercent = smoothedSustain;
        params.outputDb = smoothedOutput;

        es::GainRange gains;
        shaper.processChannels (channels, numChannels, 0, numSamples, params, gains);

        // Rounding is monotonic, so the extremes of (gain - output) are the extremes
        // of the gain minus the output.
        noteGainChange (gains.lowest - smoothedOutput);
        noteGainChange (gains.highest - smoothedOutput);
    }
    else
    {
        // Gliding: the smoothed values of a stretch of frames, then the engine over it.
        constexpr int stretch = 64;
        float attack[stretch], sustain[stretch], output[stretch], gainsDb[stretch];
        const es::ParamsRamp ramp { attack, sustain, output, params.limitOutput };

        for (int start = 0; start < numSamples; start += stretch)
        {
            const auto count = juce::jmin (stretch, numSamples - start);
            const auto attackBefore = smoothedAttack;
            const auto sustainBefore = smoothedSustain;
            const auto outputBefore = smoothedOutput;

            for (int i = 0; i < count; ++i)
            {
                smoothedAttack += smoothingCoeff * (targetAttack - smoothedAttack);
                smoothedSustain += smoothingCoeff * (targetSustain - smoothedSustain);
                smoothedOutput += smoothingCoeff * (targetOutput - smoothedOutput);

                attack[i] = smoothedAttack;
                sustain[i] = smoothedSustain;
                output[i] = smoothedOutput;
            }

            landIfStopped (attack, count, attackBefore, smoothedAttack, targetAttack, smoothingCoeff);
            landIfStopped (sustain, count, sustainBefore, smoothedSustain, targetSustain, smoothingCoeff);
            landIfStopped (output, count, outputBefore, smoothedOutput, targetOutput, smoothingCoeff);

            shaper.processChannels (channels, numChannels, start, count, ramp, gainsDb);

            for (int i = 0; i < count; ++i)
                noteGainChange (gainsDb[i] - output[i]);
        }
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
    // Read as getXmlFromBinary reads it, but the text is checked before the parser sees
    // it: a project file can hold anything, and the parser recurses per nesting level.
    const auto text = StateSafety::textOfStateBlock (data, sizeInBytes);

    if (text.isEmpty() || ! StateSafety::canParseSafely (text))
        return;

    if (auto xml = juce::parseXML (text))
    {
        auto state = juce::ValueTree::fromXml (*xml);

        if (! StateSafety::namesAnyParameter (state, apvts))
            return;

        StateSafety::sanitiseParameterValues (state, apvts);
        apvts.replaceState (state);
    }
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
