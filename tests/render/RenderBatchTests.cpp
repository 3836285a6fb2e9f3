/*
 * Renders short generated WAV files, mostly through the command-line program and once through
 * render::run directly, and checks exit codes, messages, audio and JSON reports. The batch test
 * demands the same bytes from one job, from two jobs and from files rendered alone. The report
 * tests hold the figures against libebur128 called directly, and the printed tables against the
 * order of the inputs. The damaged-input tests alter a header or single samples and state exactly
 * what must be salvaged and warned about. Tests share no files: each builds its inputs in its own
 * TempFolder and names them relative to it, so the program must run with that folder as its
 * working directory.
 */
#include "RenderTestHelpers.h"

#include "Renderer.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

using namespace render_testing;

namespace
{
constexpr double rate = 48000.0;

// Trims the text and drops blank lines, so that the size of the result is the number of messages
// printed.
juce::StringArray lines (const juce::String& text)
{
    juce::StringArray result;
    result.addLines (text.trim());
    result.removeEmptyStrings();
    return result;
}

/** The figures of a file straight from libebur128, not through the renderer's code. */
struct LibraryFigures
{
    double integrated = 0.0, range = 0.0, truePeakDb = 0.0, samplePeakDb = 0.0;
};

LibraryFigures measureWithLibrary (const juce::File& file)
{
    const auto audio = readAudio (file);
    const auto channels = audio.buffer.getNumChannels();
    // Each query below works only if its mode is requested here; the range, for example, cannot be
    // read without EBUR128_MODE_LRA.
    auto* st = ebur128_init ((unsigned int) channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    std::vector<float> frames ((size_t) audio.buffer.getNumSamples() * (size_t) channels);

    // The library wants interleaved samples, while the buffer holds one row per channel. In
    // stereo, frame 3 of channel 1 goes to index 3 * 2 + 1 = 7.
    for (int i = 0; i < audio.buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            frames[(size_t) i * (size_t) channels + (size_t) ch] = audio.buffer.getSample (ch, i);

    // The count is in frames, not in single samples: passing frames.size() would make the library
    // read past the end for anything but mono.
    ebur128_add_frames_float (st, frames.data(), (size_t) audio.buffer.getNumSamples());
    LibraryFigures f;
    ebur128_loudness_global (st, &f.integrated);
    ebur128_loudness_range (st, &f.range);
    double tp = 0.0, sp = 0.0, v = 0.0;

    // The library gives peaks per channel and as linear values. The file's peak is the largest of
    // them, turned into decibels only afterwards: 0.5 becomes about -6.02 dB.
    for (int ch = 0; ch < channels; ++ch)
    {
        ebur128_true_peak (st, (unsigned int) ch, &v);
        tp = std::max (tp, v);
        ebur128_sample_peak (st, (unsigned int) ch, &v);
        sp = std::max (sp, v);
    }

    // A file of pure silence would give minus infinity here, so this helper suits only files with
    // sound in them.
    f.truePeakDb = 20.0 * std::log10 (tp);
    f.samplePeakDb = 20.0 * std::log10 (sp);
    ebur128_destroy (&st);
    return f;
}

/** A few seconds of drums at a moderate level, so that every figure can be measured. */
juce::AudioBuffer<float> drums (int channels, double seconds, float gain = 0.5f)
{
    auto buffer = makeFixture (channels, rate, seconds);
    buffer.applyGain (gain);
    return buffer;
}

/** Every file under the folder with its bytes. */
std::map<juce::String, juce::MemoryBlock> contents (const juce::File& folder)
{
    // Keys are paths relative to the folder, so that the maps of two runs can be compared name by
    // name.
    std::map<juce::String, juce::MemoryBlock> files;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        f.loadFileAsData (files[f.getRelativePathFrom (folder)]);

    return files;
}
} // namespace

//==============================================================================
TEST (RenderBatch, JobsOneAndTwoGiveIdenticalFilesAndReportsDespiteAFailingInput)
{
    // The inputs differ in length, channels, rate, bit depth and level, so a mix-up between jobs
    // would show in the files. The one that cannot be read stands in the middle, so that work has
    // to go on after it.
    TempFolder folder;
    writeWav (folder["a.wav"], drums (2, 4.0), rate);
    writeWav (folder["b.wav"], drums (1, 1.5), 44100.0, 24);
    folder["c.wav"].replaceWithText ("not audio at all");
    writeWav (folder["d.wav"], drums (2, 0.3), rate, 16);
    writeWav (folder["e.wav"], drums (2, 2.5, 0.1f), 96000.0);

    const juce::StringArray inputs { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav" };
    const juce::StringArray settings { "--attack", "45", "--sustain", "-25", "--block", "256" };

    std::map<juce::String, juce::MemoryBlock> results[2];

    for (int jobs : { 1, 2 })
    {
        SCOPED_TRACE (jobs);
        // The same folder name both times, so that the reports can be equal byte for byte.
        const juce::String outs ("outs");
        // Without this the second run would find the first one's files, and the count below could
        // pass on leftovers.
        folder[outs].deleteRecursively();
        folder[outs].createDirectory();

        auto args = inputs;
        args.addArray (settings);
        args.addArray ({ "--out-dir", outs, "--plot", outs + "/plot.png", "--report", outs + "/report.json", "--jobs", juce::String (jobs) });
        const auto run = runProgram (folder.folder, args);

        // One failing input makes the whole run fail with 1, though the other four are rendered.
        // The messages are exactly two: one for the input and one summary.
        EXPECT_EQ (run.exitCode, 1);
        const auto errors = lines (run.err);
        ASSERT_EQ (errors.size(), 2) << run.err;
        EXPECT_TRUE (errors[0].startsWith ("quorvane-render: c.wav: not an audio file that can be read")) << run.err;
        EXPECT_TRUE (errors[1].contains ("1 of 5 inputs failed")) << run.err;

        // The others are all there, and nothing of the failed one or of the work in progress.
        EXPECT_EQ (folder[outs].findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 9)
            << folder[outs].getFullPathName();
        EXPECT_FALSE (folder[outs + "/c.wav"].exists());
        EXPECT_FALSE (folder[outs + "/plot-c.png"].exists());

        // Jobs 1 and 2 go to indices 0 and 1. The bytes are kept in memory because the next pass
        // deletes the folder.
        results[jobs - 1] = contents (folder[outs]);
        EXPECT_EQ (results[jobs - 1].count ("report.json"), 1u);

        // The failed input has its object too, in its place, with null figures.
        const auto report = juce::JSON::parse (folder["outs/report.json"]);
        // The report keeps one object for each input in the order given, so c.wav is at index 2
        // and d.wav follows at 3. A JSON null is parsed to a void var, which is what isVoid looks
        // for.
        ASSERT_EQ (report.size(), 5);
        EXPECT_EQ (report[2]["input"].toString(), "c.wav");
        EXPECT_FALSE ((bool) report[2]["ok"]);
        EXPECT_TRUE (report[2]["error"].toString().startsWith ("c.wav: not an audio file that can be read"));
        EXPECT_TRUE (report[2]["output"].isVoid());
        EXPECT_TRUE (report[2]["before"]["integratedLufs"].isVoid());
        EXPECT_TRUE (report[2]["change"]["largestCutDb"].isVoid());
        EXPECT_TRUE ((bool) report[3]["ok"]);
    }

    // Equal sizes, together with finding each name of the first map in the second, mean that both
    // runs wrote the same set of files.
    ASSERT_EQ (results[0].size(), results[1].size());

    for (auto& [name, bytes] : results[0])
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (results[1].count (name), 1u);

        EXPECT_TRUE (bytes == results[1][name]);
    }

    // Each output is the one rendered alone.
    for (auto& name : { "a", "d", "e" })
    {
        SCOPED_TRACE (name);
        // The settings are the same as in the batch, but there is no plot, report or job count.
        // The whole file is compared, header included, so none of those may leave a trace in the
        // output.
        auto args = juce::StringArray { juce::String (name) + ".wav", "-o", juce::String ("alone-") + name + ".wav" };
        args.addArray (settings);
        ASSERT_EQ (runProgram (folder.folder, args).exitCode, 0);
        EXPECT_TRUE (folder[juce::String ("alone-") + name + ".wav"].hasIdenticalContentTo (folder[juce::String ("outs/") + name + ".wav"]));
    }
}

TEST (RenderReport, JsonFieldsHaveTheirTypesAndAgreeWithTheLibrary)
{
    TempFolder folder;
    writeWav (folder["drums.wav"], drums (2, 6.0), rate);
    // At 0.3 s this is shorter than the 400 ms block that loudness is measured over, so it has
    // peaks but no integrated loudness.
    writeWav (folder["short.wav"], drums (2, 0.3), rate);
    // The cast applies to the rate alone, giving 48000 * 4 = 192000 frames. That is long enough
    // for many loudness blocks, so a null figure here comes from the silence and not from the
    // length.
    juce::AudioBuffer<float> silence (2, (int) rate * 4);
    silence.clear();
    writeWav (folder["silent.wav"], silence, rate);
    folder["outs"].createDirectory();

    // Neutral settings first: the figures stay within what the DC blocker does.
    for (const auto neutral : { true, false })
    {
        SCOPED_TRACE (neutral ? "neutral" : "shaping");
        juce::StringArray args { "drums.wav", "short.wav", "silent.wav", "--out-dir", "outs", "--report", "report.json" };

        if (! neutral)
            args.addArray ({ "--attack", "80", "--sustain", "-60", "--output", "-3" });

        const auto run = runProgram (folder.folder, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << "the table is for terminals only: " << run.out;

        const auto report = juce::JSON::parse (folder["report.json"]);
        ASSERT_TRUE (report.isArray());
        ASSERT_EQ (report.size(), 3);

        const char* figureNames[] { "integratedLufs", "loudnessRangeLu", "truePeakDbtp", "samplePeakDbfs", "peakToLoudnessDb" };
        const char* changeNames[] { "integratedLu", "loudnessRangeLu", "truePeakDb", "samplePeakDb", "peakToLoudnessDb", "largestCutDb", "largestBoostDb" };

        for (int i = 0; i < 3; ++i)
        {
            const auto& entry = report[i];
            SCOPED_TRACE (entry["input"].toString());
            EXPECT_TRUE (entry["input"].isString());
            EXPECT_TRUE (entry["output"].isString());
            EXPECT_TRUE (entry["ok"].isBool() && (bool) entry["ok"]);
            EXPECT_TRUE (entry["error"].isVoid());
            EXPECT_TRUE (entry["warnings"].isArray());
            // JUCE's parser makes a double only of a number written with a fraction or an
            // exponent, so this fails if the rate is written as plain 48000. Whole numbers become
            // int, or int64 when they do not fit in 32 bits, hence the two choices for frames.
            EXPECT_TRUE (entry["sampleRate"].isDouble());
            EXPECT_TRUE (entry["channels"].isInt());
            EXPECT_TRUE (entry["frames"].isInt() || entry["frames"].isInt64());
            EXPECT_TRUE (entry["settings"]["attack"].isDouble());
            EXPECT_TRUE (entry["settings"]["limit"].isBool());
            EXPECT_TRUE (entry["settings"]["blockSize"].isInt());

            for (auto* group : { "before", "after" })
                for (auto* name : figureNames)
                    EXPECT_TRUE (entry[group][name].isDouble() || entry[group][name].isVoid()) << group << "." << name;

            for (auto* name : changeNames)
                EXPECT_TRUE (entry["change"][name].isDouble() || entry["change"][name].isVoid()) << name;
        }

        EXPECT_EQ (report[0]["input"].toString(), "drums.wav");
        EXPECT_EQ (report[0]["output"].toString(), "outs/drums.wav");

        // Values that cannot be measured are null, the rest are numbers.
        for (auto* group : { "before", "after" })
        {
            EXPECT_TRUE (report[0][group]["integratedLufs"].isDouble());
            EXPECT_TRUE (report[0][group]["loudnessRangeLu"].isDouble());
            EXPECT_TRUE (report[1][group]["integratedLufs"].isVoid()) << "shorter than one gating block";
            // This figure is the true peak minus the loudness, so it is null as soon as the
            // loudness is, even though the peak itself is known.
            EXPECT_TRUE (report[1][group]["peakToLoudnessDb"].isVoid());
            EXPECT_TRUE (report[1][group]["truePeakDbtp"].isDouble());
            EXPECT_TRUE (report[2][group]["integratedLufs"].isVoid()) << "silence";
            EXPECT_TRUE (report[2][group]["truePeakDbtp"].isVoid());
            EXPECT_TRUE (report[2][group]["samplePeakDbfs"].isVoid());
        }

        // A change needs a value on both sides; with null before and after there is nothing to
        // subtract.
        EXPECT_TRUE (report[2]["change"]["integratedLu"].isVoid());
        EXPECT_FALSE (folder["report.json"].loadFileAsString().containsIgnoreCase ("nan"));

        // The renderer's figures are the library's, on the files as written.
        const auto& entry = report[0];

        // The figures before are checked on the input and those after on the output this pass has
        // just written, so the loop must follow the run.
        for (auto [group, file] : { std::pair { "before", folder["drums.wav"] }, std::pair { "after", folder["outs/drums.wav"] } })
        {
            SCOPED_TRACE (group);
            const auto lib = measureWithLibrary (file);
            // A tolerance of 0.006 admits a figure rounded to two decimals, which is off by at
            // most 0.005; 0.011 admits two such errors added up in a difference.
            EXPECT_NEAR ((double) entry[group]["integratedLufs"], lib.integrated, 0.006);
            EXPECT_NEAR ((double) entry[group]["loudnessRangeLu"], lib.range, 0.006);
            EXPECT_NEAR ((double) entry[group]["truePeakDbtp"], lib.truePeakDb, 0.006);
            EXPECT_NEAR ((double) entry[group]["samplePeakDbfs"], lib.samplePeakDb, 0.006);
            EXPECT_NEAR ((double) entry[group]["peakToLoudnessDb"], lib.truePeakDb - lib.integrated, 0.011);
        }

        const auto change = [&] (const char* name)
        { return (double) entry["change"][name]; };
        // Changes are after minus before, so a quieter output gives a negative number.
        EXPECT_NEAR (change ("integratedLu"), (double) entry["after"]["integratedLufs"] - (double) entry["before"]["integratedLufs"], 0.011);

        if (neutral)
        {
            EXPECT_NEAR (change ("integratedLu"), 0.0, 0.05);
            EXPECT_NEAR (change ("loudnessRangeLu"), 0.0, 0.1);
            EXPECT_NEAR (change ("samplePeakDb"), 0.0, 0.5);
            EXPECT_NEAR (change ("largestCutDb"), 0.0, 0.01);
            EXPECT_NEAR (change ("largestBoostDb"), 0.0, 0.01);
        }
        else
        {
            EXPECT_LT (change ("largestCutDb"), -6.0);
            EXPECT_GT (change ("largestBoostDb"), 3.0);
            EXPECT_GT (change ("peakToLoudnessDb"), 1.0) << "more attack, less sustain: peaks grow against loudness";
        }
    }
}

TEST (RenderReport, TableAfterEachFileInTheOrderGiven)
{
    TempFolder folder;
    writeWav (folder["one.wav"], drums (2, 1.0), rate);
    writeWav (folder["two.wav"], drums (1, 0.6), rate);
    folder["outs"].createDirectory();

    // render::run works inside the test process, so relative names resolve against the process's
    // own directory. It is put back at the end for later tests; the checks in between are EXPECT,
    // not ASSERT, so a failed one still gets there.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    folder.folder.setAsCurrentWorkingDirectory();

    for (int jobs : { 1, 2 })
    {
        render::Options options;
        // Neither alphabetical nor by length from long to short, so the expected order can only
        // come from the list itself.
        options.inputs = { "two.wav", "one.wav" };
        options.outputDir = "outs";
        options.jobs = jobs;
        // Set by hand, because the program prints no table when its output is captured, as the
        // report test above expects.
        options.showTables = true;

        std::ostringstream out, diagnostics;
        EXPECT_TRUE (render::run (options, out, diagnostics, nullptr).isEmpty());
        const auto text = juce::String (out.str());

        EXPECT_TRUE (text.startsWith ("two.wav\n")) << text;
        // A name that is missing gives -1 and fails here, since two.wav stands at 0. The next two
        // checks then place one table between the names and one after the second name.
        EXPECT_GT (text.indexOf ("one.wav\n"), text.indexOf ("two.wav\n"));
        EXPECT_LT (text.indexOf ("integrated (LUFS)"), text.indexOf ("one.wav\n")) << "each file's table follows its name";
        EXPECT_GT (text.lastIndexOf ("integrated (LUFS)"), text.indexOf ("one.wav\n"));
        EXPECT_TRUE (text.contains ("largest cut / boost")) << text;
        EXPECT_TRUE (diagnostics.str().empty()) << diagnostics.str();
    }

    cwd.setAsCurrentWorkingDirectory();
}

TEST (RenderDamagedInput, RendersWhatTheFileHoldsWithOneWarning)
{
    TempFolder folder;
    const auto fixture = drums (2, 1.0);
    writeWav (folder["good.wav"], fixture, rate, 16);
    ASSERT_EQ (runProgram (folder.folder, { "good.wav", "-o", "good-out.wav" }).exitCode, 0);

    juce::MemoryBlock good;
    folder["good.wav"].loadFileAsData (good);
    const auto* begin = static_cast<const char*> (good.getData());
    const char tag[] = "data";
    // Searches for the chunk id instead of assuming a header length. The 4 added skips the id
    // itself, which leads to the 32-bit size; the samples start 4 bytes after that.
    const auto dataSizeAt = (size_t) (std::search (begin, begin + good.getSize(), tag, tag + 4) - begin) + 4;
    ASSERT_GT (dataSizeAt, 4u);

    const auto withDataSize = [&] (juce::uint32 size)
    {
        auto b = good;

        // WAV sizes are little-endian, lowest byte first: 4000, or 0x0FA0, is stored as A0 0F 00
        // 00.
        for (size_t i = 0; i < 4; ++i)
            b[dataSizeAt + i] = (char) (size >> (8 * i));

        return b;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int frames;
        bool warning;
    };

    const auto frames = fixture.getNumSamples();
    // A 16-bit stereo frame takes 4 bytes, so frames * 8 claims twice what is there. The last case
    // keeps the header's full size but only 4001 bytes of samples: 1000 whole frames and one odd
    // byte that must be dropped. Sizes of 0 and 0xFFFFFFFF are commonly left by writers that
    // cannot go back to fill them in, so they are read to the end of the file without a warning.
    const std::vector<Case> cases {
        { "data size 0xFFFFFFFF", withDataSize (0xffffffffu), frames, false },
        { "data size 0", withDataSize (0), frames, false },
        { "data size past the end", withDataSize ((juce::uint32) frames * 8), frames, true },
        { "cut off after 1000 frames", juce::MemoryBlock (good.getData(), dataSizeAt + 4 + 1000 * 4 + 1), 1000, true },
    };

    const auto reference = readAudio (folder["good-out.wav"]);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder["damaged.wav"].replaceWithData (c.bytes.getData(), c.bytes.getSize());
        // Removes the previous case's output, so that a run that writes nothing cannot pass on it.
        folder["out.wav"].deleteFile();

        const auto run = runProgram (folder.folder, { "damaged.wav", "-o", "out.wav", "--report", "r.json" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        if (c.warning)
        {
            ASSERT_EQ (lines (run.err).size(), 1) << run.err;
            EXPECT_TRUE (run.err.startsWith ("quorvane-render: warning: damaged.wav: ")) << run.err;
            EXPECT_TRUE (run.err.contains (juce::String (c.frames) + " frames read")) << run.err;
        }
        else
        {
            EXPECT_TRUE (run.err.isEmpty()) << run.err;
        }

        const auto out = readAudio (folder["out.wav"]);
        ASSERT_TRUE (out.ok);
        ASSERT_EQ (out.buffer.getNumSamples(), c.frames);

        auto expected = reference.buffer;
        // Keeps only the first c.frames of the full render. The match must be exact, so a frame of
        // output may not depend on input that comes after it.
        expected.setSize (2, c.frames, true);
        EXPECT_EQ (countDifferences (out.buffer, expected), 0);
        // Compares two truths: the file sizes agree exactly when no frames were lost. For the
        // 1000-frame case both sides are false.
        EXPECT_EQ (folder["out.wav"].getSize() == folder["good-out.wav"].getSize(), c.frames == frames);

        const auto report = juce::JSON::parse (folder["r.json"]);
        EXPECT_EQ ((int) report[0]["frames"], c.frames);
        EXPECT_EQ (report[0]["warnings"].size(), c.warning ? 1 : 0);
    }
}

TEST (RenderDamagedInput, NonFiniteAndHugeSamplesAreReportedOnOneLine)
{
    TempFolder folder;
    auto fixture = drums (2, 1.0);
    fixture.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    fixture.setSample (1, 200, std::numeric_limits<float>::infinity());
    // About +134 dBFS, far beyond the +60 dBFS (1000 times full scale) that the warning names. It
    // is finite, so it is counted apart from the NaN and the infinity.
    fixture.setSample (1, 300, 5.0e6f);
    // Written with 32 bits so that NaN, infinity and values above full scale survive in the file;
    // the 16 and 24 bits used elsewhere could not hold them.
    writeWav (folder["odd.wav"], fixture, rate, 32);

    const auto run = runProgram (folder.folder, { "odd.wav", "-o", "out.wav", "--report", "r.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_EQ (lines (run.err).size(), 1) << run.err;
    EXPECT_TRUE (run.err.contains ("odd.wav: 2 samples are NaN or infinite")) << run.err;
    EXPECT_TRUE (run.err.contains ("1 samples lie beyond +60 dBFS")) << run.err;

    // Without anything that shows the figures nothing is measured, but the line is the same.
    const auto plain = runProgram (folder.folder, { "odd.wav", "-o", "out2.wav" });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_EQ (plain.err, run.err);
    EXPECT_TRUE (folder["out.wav"].hasIdenticalContentTo (folder["out2.wav"]));

    const auto report = juce::JSON::parse (folder["r.json"]);
    EXPECT_EQ (report[0]["warnings"].size(), 1);
    // The peak is that of the one huge sample, so the NaN and the infinity have to be left out of
    // the measurement.
    EXPECT_NEAR ((double) report[0]["before"]["samplePeakDbfs"], 20.0 * std::log10 (5.0e6), 0.01);
    // The warning text in the report itself contains the word NaN, so only a nan directly before a
    // closing quote is ruled out here, unlike in the test above.
    EXPECT_FALSE (folder["r.json"].loadFileAsString().containsIgnoreCase ("nan\""));
}
