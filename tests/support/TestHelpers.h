#pragma once

#include "PluginProcessor.h"
#include "ProcessorSettings.h"

#include <cmath>
#include <cstring>

/** Reaches the processor's private block-driver state for inspection. */
struct TransientShaperProcessorProbe
{
    static float smoothedAttack (const TransientShaperProcessor& p) { return p.smoothedAttack; }
    static float smoothedSustain (const TransientShaperProcessor& p) { return p.smoothedSustain; }
    static float smoothedOutput (const TransientShaperProcessor& p) { return p.smoothedOutput; }
    static float smoothingCoeff (const TransientShaperProcessor& p) { return p.smoothingCoeff; }
    static size_t frameSize (const TransientShaperProcessor& p) { return p.frame.size(); }
    static const es::EnvelopeShaper& shaper (const TransientShaperProcessor& p) { return p.shaper; }
};

namespace testing_helpers
{
using ::setParameter; // the way a host does: ProcessorSettings.h

/** A 200 Hz sine from phase 0, peak 0.8, decaying with a 150 ms time constant, with a
    new hit every `period` samples. */
inline float drumHit (int n, double sampleRate, int period)
{
    const auto t = (n % period) / sampleRate;
    return static_cast<float> (0.8 * std::sin (2.0 * 3.14159265358979323846 * 200.0 * t) * std::exp (-t / 0.15));
}

/** Fills a stereo buffer with hits, the right channel an attenuated copy. */
inline void fillHits (juce::AudioBuffer<float>& buffer, int startSample, double sampleRate, int period = 12000)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto x = drumHit (startSample + i, sampleRate, period);
        buffer.setSample (0, i, x);

        for (int ch = 1; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, x * 0.5f / (float) ch);
    }
}

/** Bit-for-bit equality of two buffers of the same shape. */
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

/** Renders `numSamples` of hits through a freshly prepared processor in blocks of `blockSize`. */
inline juce::AudioBuffer<float> render (TransientShaperProcessor& p, double sampleRate, int numSamples, int blockSize)
{
    juce::AudioBuffer<float> all (2, numSamples);
    fillHits (all, 0, sampleRate);

    p.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numSamples - start);
        juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), 2, start, n);
        p.processBlock (block, midi);
    }

    return all;
}
} // namespace testing_helpers
