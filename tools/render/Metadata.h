#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <map>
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

    /** The bext chunk as the file holds it, whatever the length of its coding history. */
    juce::MemoryBlock bext;

    /** Text tags (a WAV's LIST INFO, FLAC and Ogg Vorbis comments, AIFF's name and
        annotation chunks) by libsndfile's SF_STR_* number. */
    std::map<int, juce::String> texts;

    /** What the input holds that is never carried, named for the warning ("the smpl chunk",
        "the cue names"). */
    juce::StringArray notCarried;

    bool isEmpty() const noexcept { return ! broadcast && ! cues && ixml.isEmpty() && bext.isEmpty() && texts.empty() && notCarried.isEmpty(); }
};

/** Where a Broadcast Wave chunk keeps its version and its loudness fields (EBU Tech 3285). */
namespace bextLayout
{
    constexpr size_t version = 346, loudnessValue = 412, loudnessRange = 414, maxTruePeakLevel = 416,
                     maxMomentaryLoudness = 418, maxShortTermLoudness = 420, codingHistory = 602;

    /** A loudness field that was not measured. */
    constexpr juce::int16 notMeasured = 0x7fff;
} // namespace bextLayout

/** What an open input holds of it. */
Metadata readMetadata (SNDFILE* file);

/** What of a RIFF or AIFF input's chunks (ids as InputAudio::chunks lists them) no output
    gets, named for the warning: everything but the sound's own chunks and those read
    above. A LIST chunk of type "adtl" holds the cue names; one of type "INFO" holds the
    text tags, which are carried. */
juce::StringArray chunksNotCarried (const juce::StringArray& chunks);

/** Puts what the output's format can hold into a file opened for writing, before any
    audio; returns the names of what its format cannot keep. The bext chunk keeps its
    version; its loudness fields (version 2 on) read "not measured" until
    patchBroadcastLoudness says otherwise, and its coding history gains `codingHistoryLine`
    (EBU R 98: "A=PCM,F=48000,W=24,M=stereo,T=..."). */
juce::StringArray writeMetadata (SNDFILE* file, int format, const Metadata& metadata, const juce::String& codingHistoryLine = {});

/** The chunks a WAV streamed to a pipe carries before its sound (bext, iXML, cue, LIST
    INFO), written here since libsndfile cannot stream a WAV; what they cannot hold goes
    to `lost` by name. */
juce::MemoryBlock streamedChunks (const Metadata& metadata, const juce::String& codingHistoryLine, juce::StringArray& lost);

/** Writes measured loudness into the bext chunk of a closed WAV or RF64 file: integrated
    loudness, loudness range and true peak in hundredths; missing figures stay "not
    measured". Does nothing to a bext of version 0 or 1, whose fields are reserved. */
bool patchBroadcastLoudness (const juce::File& file, std::optional<double> integrated, std::optional<double> range, std::optional<double> truePeak);

} // namespace render
