#pragma once

#include "Dither.h"
#include "Loudness.h"
#include "Metadata.h"
#include "OutputFiles.h"

#include <sndfile.h>

#include <vector>

namespace render
{

/** "mono", "stereo" or "N channels". */
juce::String channelText (int channels);

/** "32-bit float" or "16-bit". */
juce::String formatText (int bits);

/** How an output is written. */
struct OutputFormat
{
    int type = SF_FORMAT_WAV; // libsndfile's major format
    int bits = 32; // 32 is float
    bool toStandardOutput = false;

    /** "WAV", "FLAC", ... */
    juce::String name() const;
};

/** The format an output's name asks for, by its extension (.wav, .flac, .aiff/.aif, .w64;
    "-" is a WAV on standard output), at `bits` (32: float) or, when `bitsGiven` is false,
    the format's own default. Returns the one-line reason when there is none. */
juce::String outputFormatFor (const juce::String& path, int bits, bool bitsGiven, OutputFormat& format);

/** Audio written into a pending file's temporary, or streamed to standard output. Errors
    name the option and the target. */
class AudioWriter final
{
public:
    AudioWriter() = default;
    ~AudioWriter();

    /** `frames` is how many will be written: a WAV whose data passes 4 GiB becomes RF64. */
    juce::String open (PendingFile& pending, double sampleRate, int channels, juce::int64 frames, const OutputFormat& format, bool dither, const Metadata& metadata = {});

    /** Seeds the dither from the input; call before the first write. */
    void seed (const juce::AudioBuffer<float>& firstSamples, int numSamples, juce::int64 length) noexcept;

    juce::String write (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Closes the file; `measured`, if given, goes into a kept bext chunk's loudness fields. */
    juce::String finish (const LoudnessFigures* measured = nullptr);

    /** Samples clipped at full scale so far (integer formats), and the largest magnitude
        written, as a fraction of full scale. */
    juce::int64 clippedSamples() const noexcept { return quantiser.clippedSamples(); }
    double writtenPeak() const noexcept { return format.bits == 32 ? floatPeak : quantiser.writtenPeak(); }

    /** Limits `buffer` to the range the output holds, as the written file has it. */
    void limitToWrittenRange (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept;

    /** What the output's format could not keep of the input's metadata. */
    const juce::StringArray& lostMetadata() const noexcept { return lost; }

private:
    juce::String failed (const juce::String& reason) const;
    juce::String writeStream (int numSamples);

    PendingFile* pending = nullptr;
    SNDFILE* file = nullptr;
    OutputFormat format;
    int channels = 0;
    Quantiser quantiser { 32, false };
    std::vector<int> integers;
    std::vector<float> floats;
    std::vector<char> bytes;
    juce::StringArray lost;
    std::vector<TrailingChunk> trailing;
    int outputType = SF_FORMAT_WAV;
    float floatPeak = 0.0f;
    bool keepsBroadcast = false;
    bool widenFormatChunk = false;

    JUCE_DECLARE_NON_COPYABLE (AudioWriter)
};

/** Writes a whole buffer as the pending file's content. */
juce::String writeBuffer (PendingFile& pending, const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format, bool dither);

} // namespace render
