/** quorvane-render at the edges long-form and broadcast work reach: nothing it writes or
    leaves out goes unsaid, and nothing it cannot do well is started. */

#include "RenderTestHelpers.h"

#include "ChunkFiles.h"

#include "Dither.h"
#include "InputFile.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>

using namespace render_testing;

#if defined(__SANITIZE_ADDRESS__)
    // GCC announces the sanitizer with a macro, Clang through __has_feature. That query has an #if
    // of its own because a preprocessor that does not know it could not parse the call, even
    // behind a defined() in the same condition.
    #define QUORVANE_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer)
        #define QUORVANE_TESTS_UNDER_ASAN 1
    #endif
#endif

namespace
{
/** A shell prefix that caps the program's address space. AddressSanitizer reserves
    terabytes of shadow memory at start, so under it the cap is left out and only what
    the program writes is checked. */
juce::String addressSpaceLimit (int kibibytes)
{
#if defined(QUORVANE_TESTS_UNDER_ASAN)
    // The empty prefix leaves the command as it is, so callers need no second version of it for
    // this build.
    juce::ignoreUnused (kibibytes);
    return {};
#else
    // The shell counts in KiB, so 131072 is 128 MiB. The limit holds for the shell that sets it
    // and all it starts, so callers put the prefix inside parentheses to keep it off the rest of
    // the pipeline.
    return "ulimit -v " + juce::String (kibibytes) + "; ";
#endif
}
constexpr double rate = 48000.0;

/** A 1 kHz sine at `peakDb` on every channel. */
juce::AudioBuffer<float> sine (int channels, double peakDb, double seconds, double sampleRate = rate)
{
    const auto n = (int) (seconds * sampleRate);
    // Turns decibels into a factor: -6 dB gives about 0.501 and -20 dB gives 0.1. At 48 kHz a
    // cycle is 48 samples, and one of them falls right on the crest, so the buffer really reaches
    // this peak.
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    juce::AudioBuffer<float> buffer (channels, n);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            buffer.setSample (ch, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / sampleRate)));

    return buffer;
}

/** A 16-bit stereo 48 kHz WAV header whose RIFF and data sizes are `sizeField`. */
juce::MemoryBlock placeholderHeader (juce::uint32 sizeField)
{
    // The header stops right after the size of the data chunk, so callers append the sound or
    // stream it behind. Both size fields get the same figure, however much sound follows.
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) sizeField);
    header.write ("WAVE", 4);
    header << chunk_files::formatChunk (2);
    header.write ("data", 4);
    header.writeInt ((int) sizeField);
    return header.getMemoryBlock();
}
} // namespace

//==============================================================================
TEST (RenderClipping, IntegerOutputsCountWarnAndReportWhatTheFileHolds)
{
    struct Case
    {
        const char* output;
        juce::StringArray extra;
        // Whether the output format cuts off what passes full scale. It decides which half of the
        // checks below applies.
        bool clips;
    };

    // A sine at -1 dBFS raised by 6 dB: it passes full scale on every cycle.
    const std::vector<Case> cases {
        { "out.wav", { "--bits", "16" }, true },
        { "out.wav", { "--bits", "24" }, true },
        { "out.flac", {}, true },
        { "out.aiff", { "--bits", "16" }, true },
        { "out.wav", {}, false }, // 32-bit float holds it
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.output + (" " + c.extra.joinIntoString (" ")));
        TempFolder f;
        writeWav (f["in.wav"], sine (2, -1.0, 1.0), rate, 24);
        juce::StringArray args { "in.wav", "-o", c.output, "--output", "6", "--report", "r.json" };
        args.addArray (c.extra);
        const auto run = runProgram (f.folder, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        // The report is an array with one entry for each input, and here there is one input.
        const auto report = juce::JSON::parse (f["r.json"].loadFileAsString())[0];
        const auto clipped = (juce::int64) report["clippedSamples"];
        const auto writtenPeak = (double) report["writtenPeakDbfs"];
        const auto samplePeak = (double) report["after"]["samplePeakDbfs"];

        if (c.clips)
        {
            // The raised sine peaks at about +5 dBFS, a factor of 1.78, so more than half of its
            // 96000 samples lie beyond full scale. 1000 is a loose floor that does not depend on
            // the exact count.
            EXPECT_GT (clipped, 1000);
            // The count in the warning is the one read from the report, so the two cannot drift
            // apart.
            EXPECT_TRUE (run.err.contains ("in.wav: " + juce::String (clipped) + " samples clipped at full scale in " + c.output)) << run.err;
            EXPECT_TRUE (run.err.contains ("--limit") && run.err.contains ("--output") && run.err.contains ("32-bit float")) << run.err;
            EXPECT_LE (writtenPeak, 0.0);
            // The highest 16-bit step, 32767 of 32768, is 0.0003 dB below full scale, so a clipped
            // file must come very close to 0 without passing it.
            EXPECT_GT (writtenPeak, -0.01);
            EXPECT_LE (samplePeak, 0.0) << "the report measures what the file holds";
            EXPECT_TRUE (report["warnings"][0].toString().contains ("clipped")) << juce::JSON::toString (report["warnings"]);
        }
        else
        {
            EXPECT_EQ (clipped, 0);
            EXPECT_FALSE (run.err.contains ("clipped")) << run.err;
            // Floating point keeps the peak of about +5 dBFS, and the level after rendering must
            // agree with it.
            EXPECT_GT (writtenPeak, 4.0);
            EXPECT_NEAR (samplePeak, writtenPeak, 0.01);
        }
    }
}

