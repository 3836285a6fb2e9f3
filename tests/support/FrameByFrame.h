#pragma once

/*
    The reference loop of the tests: plain C++ on the engine alone, so that engine and
    plug-in tests compare with the same thing.
*/

#include "EnvelopeShaper.h"
#include "Glide.h"

/** The block driver spelt out one frame at a time: the three glides, one processFrame
    per frame and the gain-change extremes. What es::processGliding and the processor's
    processBlock must give bit for bit, whatever their stretches and blocks. */
struct FrameByFrame
{
    FrameByFrame (double sampleRate, int numChannels, float a, float s, float o)
        : coeff (es::glideCoefficient (sampleRate)), attack (a), sustain (s), output (o)
    {
        shaper.prepare (sampleRate, numChannels);
    }

    es::GainRange process (float* const* channels, int numChannels, int start, int count, const es::Params& targets)
    {
        es::GainRange changes;

        for (int i = start; i < start + count; ++i)
        {
            attack = es::glideStep (attack, targets.attackPercent, coeff);
            sustain = es::glideStep (sustain, targets.sustainPercent, coeff);
            output = es::glideStep (output, targets.outputDb, coeff);

            float frame[2];

            for (int ch = 0; ch < numChannels; ++ch)
                frame[ch] = channels[ch][i];

            const auto change = shaper.processFrame (frame, numChannels, { attack, sustain, output, targets.limitOutput }) - output;

            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] = frame[ch];

            changes.lowest = change < changes.lowest ? change : changes.lowest;
            changes.highest = change > changes.highest ? change : changes.highest;
        }

        return changes;
    }

    es::EnvelopeShaper shaper;
    float coeff, attack, sustain, output;
};
