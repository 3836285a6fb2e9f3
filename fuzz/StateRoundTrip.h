#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <string>

/** The checks that every restored state must pass, shared by the fuzz target and the
    regression tests. Each returns an empty string when all is well, otherwise what
    was wrong. */
namespace state_round_trip
{
/** Every parameter finite and in range: its normalised value in 0..1 and the live
    value the audio thread reads within the parameter's plain range. */
inline std::string checkParameters (TransientShaperProcessor& p)
{
    for (auto* base : p.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);

        if (param == nullptr)
            return "a parameter is not a ranged parameter";

        const auto id = param->getParameterID().toStdString();
        const auto normalised = param->getValue();

        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            return id + ": normalised value " + std::to_string (normalised) + " outside 0..1";

        const auto* live = p.apvts.getRawParameterValue (param->getParameterID());

        if (live == nullptr)
            return id + ": no live value";

        const auto value = live->load();
        const auto& range = param->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            return id + ": live value " + std::to_string (value) + " outside "
                   + std::to_string (range.start) + ".." + std::to_string (range.end);
    }

    return {};
}

/** Processes a block of a decaying sine and checks that every output sample is finite. */
inline std::string checkProcessing (TransientShaperProcessor& p)
{
    constexpr double sampleRate = 48000.0;
    constexpr int numSamples = 512;

    p.setPlayConfigDetails (2, 2, sampleRate, numSamples);
    p.prepareToPlay (sampleRate, numSamples);

    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRate;
        const auto x = static_cast<float> (0.9 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t) * std::exp (-t / 0.005));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, -0.5f * x);
    }

    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return "output sample " + std::to_string (i) + " of channel " + std::to_string (ch) + " is not finite";

    p.releaseResources();
    return {};
}

/** The whole path of one state block: restore it, save, restore the saved block into a
    second instance (which must end with the same parameter values), process a block. */
inline std::string check (const void* data, size_t size)
{
    TransientShaperProcessor first;
    first.setStateInformation (data, static_cast<int> (juce::jmin (size, (size_t) std::numeric_limits<int>::max())));

    if (auto failure = checkParameters (first); ! failure.empty())
        return "after restoring the input: " + failure;

    juce::MemoryBlock saved;
    first.getStateInformation (saved);

    TransientShaperProcessor second;
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (auto failure = checkParameters (second); ! failure.empty())
        return "after restoring the saved block: " + failure;

    const auto& firstParams = first.getParameters();
    const auto& secondParams = second.getParameters();

    for (int i = 0; i < firstParams.size(); ++i)
        if (firstParams[i]->getValue() != secondParams[i]->getValue())
            return "parameter " + std::to_string (i) + " lost in the round trip: "
                   + std::to_string (firstParams[i]->getValue()) + " saved, "
                   + std::to_string (secondParams[i]->getValue()) + " restored";

    if (auto failure = checkProcessing (second); ! failure.empty())
        return "processing after the round trip: " + failure;

    if (auto failure = checkParameters (second); ! failure.empty())
        return "after processing: " + failure;

    return {};
}
} // namespace state_round_trip
