#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Parameters.h"

//==============================================================================
/**
    A float parameter that always holds a legal value.

    JUCE clamps a normalised value with jlimit, which lets a NaN through, so a NaN from a
    host, a restored project or a control would be stored and reach the audio thread.
    Every value JUCE stores, shows or hands to an attachment passes the range's snapping,
    so that is where the guard sits: a NaN snaps to the value held now, while finite
    values snap to the 0.1 grid exactly as before. Infinities are clamped to the ends.
*/
class SafeFloatParameter final : public juce::AudioParameterFloat
{
public:
    SafeFloatParameter (const juce::ParameterID& parameterID,
                        const juce::String& parameterName,
                        juce::NormalisableRange<float> legalRange,
                        float defaultValue,
                        const juce::AudioParameterFloatAttributes& attributes);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SafeFloatParameter)
};

//==============================================================================
/**
    A switch that always reports a legal value.

    JUCE's AudioParameterBool stores whatever it is given, NaN and values outside 0..1
    included, and hands it on as its normalised value. Here the normalised value is the
    switch's state itself, 0 or 1, read the way JUCE reads the switch (on from 0.5 up),
    so a NaN counts as off and nothing outside 0..1 ever leaves the parameter.
*/
class SafeBoolParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SafeBoolParameter)
};
