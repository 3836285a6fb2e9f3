#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

#include <array>
#include <memory>

//==============================================================================
/**
    A rotary slider drawn as one frame of a vertical filmstrip of square frames.
    Frame 0 is the minimum of the range, the last frame the maximum.
*/
class FilmstripKnob final : public juce::Slider
{
public:
    explicit FilmstripKnob (const juce::Image& filmstripImage);
    ~FilmstripKnob() override;

    void paint (juce::Graphics&) override;

    /** The frame drawn for the current value. */
    int getFrameIndex();

private:
    juce::Image filmstrip;
    int frameCount = 1;

    friend struct TransientShaperEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripKnob)
};

//==============================================================================
/**
    A toggle drawn over the panel art. The panel shows the switch ON (lever up, LED
    lit), so the switch draws nothing when ON and overlays the lever-down and unlit
    LED images when OFF. Positions and image sizes are in panel pixels, drawn at half
    scale.
*/
class PanelSwitch final : public juce::Button
{
public:
    PanelSwitch (const juce::String& name,
                 juce::Image toggleImage,
                 juce::Point<float> togglePosition,
                 juce::Image ledImage,
                 juce::Point<float> ledPosition);
    ~PanelSwitch() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Image toggleImage;
    juce::Image ledImage;
    juce::Point<float> togglePosition;
    juce::Point<float> ledPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelSwitch)
};

//==============================================================================
/**
    The plug-in window: the panel picture at half scale, three filmstrip knobs, two
    panel switches and the eleven-LED gain-change meter, fed at 30 Hz from the
    processor's meter handoff.
*/
class TransientShaperEditor final : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    explicit TransientShaperEditor (TransientShaperProcessor&);
    ~TransientShaperEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Number of LEDs lit on one side of the centre for a displayed gain change. */
    static int litLedCount (float displayedDb) noexcept;

    /** The window rectangle that the meter repaints. */
    static juce::Rectangle<int> getMeterBounds();

    /** One meter tick: takes the pending extremes and moves the display. */
    void timerCallback() override;

private:

    TransientShaperProcessor& processorRef;

    juce::Image panelImage;
    juce::Image knobFilmstrip;
    std::array<juce::Image, 11> meterLedOff;

    FilmstripKnob attackKnob;
    FilmstripKnob sustainKnob;
    FilmstripKnob outputKnob;

    std::unique_ptr<PanelSwitch> limitSwitch;
    std::unique_ptr<PanelSwitch> smoothSwitch;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attackAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sustainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> limitAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> smoothAttachment;

    /** The gain change the meter shows, dB. */
    float displayedGainChange = 0.0f;

    friend struct TransientShaperEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientShaperEditor)
};
