/*
 * Tests the renderer's parts by calling them directly, without starting the program: argument
 * parsing, the check on saved plugin state, the gain trace and its picture, the demo signal, the
 * progress line and the settings text. The parser tests are mostly tables of cases, and
 * SCOPED_TRACE puts the row at fault into the failure message. Where the right answer can be had
 * from another source, such as the plugin's own parameter ranges or an engine run beside the
 * trace, the expected value comes from there and not from a copied constant. Each test builds the
 * objects it needs, so they can run in any order.
 */
#include "RenderTestHelpers.h"

#include "DemoSignal.h"
#include "GainPlot.h"
#include "Progress.h"
#include "RenderJob.h"
#include "RenderSettings.h"
#include "StateFile.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace render_testing;

//==============================================================================
TEST (RenderOptions, AcceptedForms)
{
    struct Case
    {
        juce::StringArray args;
        // Judges the parsed options. A row looks only at what its own arguments should have set,
        // so a new option can get a row of its own and leave the others alone.
        std::function<bool (const render::Options&)> holds;
    };

    // A repeated option keeps its last value: --output -24 --output 6 leaves 6, and --limit
    // --no-limit leaves Limit off. A value may begin with a dash, as -40 and -odd.state do, and an
    // input with a leading dash is given after a bare --. With no input at all the options
    // describe the demo.
    const std::vector<Case> cases {
        { { "a.wav", "-o", "b.wav", "--attack=60" }, [] (auto& o) { return o.attack == 60.0f; } },
        { { "a.wav", "-o", "b.wav", "--sustain", "-40" }, [] (auto& o) { return o.sustain == -40.0f; } },
        { { "a.wav", "-o", "b.wav", "--output", "-24", "--output", "6" }, [] (auto& o) { return o.output == 6.0f; } },
        { { "a.wav", "-o", "b.wav", "--block", "1" }, [] (auto& o) { return o.blockSize == 1; } },
        { { "a.wav", "-o", "b.wav", "--block", "65536", "--bits", "16" }, [] (auto& o) { return o.blockSize == 65536 && o.bits == 16; } },
        { { "a.wav", "-o", "b.wav" }, [] (auto& o) { return o.blockSize == 512 && o.bits == 32 && ! o.attack && ! o.limit; } },
        { { "a.wav", "-o", "b.wav", "--limit", "--no-limit", "--smooth" }, [] (auto& o) { return o.limit == false && o.smooth == true; } },
        { { "-o", "b.wav", "--", "-odd.wav" }, [] (auto& o) { return o.inputs == juce::StringArray ("-odd.wav"); } },
        { { "a.wav", "c.wav", "--out-dir", "x" }, [] (auto& o) { return o.inputs.size() == 2 && o.outputDir == "x"; } },
        { {}, [] (auto& o) { return o.isDemo(); } },
        { { "--out-dir", "x", "-q" }, [] (auto& o) { return o.isDemo() && o.quiet; } },
        { { "--help", "--attack", "1000" }, [] (auto& o) { return o.showHelp; } },
        { { "a.wav", "-o", "b.wav", "-q", "--no-smooth", "--dither=none", "--bits=24" }, [] (auto& o) { return o.quiet && o.smooth == false && ! o.dither && o.bits == 24 && o.bitsGiven; } },
        { { "a.wav", "b.wav", "--out-dir=x", "--jobs=3", "--report=r.JSON", "--dual-mono" }, [] (auto& o) { return o.outputDir == "x" && o.jobs == 3 && o.reportFile == "r.JSON" && o.dualMono; } },
        { { "a.wav", "-o", "b.wav", "--state", "-odd.state", "--save-state=s.state" }, [] (auto& o) { return o.stateFile == "-odd.state" && o.saveStateFile == "s.state"; } },
        { { "--list-presets", "--version", "-h" }, [] (auto& o) { return o.listPresets && o.showVersion && o.showHelp; } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        const auto parsed = render::parseArguments (c.args);
        // The --help row also carries --attack 1000, which is out of range, so parsing reports an
        // error there. The options are filled in all the same and showHelp must be set, which is
        // why an error is let through for that row.
        ASSERT_TRUE (parsed.ok() || c.args.contains ("--help")) << parsed.error;
        EXPECT_TRUE (c.holds (parsed.options));
    }
}

TEST (RenderOptions, ParserComplaintsNameTheArgument)
{
    // The texts are compared whole, so any change of wording in the parser has to be made here
    // too. Two rows fix less obvious rules: a short option takes no value after an equals sign,
    // and a shortened name such as --attac is not matched to --attack.
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "a.wav", "-o", "b.wav", "--limit=1" }, "--limit: takes no value" },
        { { "a.wav", "-o", "b.wav", "--attack=" }, "--attack: the value is empty" },
        { { "a.wav", "-o", "b.wav", "--attack", "" }, "--attack: the value is empty" },
        { { "a.wav", "-o", "b.wav", "--state" }, "--state: a value is missing" },
        { { "a.wav", "-o", "b.wav", "--bogus=3" }, "--bogus: unknown option (see --help)" },
        { { "a.wav", "-o=b.wav" }, "-o=b.wav: unknown option (see --help)" },
        { { "a.wav", "-o", "b.wav", "--attac", "1" }, "--attac: unknown option (see --help)" },
        { { "a.wav", "", "-o", "b.wav" }, "an empty input name was given" },
        { { "a.wav", "-o", "b.wav", "--report", "r.txt" }, "--report r.txt: the report is JSON, so its name must end in .json" },
        // The first mistake is the one reported, and --help does not hide it.
        { { "--help", "--attack", "1000", "--bogus" }, "--attack 1000: must be between -100 and 100" },
    };

    for (const auto& [args, error] : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());
        EXPECT_EQ (render::parseArguments (args).error, juce::String (error));
    }
}

