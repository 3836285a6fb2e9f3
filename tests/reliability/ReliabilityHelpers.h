#pragma once

#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace juce
{
/** JUCE's own dispatch step (juce_events); the plug-in is built without modal loops, so
    MessageManager::runDispatchLoopUntil does not exist. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace reliability
{
/** Runs the message loop for a while, so that timers tick and asynchronous updates
    arrive. */
inline void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Copies every normalised parameter value of one instance into another. */
inline void copyParameters (const TransientShaperProcessor& from, TransientShaperProcessor& to)
{
    const auto& source = from.getParameters();
    const auto& target = to.getParameters();

    for (int i = 0; i < source.size(); ++i)
        target[i]->setValueNotifyingHost (source[i]->getValue());
}

inline void prepare (TransientShaperProcessor& p, double sampleRate, int channels, int announcedBlockSize)
{
    p.setPlayConfigDetails (channels, channels, sampleRate, announcedBlockSize);
    p.prepareToPlay (sampleRate, announcedBlockSize);
}

/** Drum-like hits: a 200 Hz sine from phase 0, peak 0.8, decaying with a 30 ms time
    constant, a new hit every 4800 samples; channel ch is scaled by 1 / (ch + 1) and
    alternates in sign, so that every channel differs. `start` is the position of the
    buffer's first sample in the signal. */
inline void fillHits (juce::AudioBuffer<float>& buffer, int start, double sampleRate)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = ((start + i) % 4800) / sampleRate;
        const auto x = 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * t) * std::exp (-t / 0.03);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, static_cast<float> ((ch % 2 == 0 ? x : -x) / (ch + 1)));
    }
}

inline void process (TransientShaperProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

/** A block of hits at `start`, processed. */
inline juce::AudioBuffer<float> processHits (TransientShaperProcessor& p, int channels, int numSamples, int start, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    fillHits (buffer, start, sampleRate);
    process (p, buffer);
    return buffer;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

inline float peak (const juce::AudioBuffer<float>& buffer)
{
    auto result = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            result = juce::jmax (result, std::abs (buffer.getSample (ch, i)));

    return result;
}

using testing_helpers::identical;

/** Every parameter finite and in range, normalised and as the live value the audio
    thread reads; and, unless a host changed a value without notification (which the
    parameter tree only learns of at the next notified change), the live value agrees
    with the parameter. */
inline ::testing::AssertionResult parametersLegal (TransientShaperProcessor& p, bool liveMustAgree = true)
{
    for (auto* base : p.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);

        if (param == nullptr)
            return ::testing::AssertionFailure() << "a parameter is not ranged";

        const auto normalised = param->getValue();

        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            return ::testing::AssertionFailure() << param->getParameterID() << ": normalised " << normalised;

        const auto live = p.apvts.getRawParameterValue (param->getParameterID())->load();
        const auto& range = param->getNormalisableRange();

        if (! std::isfinite (live) || live < range.start || live > range.end)
            return ::testing::AssertionFailure() << param->getParameterID() << ": live value " << live;

        if (liveMustAgree && live != param->convertFrom0to1 (normalised))
            return ::testing::AssertionFailure() << param->getParameterID() << ": live value " << live
                                                 << " disagrees with the parameter's " << param->convertFrom0to1 (normalised);
    }

    return ::testing::AssertionSuccess();
}
} // namespace reliability
