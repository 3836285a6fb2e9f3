#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <optional>

namespace render
{

/** libsndfile takes a coding history of less than 16 KiB. */
typedef SF_BROADCAST_INFO_VAR (16000) BroadcastInfo;
typedef SF_CUES_VAR (1000) CuePoints;

/** What post-production needs of an input carried into its output: the Broadcast Wave
    description, originator, date, time and time reference, the iXML chunk and the cue
    markers. */
struct Metadata
{
    std::optional<BroadcastInfo> broadcast;
    std::optional<CuePoints> cues;
    juce::MemoryBlock ixml;

    bool isEmpty() const noexcept { return ! broadcast && ! cues && ixml.isEmpty(); }
};

/** What an open input holds of it. */
Metadata readMetadata (SNDFILE* file);

/** Puts what the output's format can hold into a file opened for writing, before any
    audio; returns the names of what its format cannot keep. */
juce::StringArray writeMetadata (SNDFILE* file, int format, const Metadata& metadata);

} // namespace render
