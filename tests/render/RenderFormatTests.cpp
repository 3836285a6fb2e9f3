/*
 * Tests how rendering reads and writes audio formats, both through calls into the render code and
 * through runs of the finished program. A synthetic tone is encoded by JUCE or libsndfile, opened
 * with openAudioInput and compared with a second decoder or with the original samples. Output goes
 * the other way: the program or writeBuffer produces a file, and libsndfile decodes it for the
 * checks. Most checks rest on a few local helpers that turn files or memory blocks into float
 * buffers and reduce two buffers to one difference. Tests that touch the disk work in their own
 * TempFolder, and several reuse file names inside it, so stale files are deleted first.
 */
#include "RenderTestHelpers.h"

#include "AudioOutput.h"
#include "InputFile.h"
#include "Metadata.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>

using namespace render_testing;

namespace
{
// The tone generator, the JUCE encoder and levelAt share this rate, so a frequency in Hz means the
// same when it is written and when it is measured.
constexpr double rate = 48000.0;

/** A decaying two-tone burst and a slow ramp: every bit of the samples matters. */
juce::AudioBuffer<float> toneFixture (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            // The second tone depends on the channel, 1000 Hz on channel 0 and 1500 Hz on channel
            // 1, so swapped or duplicated channels show up as differences. The peak is at most 0.6
            // + 0.3 = 0.9.
            const auto burst = std::exp (-6.0 * t) * (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (1000.0 + 500.0 * ch) * t));
            // The ramp runs from -0.025 to just under 0.025 and restarts after 997 frames. Added
            // to the burst it keeps samples within about 0.925, so integer encodings do not clip.
            buffer.setSample (ch, i, (float) (burst + 0.05 * (i % 997) / 997.0 - 0.025));
        }

    return buffer;
}

// Returns an empty block when the format cannot make a writer for these settings; callers must
// check the size.
juce::MemoryBlock encodeWithJuce (juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer, int bits)
{
    // Declared outside the inner scope because the writer has to be destroyed before the block is
    // returned: its destruction completes the header and releases the stream that is filling the
    // block.
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        // On success the writer takes over the stream. Formats without quality options get index
        // 0, the others index 4.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) buffer.getNumChannels(), bits, {}, format.getQualityOptions().isEmpty() ? 0 : 4));

        if (writer == nullptr)
        {
            // A failed createWriterFor leaves the stream with the caller, so it is freed here.
            delete stream;
            return {};
        }

        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return bytes;
}

/** What JUCE's own reader gives for the bytes: the way inputs came in before. */
juce::AudioBuffer<float> readWithJuce (juce::AudioFormat& format, const juce::MemoryBlock& bytes)
{
    // The input stream refers to the bytes without copying them, so the block must outlive the
    // reader. The final true makes JUCE delete the stream if opening fails; otherwise the reader
    // owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    if (reader == nullptr)
        return {};

    // Sized from the reader's own header values, so the comparison also catches a different length
    // or channel count.
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

juce::AudioBuffer<float> readAll (render::InputAudio& input)
{
    // Takes its length from input.frames, the count openAudioInput reported, so a wrong count
    // changes the shape of the result.
    juce::AudioBuffer<float> buffer ((int) input.reader->numChannels, (int) input.frames);
    input.reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** Writes `buffer` with libsndfile in the given format; `prepare` may add metadata first. */
struct Decoded
{
    juce::AudioBuffer<float> buffer;
    // Stays 0 when the file could not be opened; otherwise holds libsndfile's container and sample
    // encoding combined in one value.
    int format = 0;
    SF_INFO info {};
};

// On failure the result has an empty buffer and format 0, which a format check then reports.
Decoded readWithSndfile (const juce::File& file)
{
    Decoded decoded;
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &decoded.info);

    if (sf == nullptr)
        return decoded;

    const auto channels = decoded.info.channels;
    std::vector<float> interleaved ((size_t) decoded.info.frames * (size_t) channels);
    // The number of frames really decoded may be below the header's count, so the buffer is sized
    // from this and not from info.frames.
    const auto got = (int) sf_readf_float (sf, interleaved.data(), decoded.info.frames);
    decoded.buffer.setSize (channels, got);

    // libsndfile delivers frames interleaved while JUCE stores channels apart. In stereo, frame 3
    // of channel 1 comes from index 3 * 2 + 1 = 7.
    for (int i = 0; i < got; ++i)
        for (int ch = 0; ch < channels; ++ch)
            decoded.buffer.setSample (ch, i, interleaved[(size_t) (i * channels + ch)]);

    decoded.format = decoded.info.format;
    sf_close (sf);
    return decoded;
}

/** The largest difference between two buffers of the same shape, or infinity. */
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Infinity exceeds any finite tolerance, so a shape mismatch fails the caller's check. Two
    // empty buffers of the same shape give 0.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    auto largest = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return largest;
}

