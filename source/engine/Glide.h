#pragma once

#include "EnvelopeShaper.h"

namespace es
{

/**
    The glide of Attack, Sustain and Output towards the values a host sets: a one-pole
    per frame in single precision with a 10 ms time constant, which lands exactly on
    its target once a step no longer moves it.

    The values that glide belong to the caller (a plug-in keeps them across blocks);
    these functions step them and run the engine with them.
*/

/** The glide's one-pole coefficient per frame at a sample rate. */
float glideCoefficient (double sampleRate) noexcept;

/** One step of a glide. A one-pole in floats stops a few hundred float steps short
    of its target, where the step falls below the resolution; there it lands on the
    target, so that the settings alone, not the path they took, decide the output. */
inline float glideStep (float smoothed, float target, float coeff) noexcept
{
    const auto next = smoothed + coeff * (target - smoothed);
    return next == smoothed ? target : next;
}

/** True when the next step leaves `smoothed` where it is, bit for bit: it then stays
    there for good. */
bool glideSettled (float smoothed, float target, float coeff) noexcept;

/** Gives a stretch of plain one-pole steps (`values`, following `before`, ending at
    `smoothed`) exactly the values that glideStep gives step by step: once a step
    left the value where it was, the target from there on. Costs one test per
    stretch while the glide moves, instead of one per step. */
void landIfStopped (float* values, int count, float before, float& smoothed, float target, float coeff) noexcept;

/** Frames per stretch while a value glides: the engine gets one set of values per
    frame for that many frames at a time. */
inline constexpr int glideStretch = 64;

/** The three gliding values of a plug-in instance, by reference. */
struct GlidingValues
{
    float& attackPercent;
    float& sustainPercent;
    float& outputDb;
};

/**
    Processes numSamples frames of planar channels in place while the gliding values
    move towards `targets` (limitOutput is taken from there too), and returns the lowest
    and highest gain change of those frames: the engine's gain minus the Output gain,
    which is what a meter shows. Frames whose gain is not a number are left out; with
    none left, the result is GainRange's empty range (+infinity, -infinity).

    When no value moves any more, the whole run goes to the engine with one set of
    values; otherwise in stretches of glideStretch frames with a value per frame. Both
    give bit for bit what stepping the glide and the engine frame by frame gives.
*/
GainRange processGliding (EnvelopeShaper& shaper, float* const* channels, int numChannels, int numSamples, GlidingValues values, const Params& targets, float coeff) noexcept;

} // namespace es