TEST (RenderDither, WithoutDitherEachSampleRoundsToTheNearestStep)
{
    // The seed is fixed so that a failure comes back on the next run. The values stay within 0.9
    // of full scale, which is why no sample may be counted as clipped at the end.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> uniform (-0.9, 0.9);

    for (const auto bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        render::Quantiser quantiser (bits, false);
        const auto scale = (double) (1 << (bits - 1));
        double sum = 0.0, largest = 0.0;
        constexpr int count = 100000;

        for (int i = 0; i < count; ++i)
        {
            const auto x = (float) uniform (random);
            // The quantiser returns the sample in the top bits of a 32-bit integer. Shifting by 16
            // for 16 bits, or by 8 for 24, gives the step number, which the next line compares
            // with the unrounded value in the same unit.
            const auto step = (double) (quantiser.quantise (x) >> (32 - bits));
            const auto error = step - (double) x * scale;
            sum += error;
            largest = std::max (largest, std::abs (error));
        }

        EXPECT_LE (largest, 0.5 + 1e-6) << "every sample lands on its nearest step";
        // Rounding down would still land next to each value but shift the mean by half a step. At
        // 16 bits the mean of 100000 evenly spread errors strays by only about 0.001, so 0.01
        // leaves ample room for chance.
        EXPECT_NEAR (sum / count, 0.0, 0.01) << "no offset";
        EXPECT_EQ (quantiser.clippedSamples(), 0);
    }
}

