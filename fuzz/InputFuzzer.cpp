#include "InputFile.h"
#include "JuceForFuzzing.h"
#include "Loudness.h"
#include "Metadata.h"

#include <cmath>
#include <cstdio>

/** libFuzzer target: arbitrary bytes as an input file of quorvane-render (anything
    libsndfile reads), through opening, the frame count, reading and measuring. A broken
    rule aborts, so that libFuzzer keeps the input. */

namespace
{
/** Reading stops here, so that one input takes bounded time; the length rules below
        are checked on the whole announced length all the same. */
constexpr juce::int64 maximumFramesRead = 1 << 18;

/** A compressed frame or packet of a few bytes can stand for many thousand samples
        (a FLAC block of 65535 in about ten bytes); nothing decodes to more than this. */
constexpr juce::int64 mostFramesPerByte = 8192;

void broke (const char* rule, juce::int64 a = 0, juce::int64 b = 0)
{
    std::fprintf (stderr, "input path broke a rule: %s (%lld, %lld)\n", rule, (long long) a, (long long) b);
    __builtin_trap();
}

void checkFigure (const std::optional<double>& value)
{
    if (value && ! std::isfinite (*value))
        broke ("a measured figure is not finite");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static JuceForFuzzing juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    render::InputAudio input;
    const auto error = render::openAudioInput (bytes, "fuzz.wav", input);

    if (error.isNotEmpty())
    {
        if (! error.startsWith ("fuzz.wav: ") || error.containsChar ('\n'))
            broke ("an error is not one line naming the file");

        return 0;
    }

    auto& reader = *input.reader;
    const auto channels = (int) reader.numChannels;
    const auto frames = input.frames;

    if (frames < 1 || frames != reader.lengthInSamples)
        broke ("the frame count is not the reader's, or zero", frames, reader.lengthInSamples);

    if (channels < 1 || channels > 2)
        broke ("more channels than the renderer accepts", channels);

    // Never more frames than the bytes can hold: exactly so for uncompressed sound.
    const auto bytesPerFrame = (juce::int64) (channels * (int) reader.bitsPerSample / 8);

    if (reader.isUncompressed() && frames * bytesPerFrame > (juce::int64) size)
        broke ("an uncompressed file gives more frames than it has bytes for", frames, (juce::int64) size);

    if (frames > (juce::int64) size * mostFramesPerByte)
        broke ("more frames than any encoding of this many bytes holds", frames, (juce::int64) size);

    if (! input.warning.isEmpty() && (! input.warning.startsWith ("fuzz.wav: ") || input.warning.containsChar ('\n')))
        broke ("a warning is not one line naming the file");

    // What it holds of metadata, read and laid out for each output as the renderer does:
    // never more than the input's own bytes can make.
    const auto metadata = render::readMetadata (reader.handle(), input.held);
    render::chunksNotCarried (input.chunks, metadata);

    if (metadata.cues.size() > render::maximumCues)
        broke ("more cue markers than are ever read", (juce::int64) metadata.cues.size());

    for (const auto type : { SF_FORMAT_WAV, SF_FORMAT_RF64, SF_FORMAT_AIFF })
    {
        juce::StringArray lost;
        const auto trailing = render::trailingChunks (type, metadata, lost);

        if (render::trailingSize (trailing) > 8 * (juce::int64) size + 65536)
            broke ("the chunks after the sound outgrow the input", render::trailingSize (trailing), (juce::int64) size);
    }

    juce::StringArray lost;
    render::streamedChunks (metadata, {}, lost);

    // Read what is there, as the renderer does, and measure it.
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> buffer (channels, chunk);
    render::LoudnessMeter meter (channels, reader.sampleRate);
    const auto toRead = juce::jmin (frames, maximumFramesRead);

    for (juce::int64 position = 0; position < toRead; position += chunk)
    {
        const auto n = (int) juce::jmin ((juce::int64) chunk, toRead - position);

        if (! reader.read (&buffer, 0, n, position, true, true))
            break; // the renderer reports this as a read error

        meter.add (buffer, n);
    }

    const auto figures = meter.figures();
    checkFigure (figures.integrated);
    checkFigure (figures.range);
    checkFigure (figures.truePeak);
    checkFigure (figures.samplePeak);
    return 0;
}
