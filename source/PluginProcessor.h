#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ArtworkPreloader.h"
#include "EnvelopeShaper.h"
#include "Parameters.h"

#include <atomic>
#include <vector>

//==============================================================================
/**
    The plug-in's audio processor: five parameters, the block driver around the
    es::EnvelopeShaper engine, the saved state and the meter handoff to the editor.
*/
class TransientShaperProcessor final : public juce::AudioProcessor
{
public:
    TransientShaperProcessor();
    ~TransientShaperProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Value texts of the parameters, shared with anything that shows a value. */
    static juce::String percentText (float value, int maximumLength);
    static juce::String decibelText (float value, int maximumLength);

    juce::AudioProcessorValueTreeState apvts;

    /** The meter handoff: lowest and highest gain change (dB) of the blocks processed
        since the editor last took them, and whether such values are waiting. Written
        by processBlock, read by the editor's timer; sequentially consistent atomics. */
    std::atomic<float> meterMin { 0.0f };
    std::atomic<float> meterMax { 0.0f };
    std::atomic<bool> meterPending { false };

    /** Hands a block's extremes to the meter, merged with any the editor has not taken
        yet. Called by processBlock, and by the LV2 UI with the DSP's meter ports. */
    void publishMeter (float blockMin, float blockMax) noexcept;

private:

    es::EnvelopeShaper shaper;
    std::vector<float> frame;
    float smoothingCoeff = 1.0f;
    float smoothedAttack = 0.0f;
    float smoothedSustain = 0.0f;
    float smoothedOutput = 0.0f;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* sustainParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* limitParam = nullptr;
    std::atomic<float>* smoothParam = nullptr;

    // Keeps the editor's decoded artwork while any processor exists.
    ArtworkPreloader::Holder artwork;

    friend struct TransientShaperProcessorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientShaperProcessor)
};