//==============================================================================
TEST (RenderInputEdges, ShortFilesOfEveryFormatWarnAndWholeOnesDoNot)
{
    struct Case
    {
        const char* name;
        int format;
        int channels;
        bool mayBeRefused = false; // libsndfile refuses some cut files outright: not silent either
    };

    // The list mixes plain samples with block codecs, where a cut can fall inside a block. GSM
    // 6.10 takes a single channel, hence the 1.
    const std::vector<Case> cases {
        { "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2 },
        { "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, true },
        { "a.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 2 },
        { "ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2 },
        { "ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2 },
        { "gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1 },
        { "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder f;
        ASSERT_TRUE (writeWithSndfile (f[c.name], sine (c.channels, -6.0, 1.0), c.format));

        render::InputAudio whole;
        ASSERT_EQ (render::openAudioInput (f[c.name], c.name, whole), "");
        EXPECT_EQ (whole.warning, "");
        // The count comes from the reader and not from the sine, because block codecs fill up
        // their last block and may hold more frames than were written.
        const auto frames = whole.frames;
        // Closes the file before its contents are replaced below.
        whole.reader.reset();

        // Cut at 60 %: whatever decodes is rendered, with the warning.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f[c.name].loadFileAsData (bytes));
        f[c.name].replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10);

        render::InputAudio cut;

        // A refusal passes only for a format marked for it. There is then nothing to read, so the
        // frame and warning checks are skipped.
        if (const auto error = render::openAudioInput (f[c.name], c.name, cut); error.isNotEmpty())
        {
            EXPECT_TRUE (c.mayBeRefused) << error;
            continue;
        }

        // A cut file has to give fewer frames, and the warning has to name the very number that
        // was read.
        EXPECT_LT (cut.frames, frames);
        EXPECT_TRUE (cut.warning.startsWith (juce::String (c.name) + ": the file ends before its header says")) << cut.warning;
        EXPECT_TRUE (cut.warning.contains (juce::String (cut.frames) + " frames read")) << cut.warning;
    }
}

TEST (RenderInputEdges, PlaceholderSizesAreNoPromiseAndAnEmptyDataChunkHoldsNothing)
{
    TempFolder f;
    const auto signal = sine (2, -6.0, 0.25);
    writeWav (f["a.wav"], signal, rate, 16);
    juce::MemoryBlock wav;
    ASSERT_TRUE (f["a.wav"].loadFileAsData (wav));
    // Asks for the address at each call and works in bytes, so the offsets below can be added
    // directly.
    const auto bytes = [&]
    { return static_cast<char*> (wav.getData()); };

    size_t sizeField = 0;

    // Walks the chunks from byte 12, behind RIFF, the size and WAVE. Each step is the 8 bytes of
    // name and size plus the content. The condition keeps the read of a name and size inside the
    // file.
    for (size_t at = 12; at + 8 <= wav.getSize(); at += 8 + (size_t) juce::ByteOrder::littleEndianInt (bytes() + at + 4))
        if (juce::String (bytes() + at, 4) == "data")
        {
            sizeField = at + 4;
            break;
        }

    // Without a data chunk sizeField would still be 0, and the writes below would land on the RIFF
    // name.
    ASSERT_GT (sizeField, 0u);

    // sox streaming to a pipe writes 0x7FFFF000: the file holds less, and that is no fault.
    auto placeholder = wav;
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (placeholder.getData()) + sizeField) = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7ffff000u);
    f["p.wav"].replaceWithData (placeholder.getData(), placeholder.getSize());
    render::InputAudio input;
    ASSERT_EQ (render::openAudioInput (f["p.wav"], "p.wav", input), "");
    // The header speaks of 2 GB while the file holds 48000 bytes. At 4 bytes a frame that is 12000
    // frames, the length of the signal.
    EXPECT_EQ (input.frames, signal.getNumSamples());
    EXPECT_EQ (input.warning, "");
    input.reader.reset();

    // An empty data chunk and then another chunk: no frames, as libsndfile and sox read it.
    juce::MemoryBlock empty (wav.getData(), sizeField + 4);
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (empty.getData()) + sizeField) = 0;
    // Appends to the block kept above, which ends with the zero size. Elsewhere a size of 0 with
    // bare sound behind it must give every frame; here a LIST chunk follows, and a reader that
    // simply ran to the end would take its 2268 bytes for 567 frames.
    juce::MemoryOutputStream tail (empty, true);
    tail.write ("LIST", 4);
    tail.writeInt (2260);
    tail.writeRepeatedByte (0x5a, 2260);
    // The stream may grow the block beyond what was written; flushing trims it to its true size
    // before it is saved.
    tail.flush();
    f["e.wav"].replaceWithData (empty.getData(), empty.getSize());
    EXPECT_EQ (render::openAudioInput (f["e.wav"], "e.wav", input), "e.wav: holds no audio frames");
}

TEST (RenderInputEdges, RatesAtWhichTheFiltersAreUnstableAreRefusedNamingTheLowestThatWorks)
{
    // 16 pi is about 50.27. At 26 Hz the pole is 1 - 1.933 = -0.933, so its response dies away; at
    // 25 Hz it is -1.011, and it grows with each sample.
    const auto lowest = render::lowestStableSampleRate();
    EXPECT_EQ (lowest, 26) << "the DC blockers' pole 1 - 16 pi / rate lies inside the unit circle from 26 Hz";

    // The two rates on either side of the limit pin the boundary down, while 8 and 44 lie clearly
    // on each side of it.
    for (const auto sampleRate : { 8, lowest - 1, lowest, 44 })
    {
        SCOPED_TRACE (sampleRate);
        TempFolder f;
        // Ten seconds of drum hits at this rate, then loud enough that an unstable filter grows.
        writeWav (f["slow.wav"], makeFixture (2, sampleRate, 60.0), sampleRate);
        const auto run = runProgram (f.folder, { "slow.wav", "-o", "out.wav", "-q" });

        if (sampleRate < lowest)
        {
            // The refusal must get through although -q is given, and no output file may be left
            // behind.
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_TRUE (run.err.contains ("slow.wav: has a sample rate of " + juce::String (sampleRate) + " Hz")) << run.err;
            EXPECT_TRUE (run.err.contains ("the lowest rate that works is " + juce::String (lowest) + " Hz")) << run.err;
            EXPECT_FALSE (f["out.wav"].exists());
            continue;
        }

        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto output = readAudio (f["out.wav"]).buffer;
        EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 4.0f) << "the output stays bounded";
    }
}

//==============================================================================
TEST (RenderNames, ControlCharactersArePrintedEscaped)
{
    TempFolder f;

    // Neither name exists as a file, so each ends up in an error message. Printed raw, the first
    // would clear the terminal and the second would split the message over two lines.
    for (auto [raw, shown] : { std::pair { "a\x1b[2Jb.wav", "a\\033[2Jb.wav" }, { "two\nlines.wav", "two\\nlines.wav" } })
    {
        SCOPED_TRACE (shown);
        const auto run = runProgram (f.folder, { juce::String (raw), "-o", "out.wav" });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "quorvane-render: " + juce::String (shown) + ": no such file\n");
    }

    // A real input of such a name renders, and its output keeps the bytes of the name.
    const auto name = juce::String ("take\x1b.wav");
    writeWav (f[name], sine (2, -20.0, 0.2), rate);
    const auto run = runProgram (f.folder, { name, "--out-dir", "shaped", "--output", "6", "--bits", "16", "--report", "r.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (f["shaped"].getChildFile (name).existsAsFile());
    EXPECT_TRUE (f["r.json"].loadFileAsString().contains ("\"input\": \"take\\u001b.wav\""));
}

TEST (RenderOutputNames, ATooLongNameInAFolderYetToBeMadeIsRefusedFirst)
{
    TempFolder f;
    // The limit is asked of the file system because it differs between them. pathconf returns -1
    // when it has none to give, which the next check catches.
    const auto limit = (int) ::pathconf (f.folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    ASSERT_GT (limit, 20);
    // The input's name fits; the output's, with ".wav" for its ".w", does not.
    const auto input = juce::String::repeatedString ("x", limit - 2) + ".w";
    writeWav (f[input], sine (2, -20.0, 0.2), rate);

    // With a limit of 255 the input is 253 letters and .w, just 255 bytes. Its output would be 253
    // letters and .wav, 257 bytes, which is the limit + 2 the message must show.
    const auto run = runProgram (f.folder, { input, "--out-dir", "new/deeper" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.err.contains ("is " + juce::String (limit + 2) + " bytes long")) << run.err;
    EXPECT_FALSE (f["new"].exists()) << "nothing is made";
}

//==============================================================================
TEST (RenderWavFloat, NonPcmHeadersCarryTheExtensionAndTheFactChunk)
{
    TempFolder f;
    writeWav (f["in.wav"], sine (2, -20.0, 0.2), rate);

    // The same render goes once to a named file and once to standard output, as both must carry
    // the same kind of header.
    const auto file = runProgram (f.folder, { "in.wav", "-o", "out.wav" });
    ASSERT_EQ (file.exitCode, 0) << file.err;
    const auto piped = runShell ("cd " + shellQuote (f.folder.getFullPathName()) + " && " + shellQuote (QUORVANE_RENDER_PATH)
                                 + " in.wav -o - > piped.wav");
    ASSERT_EQ (piped.exitCode, 0) << piped.err;

    for (auto* name : { "out.wav", "piped.wav" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f[name].loadFileAsData (bytes));
        const auto chunks = chunk_files::walk (bytes);
        const auto* format = chunks.find ("fmt ");
        const auto* fact = chunks.find ("fact");
        ASSERT_TRUE (format != nullptr && fact != nullptr);
        // A PCM format chunk has 16 bytes; other formats add a 2-byte extension size, which makes
        // 18 even when the extension is empty. The fact chunk holds one 32-bit count of frames.
        EXPECT_GE (format->content.getSize(), 18u);
        EXPECT_EQ (fact->content.getSize(), 4u);
        SF_INFO info {};
        auto* sf = sf_open (f[name].getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr);
        EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        sf_close (sf);
    }
}

TEST (RenderAiff, OutputsPastFourGibibytesAreRefusedBeforeRendering)
{
    TempFolder f;
    // A sparse 16-bit stereo WAV of 2.4 GB: as 32-bit float AIFF it would take 4.8 GB.
    const juce::uint32 dataBytes = 0x90000000u;
    const auto header = placeholderHeader (dataBytes);
    f["long.wav"].replaceWithData (header.getData(), header.getSize());
    // Growing the file fills it with zeros that read as silence, without writing them out. The
    // data is 2415919104 bytes, or 603979776 frames, and at 8 bytes a frame the float output would
    // need about 4.83 GB, beyond a 32-bit size.
    std::filesystem::resize_file (f["long.wav"].getFullPathName().toStdString(), header.getSize() + dataBytes);

    const auto run = runProgram (f.folder, { "long.wav", "-o", "long.aiff" });
    // An output that cannot be made ends with 2, where the inputs refused in this file end with 1.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.err.contains ("more than AIFF holds")) << run.err;
    EXPECT_TRUE (run.err.contains (".wav (RF64") && run.err.contains (".w64") && run.err.contains (".flac")) << run.err;
    // The input must be the only file left: the refusal comes before any output is opened.
    EXPECT_EQ (f.names(), juce::StringArray ("long.wav"));
}

TEST (RenderMetadata, AnIxmlChunkIsWrittenWholeOrLeftOutWithAWarning)
{
    // One size on either side of the 51200 bytes that decide between keeping and dropping the
    // chunk further down.
    for (const auto size : { 40000, 60000 })
    {
        SCOPED_TRACE (size);
        TempFolder f;
        writeWav (f["in.wav"], sine (2, -20.0, 0.2), rate, 16);

        // The iXML chunk after the sound, as many recorders place it.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f["in.wav"].loadFileAsData (bytes));
        juce::MemoryOutputStream out (bytes, true);
        out.write ("iXML", 4);
        out.writeInt (size);
        out << "<BWFXML>";
        // The opening and closing tags take 8 + 9 = 17 bytes, so the content is exactly as long as
        // the size field says. Both sizes are even, so no pad byte is needed.
        out.writeRepeatedByte (' ', (size_t) size - 17);
        out << "</BWFXML>";
        // The block must have its final size here, because the RIFF size written next is worked
        // out from it: the whole file less its first 8 bytes.
        out.flush();
        *reinterpret_cast<juce::uint32*> (static_cast<char*> (bytes.getData()) + 4) = juce::ByteOrder::swapIfBigEndian ((juce::uint32) bytes.getSize() - 8);
        f["in.wav"].replaceWithData (bytes.getData(), bytes.getSize());

        const auto run = runProgram (f.folder, { "in.wav", "-o", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        SF_INFO info {};
        auto* sf = sf_open (f["out.wav"].getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr) << "the output reads back: " << sf_strerror (nullptr);
        EXPECT_EQ (info.frames, (sf_count_t) (0.2 * rate));
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
        chunk.id_size = 4;
        // A null iterator means that the file holds no chunk of this name, which is what the
        // larger size must give.
        auto* it = sf_get_chunk_iterator (sf, &chunk);

        if (size <= 51200)
        {
            ASSERT_NE (it, nullptr);
            ASSERT_EQ (sf_get_chunk_size (it, &chunk), SF_ERR_NO_ERROR);
            // At least the size and not exactly it, so that padding behind the text is allowed.
            EXPECT_GE (chunk.datalen, (unsigned int) size);
            EXPECT_FALSE (run.err.contains ("iXML")) << run.err;
        }
        else
        {
            EXPECT_EQ (it, nullptr);
            EXPECT_TRUE (run.err.contains ("cannot keep the iXML chunk (" + juce::String (size) + " bytes")) << run.err;
        }

        sf_close (sf);
    }
}

//==============================================================================
TEST (RenderPlot, TheSamePictureWithoutTheSystemsFonts)
{
    // JUCE_FONT_PATH pointing at an empty folder is a system without fontconfig's
    // configuration as JUCE sees it: no font at all.
    TempFolder f;
    writeWav (f["in.wav"], sine (2, -6.0, 1.0), rate);
    f["no-fonts"].createDirectory();
    // Renders with the display variable removed and whatever environment the caller adds, so the
    // two runs differ only in the fonts they can find.
    const auto plot = [&] (const juce::String& environment, const char* name)
    {
        return runShell ("cd " + shellQuote (f.folder.getFullPathName()) + " && env -u DISPLAY " + environment + " "
                         + shellQuote (QUORVANE_RENDER_PATH) + " in.wav -o out.wav -q --plot " + name);
    };

    ASSERT_EQ (plot ("", "system.png").exitCode, 0);
    ASSERT_EQ (plot ("JUCE_FONT_PATH=" + shellQuote (f["no-fonts"].getFullPathName()), "bare.png").exitCode, 0);

    juce::MemoryBlock system, bare;
    ASSERT_TRUE (f["system.png"].loadFileAsData (system));
    ASSERT_TRUE (f["bare.png"].loadFileAsData (bare));
    EXPECT_TRUE (system == bare) << "the plot's text does not depend on the system's fonts";

    // And there is text: the title row holds light pixels on the dark background.
    const auto image = juce::ImageFileFormat::loadFrom (f["bare.png"]);
    ASSERT_TRUE (image.isValid());
    // Two pictures without any text would have compared equal as well. The strip counted here is
    // 320 by 30 pixels, so 200 of 9600 must be bright.
    auto light = 0;

    for (int y = 15; y < 45; ++y)
        for (int x = 80; x < 400; ++x)
            light += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;

    EXPECT_GT (light, 200);
}

//==============================================================================
namespace
{
/** The frames of a WAV as libsndfile reads them. */
sf_count_t framesOf (const juce::File& file)
{
    // libsndfile wants this structure zeroed before it opens a file for reading.
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return -1;

    // The structure belongs to this function, so its frame count is still there after the file is
    // closed.
    sf_close (sf);
    return info.frames;
}
} // namespace

TEST (RenderPipes, NamedPipesDevStdinAndProcessSubstitutionReadAsStandardInputIs)
{
    TempFolder f;
    writeWav (f["in.wav"], sine (2, -6.0, 0.5), rate, 24);
    const auto cd = "cd " + shellQuote (f.folder.getFullPathName()) + " && ";
    const auto program = shellQuote (QUORVANE_RENDER_PATH);
    // The render from a plain file is the reference that the piped ones must match byte for byte.
    ASSERT_EQ (runProgram (f.folder, { "in.wav", "-o", "direct.wav" }).exitCode, 0);

    // The fifo is filled in the background because opening it for writing waits until the program
    // opens it for reading. The substituted input needs bash by name, as a plain POSIX shell has
    // no such syntax.
    const juce::StringArray commands {
        cd + "mkfifo fifo && (cat in.wav > fifo &) && " + program + " fifo -o fifo.wav",
        cd + "cat in.wav | " + program + " /dev/stdin -o stdin.wav",
        cd + "bash -c " + shellQuote (program + " <(cat in.wav) -o substituted.wav"),
        cd + "cat in.wav | " + program + " - -o dash.wav",
    };

    for (auto& command : commands)
    {
        SCOPED_TRACE (command);
        const auto run = runShell (command);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
    }

    juce::MemoryBlock direct;
    ASSERT_TRUE (f["direct.wav"].loadFileAsData (direct));

    for (auto* name : { "fifo.wav", "stdin.wav", "substituted.wav", "dash.wav" })
    {
        juce::MemoryBlock piped;
        EXPECT_TRUE (f[name].loadFileAsData (piped) && piped == direct) << name;
    }
}

TEST (RenderPipes, WhatIsNotAudioIsRefusedAtOnceAndLongStreamsNeedNoMemory)
{
    TempFolder f;
    const auto cd = "cd " + shellQuote (f.folder.getFullPathName()) + " && ";
    const auto program = shellQuote (QUORVANE_RENDER_PATH);

    // Endless zeros: refused after the first megabyte, not buffered for ever.
    for (auto* command : { " - -o z.wav < /dev/zero", " /dev/zero -o z.wav" })
    {
        SCOPED_TRACE (command);
        // The timeout turns a program that would read for ever into a failure, since it would then
        // end with 124 and not 1.
        const auto run = runShell (cd + "timeout 60 " + program + command);
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_TRUE (run.err.contains ("not an audio file that can be read")) << run.err;
    }

    // A stream of unknown length, longer than what is checked first: every frame comes
    // out, without a warning.
    const auto frames = 3 * 1024 * 1024; // 12 MiB of sound
    // Three sizes a streaming writer may leave in the header, none of them the true 12 MiB. Even
    // 0x7ffff000, which promises far more than arrives, must not bring a warning.
    for (const auto sizeField : { 0xffffffffu, 0x7ffff000u, 0u })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) sizeField));
        const auto header = placeholderHeader (sizeField);
        f["head.bin"].replaceWithData (header.getData(), header.getSize());
        const auto run = runShell (cd + "(cat head.bin; head -c " + juce::String (frames * 4) + " /dev/urandom) | " + program + " - -o out.wav -q");
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        EXPECT_EQ (framesOf (f["out.wav"]), frames);
    }

#if ! defined(QUORVANE_TESTS_UNDER_ASAN)
    // Twice as much sound as the address space the program may take: holding the stream
    // in memory would fail here, streaming it does not. (AddressSanitizer takes no such
    // cap, and renders this slowly; the Release build runs it.)
    const juce::int64 longFrames = 64 * 1024 * 1024; // 256 MiB of sound, a 128 MiB cap
    const auto header = placeholderHeader (0xffffffffu);
    f["head.bin"].replaceWithData (header.getData(), header.getSize());
    // The status of a pipeline is that of its last command, here wc, so the program's own status
    // goes to a file to be checked. Its messages go to another file and are shown if it fails.
    const auto run = runShell (cd + "(cat head.bin; head -c " + juce::String (longFrames * 4) + " /dev/zero) | (" + addressSpaceLimit (131072)
                               + program + " - -o - -q --bits 16 2>long.err; echo $? >long.status) | wc -c");
    EXPECT_EQ (f["long.status"].loadFileAsString().trim(), "0") << f["long.err"].loadFileAsString();
    // The header of a 16-bit WAV takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and
    // 8 for the name and size of the data. Each stereo frame adds 4.
    EXPECT_EQ (run.out.trim().getLargeIntValue(), 44 + longFrames * 4);
#endif
}

TEST (RenderInputEdges, PlaceholderSizesReadPastFourGibibytes)
{
    // A sparse file: 4.5 GB of silence that takes no room on the disk.
    TempFolder f;
    // More than the 4294967296 bytes a 32-bit count can reach, so a reader that kept sizes in 32
    // bits would come out short. At 4 bytes a frame this is 1125000000 frames.
    constexpr juce::int64 dataBytes = 4500000000;

    for (const auto sizeField : { 0xffffffffu, 0u })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) sizeField));
        const auto header = placeholderHeader (sizeField);
        // Writing the header anew cuts the file back to its start, so the second round does not
        // keep the first one's size.
        f["big.wav"].replaceWithData (header.getData(), header.getSize());
        std::filesystem::resize_file (f["big.wav"].getFullPathName().toStdString(), (std::uintmax_t) ((juce::int64) header.getSize() + dataBytes));

        render::InputAudio input;
        ASSERT_EQ (render::openAudioInput (f["big.wav"], "big.wav", input), "");
        EXPECT_EQ (input.frames, dataBytes / 4);
        EXPECT_EQ (input.warning, "");

        // The last frames read as well.
        juce::AudioBuffer<float> tail (2, 1000);
        ASSERT_TRUE (input.reader->read (&tail, 0, 1000, input.frames - 1000, true, true));
        EXPECT_EQ (input.reader->framesAvailable(), input.frames);
    }
}

