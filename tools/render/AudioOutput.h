#pragma once

#include "OutputFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace render
{

/** "mono", "stereo" or "N channels". */
juce::String channelText (int channels);

/** "32-bit float" or "16-bit". */
juce::String formatText (int bits);

/** Audio written into a pending file's temporary. Errors name the option and the target. */
class AudioWriter final
{
public:
    AudioWriter() = default;
    ~AudioWriter();

    juce::String open (PendingFile& pending, double sampleRate, int channels, int bits);
    juce::String write (const juce::AudioBuffer<float>& buffer, int numSamples);
    juce::String finish();

private:
    PendingFile* pending = nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer

    JUCE_DECLARE_NON_COPYABLE (AudioWriter)
};

/** Writes a whole buffer as the pending file's content. */
juce::String writeBuffer (PendingFile& pending, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits);

} // namespace render
