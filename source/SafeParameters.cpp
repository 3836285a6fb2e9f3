/*
 * Screens out NaN at two points: the float parameter's range snapping and the value a switch
 * reports.
 */
#include "SafeParameters.h"

#include <cmath>

SafeFloatParameter::SafeFloatParameter (const juce::ParameterID& parameterID,
                                        const juce::String& parameterName,
                                        juce::NormalisableRange<float> legalRange,
                                        float defaultValue,
                                        const juce::AudioParameterFloatAttributes& attributes)
    : juce::AudioParameterFloat (parameterID, parameterName, legalRange, defaultValue, attributes)
{
    // Only the snapping changes; the conversions stay linear and the interval, skew and
    // ends stay as given, so hosts and attachments see the same range.
    juce::NormalisableRange<float> guarded (legalRange.start,
                                            legalRange.end,
                                            {},
                                            {},
                                            [this, legalRange] (float, float, float wanted)
                                            {
                                                // legalRange is a by-value copy without this
                                                // function, so its snapping cannot call back in
                                                // here. Because this is captured, a copy of the
                                                // guarded range must not outlive the parameter.
                                                return std::isnan (wanted) ? get() : legalRange.snapToLegalValue (wanted);
                                            });
    // The constructor that takes functions leaves interval 0 and skew 1, so the given ones are
    // copied over.
    guarded.interval = legalRange.interval;
    guarded.skew = legalRange.skew;
    guarded.symmetricSkew = legalRange.symmetricSkew;
    range = guarded;
}

float SafeBoolParameter::getValue() const
{
    // A stored 0.7 is reported as 1, a stored 0.2 as 0.
    return get() ? 1.0f : 0.0f;
}
