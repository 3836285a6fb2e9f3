/*
 * Checks how the renderer behaves with awkward names, conflicting arguments, broken inputs and
 * inexact numbers. Two tests of report formatting and one of file names call the render functions
 * directly; the others run the program in a temporary folder, then compare its exit status, error
 * text, files left behind and JSON report. Inputs are mostly sines made by writeSine, while
 * runWithBytes and rawNames go around JUCE strings where a name may not be UTF-8. The statuses
 * expected throughout are 0 for success, 2 for a command line refused before any rendering, and 1
 * when the inputs themselves fail.
 */
#include "RenderTestHelpers.h"

#include "FileNames.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace render_testing;

namespace
{
constexpr double rate = 48000.0;

/** Four seconds of a 1 kHz stereo sine at 0.3, as 16-bit PCM: loud enough for every figure. */
void writeSine (const juce::File& file, int channels = 2, double peakDb = -10.46, double seconds = 4.0, int bits = 16)
{
    // The frame count is cut to a whole number: 0.5 s at 48000 Hz gives 24000 frames, the length
    // the long-name test later expects back.
    const auto n = (int) (seconds * rate);
    // Decibels to linear peak: -10.46 / 20 = -0.523, and 10 to that power is about 0.3.
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    juce::AudioBuffer<float> buffer (channels, n);

    // The same samples go into each channel, so a mono and a stereo file differ in loudness only
    // through the number of channels summed. The dual-mono test relies on this.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            buffer.setSample (ch, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));

    writeWav (file, buffer, rate, bits);
}

/** The names in a folder exactly as the system holds them. */
std::set<std::string> rawNames (const juce::File& folder)
{
    // Names are kept as std::string because a juce::String holds text, and a byte such as 0xe9 on
    // its own is not valid UTF-8. A folder that cannot be opened gives an empty set, which then
    // fails the caller's comparison.
    std::set<std::string> names;

    if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* entry = ::readdir (dir))
            if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                names.insert (entry->d_name);

        ::closedir (dir);
    }

    return names;
}

// Wraps an argument in single quotes, inside which the shell leaves all other bytes alone. A
// single quote cannot appear there, so the quoting is closed, an escaped quote added and the
// quoting reopened: it's becomes 'it'\''s'.
std::string shellQuoted (const std::string& s)
{
    std::string quoted = "'";

    for (auto c : s)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

    return quoted + "'";
}

/** What a run gave, with the bytes of its output as they came. */
struct RawRun
{
    // Stays -1 when the shell could not be started or did not exit normally, so it cannot be
    // mistaken for one of the program's own statuses.
    int exitCode = -1;
    std::string out, err;
};

/** Runs the program with arguments given as bytes, which need not be UTF-8. */
RawRun runWithBytes (const juce::File& folder, const std::vector<std::string>& args)
{
    // The error text goes to a file beside the working folder, not inside it, so that it never
    // shows up when a test lists what the run left there.
    const auto errFile = folder.getSiblingFile (folder.getFileName() + ".stderr");
    // Changing into the folder first lets tests pass relative names, which are also what the
    // messages and the report are expected to show. DISPLAY is removed from the environment, so
    // the program has to work without an X display.
    std::string command = "cd " + shellQuoted (folder.getFullPathName().toStdString()) + " && env -u DISPLAY "
                          + shellQuoted (QUORVANE_RENDER_PATH);

    for (auto& a : args)
        command += " " + shellQuoted (a);

    command += " 2>" + shellQuoted (errFile.getFullPathName().toStdString());

    RawRun result;
    auto* pipe = ::popen (command.c_str(), "r");

    if (pipe == nullptr)
        return result;

    char chunk[4096];

    // Output is read to its end before pclose, since a child with a full pipe would wait for a
    // reader. With the error text in a file there is only this one pipe to drain. Appending by
    // count keeps zero bytes as well.
    for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
        result.out.append (chunk, n);

    const auto status = ::pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    juce::MemoryBlock err;
    errFile.loadFileAsData (err);
    // Loaded as raw data rather than as a string, so bytes that are not UTF-8 reach the comparison
    // unchanged.
    result.err.assign (static_cast<const char*> (err.getData()), err.getSize());
    errFile.deleteFile();
    return result;
}

