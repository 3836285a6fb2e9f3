#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** Writes the plug-in's window, built on a real processor, as a PNG picture. */
namespace snapshot
{
struct Options
{
    juce::File outFile;
    std::optional<float> attack;    // %
    std::optional<float> sustain;   // %
    std::optional<float> outputDb;
    std::optional<bool> limit;
    std::optional<bool> smooth;
    std::optional<float> meterDb;   // the gain change the meter shows
};

struct ParseResult
{
    Options options;
    bool helpRequested = false;
    juce::String error;             // empty when the arguments are usable
};

/** Reads the command line (without the program name). */
ParseResult parseArguments (const juce::StringArray& args);

juce::String usage();

/** Builds the editor on a fresh processor with the given settings and paints the
    whole window at scale 1. Must run on the message thread. */
juce::Image renderWindow (const Options&);

/** Writes the picture through a temporary file in the same folder, renamed into place
    only when complete. Returns an error text, or an empty string on success. */
juce::String writePng (const juce::Image&, const juce::File& destination);
} // namespace snapshot
