#pragma once

/*
    The plug-in's five parameters, as hosts, saved projects, presets, the command-line
    tools and the tests see them: the one table every one of them reads.

    Plain C++ with no JUCE, so that tools and tests that do not link the plug-in read it
    too. Never change an ID, the order, a name, a range, a step or a default: saved
    projects, automation and presets refer to them.
*/

#include <array>
#include <string_view>

/** Plain range of a parameter, in its own unit. */
struct PlainRange
{
    float start;
    float end;
};

/** How a parameter's value is written for people. */
enum class ValueText
{
    percent, // "-35 %": whole percent, halves to the even neighbour
    decibels, // "-1.5 dB": one decimal
    onOff // "On" / "Off"
};

/** A switch's plain value (0 or 1, or whatever a host sends) counts as on above this. */
inline constexpr float switchThreshold = 0.5f;

constexpr bool isSwitchOn (float plainValue) noexcept { return plainValue > switchThreshold; }

/** One parameter. */
struct ParameterInfo
{
    const char* id;
    int versionHint;
    const char* name;
    PlainRange range;
    float step;
    float defaultValue;
    const char* unit; // the label hosts show beside the value; empty for switches
    ValueText text;
    bool isSwitch;

    /** Whole-number ends, as the command lines and their help write them. */
    constexpr int lowest() const noexcept { return (int) range.start; }
    constexpr int highest() const noexcept { return (int) range.end; }

    constexpr bool contains (float value) const noexcept { return value >= range.start && value <= range.end; }
};

namespace Parameters
{
// clang-format off
inline constexpr ParameterInfo attack  { "attack",  1, "Attack",  { -100.0f, 100.0f }, 0.1f, 0.0f, "%",  ValueText::percent,  false };
inline constexpr ParameterInfo sustain { "sustain", 1, "Sustain", { -100.0f, 100.0f }, 0.1f, 0.0f, "%",  ValueText::percent,  false };
inline constexpr ParameterInfo output  { "output",  1, "Output",  { -24.0f, 6.0f },    0.1f, 0.0f, "dB", ValueText::decibels, false };
inline constexpr ParameterInfo limit   { "limit",   1, "Limit",   { 0.0f, 1.0f },      1.0f, 0.0f, "",   ValueText::onOff,    true };
inline constexpr ParameterInfo smooth  { "smooth",  1, "Smooth",  { 0.0f, 1.0f },      1.0f, 0.0f, "",   ValueText::onOff,    true };
// clang-format on

/** In the order hosts list them. */
inline constexpr std::array<ParameterInfo, 5> all { attack, sustain, output, limit, smooth };
} // namespace Parameters

/** The parameter IDs: the keys under which parameters are stored, automated, attached
    and saved. */
namespace ParamIDs
{
inline constexpr const char* attack = Parameters::attack.id;
inline constexpr const char* sustain = Parameters::sustain.id;
inline constexpr const char* output = Parameters::output.id;
inline constexpr const char* limit = Parameters::limit.id;
inline constexpr const char* smooth = Parameters::smooth.id;
} // namespace ParamIDs

/** The five settings in plain values, as a preset, a command line or a test gives them;
    the parameters' defaults unless set. */
struct Settings
{
    float attack = Parameters::attack.defaultValue;
    float sustain = Parameters::sustain.defaultValue;
    float output = Parameters::output.defaultValue;
    bool limit = isSwitchOn (Parameters::limit.defaultValue);
    bool smooth = isSwitchOn (Parameters::smooth.defaultValue);

    /** The plain value of one parameter of the table (a switch as 0 or 1). */
    float valueOf (const ParameterInfo& info) const noexcept
    {
        const std::string_view key { info.id };

        if (key == Parameters::attack.id)
            return attack;

        if (key == Parameters::sustain.id)
            return sustain;

        if (key == Parameters::output.id)
            return output;

        if (key == Parameters::limit.id)
            return limit ? 1.0f : 0.0f;

        return smooth ? 1.0f : 0.0f;
    }

    /** Sets the value of one parameter of the table from its plain value. */
    void set (const ParameterInfo& info, float plainValue) noexcept
    {
        const std::string_view key { info.id };

        if (key == Parameters::attack.id)
            attack = plainValue;
        else if (key == Parameters::sustain.id)
            sustain = plainValue;
        else if (key == Parameters::output.id)
            output = plainValue;
        else if (key == Parameters::limit.id)
            limit = isSwitchOn (plainValue);
        else
            smooth = isSwitchOn (plainValue);
    }
};

/** A live value as the engine may use it: clamped to the range, and a NaN replaced by
    `fallback`, so that no corrupted value can reach the engine. */
inline float legalValue (float value, PlainRange range, float fallback) noexcept
{
    if (value >= range.start)
        return value <= range.end ? value : range.end;

    return value < range.start ? range.start : fallback;
}
