#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace render
{

/** Everything the command line asks for. Settings left unset keep the value they
    have after --state or --preset (or the parameter's default). */
struct Options
{
    juce::StringArray inputs;
    juce::String outputFile;
    juce::String outputDir;
    juce::String plotFile;
    juce::String stateFile;
    juce::String saveStateFile;
    juce::String presetName;
    juce::String reportFile;

    std::optional<float> attack;
    std::optional<float> sustain;
    std::optional<float> output;
    std::optional<bool> limit;
    std::optional<bool> smooth;

    int blockSize = 512;
    int bits = 32;

    /** Measure a mono input as the same signal on both channels of a pair. */
    bool dualMono = false;

    /** False when --bits is left out: a format that has no 32-bit float (FLAC) then
        takes its own default. */
    bool bitsGiven = false;

    /** TPDF dither when reducing to 16 or 24 bits (--dither tpdf|none). */
    bool dither = true;

    /** Inputs rendered at once; 0 means one per processor core. */
    int jobs = 0;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;
    bool listPresets = false;

    /** Print the loudness table after each file (not a flag: main() sets it when stdout
        is a terminal and --quiet is not given). */
    bool showTables = false;

    /** With no input the renderer synthesises its demo. */
    bool isDemo() const { return inputs.isEmpty(); }
};

/** The settings the demo uses where the command line gives none: clearly audible. */
inline constexpr float demoAttack = 60.0f;
inline constexpr float demoSustain = -40.0f;

/** The most inputs rendered at once. */
inline constexpr int maximumJobs = 256;

/** Either options or the one-line reason why the command line is wrong. */
struct ParseResult
{
    Options options;
    juce::String error;

    bool ok() const { return error.isEmpty(); }
};

/** Reads the arguments after the program name. Checks every value and range here, so
    that nothing is rendered from a command line that is partly wrong. */
ParseResult parseArguments (const juce::StringArray& args);

/** The --help text. */
juce::String usageText();

/** The --list-presets text: name, category, description and settings of each factory preset. */
juce::String presetListText();

} // namespace render