TEST (RenderOptions, RangesAreThePluginParameterRanges)
{
    // The bounds are read from a live processor, so widening a parameter in the plugin without
    // doing the same in the parser fails here.
    TransientShaperProcessor p;

    for (auto [id, flag] : { std::pair { ParamIDs::attack, "--attack" }, { ParamIDs::sustain, "--sustain" },
                             { ParamIDs::output, "--output" } })
    {
        SCOPED_TRACE (flag);
        const auto range = p.apvts.getParameterRange (id);
        // The value is passed as an argument of its own, so the negative bounds also check that a
        // leading dash is not taken for an option.
        const auto parse = [flag = juce::String (flag)] (float v)
        { return render::parseArguments ({ "a.wav", "-o", "b.wav", flag, juce::String (v) }).ok(); };

        EXPECT_TRUE (parse (range.start));
        EXPECT_TRUE (parse (range.end));
        // A hundredth is finer than the parameters' 0.1 grid. A parser that rounded first would
        // turn -100.01 into -100.0 and accept it.
        EXPECT_FALSE (parse (range.start - 0.01f));
        EXPECT_FALSE (parse (range.end + 0.01f));
    }
}

//==============================================================================
TEST (RenderState, ThePluginsOwnBlockIsValid)
{
    TransientShaperProcessor p;
    testing_helpers::setParameter (p, ParamIDs::output, -24.0f);
    testing_helpers::setParameter (p, ParamIDs::smooth, 1.0f);
    juce::MemoryBlock block;
    // The plugin writes the block itself, so the validator is held to the layout a host would
    // really save. An empty string means the block is accepted.
    p.getStateInformation (block);
    EXPECT_EQ (render::validateStateBlock (block), "");
}

