#include "Glide.h"
#include "TimeConstants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace es
{

float glideCoefficient (double sampleRate) noexcept
{
    return onePoleCoefficient (timeConstants::glide, static_cast<float> (sampleRate));
}

bool glideSettled (float smoothed, float target, float coeff) noexcept
{
    const auto next = glideStep (smoothed, target, coeff);
    return std::memcmp (&next, &smoothed, sizeof (float)) == 0;
}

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

namespace
{
    /** The lowest and highest gain change seen; NaNs pass by both tests. */
    struct GainChangeRange
    {
        GainRange range;

        void note (float gainChange) noexcept
        {
            if (gainChange < range.lowest)
                range.lowest = gainChange;

            if (gainChange > range.highest)
                range.highest = gainChange;
        }
    };
} // namespace

GainRange processGliding (EnvelopeShaper& shaper, float* const* channels, int numChannels, int numSamples, GlidingValues values, const Params& targets, float coeff) noexcept
{
    // Locals, so that the compiler can keep them in registers: nothing aliases them.
    GainChangeRange changes;
    auto attack = values.attackPercent;
    auto sustain = values.sustainPercent;
    auto output = values.outputDb;

    if (glideSettled (attack, targets.attackPercent, coeff) && glideSettled (sustain, targets.sustainPercent, coeff)
        && glideSettled (output, targets.outputDb, coeff))
    {
        const Params params { attack, sustain, output, targets.limitOutput };
        GainRange gains;
        shaper.processChannels (channels, numChannels, 0, numSamples, params, gains);

        // Rounding is monotonic, so the extremes of (gain - output) are the extremes
        // of the gain minus the output.
        changes.note (gains.lowest - output);
        changes.note (gains.highest - output);
        return changes.range;
    }

    // Gliding: the values of a stretch of frames, then the engine over it.

    float attackRamp[glideStretch], sustainRamp[glideStretch], outputRamp[glideStretch], gainsDb[glideStretch];
    const ParamsRamp ramp { attackRamp, sustainRamp, outputRamp, targets.limitOutput };

    for (int start = 0; start < numSamples; start += glideStretch)
    {
        const auto count = std::min (glideStretch, numSamples - start);
        const auto attackBefore = attack;
        const auto sustainBefore = sustain;
        const auto outputBefore = output;

        for (int i = 0; i < count; ++i)
        {
            attack += coeff * (targets.attackPercent - attack);
            sustain += coeff * (targets.sustainPercent - sustain);
            output += coeff * (targets.outputDb - output);

            attackRamp[i] = attack;
            sustainRamp[i] = sustain;
            outputRamp[i] = output;
        }

        landIfStopped (attackRamp, count, attackBefore, attack, targets.attackPercent, coeff);
        landIfStopped (sustainRamp, count, sustainBefore, sustain, targets.sustainPercent, coeff);
        landIfStopped (outputRamp, count, outputBefore, output, targets.outputDb, coeff);

        shaper.processChannels (channels, numChannels, start, count, ramp, gainsDb);

        for (int i = 0; i < count; ++i)
            changes.note (gainsDb[i] - outputRamp[i]);
    }

    values.attackPercent = attack;
    values.sustainPercent = sustain;
    values.outputDb = output;
    return changes.range;
}

} // namespace es
