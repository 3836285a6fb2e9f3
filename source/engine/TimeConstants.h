#pragma once

#include <cmath>

namespace es
{

/** The time constants of the engine's one-pole followers and of the parameter glide, in
    seconds. The step each one belongs to is listed in EnvelopeShaper.h. */
namespace timeConstants
{
inline constexpr float fastAttack = 0.0004f; // step 3
inline constexpr float fastRelease = 0.070f; // step 3
inline constexpr float slowAttack = 0.0035f; // step 3
inline constexpr float slowRelease = 0.050f; // step 3
inline constexpr float holdRelease = 0.020f; // step 5
inline constexpr float smooth = 0.0005f; // step 6, with Smooth on
inline constexpr float tailAttack = 0.0005f; // step 7
inline constexpr float tailRelease = 0.700f; // step 7
inline constexpr float levelRelease = 0.100f; // step 7
inline constexpr float glide = 0.010f; // Attack, Sustain and Output between settings (Glide.h)
} // namespace timeConstants

/** A one-pole's coefficient k = 1 - e^(-1 / (tau * fs)), entirely in single precision. */
inline float onePoleCoefficient (float timeConstantSeconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
}

} // namespace es