/** The level of one frequency in dBFS (a full-scale sine reads 0), by Goertzel over the whole buffer. */
double levelAt (const juce::AudioBuffer<float>& buffer, double frequency)
{
    const auto n = buffer.getNumSamples();
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    // These sums correlate channel 0 with a cosine and a sine at the wanted frequency, like one
    // bin of a Fourier transform; other channels are ignored.
    double re = 0.0, im = 0.0;

    for (int i = 0; i < n; ++i)
    {
        re += buffer.getSample (0, i) * std::cos (w * i);
        im -= buffer.getSample (0, i) * std::sin (w * i);
    }

    // Over whole cycles a sine of amplitude A gives a magnitude of A * n / 2, so 2 / n recovers A.
    // An amplitude of 0.00001 then reads -100 dBFS.
    const auto amplitude = 2.0 * std::sqrt (re * re + im * im) / n;
    // The tiny offset keeps the logarithm finite: silence reads -600 dB instead of minus infinity.
    return 20.0 * std::log10 (amplitude + 1e-30);
}
} // namespace

//==============================================================================
TEST (RenderFormats, SamplesComeInExactlyAsJuceReadThem)
{
    struct Case
    {
        const char* name;
        // A factory, not an object, so that a fresh format is made for each combination of case
        // and channel count.
        std::function<std::unique_ptr<juce::AudioFormat>()> format;
        int bits;
    };

    const auto wav = []
    { return std::make_unique<juce::WavAudioFormat>(); };
    const auto aiff = []
    { return std::make_unique<juce::AiffAudioFormat>(); };
    const auto flac = []
    { return std::make_unique<juce::FlacAudioFormat>(); };
    const auto ogg = []
    { return std::make_unique<juce::OggVorbisAudioFormat>(); };

    const std::vector<Case> cases {
        { "WAV 8-bit", wav, 8 },
        { "WAV 16-bit", wav, 16 },
        { "WAV 24-bit", wav, 24 },
        { "WAV 32-bit float", wav, 32 },
        { "AIFF 8-bit", aiff, 8 },
        { "AIFF 16-bit", aiff, 16 },
        { "AIFF 24-bit", aiff, 24 },
        { "FLAC 16-bit", flac, 16 },
        { "FLAC 24-bit", flac, 24 },
        { "Ogg Vorbis", ogg, 16 },
    };

    for (auto& c : cases)
        for (auto channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (channels) + " channel(s)");
            auto format = c.format();
            const auto bytes = encodeWithJuce (*format, toneFixture (channels, 30000), c.bits);
            ASSERT_GT (bytes.getSize(), 0u);

            // The yardstick is JUCE's decoding of the same bytes, not the original tone. Encoding
            // loss is therefore on both sides, and even Ogg Vorbis can be held to zero
            // differences.
            const auto expected = readWithJuce (*format, bytes);
            ASSERT_GT (expected.getNumSamples(), 0);

            render::InputAudio input;
            const auto error = render::openAudioInput (bytes, "in", input);
            // An assertion, since input.reader is dereferenced right after and is only usable once
            // opening has succeeded.
            ASSERT_TRUE (error.isEmpty()) << error;
            EXPECT_EQ (input.reader->numChannels, (unsigned int) channels);
            EXPECT_EQ (input.frames, expected.getNumSamples());
            EXPECT_EQ (countDifferences (readAll (input), expected), 0);
        }
}