TEST (RenderState, HostileBlocksAreRefusedWithoutParsing)
{
    // Deep enough that parsing it recursively would overflow the stack.
    juce::MemoryOutputStream xml;

    // This makes 1.5 MB of opening tags, with no closing tag at all.
    for (int i = 0; i < 500000; ++i)
        xml << "<a>";

    juce::MemoryOutputStream block;
    // A block is one fixed word, then the length of the text in bytes, then the text. writeInt
    // stores both numbers with the low byte first.
    block.writeInt (0x21324356);
    block.writeInt ((int) xml.getDataSize());
    block.write (xml.getData(), xml.getDataSize());

    EXPECT_TRUE (render::validateStateBlock (block.getMemoryBlock()).contains ("refuses to parse"));

    // Quotes and comments do not fool the depth count.
    juce::MemoryOutputStream shallow;
    // The real nesting is two deep, a PARAM inside a STATE. The four brackets in the attribute and
    // the three tags in the comment are plain text and must not add to it.
    const juce::String text ("<STATE a=\"<<<<\"><!-- <b><b><b> --><PARAM id=\"attack\" value=\"1.0\"/></STATE>");
    shallow.writeInt (0x21324356);
    shallow.writeInt ((int) text.getNumBytesAsUTF8());
    shallow << text;
    EXPECT_EQ (render::validateStateBlock (shallow.getMemoryBlock()), "");
}

//==============================================================================
TEST (RenderPlotTrace, EverySampleFallsInExactlyOneColumn)
{
    // The lengths sit around the 1480 columns: far fewer samples than columns, one less, exactly
    // as many, one more, and 100003, which gives about 67.6 samples a column and so cannot be
    // split evenly.
    for (juce::int64 length : { 1, 7, 1479, 1480, 1481, 100003 })
    {
        SCOPED_TRACE (length);
        render::PlotTrace trace (length, 1480);
        auto previousColumn = 0;

        for (juce::int64 s = 0; s < length; ++s)
        {
            const auto column = trace.columnOf (s);
            // Columns never go back, and a sample stays in its predecessor's column exactly
            // when that column ends after it.
            if (s > 0)
            {
                ASSERT_GE (column, previousColumn);
                ASSERT_EQ (column == previousColumn, trace.columnEnd (s - 1) > s) << s;
            }

            // columnEnd is exclusive: it is the first sample after the column, so the sample
            // before it still belongs to the same column. With 1480 samples in 1480 columns,
            // columnEnd (s) is s + 1.
            ASSERT_GT (trace.columnEnd (s), s);
            ASSERT_EQ (trace.columnOf (trace.columnEnd (s) - 1), column);

            // The end of the last column is no sample of the signal, so there is no next column to
            // compare with. Elsewhere the next column need only be greater, not one more, as 7
            // samples leave gaps between them.
            if (trace.columnEnd (s) < length)
            {
                ASSERT_GT (trace.columnOf (trace.columnEnd (s)), column);
            }

            previousColumn = column;
        }

        EXPECT_EQ (trace.columnOf (0), 0);

        if (length >= 1480)
        {
            EXPECT_EQ (trace.columnOf (length - 1), 1479) << "every column is used";
        }
    }
}

/** The plotted gain change must be what the meter shows, sample for sample: the engine's
    gain minus the Output gain. Checked against the engine run alone with the same
    settings (fixed settings leave the processor's smoothing exactly at its target). */
