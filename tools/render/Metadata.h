#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <map>
#include <optional>
#include <vector>

namespace render
{

/** libsndfile takes a coding history of less than 16 KiB. */
typedef SF_BROADCAST_INFO_VAR (16000) BroadcastInfo;

/** One cue marker: its id (which the cue names refer to), its position in a play order
    and the frame it marks (a RIFF cue point's two; the same for an AIFF marker), and its
    name (a WAV's `labl`, an AIFF marker's name). */
struct CueMarker
{
    juce::uint32 id = 0;
    juce::uint32 position = 0;
    juce::uint32 sampleOffset = 0;
    juce::String name;
};

/** The most cue markers read from one input: a cue chunk holding more is hostile or
    broken, and the rest is named in the warning. */
constexpr size_t maximumCues = 1000000;

/** The chunks of a RIFF, RF64 or AIFF input that libsndfile does not give whole, as the
    file holds them (their content, without the id and size, nor a LIST's type): read by
    the input's own walk. */
struct HeldChunks
{
    juce::MemoryBlock cue, adtl, smpl, info, mark;

    /** The keys of a FLAC's Vorbis comments, in their order. */
    juce::StringArray commentKeys;
};

/** What post-production needs of an input carried into its output: the Broadcast Wave
    description, originator, date, time and time reference, the iXML chunk, the cue
    markers and their names, and a sampler's loops. */
struct Metadata
{
    std::optional<BroadcastInfo> broadcast;
    std::vector<CueMarker> cues;

    /** True when the input's cue or MARK chunk was read, even one that lists no marker. */
    bool markerChunkRead = false;

    juce::MemoryBlock ixml;

    /** The content of a WAV input's LIST adtl chunk after its type: the cue names
        (`labl`), notes (`note`) and labelled text (`ltxt`), carried as they are into
        RIFF outputs, whose cue ids are the input's. */
    juce::MemoryBlock cueTexts;

    /** A WAV input's smpl chunk as it is; else the instrument libsndfile read (from an
        AIFF's INST chunk, say). */
    juce::MemoryBlock sampler;
    std::optional<SF_INSTRUMENT> instrument;

    /** The bext chunk as the file holds it, whatever the length of its coding history. */
    juce::MemoryBlock bext;

    /** Text tags (a WAV's LIST INFO, FLAC and Ogg Vorbis comments, AIFF's name and
        annotation chunks) by libsndfile's SF_STR_* number. */
    std::map<int, juce::String> texts;

    /** What the input holds that is never carried, named for the warning ("the id3 chunk",
        "the text tags IENG (LIST INFO)"). */
    juce::StringArray notCarried;

    bool isEmpty() const noexcept
    {
        return ! broadcast && cues.empty() && ixml.isEmpty() && cueTexts.isEmpty() && sampler.isEmpty() && ! instrument
               && bext.isEmpty() && texts.empty() && notCarried.isEmpty();
    }
};

/** Where a Broadcast Wave chunk keeps its version and its loudness fields (EBU Tech 3285). */
namespace bextLayout
{
    constexpr size_t version = 346, loudnessValue = 412, loudnessRange = 414, maxTruePeakLevel = 416,
                     maxMomentaryLoudness = 418, maxShortTermLoudness = 420, codingHistory = 602;

    /** A loudness field that was not measured. */
    constexpr juce::int16 notMeasured = 0x7fff;
} // namespace bextLayout

/** What an open input holds of it; `held` are the input's own chunks that libsndfile
    reads in part or not at all (an RF64's cue chunk, the cue names, cue chunks past
    libsndfile's limits). */
Metadata readMetadata (SNDFILE* file, const HeldChunks& held = {});

/** What of a RIFF or AIFF input's chunks (ids as InputAudio::chunks lists them) no output
    gets, named for the warning: everything but the sound's own chunks and those `read`
    holds. A LIST chunk of type "adtl" holds the cue names; one of type "INFO" holds the
    text tags, which are carried. */
juce::StringArray chunksNotCarried (const juce::StringArray& chunks, const Metadata& read);

/** Puts what the output's format can hold into a file opened for writing, before any
    audio; returns the names of what its format cannot keep. The bext chunk keeps its
    version; its loudness fields (version 2 on) read "not measured" until
    patchBroadcastLoudness says otherwise, and its coding history gains `codingHistoryLine`
    (EBU R 98: "A=PCM,F=48000,W=24,M=stereo,T=..."). */
juce::StringArray writeMetadata (SNDFILE* file, int format, const Metadata& metadata, const juce::String& codingHistoryLine = {});

/** The chunks a WAV streamed to a pipe carries before its sound (bext, iXML, cue, LIST
    adtl, smpl, LIST INFO), written here since libsndfile cannot stream a WAV; what they
    cannot hold goes to `lost` by name. */
juce::MemoryBlock streamedChunks (const Metadata& metadata, const juce::String& codingHistoryLine, juce::StringArray& lost);

/** A chunk written after the sound, once libsndfile has closed the file: its four-
    character id and its content. */
struct TrailingChunk
{
    juce::String id;
    juce::MemoryBlock content;
};

/** The chunks an output of libsndfile's `type` (SF_FORMAT_WAV, RF64, AIFF) gets
    after its sound: the cue markers with their names and the smpl chunk, which
    libsndfile writes for some formats only, for at most a few thousand markers, and
    without names in a WAV. */
std::vector<TrailingChunk> trailingChunks (int type, const Metadata& metadata, juce::StringArray& lost);

/** The bytes trailingChunks adds to a file of `type`, padding included. */
juce::int64 trailingSize (const std::vector<TrailingChunk>& chunks);

/** Appends the chunks to a closed file of `type` and corrects its size fields (RIFF,
    the ds64 chunk's, FORM); false when the file is not what was written or
    cannot be written. */
bool appendTrailingChunks (const juce::File& file, int type, const std::vector<TrailingChunk>& chunks);

/** Writes measured loudness into the bext chunk of a closed WAV or RF64 file: integrated
    loudness, loudness range and true peak in hundredths; missing figures stay "not
    measured". Does nothing to a bext of version 0 or 1, whose fields are reserved. */
bool patchBroadcastLoudness (const juce::File& file, std::optional<double> integrated, std::optional<double> range, std::optional<double> truePeak);

} // namespace render
