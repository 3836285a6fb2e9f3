#pragma once

#include "Metadata.h"
#include "SndfileReader.h"

#include <memory>

namespace render
{

/** An input opened for rendering, with the number of frames it really holds. Headers are
    not trusted: a recorder that was never finalised, a pipe or a cut-off copy all
    announce lengths that the bytes do not back. */
struct InputAudio
{
    std::unique_ptr<SndfileReader> reader;

    /** The frames to render: never more than the file holds (reader->lengthInSamples agrees). */
    juce::int64 frames = 0;

    /** Non-empty when the file ends before its header says: one line naming the file and
        the frames read. Rendering what is there is still a success. */
    juce::String warning;

    /** The ids of a RIFF, RF64 or AIFF input's chunks, a LIST chunk's with its type. */
    juce::StringArray chunks;

    /** The cue, LIST adtl and smpl chunks of a RIFF or RF64 input, as they are. */
    HeldChunks held;

    /** True for compressed data whose frames are found while rendering: `frames` is what
        its header promises, and the reader ends where the decoder does. */
    bool decodedWhileRendering = false;

    /** Bytes read from a pipe, kept for as long as the reader reads them: in memory when
        short, else in a temporary file without a name, closed with the last holder. */
    std::shared_ptr<const juce::MemoryBlock> heldBytes;
    std::shared_ptr<void> heldFile;
};

/** Opens any file libsndfile reads and works out what it holds. `name` is how the user
    wrote the path; errors and warnings begin with it. Returns the one-line error (unknown
    format, no frames at all, ...) or an empty string. */
juce::String openAudioInput (const juce::File& file, const juce::String& name, InputAudio& input);

/** The same for bytes held in memory (the fuzzer's way in, and standard input's). */
juce::String openAudioInput (const juce::MemoryBlock& bytes, const juce::String& name, InputAudio& input);

/** Reads standard input to its end and opens what came. */
juce::String openStandardInput (const juce::String& name, InputAudio& input);

/** The same for any pipe (a FIFO, a shell's <(...)): the header is checked first, and
    what is not audio is refused at once; a long input is held in a temporary file
    without a name, so memory stays flat. */
juce::String openPipe (int fd, const juce::String& name, InputAudio& input);

/** The lowest whole sample rate at which the plug-in's filters are stable. */
int lowestStableSampleRate();

/** The warning for a file that ends before it said it would. */
juce::String endsEarlyText (const juce::String& name, juce::int64 announced, juce::int64 present);

/** The warning for a decoder that stopped at damaged data well before the file's end. */
juce::String damagedText (const juce::String& name, juce::int64 announced, juce::int64 decoded);

} // namespace render