/** Pipes 4.5 GB through the program (a minute or more; run it with
    --gtest_also_run_disabled_tests): every frame comes out and memory stays flat. */
TEST (RenderPipes, DISABLED_AStreamPastFourGibibytesComesOutWhole)
{
    TempFolder f;
    // At 4 bytes a frame this makes the 4.5 GB. The cap below is about 2 GB, less than half of it,
    // so a program that gathered the stream in memory could not finish.
    const juce::int64 frames = 1125000000;
    const auto header = placeholderHeader (0xffffffffu);
    f["head.bin"].replaceWithData (header.getData(), header.getSize());
    const auto run = runShell ("cd " + shellQuote (f.folder.getFullPathName()) + " && (cat head.bin; head -c " + juce::String (frames * 4)
                               + " /dev/zero) | (" + addressSpaceLimit (2000000) + shellQuote (QUORVANE_RENDER_PATH) + " - -o - -q --bits 16) | wc -c");
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out.trim().getLargeIntValue(), 44 + frames * 4);
}

TEST (RenderDecoders, ALibrarysOwnLinesComeOutAsOurWarningAndNotUnderQuiet)
{
    // An MP3 whose Xing header promises fewer bytes than follow it: libmpg123 prints a
    // line of its own on the standard error when it opens the stream.
    TempFolder f;
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

    // libsndfile can be built without MP3, and then there is no file to test with.
    if (sf_format_check (&info) == 0)
        GTEST_SKIP() << "this libsndfile writes no MP3";

    {
        auto* file = sf_open (f["in.mp3"].getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
        const auto audio = sine (2, -10.0, 3.0, 44100.0);
        std::vector<float> interleaved ((size_t) audio.getNumSamples() * 2);

        // libsndfile takes the channels interleaved, left and right in turn, while the buffer
        // keeps each channel apart.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[(size_t) (2 * i + ch)] = audio.getSample (ch, i);

        double quality = 0.5; // variable bit rate, so that a Xing header is written
        sf_command (file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof (quality));
        sf_writef_float (file, interleaved.data(), audio.getNumSamples());
        // The file must be complete and closed here, as the next step adds to its end.
        sf_close (file);
    }

    // The stream opens at the end of the existing file, so these zeros go behind the sound and the
    // byte count in the header becomes too small. It is a temporary, closed at the end of the
    // statement and so before the program runs.
    juce::FileOutputStream (f["in.mp3"]).write (juce::MemoryBlock (60000, true).getData(), 60000);

    const auto plain = runProgram (f.folder, { "in.mp3", "-o", "out.wav" });
    EXPECT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_TRUE (plain.err.contains ("quorvane-render: warning: a decoder library says: ") && plain.err.contains ("Xing")) << plain.err;
    // The library's line could stand first or after another line, so both places are checked. It
    // may still appear inside the program's own warning.
    EXPECT_FALSE (plain.err.startsWith ("Warning:") || plain.err.contains ("\nWarning:")) << "a raw library line: " << plain.err;

    const auto quiet = runProgram (f.folder, { "in.mp3", "-o", "out.wav", "-q" });
    EXPECT_EQ (quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ (quiet.err, "");
}

//==============================================================================
namespace
{
using chunk_files::riffChunk;
using chunk_files::wavFile;

/** A bext chunk of `version`, claiming -23 LUFS and -1 dBTP when version 2. */
juce::MemoryBlock bextChunk (int version)
{
    // The fixed part of a bext chunk is 602 bytes, and the coding history follows it. All of it
    // starts as zero, so version 1 leaves the loudness fields empty.
    juce::MemoryBlock bext (602, true);
    auto* b = static_cast<char*> (bext.getData());
    std::memcpy (b, "Scene 4 take 2", 14);
    b[346] = (char) version;

    if (version >= 2)
        for (auto [at, value] : { std::pair { 412, -2300 }, { 414, 500 }, { 416, -100 }, { 418, -2000 }, { 420, -2100 } })
        {
            b[at] = (char) (value & 0xff);
            b[at + 1] = (char) ((value >> 8) & 0xff);
        }

    const juce::String history ("A=PCM,F=48000,W=24,M=stereo,T=field recorder\r\n");
    bext.append (history.toRawUTF8(), history.getNumBytesAsUTF8());
    return riffChunk ("bext", bext);
}

struct BextFields
{
    // Stays at -1 when the file has no bext chunk, which no written version can equal.
    int version = -1;
    std::array<int, 5> loudness {};
    juce::String history;
};

BextFields bextOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* d = static_cast<const char*> (bytes.getData());
    BextFields fields;

    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (d + at + 4);

        if (std::memcmp (d + at, "bext", 4) == 0)
        {
            const auto* b = d + at + 8;
            fields.version = juce::ByteOrder::littleEndianShort (b + 346);

            // Five signed 16-bit numbers in a row from byte 412 on. The cast brings the sign back,
            // so 0xF704 is -2300 again and not 63236.
            for (int i = 0; i < 5; ++i)
                fields.loudness[(size_t) i] = (juce::int16) juce::ByteOrder::littleEndianShort (b + 412 + 2 * i);

            fields.history = juce::String::fromUTF8 (b + 602, (int) std::strlen (b + 602) < (int) size - 602 ? (int) std::strlen (b + 602) : (int) size - 602);
            break;
        }

        // RIFF chunks start on even offsets, so content of odd length is followed by one pad byte
        // that its size does not count.
        at += 8 + size + (size & 1);
    }

    return fields;
}
} // namespace