TEST (RenderFormats, ReadsEncodingsBeyondJuce)
{
    struct Case
    {
        const char* name;
        const char* file;
        int format;
        float tolerance; // against the float original: the encoding's own error
    };

    // Tolerances follow the encoding's resolution. A 16-bit step is about 0.00003, so 1e-4 allows
    // roughly three steps; a 24-bit step is about 0.00000012, so 1e-6 allows roughly eight. The
    // companded and block codecs get far wider limits.
    const std::vector<Case> cases {
        { "WAV 64-bit float", "a.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1e-7f },
        { "AIFC 64-bit float", "a.aifc", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 1e-7f },
        { "WAV A-law", "a.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 0.02f },
        { "WAV u-law", "a.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 0.02f },
        { "WAV IMA ADPCM", "a.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 0.4f }, // it takes a few samples to follow an onset
        { "WAV MS ADPCM", "a.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 0.1f },
        { "WAV GSM 6.10", "a.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 0.5f },
        { "W64 24-bit", "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 1e-6f },
        { "RF64 16-bit", "a.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1e-4f },
        { "CAF 16-bit", "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1e-4f },
        { "AU 16-bit", "a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1e-4f },
        { "Ogg Opus", "a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.5f },
    };

    TempFolder folder;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // GSM is mono at 8 kHz by nature; libsndfile resamples nothing, so give it mono.
        const auto channels = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_GSM610 ? 1 : 2;
        const auto original = toneFixture (channels, 24000);
        const auto file = folder[c.file];
        // Several cases share the name a.wav, so the previous case's file is removed before the
        // next is written.
        file.deleteFile();
        ASSERT_TRUE (writeWithSndfile (file, original, c.format));

        render::InputAudio input;
        const auto error = render::openAudioInput (file, c.file, input);
        ASSERT_TRUE (error.isEmpty()) << error;
        // ADPCM and GSM fill their last block with silence.
        EXPECT_GE (input.frames, original.getNumSamples());
        // Bounds the padding: up to 2047 extra frames pass, while a grossly wrong length fails.
        EXPECT_LT (input.frames, original.getNumSamples() + 2048);
        EXPECT_TRUE (input.warning.isEmpty()) << input.warning;

        auto got = readAll (input);
        // Cuts off the padding but keeps the samples; largestDifference would return infinity for
        // buffers of unequal length.
        got.setSize (got.getNumChannels(), original.getNumSamples(), true);
        // Opus delays by its look-ahead; its level is what can be checked.
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
            EXPECT_NEAR (got.getRMSLevel (0, 0, got.getNumSamples()), original.getRMSLevel (0, 0, got.getNumSamples()), 0.05f);
        else
            EXPECT_LE (largestDifference (got, original), c.tolerance);
    }
}

TEST (RenderFormats, AFileThatShrinksWhileReadStopsAtItsRealEnd)
{
    TempFolder folder;
    const auto file = folder["in.wav"];
    const auto original = toneFixture (2, 48000);
    writeWav (file, original, rate, 16);

    render::InputAudio input;
    // The file must be opened while still whole, so that the reader has taken its length of 48000
    // frames from an intact header.
    ASSERT_TRUE (render::openAudioInput (file, "in.wav", input).isEmpty());
    ASSERT_EQ (input.frames, 48000);

    // Another program cuts the file to 1000 frames (4 bytes each) after the header.
    const auto headerBytes = file.getSize() - 48000 * 4;
    // The header size was found by subtracting the samples, 48000 * 4 = 192000 bytes, from the
    // whole file. What is left after the cut is the header and 4000 bytes of audio.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), headerBytes + 1000 * 4), 0);

    juce::AudioBuffer<float> buffer (2, 48000);
    // A new JUCE buffer is not initialised, so it is zeroed before the marker is set.
    buffer.applyGain (0.0f);
    // A marker in the very last frame. It shows whether read really writes silence past the real
    // end: a tail left untouched would still hold this 1.0.
    buffer.setSample (0, 47999, 1.0f);
    // Reading past the cut still counts as success; the shortfall is reported through
    // framesAvailable instead.
    EXPECT_TRUE (input.reader->read (&buffer, 0, 48000, 0, true, true));
    EXPECT_EQ (input.reader->framesAvailable(), 1000);
    // The arguments are a start and a length, so this covers frames 1000 to 47999, including the
    // marker.
    EXPECT_EQ (buffer.getMagnitude (1000, 47000), 0.0f);
    // Guards against a read that passes the silence check by returning nothing but silence.
    EXPECT_GT (buffer.getMagnitude (0, 1000), 0.1f);
}

//==============================================================================
TEST (RenderFormats, OutputFormatFollowsTheName)
{
    struct Case
    {
        const char* name;
        int bits;
        // Tells a depth the user asked for from a default. For out.flac, a default of 32 is
        // lowered to 24, while an explicit 32 is refused.
        bool bitsGiven;
        int expectedType; // 0: refused
        int expectedBits;
    };

    // Beyond the plain pairs, the list covers an upper-case extension, a name with no extension,
    // and the bare name "wav", which has no dot and so is refused.
    const std::vector<Case> cases {
        { "out.wav", 32, false, SF_FORMAT_WAV, 32 },
        { "out.WAV", 16, true, SF_FORMAT_WAV, 16 },
        { "out.flac", 32, false, SF_FORMAT_FLAC, 24 },
        { "out.flac", 16, true, SF_FORMAT_FLAC, 16 },
        { "out.flac", 32, true, 0, 0 },
        { "out.aiff", 24, true, SF_FORMAT_AIFF, 24 },
        { "out.aif", 32, false, SF_FORMAT_AIFF, 32 },
        { "out.w64", 16, true, SF_FORMAT_W64, 16 },
        { "out.mp3", 32, false, 0, 0 },
        { "out", 32, false, 0, 0 },
        { "wav", 32, false, 0, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + juce::String (c.bits));
        render::OutputFormat format;
        const auto error = render::outputFormatFor (c.name, c.bits, c.bitsGiven, format);

        if (c.expectedType == 0)
        {
            // A refusal must begin with the name as given, so the user can tell which file is
            // meant. The format is not checked in that case.
            EXPECT_TRUE (error.startsWith (juce::String (c.name) + ": ")) << error;
            continue;
        }

        ASSERT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (format.type, c.expectedType);
        EXPECT_EQ (format.bits, c.expectedBits);
    }
}

TEST (RenderFormats, EachOutputFormatIsWrittenAndReadBack)
{
    struct Case
    {
        const char* name;
        const char* bits;
        int expectedFormat;
        float tolerance;
    };

    // Fixed-point tolerances are two steps of the depth: 1/16384 is twice the 16-bit step of
    // 1/32768, and 1/4194304 twice the 24-bit step. That leaves room for rounding and dither.
    // Float output must match exactly.
    const std::vector<Case> cases {
        { "out.wav", "32", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f },
        { "out.wav", "16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0f / 16384 },
        { "out.wav", "24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0f / 4194304 },
        { "out.flac", "16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0f / 16384 },
        { "out.flac", "24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0f / 4194304 },
        { "out.aiff", "24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0f / 4194304 },
        { "out.aiff", "32", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.0f },
        { "out.w64", "16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1.0f / 16384 },
    };

    TempFolder folder;
    const auto original = toneFixture (2, 12000);
    writeWav (folder["in.wav"], original, rate);
    // Rendered with the same processing options as the cases below but without --bits. Comparing
    // against it isolates the output encoding from the effect of the processing.
    ASSERT_EQ (runProgram (folder.folder, { "in.wav", "-o", "reference.wav", "--attack", "40", "--output", "-12" }).exitCode, 0);
    const auto reference = readWithSndfile (folder["reference.wav"]).buffer;

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " at " + c.bits);
        // out.wav occurs three times in the list; without this, a run that wrote nothing could
        // pass on an earlier case's file.
        folder[c.name].deleteFile();
        const auto run = runProgram (folder.folder, { "in.wav", "-o", c.name, "--bits", c.bits, "--attack", "40", "--output", "-12" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto decoded = readWithSndfile (folder[c.name]);
        // Compares container and sample encoding together, so the right depth in the wrong
        // container fails too.
        EXPECT_EQ (decoded.format, c.expectedFormat);
        EXPECT_EQ (decoded.info.samplerate, (int) rate);
        EXPECT_LE (largestDifference (decoded.buffer, reference), c.tolerance);
    }

    // An unknown extension is refused before anything is rendered.
    const auto run = runProgram (folder.folder, { "in.wav", "-o", "out.mp3" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.err.contains ("out.mp3: the output's name must end in .wav")) << run.err;
    // Looks through the whole folder, so a partly written file with mp3 anywhere in its name would
    // also be found.
    EXPECT_FALSE (folder.names().joinIntoString (" ").contains ("mp3")) << folder.names().joinIntoString (" ");
}

TEST (RenderFormats, DitherKeepsAQuietToneAboveTheNoiseWhereRoundingMakesHarmonics)
{
    // A -100 dBFS 1 kHz sine is a third of a 16-bit step.
    const auto frames = (int) rate;
    // One second of samples, so whole-number frequencies complete whole cycles and levelAt can
    // separate them without leakage from the tone.
    juce::AudioBuffer<float> tone (1, frames);

    for (int i = 0; i < frames; ++i)
        tone.setSample (0, i, (float) (std::pow (10.0, -100.0 / 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));

    TempFolder folder;
    render::OutputFormat format;
    ASSERT_TRUE (render::outputFormatFor ("q.wav", 16, true, format).isEmpty());

    const auto measure = [&] (bool dither)
    {
        // The order matters: create the pending file, write into it, then commit, and only after
        // that read the target.
        render::PendingFile pending (folder[dither ? "dither.wav" : "plain.wav"], "-o");
        EXPECT_TRUE (pending.create().isEmpty());
        EXPECT_TRUE (render::writeBuffer (pending, tone, rate, format, dither).isEmpty());
        EXPECT_TRUE (pending.commit().isEmpty());
        const auto decoded = readWithSndfile (pending.target).buffer;

        struct Levels
        {
            double tone, harmonics, floor;
        } levels {};
        levels.tone = levelAt (decoded, 1000.0);
        // A starting value far below the levels expected here, so the first measured harmonic
        // normally replaces it.
        levels.harmonics = -400.0;

        for (auto h : { 2, 3, 4, 5, 7, 9 })
            levels.harmonics = juce::jmax (levels.harmonics, levelAt (decoded, 1000.0 * h));

        // The noise floor per 1 Hz bin: the mean power of bins away from the tone and its harmonics.
        double power = 0.0;
        int bins = 0;

        // Steps through 1250, 2250 and so on to 19250 Hz, 19 bins in all. Each lies 250 Hz above a
        // multiple of 1000 Hz and so misses the tone and its harmonics.
        for (double f = 1250.0; f < 20000.0; f += 1000.0)
        {
            // Levels are turned back into power before averaging, because a mean of decibel values
            // would understate the noise.
            power += std::pow (10.0, levelAt (decoded, f) / 10.0);
            ++bins;
        }

        levels.floor = 10.0 * std::log10 (power / bins);
        std::printf ("16-bit, %s: tone %.1f dBFS, strongest harmonic %.1f dBFS, noise floor per bin %.1f dBFS\n",
                     dither ? "TPDF dither" : "no dither",
                     levels.tone,
                     levels.harmonics,
                     levels.floor);
        return levels;
    };

    const auto dithered = measure (true);
    const auto plain = measure (false);

    // With dither: the tone comes through at its level, far above a floor without harmonics.
    EXPECT_NEAR (dithered.tone, -100.0, 1.5);
    EXPECT_GT (dithered.tone - dithered.floor, 20.0);
    EXPECT_LT (dithered.harmonics - dithered.floor, 10.0);

    // Without: the signal becomes a square of one step, with harmonics far above the floor.
    EXPECT_GT (plain.harmonics - plain.floor, 30.0);
    // The error may go either way; what matters is that plain rounding fails to keep the tone's
    // level within the 1.5 dB the dithered version meets.
    EXPECT_GT (std::abs (plain.tone - (-100.0)), 1.5);
}

TEST (RenderFormats, DitherIsTheSameOnEveryRun)
{
    TempFolder folder;
    writeWav (folder["in.wav"], toneFixture (2, 20000), rate);

    for (auto* name : { "a.wav", "b.wav" })
        ASSERT_EQ (runProgram (folder.folder, { "in.wav", "-o", name, "--bits", "16", "--sustain", "-50" }).exitCode, 0);

    // The same render with dither switched off, as the contrast for the final check.
    ASSERT_EQ (runProgram (folder.folder, { "in.wav", "-o", "plain.wav", "--bits", "16", "--sustain", "-50", "--dither", "none" }).exitCode, 0);

    juce::MemoryBlock a, b, plain;
    folder["a.wav"].loadFileAsData (a);
    folder["b.wav"].loadFileAsData (b);
    folder["plain.wav"].loadFileAsData (plain);
    // Whole files are compared, so the headers as well as the dither noise must repeat from run to
    // run.
    EXPECT_EQ (a, b);
    // Without this, the equality above would also hold if dither were never applied.
    EXPECT_NE (a, plain);
}

//==============================================================================
TEST (RenderFormats, BroadcastWaveIxmlAndCuesAreCarriedThrough)
{
    TempFolder folder;
    const auto ixml = juce::String ("<?xml version=\"1.0\"?><BWFXML><PROJECT>Quorvane</PROJECT><SCENE>12A</SCENE></BWFXML>");

    // The callback sets the metadata on the open file before the audio goes in, as libsndfile
    // needs for chunks placed in the header.
    const auto ok = writeWithSndfile (folder["in.wav"], toneFixture (2, 24000), SF_FORMAT_WAV | SF_FORMAT_PCM_24, [&] (SNDFILE* sf)
                                      {
        render::BroadcastInfo bext {};
        std::strcpy (bext.description, "Scene 12A take 3");
        std::strcpy (bext.originator, "Field recorder");
        // The date and time fields are exactly as long as their text, with no terminator.
        std::memcpy (bext.origination_date, "2026-05-04", sizeof (bext.origination_date));
        std::memcpy (bext.origination_time, "13:14:15", sizeof (bext.origination_time));
        // The two words form one 64-bit sample position. A nonzero high word and a low word with
        // its top bit set reveal truncation or sign errors on the way through.
        bext.time_reference_low = 0x89abcdefu;
        bext.time_reference_high = 0x1u;
        bext.version = 1;
        EXPECT_EQ (sf_command (sf, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);

        SF_CUES cues {};
        cues.cue_count = 2;
        cues.cue_points[0].indx = 1;
        cues.cue_points[0].sample_offset = 1000;
        cues.cue_points[0].fcc_chunk = 0x61746164; // "data"
        cues.cue_points[1].indx = 2;
        cues.cue_points[1].sample_offset = 20000;
        cues.cue_points[1].fcc_chunk = 0x61746164; // "data"
        EXPECT_EQ (sf_command (sf, SFC_SET_CUE, &cues, sizeof (cues)), SF_TRUE);

        SF_CHUNK_INFO chunk {};
        std::strcpy (chunk.id, "iXML");
        chunk.id_size = 4;
        // The length counts the UTF-8 bytes without the terminating zero, which keeps the
        // terminator out of the chunk.
        chunk.datalen = (unsigned int) ixml.getNumBytesAsUTF8();
        chunk.data = const_cast<char*> (ixml.toRawUTF8());
        EXPECT_EQ (sf_set_chunk (sf, &chunk), SF_ERR_NO_ERROR); });
    ASSERT_TRUE (ok);

    {
        const auto* output = "out.wav";
        const auto run = runProgram (folder.folder, { "in.wav", "-o", output, "--attack", "30" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // WAV can hold all three kinds of metadata, so no warning is expected here, in contrast to
        // the FLAC run below.
        EXPECT_TRUE (run.err.isEmpty()) << run.err;

        SF_INFO info {};
        auto* sf = sf_open (folder[output].getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr);
        const auto metadata = render::readMetadata (sf);
        sf_close (sf);

        ASSERT_TRUE (metadata.broadcast.has_value());
        EXPECT_STREQ (metadata.broadcast->description, "Scene 12A take 3");
        EXPECT_STREQ (metadata.broadcast->originator, "Field recorder");
        // The explicit lengths, 10 and 8 characters, are needed because these fields have no
        // terminator and a plain string read would run on into the next field.
        EXPECT_EQ (juce::String (metadata.broadcast->origination_date, 10), "2026-05-04");
        EXPECT_EQ (juce::String (metadata.broadcast->origination_time, 8), "13:14:15");
        EXPECT_EQ (metadata.broadcast->time_reference_low, 0x89abcdefu);
        EXPECT_EQ (metadata.broadcast->time_reference_high, 0x1u);

        // Asserted because the next lines index the first two cues.
        ASSERT_EQ (metadata.cues.size(), 2u);
        EXPECT_EQ (metadata.cues[0].sampleOffset, 1000u);
        EXPECT_EQ (metadata.cues[1].sampleOffset, 20000u);
        EXPECT_EQ (metadata.ixml.toString(), ixml);
    }

    // FLAC has none of these: the render says what it could not keep.
    const auto run = runProgram (folder.folder, { "in.wav", "-o", "out.flac" });
    // Metadata that cannot be kept leads to a warning, not a failure: the exit code stays 0.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("warning: in.wav: out.flac cannot keep the Broadcast Wave information, the cue markers, the iXML chunk"))
        << run.err;
}

//==============================================================================
TEST (RenderFormats, StandardInputToStandardOutput)
{
    TempFolder folder;
    const auto original = toneFixture (2, 20000);
    writeWav (folder["in.wav"], original, rate, 24);
    // The same render from file to file serves as the yardstick. Dither is off in both runs, so
    // only the way the data travels differs.
    ASSERT_EQ (runProgram (folder.folder, { "in.wav", "-o", "file.wav", "--attack", "60", "--bits", "16", "--dither", "none" }).exitCode, 0);

    // Goes through a shell because the redirections need one. Both paths are quoted so that spaces
    // in them do not split the command.
    const auto run = runShell ("cd " + shellQuote (folder.folder.getFullPathName()) + " && " + shellQuote (QUORVANE_RENDER_PATH)
                               + " - -o - --attack 60 --bits 16 --dither none < in.wav > piped.wav");
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::MemoryBlock piped;
    folder["piped.wav"].loadFileAsData (piped);
    // Two channels of 16 bits make 4 bytes a frame, so the total is 44 + 80000 = 80044 bytes. Any
    // log text on standard output would change the size.
    ASSERT_EQ (piped.getSize(), 44u + 20000u * 4u); // the header and the samples, nothing else
    const auto* bytes = static_cast<const char*> (piped.getData());
    // Standard output may be a pipe, where the header cannot be revisited once the length is
    // known. The RIFF and data size fields therefore hold all ones.
    EXPECT_EQ (std::memcmp (bytes, "RIFF\xff\xff\xff\xffWAVEfmt ", 16), 0);
    // The data chunk starts at 36: 12 bytes of RIFF header, then 8 + 16 bytes of format chunk. Its
    // size field ends at 44, where the samples begin.
    EXPECT_EQ (std::memcmp (bytes + 36, "data\xff\xff\xff\xff", 8), 0);

    const auto fromPipe = readWithSndfile (folder["piped.wav"]);
    const auto fromFile = readWithSndfile (folder["file.wav"]);
    // Confirms that a reader finds the true length in spite of the placeholder sizes.
    EXPECT_EQ (fromPipe.buffer.getNumSamples(), 20000);
    EXPECT_EQ (countDifferences (fromPipe.buffer, fromFile.buffer), 0);
}