TEST (RenderPlotTrace, GainChangeIsTheEngineGainMinusOutputPerColumn)
{
    struct Case
    {
        int channels;
        double sampleRate;
        double seconds;
        int columns;
        Settings settings;
        // Whether the gain must both rise and fall by more than 1 dB somewhere. Where it is false,
        // one direction is enough.
        bool movesBothWays;
    };

    // The second case has fewer samples than columns.
    for (auto c : { Case { 2, 48000.0, 1.0, 1480, { 60.0f, -40.0f, -6.0f, false, false }, true },
                    Case { 1, 44100.0, 0.02, 1480, { -80.0f, 90.0f, 3.0f, true, true }, false },
                    Case { 2, 96000.0, 2.0, 333, { 100.0f, -100.0f, 0.0f, false, true }, true } })
    {
        SCOPED_TRACE (c.sampleRate);
        const auto input = makeFixture (c.channels, c.sampleRate, c.seconds);
        const auto length = input.getNumSamples();

        TransientShaperProcessor probe;
        applySettings (probe, { c.settings.attack, c.settings.sustain, c.settings.output, c.settings.limit, c.settings.smooth });
        probe.setPlayConfigDetails (c.channels, c.channels, c.sampleRate, 4096);
        probe.prepareToPlay (c.sampleRate, 4096);

        render::PlotTrace trace (length, c.columns);

        for (int start = 0; start < length; start += 4096)
        {
            // The last block is usually short: 48000 samples are eleven blocks of 4096 and one of
            // 2944. The blocks must go in order from the start, because the reference engine below
            // takes the same samples in one unbroken run.
            const auto n = juce::jmin (4096, length - start);
            juce::AudioBuffer<float> chunk (c.channels, n);

            for (int ch = 0; ch < c.channels; ++ch)
                chunk.copyFrom (ch, 0, input, ch, start, n);

            render::traceGainChange (probe, chunk, n, start, trace);
        }

        // The values as the parameters hold them, on their 0.1 grid.
        const auto applied = readSettings (probe);
        es::EnvelopeShaper engine;
        engine.prepare (c.sampleRate, c.channels);
        engine.setSmooth (applied.smooth);
        // Smooth is missing from the parameters because the engine takes it through setSmooth,
        // before the first frame.
        const es::Params params { applied.attack, applied.sustain, applied.output, applied.limit };
        std::vector<render::PlotTrace::Range> expected ((size_t) c.columns);
        std::vector<float> frame ((size_t) c.channels);

        for (int i = 0; i < length; ++i)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                frame[(size_t) ch] = input.getSample (ch, i);

            // One gain in dB comes back for the whole frame, with Output already in it. With
            // Output at -6, a returned -4 is a change of +2.
            const auto change = engine.processFrame (frame.data(), c.channels, params) - applied.output;
            expected[(size_t) trace.columnOf (i)].include (change, change);
        }

        auto differing = 0;
        auto lifted = false, lowered = false;

        for (size_t col = 0; col < expected.size(); ++col)
        {
            const auto& got = trace.gainRange[col];
            // The floats are compared exactly, with no tolerance. Comparing valid as well holds
            // the empty columns to being empty: the second case has 882 samples, so at least 598
            // of its 1480 columns get none.
            differing += (got.valid != expected[col].valid || got.low != expected[col].low || got.high != expected[col].high) ? 1 : 0;
            lifted = lifted || got.high > 1.0f;
            lowered = lowered || got.low < -1.0f;
        }

        EXPECT_EQ (differing, 0);
        // A gain that stayed flat would match the reference too and prove little, so the fixture
        // has to move it.
        EXPECT_TRUE (lifted || lowered);
        EXPECT_TRUE (! c.movesBothWays || (lifted && lowered)) << "the fixture moves the gain both ways";
    }
}

TEST (RenderPlot, DrawsWithoutADisplayAtTheFixedSize)
{
    render::PlotTrace trace (1000, render::plotColumns());
    juce::AudioBuffer<float> samples (1, 1000);

    for (int i = 0; i < 1000; ++i)
        samples.setSample (0, i, std::sin ((float) i * 0.05f) * 0.5f);

    trace.addInput (samples, 0, 1000);
    trace.addOutput (samples, 0, 1000);

    // The gain is added by column and not by sample, so every column has a range to draw although
    // there are only 1000 samples.
    for (int c = 0; c < render::plotColumns(); ++c)
        trace.addGainChange (c, -3.0f, 2.0f);

    const auto image = render::drawPlot (trace, { "title", "settings", 48000.0, "figures" });
    EXPECT_EQ (image.getWidth(), render::plotWidth);
    EXPECT_EQ (image.getHeight(), render::plotHeight);
    EXPECT_EQ (render::plotColumns() + 86 + 34, render::plotWidth);
}

