#pragma once

/*
    The ports of the LV2 plug-ins, as the DSP module, its UI and the bundle's Turtle
    (written at build time by quorvane-lv2-ttl) all see them. Plain C++, no JUCE.

    Two plug-ins share the bundle and the module: the stereo one under the URI every
    saved project knows, and a mono one. Their ports have the same indices up to the
    audio ports, which the mono one has fewer of; the control ports follow the audio.
*/

#include "Parameters.h"

#include <cmath>
#include <cstdint>

namespace lv2ports
{
/** The stereo plug-in: the URI the JUCE-made bundle used, so projects and presets keep finding it. */
inline constexpr const char* stereoUri = "https://vellmora-audio.com/plugins/quorvane";
inline constexpr const char* monoUri = "https://vellmora-audio.com/plugins/quorvane#mono";
inline constexpr const char* uiUri = "https://vellmora-audio.com/plugins/quorvane#ui";

/** What follows the audio ports, in this order. */
enum Control : uint32_t
{
    attack,
    sustain,
    output,
    limit,
    smooth,
    enabled, // lv2:enabled: 0 bypasses
    latency, // output: always 0
    gainLow, // output: the lowest gain change (dB) of the last block
    gainHigh, // output: the highest gain change (dB) of the last block
    numControls
};

inline constexpr uint32_t firstControl (int channels) noexcept { return (uint32_t) (2 * channels); }
inline constexpr uint32_t numPorts (int channels) noexcept { return firstControl (channels) + numControls; }

/** The parameter behind a control port, or null for the ports that are not parameters. */
inline constexpr const ParameterInfo* parameterOf (Control c) noexcept
{
    return c < (Control) Parameters::all.size() ? &Parameters::all[c] : nullptr;
}

/** Symbols of the audio ports, as JUCE's bundle named them (hosts store connections by them). */
inline constexpr const char* audioInSymbols[] = { "audio_in_1", "audio_in_2" };
inline constexpr const char* audioOutSymbols[] = { "audio_out_1", "audio_out_2" };

/**
    The value a parameter takes when a host sets `plain`, worked out with the same
    float operations as the processor's parameters do it (snap to the 0.1 grid within
    the range, to 0..1 and back, once when set and once more when the processor reads
    it), so that the LV2 plug-in uses exactly the value the processor would use for the
    same setting. A NaN gives `held`, or off for a switch, as there.
*/
inline float parameterValue (const ParameterInfo& info, float plain, float held) noexcept
{
    if (plain != plain)
        return info.isSwitch ? 0.0f : held;

    const auto start = info.range.start;
    const auto end = info.range.end;

    const auto snap = [&] (float v)
    {
        v = start + info.step * std::floor ((v - start) / info.step + 0.5f);
        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    };

    const auto clamp01 = [] (float v)
    { return v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v); };
    const auto toNormalised = [&] (float v)
    { return clamp01 ((snap (v) - start) / (end - start)); };
    const auto fromNormalised = [&] (float n)
    { return snap (start + (end - start) * clamp01 (n)); };

    if (info.isSwitch)
        return toNormalised (plain) >= 0.5f ? 1.0f : 0.0f;

    const auto stored = fromNormalised (toNormalised (plain));
    return fromNormalised (toNormalised (stored));
}
} // namespace lv2ports
