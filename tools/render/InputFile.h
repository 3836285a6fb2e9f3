#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace render
{

/** An input file opened for rendering, with the number of frames it really holds. Headers
    are not trusted: a recorder that was never finalised, a pipe or a cut-off copy all
    announce lengths that the bytes do not back. */
struct InputAudio
{
    std::unique_ptr<juce::AudioFormatReader> reader;

    /** The frames to render: never more than the file holds (reader->lengthInSamples agrees). */
    juce::int64 frames = 0;

    /** Non-empty when the file ends before its header says: one line naming the file and
        the frames read. Rendering what is there is still a success. */
    juce::String warning;
};

/** Opens a WAV, AIFF, FLAC or Ogg Vorbis file and works out what it holds. `name` is how
    the user wrote the path; errors and warnings begin with it. Returns the one-line error
    (unknown format, no frames at all, ...) or an empty string. */
juce::String openAudioInput (const juce::File& file, const juce::String& name, InputAudio& input);

/** The same for bytes held in memory (the fuzzer's way in). */
juce::String openAudioInput (const juce::MemoryBlock& bytes, const juce::String& name, InputAudio& input);

} // namespace render