//==============================================================================
TEST (RenderDemoSignal, IsDeterministicStereoDrums)
{
    auto a = render::makeDemoDrums();
    const auto b = render::makeDemoDrums();
    ASSERT_EQ (a.getNumChannels(), 2);
    EXPECT_EQ (countDifferences (a, b), 0);

    const auto seconds = a.getNumSamples() / render::demoSampleRate;
    // Four beats to the bar at 60 / tempo seconds each, and 0.6 s for the last hit to ring out.
    EXPECT_NEAR (seconds, render::demoBars * 4 * 60.0 / render::demoTempo + 0.6, 0.01);

    const auto peak = a.getMagnitude (0, a.getNumSamples());
    EXPECT_GT (peak, 0.2f);
    EXPECT_LT (peak, 1.0f);

    // It starts on a hit and rings out at the end.
    EXPECT_GT (a.getMagnitude (0, 0, 2400), 0.2f);
    EXPECT_LT (a.getMagnitude (0, a.getNumSamples() - 2400, 2400), 0.01f);

    // Not mono in disguise: the hats and the snare's rattle differ between the channels.
    EXPECT_GT (countDifferences ({ a.getArrayOfWritePointers(), 1, a.getNumSamples() },
                                 { a.getArrayOfWritePointers() + 1, 1, a.getNumSamples() }, 1e-3f),
               a.getNumSamples() / 20);
}

TEST (RenderProgress, AppearsAfterHalfASecondAndRedrawsAtMostTenTimesASecond)
{
    juce::uint32 now = 1000;
    auto* file = std::tmpfile();
    ASSERT_NE (file, nullptr);
    // Returns all that was written since the start, not just the newest text. The flush brings
    // buffered text into the file before its size is taken, and the final seek puts the position
    // back at the end so that the next redraw is appended.
    const auto written = [file]
    {
        std::fflush (file);
        const auto size = std::ftell (file);
        std::string text ((size_t) size, '\0');
        std::rewind (file);
        text.resize (std::fread (text.data(), 1, text.size(), file));
        std::fseek (file, 0, SEEK_END);
        return juce::String (text);
    };

    // The clock is the variable above, in milliseconds and captured by reference, so the test
    // moves time by adding to it and never waits.
    render::TerminalProgress progress (file, [&now] { return now; });

    now += 499;
    progress.progress (0.2, "kick.wav");
    EXPECT_EQ (written(), "") << "quick work shows nothing";

    now += 1; // 500 ms in, a fifth done: 2 s to go
    progress.progress (0.2, "kick.wav");
    // A fifth of the 30 cells is 6. The carriage return goes back to the start of the line, and
    // the closing escape sequence clears what a longer earlier line may have left there.
    EXPECT_EQ (written(), "\r[######------------------------]  20 %  2.0 s left  kick.wav\x1b[K");

    // This is 99 ms after the last redraw, so the new figure is held back. One more millisecond
    // lets it through, 600 ms in with 0.3 done: 600 * 0.7 / 0.3 leaves 1.4 s.
    now += 99;
    progress.progress (0.3, "kick.wav");
    EXPECT_FALSE (written().contains ("30 %"));

    now += 1;
    progress.progress (0.3, "kick.wav");
    EXPECT_TRUE (written().endsWith ("]  30 %  1.4 s left  kick.wav\x1b[K"));

    progress.finished();
    EXPECT_TRUE (written().endsWith ("\r\x1b[K")) << "the bar is cleared at the end";
    std::fclose (file);
}

TEST (RenderSettings, DescribedInThePluginsTexts)
{
    EXPECT_EQ (render::describeSettings ({ 60.0f, -40.0f, 0.0f, false, false }),
               "Attack +60 %, Sustain -40 %, Output 0.0 dB, Limit off, Smooth off");
    // Percentages are shown whole, so 12.5 reads +12, while Output keeps one decimal. A zero
    // carries no sign.
    EXPECT_EQ (render::describeSettings ({ 0.0f, 12.5f, -3.3f, true, true }),
               "Attack 0 %, Sustain +12 %, Output -3.3 dB, Limit on, Smooth on");
}