TEST (RenderMetadata, TheBextTellsWhatWasDoneInItsOwnVersion)
{
    struct Case
    {
        int version;
        juce::StringArray extra;
        // Whether the fields must hold measured figures. A version 1 chunk has no such fields, and
        // its case leaves the loop before this is looked at.
        bool measured;
    };

    for (auto& c : std::vector<Case> { { 1, { "--report", "r.json" }, false }, { 2, { "--report", "r.json" }, true }, { 2, { "-q" }, false } })
    {
        SCOPED_TRACE (juce::String (c.version) + " " + c.extra.joinIntoString (" "));
        TempFolder f;
        // Loudness range is built from windows of 3 s, so a 4 s signal is long enough to give one.
        const auto input = wavFile (sine (2, -20.0, 4.0), bextChunk (c.version), {});
        f["in.wav"].replaceWithData (input.getData(), input.getSize());
        juce::StringArray args { "in.wav", "-o", "out.wav", "--bits", "24", "--output", "6" };
        args.addArray (c.extra);
        const auto run = runProgram (f.folder, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto bext = bextOf (f["out.wav"]);
        EXPECT_EQ (bext.version, c.version) << "the version is kept";
        // What was done before stays at the front and the program adds its own line at the end.
        // libsndfile's own entry must not appear among them.
        EXPECT_TRUE (bext.history.startsWith ("A=PCM,F=48000,W=24,M=stereo,T=field recorder\r\n")) << bext.history;
        EXPECT_TRUE (bext.history.endsWith ("A=PCM,F=48000,W=24,M=stereo,T=quorvane-render " QUORVANE_VERSION "; 24-bit WAV\r\n")) << bext.history;
        EXPECT_FALSE (bext.history.contains ("libsndfile"));

        if (c.version < 2)
        {
            EXPECT_EQ (bext.loudness, (std::array<int, 5> {})) << "reserved bytes stay zero";
            continue;
        }

        // Momentary and short-term maxima are not measured.
        EXPECT_EQ (bext.loudness[3], 0x7fff);
        EXPECT_EQ (bext.loudness[4], 0x7fff);

        if (! c.measured)
        {
            // 0x7fff stands for no value. The input's own claims must not survive either: with the
            // level changed by 6 dB they would be wrong.
            EXPECT_EQ (bext.loudness, (std::array<int, 5> { 0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff }));
            continue;
        }

        const auto after = juce::JSON::parse (f["r.json"].loadFileAsString())[0]["after"];
        // The report has decibels and the chunk has hundredths, so -14.03 would be stored as
        // -1403. The tolerance of 1 allows for rounding to the last digit.
        EXPECT_NEAR (bext.loudness[0], (double) after["integratedLufs"] * 100.0, 1.0);
        EXPECT_NEAR (bext.loudness[1], (double) after["loudnessRangeLu"] * 100.0, 1.0);
        EXPECT_NEAR (bext.loudness[2], (double) after["truePeakDbtp"] * 100.0, 1.0);
        EXPECT_GT (bext.loudness[0], -2000) << "+6 dB on a -23 LUFS claim is no longer -23";
    }
}

TEST (RenderMetadata, TextTagsAreCarriedAndWhatCannotBeIsNamed)
{
    TempFolder f;
    juce::MemoryOutputStream info;
    info.write ("INFO", 4);
    // The sizes include the closing null: 9 letters and 1 make 10, and 8 and 1 make 9. The second
    // is odd, the case in which RIFF calls for a pad byte.
    info << riffChunk ("INAM", juce::MemoryBlock ("Take five", 10));
    info << riffChunk ("IART", juce::MemoryBlock ("The band", 9));
    juce::MemoryOutputStream after;
    // 36 bytes are the fixed part of a smpl chunk, and all zeros mean that it lists no loops. Both
    // chunks go behind the sound, so they are found only by reading past it.
    after << riffChunk ("LIST", info.getMemoryBlock()) << riffChunk ("smpl", juce::MemoryBlock (36, true));
    const auto input = wavFile (sine (2, -20.0, 0.5), {}, after.getMemoryBlock());
    f["in.wav"].replaceWithData (input.getData(), input.getSize());

    for (auto* output : { "out.wav", "out.flac" })
    {
        SCOPED_TRACE (output);
        const auto run = runProgram (f.folder, { "in.wav", "-o", output });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // A WAV keeps the smpl chunk (after the sound); FLAC has no place for it.
        EXPECT_EQ (run.err.contains ("warning: in.wav: " + juce::String (output) + " cannot keep the smpl chunk"), juce::String (output) == "out.flac") << run.err;
        // Both formats can hold the title and artist, so here the tags must not be named as lost.
        EXPECT_FALSE (run.err.contains ("text tags")) << run.err;

        SF_INFO sfInfo {};
        auto* sf = sf_open (f[output].getFullPathName().toRawUTF8(), SFM_READ, &sfInfo);
        ASSERT_NE (sf, nullptr);
        // Read back through libsndfile, so the tags count only if another reader finds them where
        // its format keeps them.
        EXPECT_STREQ (sf_get_string (sf, SF_STR_TITLE), "Take five");
        EXPECT_STREQ (sf_get_string (sf, SF_STR_ARTIST), "The band");
        sf_close (sf);
    }

    // W64 holds no text tags: they are named.
    const auto run = runProgram (f.folder, { "in.wav", "-o", "out.w64" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("the text tags (title, artist)")) << run.err;
}