// Trims first, because the newline that ends the output would otherwise leave an empty last line.
// For empty text the index is -1, for which StringArray returns an empty string.
juce::String lastLine (const juce::String& text)
{
    auto lines = juce::StringArray::fromLines (text.trim());
    return lines[lines.size() - 1];
}
} // namespace

//==============================================================================
TEST (RenderReportFormat, NumbersAreWrittenToTheHundredth)
{
    // The expected texts fix the format: at most two decimals, trailing zeros dropped but one
    // decimal always kept (8.7, 48000.0), and no minus sign on a value that rounds to zero (-0.004
    // gives 0.0). JSON has no notation for NaN or infinity, so both become null.
    struct Case
    {
        double value;
        const char* expected;
    };

    // Values that a double cannot hold exactly, and that JUCE's own writer gives with
    // seventeen digits.
    const std::vector<Case> cases {
        { 8.7, "8.7" },
        { 0.07, "0.07" },
        { 9.869999999999999, "9.87" },
        { 8.470000000000001, "8.47" },
        { 0.8100000000000001, "0.81" },
        { -23.0, "-23.0" },
        { -20.8, "-20.8" },
        { 2.034, "2.03" },
        { 2.036, "2.04" },
        { -0.004, "0.0" },
        { 0.0, "0.0" },
        { 770.6359, "770.64" },
        { 48000.0, "48000.0" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };

    for (auto& c : cases)
        EXPECT_EQ (render::jsonNumber (c.value), c.expected) << c.value;
}

TEST (RenderReportFormat, StringsAreAsciiJsonWithStrayBytesAsLowSurrogates)
{
    struct Case
    {
        const char* name;
        juce::String text;
        const char* expected;
        bool juceReadsBack = true; // JUCE 7.0.5's parser does not join surrogate pairs
    };

    // Two cases show the escapes at work. U+1F941 lies beyond 16 bits and is split into the pair
    // d83e, dd41. The stray byte 0xe9 becomes the single low surrogate 0xdc00 + 0xe9 = 0xdce9,
    // which well-formed text never contains alone, so it cannot be confused with a real é, written
    // 00e9.
    const std::vector<Case> cases {
        { "plain", "kick.wav", "\"kick.wav\"" },
        { "quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"" },
        { "control characters", "a\nb\tc\x07", "\"a\\nb\\tc\\u0007\"" },
        { "UTF-8 e acute", juce::String::fromUTF8 ("caf\xc3\xa9.wav"), "\"caf\\u00e9.wav\"" },
        { "beyond the basic plane", juce::String::fromUTF8 ("\xf0\x9f\xa5\x81.wav"), "\"\\ud83e\\udd41.wav\"", false },
        { "Latin-1 byte", render::nameFromBytes ("caf\xe9.wav"), "\"caf\\udce9.wav\"" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto json = render::jsonString (c.text);
        EXPECT_EQ (json, c.expected);

        if (c.juceReadsBack)
        {
            // The string is put inside an array because JSON::parse accepts only an object or an
            // array at the top level.
            EXPECT_EQ (juce::JSON::parse ("[" + json + "]")[0].toString(), c.text);
        }
    }
}

//==============================================================================
TEST (RenderFileNames, BytesSurviveTheRoundTripAndOnlyInvalidOnesAreEscaped)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool stray;
    };

    // The invalid cases each break a different UTF-8 rule. C0 AF would decode to a slash in two
    // bytes where one is enough, and F4 90 80 80 to 0x110000, one past the last code point. ED B3
    // A9 would decode to U+DCE9, the very mark used for a stray 0xe9, so letting it through as it
    // stands would make two different names look alike.
    const std::vector<Case> cases {
        { "ASCII", "kick.wav", false },
        { "UTF-8, two to four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa5\x81.wav", false },
        { "Latin-1", "caf\xe9.wav", true },
        { "lead byte at the end", "kick\xc3", true },
        { "three-byte sequence cut short", "a\xe2\x82.wav", true },
        { "overlong slash", "a\xc0\xaf"
                            "b",
          true },
        { "encoded surrogate", "a\xed\xb3\xa9", true },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", true },
        { "lone continuation bytes", "\x80\xbf\xff\xfe", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = render::nameFromBytes (c.bytes.c_str());
        EXPECT_EQ (render::bytesOfName (name), c.bytes);
        EXPECT_EQ (render::hasStrayBytes (name), c.stray);
        // The escaped name must still be text JUCE regards as valid UTF-8, even when the bytes it
        // came from were not.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.toRawUTF8(), (int) name.getNumBytesAsUTF8()));

        // Text written through the stream filter comes out as the original bytes.
        std::ostringstream raw;
        render::NameBytesStreamBuf filter (*raw.rdbuf());
        std::ostream through (&filter);
        through << "quorvane-render: " << name << ": no such file\n"
                << std::flush;
        EXPECT_EQ (raw.str(), "quorvane-render: " + c.bytes + ": no such file\n");
    }
}

TEST (RenderFileNames, NamesThatAreNotUtf8KeepTheirBytesInOutputsReportAndMessages)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::vector<std::string> outputArgs;
        std::string expectedOutput; // in the folder, as bytes
        const char* reportInput;
        const char* reportOutput;
    };

    // Each row gives one name in two spellings: the bytes expected on disk, and the ASCII escapes
    // expected in the report. The second row has stray bytes in the output argument too, so both
    // directions are covered for names taken from the command line.
    const std::vector<Case> cases {
        { "Latin-1 into a folder", "caf\xe9.wav", { "--out-dir", "out" }, "out/caf\xe9.wav", "caf\\udce9.wav", "out/caf\\udce9.wav" },
        { "Latin-1 named output", "caf\xe9.wav", { "-o", "\xe9t\xe9.wav" }, "\xe9t\xe9.wav", "caf\\udce9.wav", "\\udce9t\\udce9.wav" },
        { "UTF-8 stays UTF-8", "caf\xc3\xa9.wav", { "--out-dir", "out" }, "out/caf\xc3\xa9.wav", "caf\\u00e9.wav", "out/caf\\u00e9.wav" },
        { "no UTF-8 at all", "\xff\xfe.wav", { "--out-dir", "out" }, "out/\xff\xfe.wav", "\\udcff\\udcfe.wav", "out/\\udcff\\udcfe.wav" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder f;
        f["out"].createDirectory();
        writeSine (f["staged.wav"]);
        // The audio is written under a plain name and then renamed through the system call, which
        // takes the bytes as they are; a juce::File path could not be relied on to carry them.
        ASSERT_EQ (::rename (f["staged.wav"].getFullPathName().toRawUTF8(), (f.folder.getFullPathName().toStdString() + "/" + c.input).c_str()), 0);

        auto args = std::vector<std::string> { c.input };
        args.insert (args.end(), c.outputArgs.begin(), c.outputArgs.end());
        args.insert (args.end(), { "--report", "r.json", "-q" });
        const auto run = runWithBytes (f.folder, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto outputPath = f.folder.getFullPathName().toStdString() + "/" + c.expectedOutput;
        EXPECT_EQ (::access (outputPath.c_str(), F_OK), 0) << "no output under the input's bytes";

        // A search from the end that may only match at position 0 is a prefix test. Comparing the
        // whole set, not just looking for the name, also catches a second file written under an
        // escaped spelling.
        if (c.expectedOutput.rfind ("out/", 0) == 0)
        {
            EXPECT_EQ (rawNames (f["out"]), std::set<std::string> { c.expectedOutput.substr (4) });
        }

        // Searched as text, not parsed, because parsing would resolve the escapes that are being
        // checked.
        const auto report = f["r.json"].loadFileAsString();
        EXPECT_TRUE (report.contains (juce::String ("\"input\": \"") + c.reportInput + "\"")) << report;
        EXPECT_TRUE (report.contains (juce::String ("\"output\": \"") + c.reportOutput + "\"")) << report;

        // The input given again as its own output is refused, and the message names it as
        // the shell shows it.
        const auto again = runWithBytes (f.folder, { c.input, "-o", c.input });
        EXPECT_EQ (again.exitCode, 2);
        EXPECT_NE (again.err.find ("is the input " + c.input + "; an input is never overwritten"), std::string::npos)
            << again.err;
    }
}

//==============================================================================
TEST (RenderOutputNames, LongNamesUpToTheFolderLimitAreWrittenLongerOnesRefusedFirst)
{
    TempFolder f;
    writeSine (f["in.wav"], 2, -10.0, 0.5);
    // The limit is asked of the file system holding the folder, as it can differ between systems.
    // pathconf gives -1 on failure or when there is no limit, which the assertion below stops on.
    const auto limit = ::pathconf (f.folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    ASSERT_GT (limit, 20);

    for (const auto length : { 240L, 241L, 250L, limit - 1, limit, limit + 1 })
    {
        SCOPED_TRACE (length);
        // Four characters are left for the extension, and all are ASCII, so characters equal
        // bytes: a length of 255 means 251 times x plus .wav.
        const auto name = juce::String::repeatedString ("x", (int) length - 4) + ".wav";
        const auto run = runProgram (f.folder, { "in.wav", "-o", name, "--report", "r.json", "-q" });

        if (length <= limit)
        {
            EXPECT_EQ (run.exitCode, 0) << run.err;
            EXPECT_EQ (f.names(), juce::StringArray (juce::String ("in.wav"), "r.json", name));
            EXPECT_EQ (readAudio (f[name]).buffer.getNumSamples(), (int) (0.5 * rate));
        }
        else
        {
            EXPECT_EQ (run.exitCode, 2);
            EXPECT_TRUE (run.err.contains ("is " + juce::String (length) + " bytes long; the folder")) << run.err;
            EXPECT_TRUE (run.err.contains ("takes at most " + juce::String (limit))) << run.err;
            EXPECT_EQ (f.names(), juce::StringArray ("in.wav")) << "a refused run writes nothing";
        }

        // The folder is shared by all lengths, so it is brought back to in.wav alone; otherwise
        // the exact listings of the next round would not match.
        f[name].deleteFile();
        f["r.json"].deleteFile();
    }
}

//==============================================================================
TEST (RenderExitStatus, ConflictingNamesAreACommandLineErrorAndFailuresAreNot)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
        int status;
        const char* expected;
    };

    // In the first row both inputs are called in.wav, so both map to outs/in.wav. In the fourth,
    // the folder "." maps in.wav onto itself. The last two rows have nothing wrong with their
    // arguments, only with the input, hence status 1. The file afile serves both as a path that is
    // no folder and as audio that cannot be read.
    const std::vector<Case> cases {
        { "written twice", { "in.wav", "sub/in.wav", "--out-dir", "outs" }, 2, "would be written twice" },
        { "report onto the saved state", { "in.wav", "-o", "o.wav", "--report", "x.json", "--save-state", "x.json" }, 2, "would be written twice" },
        { "output is the input", { "in.wav", "-o", "in.wav" }, 2, "is the input in.wav" },
        { "out-dir is the input's folder", { "in.wav", "--out-dir", "." }, 2, "is the input in.wav" },
        { "out-dir is a file", { "in.wav", "--out-dir", "afile" }, 2, "--out-dir afile: is not a folder" },
        { "out-dir below a file", { "in.wav", "--out-dir", "afile/sub" }, 2, "afile is a file, not a folder" },
        { "report onto the state file", { "in.wav", "-o", "o.wav", "--state", "s.json", "--report", "s.json" }, 2, "is the state file given to --state" },
        { "plot not a PNG", { "in.wav", "-o", "o.wav", "--plot", "p.jpg" }, 2, "the picture is a PNG" },
        { "missing input", { "nope.wav", "-o", "o.wav" }, 1, "nope.wav: no such file" },
        { "damaged input", { "afile", "-o", "o.wav" }, 1, "afile: not an audio file" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder f;
        writeSine (f["in.wav"], 2, -10.0, 0.5);
        f["sub"].createDirectory();
        f["outs"].createDirectory();
        f["in.wav"].copyFileTo (f["sub/in.wav"]);
        f["afile"].replaceWithText ("not audio");

        // The state file comes from a real run, so that the refusal is due to the name clash and
        // not to unreadable state. This has to precede the listing below, which then counts
        // first.wav and s.json as already present.
        if (c.args.contains ("--state"))
        {
            const auto save = runProgram (f.folder, { "in.wav", "-o", "first.wav", "--save-state", "s.json", "-q" });
            ASSERT_EQ (save.exitCode, 0) << save.err;
        }

        const auto before = f.names();
        const auto run = runProgram (f.folder, c.args);
        EXPECT_EQ (run.exitCode, c.status) << run.err;
        EXPECT_TRUE (run.err.contains (c.expected)) << run.err;
        EXPECT_EQ (f.names(), before);
    }
}

//==============================================================================
TEST (RenderReport, WrittenWhenEveryInputFails)
{
    struct Case
    {
        const char* name;
        juce::StringArray inputs;
        juce::StringArray outputArgs;
        const char* lastLine;
    };

    const std::vector<Case> cases {
        { "batch of damaged and missing inputs", { "a.wav", "gone.wav", "b.wav" }, { "--out-dir", "out" }, "3 of 3 inputs failed (each named above); only the report was written" },
        { "one input", { "a.wav" }, { "-o", "out/a.wav" }, "a.wav: not an audio file" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder f;
        f["out"].createDirectory();
        f["a.wav"].replaceWithText ("junk");
        f["b.wav"].replaceWithText ("RIFF\x10\0\0\0WAVEjunk");
        // A report from an earlier run is already in place, so the checks below can tell a fresh
        // report from one left untouched: its only entry names a different input.
        f["old.json"].replaceWithText ("[ { \"input\": \"from an earlier run\" } ]\n");

        auto args = c.inputs;
        args.addArray (c.outputArgs);
        args.addArray ({ "--report", "old.json", "--save-state", "s.state" });
        const auto run = runProgram (f.folder, args);

        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (lastLine (run.err).contains (c.lastLine)) << run.err;

        // One entry is expected per input, in command-line order, including those that failed.
        const auto report = juce::JSON::parse (f["old.json"]);
        ASSERT_TRUE (report.isArray()) << f["old.json"].loadFileAsString();
        ASSERT_EQ (report.size(), c.inputs.size());

        for (int i = 0; i < c.inputs.size(); ++i)
        {
            SCOPED_TRACE (c.inputs[i]);
            EXPECT_EQ (report[i]["input"].toString(), c.inputs[i]);
            EXPECT_FALSE ((bool) report[i]["ok"]);
            EXPECT_TRUE (report[i]["error"].toString().startsWith (c.inputs[i] + ": ")) << report[i]["error"].toString();
            EXPECT_TRUE (report[i]["output"].isVoid());
            EXPECT_TRUE (report[i]["before"]["integratedLufs"].isVoid());
            // The error stored in the report must also appear on the error stream behind the
            // program's name, so the two cannot drift apart.
            EXPECT_TRUE (run.err.contains ("quorvane-render: " + report[i]["error"].toString())) << run.err;
        }

        // Nothing was rendered, so there is neither audio nor a state of it.
        EXPECT_EQ (f["out"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        EXPECT_FALSE (f["s.state"].exists());
        EXPECT_FALSE (f.names().joinIntoString (" ").contains (".part-"));
    }
}

TEST (RenderReport, ProgramWritesNoDigitsBeyondTheHundredths)
{
    TempFolder f;
    writeSine (f["in.wav"]);

    // Settings whose figures came out as 0.07000000000000001 and 9.869999999999999.
    for (auto settings : { juce::StringArray { "--attack", "10", "--sustain", "50" }, juce::StringArray { "--attack", "60", "--sustain", "-50" }, juce::StringArray { "--attack", "33.3", "--sustain", "-66.7", "--output", "-1.1" } })
    {
        SCOPED_TRACE (settings.joinIntoString (" "));
        auto args = juce::StringArray { "in.wav", "-o", "out.wav", "--report", "r.json", "-q" };
        args.addArray (settings);
        const auto run = runProgram (f.folder, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto text = f["r.json"].loadFileAsString();
        ASSERT_TRUE (juce::JSON::parse (text).isArray());
        auto numbers = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            // A point counts only with a digit after it, which skips those in names such as
            // in.wav. At the end of the text p[1] is the terminator, which is no digit.
            if (*p != '.' || ! juce::CharacterFunctions::isDigit (p[1]))
                continue;

            auto digits = 0;

            // Counts the digits after the point: 0.07 gives 2, whereas 0.07000000000000001 would
            // give 17 and fail.
            for (auto q = p + 1; juce::CharacterFunctions::isDigit (*q); ++q)
                ++digits;

            EXPECT_LE (digits, 2) << text;
            ++numbers;
        }

        // Guards against an empty success: a report with few or no decimal numbers would pass the
        // digit check without proving anything.
        EXPECT_GT (numbers, 20);
        // settings[1] is the value after --attack. A whole number gains a decimal in the report,
        // so 10 is looked for as 10.0, while 33.3 is looked for unchanged.
        EXPECT_TRUE (text.contains ("\"attack\": " + settings[1] + (settings[1].containsChar ('.') ? "" : ".0"))) << text;
    }
}

TEST (RenderReport, DualMonoIsRecordedAndMeasuresMonoAsAPair)
{
    struct Case
    {
        int channels;
        bool dualMono;
        double lufs;
    };

    // A 1 kHz sine at -23 dB peak in both channels measures about -23 LUFS. One channel carries
    // half that power, 3.01 dB less, so mono reads about -26.0; counting it as a pair restores the
    // 3 dB. Stereo must read the same with or without the option.
    const std::vector<Case> cases { { 1, false, -26.0 }, { 1, true, -23.0 }, { 2, false, -23.0 }, { 2, true, -23.0 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + (c.dualMono ? " channels, dual mono" : " channels"));
        TempFolder f;
        writeSine (f["in.wav"], c.channels, -23.0, 10.0, 32);

        juce::StringArray args { "in.wav", "-o", "out.wav", "--report", "r.json", "-q" };

        if (c.dualMono)
            args.add ("--dual-mono");

        const auto run = runProgram (f.folder, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto report = juce::JSON::parse (f["r.json"]);
        EXPECT_EQ ((bool) report[0]["settings"]["dualMono"], c.dualMono);
        // The input is measured before any processing, so the tolerance is tight: just enough for
        // the 0.01 between -26.01 and -26.0 plus rounding to hundredths. The figure after
        // rendering is allowed a little more.
        EXPECT_NEAR ((double) report[0]["before"]["integratedLufs"], c.lufs, 0.015);
        EXPECT_NEAR ((double) report[0]["after"]["integratedLufs"], c.lufs, 0.05);
    }
}
