/*
 * Runs the built renderer as a child process and checks its exit status, its two output streams
 * and the files it leaves behind. Most render tests follow one path: write an input into a
 * temporary folder, run the program there, read the result back and count the samples that differ
 * from renderDirectly, which puts the same input through the processor in this process. That
 * comparison holds only when rate, block size and settings are the same on both sides. The error
 * table compares the folder before and after each refused run, and the signal tests start the
 * program themselves so that they can stop it in mid-render.
 */
#include "RenderTestHelpers.h"
#include "RenderSettings.h"
#include "StateSafety.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <spawn.h>
#include <unistd.h>

using namespace render_testing;

namespace
{
// The rate of the in.wav in FolderWithInput, which direct renders of that file have to use as
// well.
constexpr double fixtureRate = FolderWithInput::rate;

/** Every file in the folder with its bytes: what a failed run must leave untouched. */
std::map<juce::String, juce::MemoryBlock> snapshot (const TempFolder& folder)
{
    // A map sorts by path, so two snapshots compare equal whatever order the file system lists the
    // entries in.
    std::map<juce::String, juce::MemoryBlock> files;

    // Directories are listed too, so a folder that a failed run created shows up even when it is
    // empty.
    for (auto& f : folder.folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
    {
        // Stays empty for a directory, whose entry then records just that it exists.
        juce::MemoryBlock bytes;

        if (f.existsAsFile())
            f.loadFileAsData (bytes);

        files[f.getRelativePathFrom (folder.folder)] = bytes;
    }

    return files;
}

// Builds a state block by hand, so that a test can put any XML text inside a valid wrapper: magic
// number, length, UTF-8 text and a closing zero byte. For "<a>" the length field is 3 + 1 = 4 and
// the whole block is 4 + 4 + 3 + 1 = 12 bytes.
juce::MemoryBlock stateBlockFrom (const juce::String& xml, int lengthAdjustment = 0)
{
    juce::MemoryOutputStream out;
    // writeInt stores the low byte first, so the block begins with the bytes 56 43 32 21, the
    // order that the error message for a wrong magic quotes.
    out.writeInt (0x21324356);
    // The byte count leaves out the terminator, so 1 is added for the zero byte written at the
    // end.
    out.writeInt ((int) xml.getNumBytesAsUTF8() + 1 + lengthAdjustment);
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Taken from a fresh processor, so it holds the default settings in the plug-in's own format. The
// damaged blocks in the error table start from it, which leaves the damage as the one thing wrong
// with them.
juce::MemoryBlock validStateBlock()
{
    TransientShaperProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Root may write into a read-only folder, so the cases that need a refused write use a path under
// /sys when the tests run as root.
bool isRoot()
{
    return ::geteuid() == 0;
}
} // namespace

//==============================================================================
struct EqualityCase
{
    int channels;
    double sampleRate;
    // Goes to the program as --block and to the direct render; the two have to agree for the
    // samples to match.
    int blockSize;
    double seconds;
    Settings settings;
};

/** Readable names for ctest. */
void PrintTo (const EqualityCase& c, std::ostream* os)
{
    *os << (c.channels == 1 ? "mono" : "stereo") << "_" << (int) c.sampleRate << "Hz_block" << c.blockSize;
}

class RenderEqualsProcessor : public ::testing::TestWithParam<EqualityCase>
{
};

// Renders one case twice, through the program and through the processor in this process, and
// requires every sample to be equal. It also pins the default output format and the silence of a
// successful file render.
TEST_P (RenderEqualsProcessor, SampleForSampleAtTheSameBlockSize)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto input = makeFixture (c.channels, c.sampleRate, c.seconds);
    writeWav (folder["in.wav"], input, c.sampleRate);

    auto args = flagsOf (c.settings);
    args.addArray ({ "in.wav", "-o", "out.wav", "--block", juce::String (c.blockSize) });
    const auto run = runProgram (folder.folder, args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.isEmpty()) << "stderr is not a terminal: nothing but errors";
    EXPECT_TRUE (run.out.isEmpty()) << "a file render prints nothing";

    const auto output = readAudio (folder["out.wav"]);
    ASSERT_TRUE (output.ok);
    EXPECT_EQ (output.sampleRate, c.sampleRate);
    // No --bits is passed, so 32-bit float is the default. An integer format would round the
    // samples and rule out exact equality.
    EXPECT_EQ (output.bits, 32);
    EXPECT_TRUE (output.isFloat);

    // The reference starts from the samples in memory, not from in.wav, so equality also needs
    // writeWav to store them without loss.
    const auto expected = renderDirectly (input, c.sampleRate, c.blockSize, c.settings);
    EXPECT_EQ (countDifferences (output.buffer, expected), 0);

    // The reference really shaped something, so equality is not two pass-throughs.
    EXPECT_GT (countDifferences (expected, input, 1e-4f), input.getNumSamples() / 10);
    // Nothing else may remain, such as a temporary file from writing the output.
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

// The block sizes reach both ends of the accepted range, 1 and 65536, and include sizes that don't
// divide the input. At 8000 Hz, one second in blocks of 7 is 1142 full blocks and a last one of 6
// samples; at 22050 Hz, two seconds are 44100 samples, less than a single block of 65536.
INSTANTIATE_TEST_SUITE_P (BlockSizesRatesAndSettings, RenderEqualsProcessor,
                          ::testing::Values (EqualityCase { 2, 48000.0, 512, 1.0, { 60.0f, -40.0f, 0.0f, false, false } },
                                             EqualityCase { 1, 44100.0, 1, 0.3, { -100.0f, 100.0f, -6.0f, false, true } },
                                             EqualityCase { 2, 96000.0, 333, 0.5, { 100.0f, 100.0f, 6.0f, true, true } },
                                             EqualityCase { 1, 22050.0, 65536, 2.0, { 35.5f, -80.2f, -24.0f, false, false } },
                                             EqualityCase { 2, 8000.0, 7, 1.0, { -42.0f, 12.3f, 2.5f, true, false } }));

//==============================================================================
struct InputFormatCase
{
    const char* fileName;
    // Returns a new format object that the caller owns. A function is stored instead of the object
    // so that each test run makes its own.
    std::function<juce::AudioFormat*()> makeFormat;
    int bits;
    // An index into the format's quality options, passed on to the writer. The Ogg case sets it to
    // 5, the others leave it at 0.
    int quality;
};

void PrintTo (const InputFormatCase& c, std::ostream* os)
{
    *os << c.fileName;
}

class RenderReadsFormats : public ::testing::TestWithParam<InputFormatCase>
{
};

// Writes the fixture in the case's format, renders it and compares with a direct render of the
// decoded file.
TEST_P (RenderReadsFormats, RendersTheDecodedInput)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto file = folder[c.fileName];

    {
        // The inner scope matters: the writer's destructor completes and closes the file, which
        // has to happen before the program opens it.
        std::unique_ptr<juce::AudioFormat> format (c.makeFormat());
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        // The writer takes over the stream only when it is created. Passing get() leaves the
        // unique_ptr as owner, so the stream is still deleted if this returns null.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 44100.0, 2, c.bits, {}, c.quality));
        ASSERT_NE (writer, nullptr);
        // From here the writer deletes the stream; without the release it would be deleted twice.
        stream.release();
        const auto fixture = makeFixture (2, 44100.0, 0.5);
        writer->writeFromAudioSampleBuffer (fixture, 0, fixture.getNumSamples());
    }

    const Settings settings { 50.0f, -50.0f, 0.0f, false, false };
    auto args = flagsOf (settings);
    args.addArray ({ c.fileName, "-o", "out.wav" });
    const auto run = runProgram (folder.folder, args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The reference has to start from what the file decodes to. Ogg is lossy and the integer
    // formats round, so the fixture in memory differs from what the program reads.
    const auto decoded = readAudio (file);
    const auto output = readAudio (folder["out.wav"]);
    ASSERT_TRUE (decoded.ok && output.ok);
    EXPECT_EQ (output.sampleRate, 44100.0);
    EXPECT_EQ (countDifferences (output.buffer, renderDirectly (decoded.buffer, 44100.0, 512, settings)), 0);
}

INSTANTIATE_TEST_SUITE_P (
    WavAiffFlacOgg, RenderReadsFormats,
    ::testing::Values (InputFormatCase { "in.aiff", [] { return new juce::AiffAudioFormat(); }, 16, 0 },
                       InputFormatCase { "in.flac", [] { return new juce::FlacAudioFormat(); }, 24, 0 },
                       InputFormatCase { "in.ogg", [] { return new juce::OggVorbisAudioFormat(); }, 16, 5 },
                       InputFormatCase { "in-24.wav", [] { return new juce::WavAudioFormat(); }, 24, 0 }));

//==============================================================================
TEST (RenderBits, IntegerOutputsAreTheRenderWithinOneStep)
{
    // Plain rounding stays within one step; TPDF dither adds up to one step either way.
    for (auto [dither, steps] : { std::pair { "none", 1.0f }, { "tpdf", 1.5f } })
        for (auto bits : { 16, 24 })
        {
            SCOPED_TRACE (juce::String (bits) + " bits, dither " + dither);
            FolderWithInput f;
            // Settings that cut and don't lift, to keep integer clipping from adding an error
            // larger than the tolerance.
            const Settings settings { 0.0f, -50.0f, -3.0f, false, false };
            auto args = flagsOf (settings);
            args.addArray ({ "in.wav", "-o", "out.wav", "--bits", juce::String (bits), "--dither", dither });
            const auto run = runProgram (f.folder.folder, args);
            ASSERT_EQ (run.exitCode, 0) << run.err;

            const auto output = readAudio (f.folder["out.wav"]);
            ASSERT_TRUE (output.ok);
            EXPECT_EQ (output.bits, bits);
            EXPECT_FALSE (output.isFloat);

            const auto input = readAudio (f.folder["in.wav"]);
            const auto expected = renderDirectly (input.buffer, fixtureRate, 512, settings);
            // One step of a signed integer sample on the scale of -1 to 1: 1/32768 at 16 bits and
            // 1/8388608 at 24.
            const auto step = 1.0f / (float) (1 << (bits - 1));
            // Rounding alone is off by up to half a step, and the dither moves a sample by up to
            // one more, hence the 1.5. At 16 bits with tpdf the tolerance is 1.5/32768.
            EXPECT_EQ (countDifferences (output.buffer, expected, steps * step), 0);
            // The reverse check: with no tolerance some samples must differ, or the file would
            // hold the float render unrounded.
            EXPECT_GT (countDifferences (output.buffer, expected, 0.0f), 0) << "the samples were quantised";
        }
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    juce::StringArray args;
    // A part of the message that must appear on the error stream. The program's name in front is
    // checked separately for every case.
    const char* expected;
    // Prepares the folder after in.wav is in place and before the snapshot is taken. Empty when
    // the case needs no more than in.wav.
    std::function<void (const TempFolder&)> setup = {};
};

// Runs a table of wrong command lines and unusable files. Each case gets a fresh folder and must
// end with a non-zero status, one line on the error stream, nothing on standard output and a
// folder whose content is unchanged. A new case needs a row in the table, plus a setup if it needs
// more files.
TEST (RenderErrors, EachFailsWithOneLineNamingTheProblemAndLeavesNoFile)
{
    // Both helpers return a setup function that captures its own copy of the bytes or of the
    // pointer. The names and texts passed in are string literals, so those pointers stay valid
    // until the case runs.
    const auto writeBytes = [] (const char* name, juce::MemoryBlock bytes)
    { return [name, bytes] (const TempFolder& f) { f[name].replaceWithData (bytes.getData(), bytes.getSize()); }; };
    const auto writeText = [] (const char* name, const char* text)
    { return [name, text] (const TempFolder& f) { f[name].replaceWithText (text); }; };

    auto truncated = validStateBlock();
    // The header is kept and still gives the full length, so the block promises 20 bytes more than
    // it has.
    truncated.setSize (truncated.getSize() - 20);
    auto wrongMagic = validStateBlock();
    // Changes the fourth byte from 0x21 to 0x22 and leaves the rest intact, so the magic number is
    // the one possible reason for the refusal.
    static_cast<char*> (wrongMagic.getData())[3] = 0x22;

    // 200000 opening tags of 3 bytes make 600000 bytes. That has to stay below the size at which a
    // state file is refused as too large, because the case expects the refusal to parse.
    const auto deep = juce::String::repeatedString ("<a>", 200000);

    const std::vector<ErrorCase> cases {
        { "missing input", { "nope.wav", "-o", "out.wav" }, "nope.wav: no such file" },
        { "input is a folder", { "sub", "-o", "out.wav" }, "sub: is a folder", [] (const TempFolder& f) { f["sub"].createDirectory(); } },
        { "unknown format", { "notes.txt", "-o", "out.wav" }, "notes.txt: not an audio file that can be read", writeText ("notes.txt", "just some words") },
        { "damaged WAV", { "fake.wav", "-o", "out.wav" }, "fake.wav: not an audio file that can be read", writeText ("fake.wav", "RIFF\x10\0\0\0WAVEjunk") },
        { "three channels", { "three.wav", "-o", "out.wav" }, "three.wav: has 3 channels; only mono and stereo are supported",
          [] (const TempFolder& f) { writeWav (f["three.wav"], makeFixture (3, fixtureRate, 0.1), fixtureRate); } },
        { "attack above range", { "in.wav", "-o", "out.wav", "--attack", "150" }, "--attack 150: must be between -100 and 100" },
        { "attack not a number", { "in.wav", "-o", "out.wav", "--attack", "loud" }, "--attack \"loud\": not a number" },
        { "sustain below range", { "in.wav", "-o", "out.wav", "--sustain", "-100.5" }, "--sustain -100.5: must be between -100 and 100" },
        { "output above range", { "in.wav", "-o", "out.wav", "--output=6.1" }, "--output 6.1: must be between -24 and 6" },
        { "output not finite", { "in.wav", "-o", "out.wav", "--output", "nan" }, "--output \"nan\": not a number" },
        { "number with trailing text", { "in.wav", "-o", "out.wav", "--sustain", "10dB" }, "--sustain \"10dB\": not a number" },
        { "block zero", { "in.wav", "-o", "out.wav", "--block", "0" }, "--block 0: must be a whole number between 1 and 65536" },
        { "block too large", { "in.wav", "-o", "out.wav", "--block", "65537" }, "--block 65537: must be a whole number between 1 and 65536" },
        { "block not whole", { "in.wav", "-o", "out.wav", "--block", "2.5" }, "--block \"2.5\": must be a whole number" },
        { "bits", { "in.wav", "-o", "out.wav", "--bits", "20" }, "--bits 20: must be 16, 24 or 32" },
        { "unknown flag", { "in.wav", "-o", "out.wav", "--frobnicate" }, "--frobnicate: unknown option" },
        { "value missing", { "in.wav", "-o", "out.wav", "--attack" }, "--attack: a value is missing" },
        { "-o with several inputs", { "in.wav", "in2.wav", "-o", "out.wav" }, "-o takes one INPUT, but 2 were given",
          [] (const TempFolder& f) { f["in.wav"].copyFileTo (f["in2.wav"]); } },
        { "no output given", { "in.wav" }, "no output given" },
        { "output of no known format", { "in.wav", "-o", "out.mp3" }, "-o out.mp3: the output's name must end in .wav, .flac" },
        { "FLAC output at 32 bits", { "in.wav", "-o", "out.flac", "--bits", "32" }, "-o out.flac: FLAC holds 16 or 24 bits" },
        { "dither of no known kind", { "in.wav", "-o", "out.wav", "--dither", "shaped" }, "--dither shaped: must be tpdf or none" },
        { "standard input without -o", { "-", "--out-dir", "outs" }, "- (standard input) needs -o OUTPUT" },
        { "-o for the demo", { "-o", "demo.wav" }, "-o needs one INPUT" },
        { "output is the input", { "in.wav", "-o", "in.wav" }, "is the input in.wav" },
        { "output is the input by another path", { "in.wav", "-o", "sub/../in.wav" }, "is the input in.wav",
          [] (const TempFolder& f) { f["sub"].createDirectory(); } },
        { "output is the input through a link", { "in.wav", "-o", "link.wav" }, "is the input in.wav",
          [] (const TempFolder& f) { f["in.wav"].createSymbolicLink (f["link.wav"], true); } },
        { "out-dir holds the input", { "in.wav", "--out-dir", "." }, "is the input in.wav" },
        { "two inputs write one output", { "in.wav", "sub/in.wav", "--out-dir", "outs" }, "would be written twice",
          [] (const TempFolder& f)
          {
              // Both inputs are called in.wav in different folders, so with one output folder they
              // would both become outs/in.wav.
              f["sub"].createDirectory();
              f["outs"].createDirectory();
              f["in.wav"].copyFileTo (f["sub/in.wav"]);
          } },
        { "output folder missing", { "in.wav", "-o", "missing/out.wav" }, "missing does not exist" },
        { "out-dir is a file", { "in.wav", "--out-dir", "notes.txt" }, "--out-dir notes.txt: is not a folder", writeText ("notes.txt", "words") },
        { "missing out-dir not made when a check fails", { "in.wav", "--out-dir", "new/shaped", "--save-state", "in.wav" }, "is the input in.wav" },
        { "out-dir below a file", { "in.wav", "--out-dir", "notes.txt/shaped" }, "notes.txt is a file, not a folder",
          writeText ("notes.txt", "words") },
        { "output folder not writable", { "in.wav", "-o", isRoot() ? "/sys/quorvane-out.wav" : "locked/out.wav" },
          "cannot write in the folder",
          [] (const TempFolder& f)
          {
              // A read-only folder refuses new files for an ordinary user. When run as root, the
              // case names a path under /sys instead and this folder plays no part.
              f["locked"].createDirectory();
              f["locked"].setReadOnly (true);
          } },
        { "second output cannot be written", { "in.wav", "-o", "out.wav", "--save-state", isRoot() ? "/sys/quorvane.state" : "locked/x.state" },
          "--save-state", [] (const TempFolder& f)
          {
              f["locked"].createDirectory();
              f["locked"].setReadOnly (true);
          } },
        { "plot not a PNG name", { "in.wav", "-o", "out.wav", "--plot", "plot.jpg" }, "--plot plot.jpg: the picture is a PNG" },
        { "save-state onto the input", { "in.wav", "-o", "out.wav", "--save-state", "in.wav" }, "is the input in.wav" },
        { "state file missing", { "in.wav", "-o", "out.wav", "--state", "nope.state" }, "nope.state: no such file" },
        { "state of text", { "in.wav", "-o", "out.wav", "--state", "bad.state" }, "bad.state: not a Quorvane state block",
          writeText ("bad.state", "attack=60 sustain=-40") },
        { "state with another magic", { "in.wav", "-o", "out.wav", "--state", "bad.state" }, "does not begin with the bytes 56 43 32 21",
          writeBytes ("bad.state", wrongMagic) },
        { "state cut short", { "in.wav", "-o", "out.wav", "--state", "bad.state" }, "bad.state: damaged state block",
          writeBytes ("bad.state", truncated) },
        { "state with broken XML", { "in.wav", "-o", "out.wav", "--state", "bad.state" }, "the XML is not well formed",
          writeBytes ("bad.state", stateBlockFrom ("<STATE><PARAM id=\"attack\" value=\"1.0\"></STATE>")) },
        { "state without parameters", { "in.wav", "-o", "out.wav", "--state", "bad.state" }, "holds none of the parameters",
          writeBytes ("bad.state", stateBlockFrom ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE><PARAM id=\"gain\" value=\"1.0\"/></STATE>")) },
        { "state nested too deeply", { "in.wav", "-o", "out.wav", "--state", "bad.state" }, "refuses to parse",
          writeBytes ("bad.state", stateBlockFrom (deep)) },
        { "state is a device without end", { "in.wav", "-o", "out.wav", "--state", "/dev/zero" }, "--state /dev/zero: too large to be a state block" },
        { "state file far too large", { "in.wav", "-o", "out.wav", "--state", "big.state" }, "big.state: too large to be a state block",
          [] (const TempFolder& f)
          {
              // The second argument fills the 2 MiB with zeros. The file must be refused for its
              // size, before its content is judged.
              juce::MemoryBlock big (2 * 1024 * 1024, true);
              f["big.state"].replaceWithData (big.getData(), big.getSize());
          } },
        { "input without frames", { "empty.wav", "-o", "out.wav" }, "empty.wav: holds no audio frames",
          [] (const TempFolder& f) { writeWav (f["empty.wav"], juce::AudioBuffer<float> (2, 0), fixtureRate); } },
        { "report not a JSON name", { "in.wav", "-o", "out.wav", "--report", "r.txt" }, "--report r.txt: the report is JSON" },
        { "report folder missing", { "in.wav", "-o", "out.wav", "--report", "missing/r.json" }, "missing does not exist" },
        { "report folder not writable", { "in.wav", "-o", "out.wav", "--report", isRoot() ? "/sys/quorvane.json" : "locked/r.json" },
          "--report", [] (const TempFolder& f)
          {
              f["locked"].createDirectory();
              f["locked"].setReadOnly (true);
          } },
        { "report onto the output", { "in.wav", "-o", "out.wav", "--report", "r.json", "--save-state", "r.json" }, "would be written twice" },
        { "jobs zero", { "in.wav", "-o", "out.wav", "--jobs", "0" }, "--jobs 0: must be a whole number between 1 and 256" },
        { "jobs not a number", { "in.wav", "-o", "out.wav", "--jobs", "all" }, "--jobs \"all\": must be a whole number" },
        { "existing output kept when the state is bad", { "in.wav", "-o", "old.wav", "--state", "bad.state" }, "bad.state: not a Quorvane state block",
          [] (const TempFolder& f)
          {
              // An earlier result under the output's name. The snapshot holds its bytes, so
              // truncating or replacing it before the state has been checked would fail the case.
              f["old.wav"].replaceWithText ("an earlier render");
              f["bad.state"].replaceWithText ("nonsense");
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder for each case, so files from one setup can't change the outcome of the
        // next.
        FolderWithInput f;

        if (c.setup)
            c.setup (f.folder);

        // Taken after the setup, so the files a case prepares count as already there.
        const auto before = snapshot (f.folder);
        const auto run = runProgram (f.folder.folder, c.args);

        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.err.startsWith ("quorvane-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.expected)) << run.err;
        // Trimming removes the final newline; another one inside the text would mean a second
        // line.
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
        EXPECT_TRUE (snapshot (f.folder) == before) << "files were added or changed: " << f.folder.names().joinIntoString (", ");
        // These paths lie outside the temporary folder, where the snapshot can't see them.
        EXPECT_FALSE (juce::File ("/sys/quorvane-out.wav").exists() || juce::File ("/sys/quorvane.state").exists()
                      || juce::File ("/sys/quorvane.json").exists());

        // Makes the folder writable again so that the temporary folder can be deleted. In cases
        // without such a folder this does nothing.
        f.folder["locked"].setReadOnly (false);
    }
}

//==============================================================================
TEST (RenderOutDir, IsMadeWithItsParentsWhenMissing)
{
    FolderWithInput f;
    f.folder["in.wav"].copyFileTo (f.folder["kick.wav"]);
    // The report goes into the folder that --out-dir is about to create, so its check has to allow
    // for that. In the error table, a report in a missing folder that no --out-dir creates is
    // refused.
    const auto run = runProgram (f.folder.folder, { "in.wav", "kick.wav", "--out-dir", "mix/shaped/today", "--report", "mix/shaped/today/report.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    for (auto* name : { "in.wav", "kick.wav", "report.json" })
        EXPECT_TRUE (f.folder["mix/shaped/today"].getChildFile (name).existsAsFile()) << name;

    // The demo too, as its help example runs it.
    TempFolder empty;
    ASSERT_EQ (runProgram (empty.folder, { "--out-dir", "demo", "--quiet" }).exitCode, 0);
    // Exactly two files, the dry and the shaped demo; --quiet silences the text, not the output.
    EXPECT_EQ (empty["demo"].findChildFiles (juce::File::findFiles, false).size(), 2);
}

//==============================================================================
TEST (RenderDemo, RunsWithNoArgumentsInAnEmptyFolder)
{
    TempFolder folder;
    const auto run = runProgram (folder.folder, {});
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.isEmpty()) << run.err;
    EXPECT_EQ (folder.names(), juce::StringArray ({ "demo-dry.wav", "demo-shaped.wav" }));

    const auto dry = readAudio (folder["demo-dry.wav"]);
    const auto shaped = readAudio (folder["demo-shaped.wav"]);
    ASSERT_TRUE (dry.ok && shaped.ok);
    EXPECT_EQ (dry.sampleRate, 48000.0);
    EXPECT_EQ (dry.buffer.getNumChannels(), 2);
    // More than four seconds at 48000 Hz.
    EXPECT_GT (dry.buffer.getNumSamples(), 4 * 48000);
    // The peak has to lie between 0.2 and 1: loud enough to hear and below full scale.
    EXPECT_GT (dry.buffer.getMagnitude (0, dry.buffer.getNumSamples()), 0.2f);
    EXPECT_LT (dry.buffer.getMagnitude (0, dry.buffer.getNumSamples()), 1.0f);

    // The default settings, through the processor directly.
    EXPECT_EQ (countDifferences (shaped.buffer, renderDirectly (dry.buffer, 48000.0, 512, { 60.0f, -40.0f, 0.0f, false, false })), 0);

    // It says what it made and how.
    EXPECT_TRUE (run.out.contains (folder["demo-dry.wav"].getFullPathName())) << run.out;
    EXPECT_TRUE (run.out.contains (folder["demo-shaped.wav"].getFullPathName())) << run.out;
    EXPECT_TRUE (run.out.contains ("Attack +60 %, Sustain -40 %, Output 0.0 dB, Limit off, Smooth off")) << run.out;

    // The same bytes on every run; --quiet prints nothing; flags override the defaults.
    TempFolder second;
    // Made beforehand here, so this run covers an output folder that already exists.
    second["outs"].createDirectory();
    const auto quietRun = runProgram (second.folder, { "--quiet", "--out-dir", "outs", "--sustain", "0" });
    ASSERT_EQ (quietRun.exitCode, 0) << quietRun.err;
    EXPECT_TRUE (quietRun.out.isEmpty() && quietRun.err.isEmpty());
    // The second run changed the sustain, yet the dry file is the same: it doesn't depend on the
    // settings.
    EXPECT_TRUE (folder["demo-dry.wav"].hasIdenticalContentTo (second["outs/demo-dry.wav"]));

    const auto overridden = readAudio (second["outs/demo-shaped.wav"]);
    // The first run's dry samples can serve as input, because the two dry files were just shown to
    // be identical. Attack stays at the demo's default of 60 while sustain becomes 0.
    EXPECT_EQ (countDifferences (overridden.buffer, renderDirectly (dry.buffer, 48000.0, 512, { 60.0f, 0.0f, 0.0f, false, false })), 0);
}

//==============================================================================
TEST (RenderState, SaveStateThenStateGivesTheSameSettings)
{
    FolderWithInput f;
    // Values such as 33.3 have no exact binary form, so digits lost on the way through the state
    // file would show.
    const auto a = runProgram (f.folder.folder, { "in.wav", "-o", "a.wav", "--attack", "33.3", "--sustain", "-12.5", "--output",
                                                  "-3.5", "--limit", "--smooth", "--save-state", "a.state" });
    ASSERT_EQ (a.exitCode, 0) << a.err;
    const auto b = runProgram (f.folder.folder, { "in.wav", "-o", "b.wav", "--state", "a.state", "--save-state", "b.state" });
    ASSERT_EQ (b.exitCode, 0) << b.err;

    // Saving, loading and saving again must give the same bytes, and the two renders must match as
    // well.
    EXPECT_TRUE (f.folder["a.state"].hasIdenticalContentTo (f.folder["b.state"]));
    EXPECT_TRUE (f.folder["a.wav"].hasIdenticalContentTo (f.folder["b.wav"]));

    // The saved block is the plug-in's own: a fresh processor restores the settings.
    juce::MemoryBlock block;
    ASSERT_TRUE (f.folder["a.state"].loadFileAsData (block));
    // Read as little-endian, the first four bytes are the magic number that stateBlockFrom writes.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);

    // Returns a pointer because a processor can't be copied.
    const auto restored = [] (const juce::MemoryBlock& state)
    {
        auto p = std::make_unique<TransientShaperProcessor>();
        p->setStateInformation (state.getData(), (int) state.getSize());
        return p;
    };
    // Reads the current value in the parameter's own units, with switches as 0 or 1. The id must
    // exist, since the pointer is used unchecked.
    const auto value = [] (TransientShaperProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); };

    auto p = restored (block);
    // A small tolerance covers float rounding when the value passes through the parameter's range.
    EXPECT_NEAR (value (*p, ParamIDs::attack), 33.3f, 1e-4f);
    EXPECT_NEAR (value (*p, ParamIDs::sustain), -12.5f, 1e-4f);
    EXPECT_NEAR (value (*p, ParamIDs::output), -3.5f, 1e-4f);
    EXPECT_EQ (value (*p, ParamIDs::limit), 1.0f);
    EXPECT_EQ (value (*p, ParamIDs::smooth), 1.0f);

    // Flags beside --state override it, and only what they name.
    const auto c = runProgram (f.folder.folder, { "in.wav", "-o", "c.wav", "--state", "a.state", "--attack", "-50", "--no-limit",
                                                  "--save-state", "c.state" });
    // Attack and limit must now follow the flags, while sustain and smooth keep what a.state
    // holds.
    ASSERT_EQ (c.exitCode, 0) << c.err;
    block.reset(); // loadFileAsData appends
    ASSERT_TRUE (f.folder["c.state"].loadFileAsData (block));
    p = restored (block);
    EXPECT_NEAR (value (*p, ParamIDs::attack), -50.0f, 1e-4f);
    EXPECT_NEAR (value (*p, ParamIDs::sustain), -12.5f, 1e-4f);
    EXPECT_EQ (value (*p, ParamIDs::limit), 0.0f);
    EXPECT_EQ (value (*p, ParamIDs::smooth), 1.0f);
}

TEST (RenderState, AcceptsExactlyWhatThePluginLoads)
{
    // The renderer reads a state file through the plug-in's own check: what the plug-in
    // adopts renders with the settings the plug-in ends up with, the rest is refused
    // with exit status 2 before anything is written.
    const auto nested = [] (int levels)
    {
        // STATE is level 1 and the attack PARAM the deepest level, so levels - 2 wrappers lie
        // between them: nested (40) has 38. Sustain sits directly under STATE, so the plug-in has
        // a setting to load whatever it makes of the buried one.
        return "<STATE>" + juce::String::repeatedString ("<a>", levels - 2)
               + "<PARAM id=\"attack\" value=\"-35.0\"/>" + juce::String::repeatedString ("</a>", levels - 2)
               + "<PARAM id=\"sustain\" value=\"20.0\"/></STATE>";
    };

    struct Case
    {
        const char* name;
        juce::String xml;
        const char* refusal; // null: the plug-in loads it
    };

    // Each accepted case has to move at least one setting away from its default. In the case with
    // smooth set to "yes", the output of -3.0 does that. The limit case puts its deepest element
    // two levels beyond maxNesting.
    const std::vector<Case> cases {
        { "text after a processing instruction", "<STATE><PARAM id=\"attack\" value=\"10.0\"/><?pi?>x</STATE>", "refuses to parse" },
        { "a document type", "<!DOCTYPE STATE><STATE><PARAM id=\"attack\" value=\"10.0\"/></STATE>", "refuses to parse" },
        { "nested 40 levels", nested (40), nullptr },
        { "nested beyond the plug-in's limit", nested (StateSafety::maxNesting + 2), "refuses to parse" },
        { "a value out of range, clamped as the plug-in does", "<STATE><PARAM id=\"attack\" value=\"500.0\"/></STATE>", nullptr },
        { "a value that is no number", "<STATE><PARAM id=\"smooth\" value=\"yes\"/><PARAM id=\"output\" value=\"-3.0\"/></STATE>", nullptr },
        { "no parameter of ours", "<STATE><PARAM id=\"gain\" value=\"1.0\"/></STATE>", "holds none of the parameters" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FolderWithInput f;
        const auto block = stateBlockFrom (c.xml);
        f.folder["s.state"].replaceWithData (block.getData(), block.getSize());

        // --save-state records the settings the render used, which lets the test compare them
        // without looking at the audio.
        const auto run = runProgram (f.folder.folder, { "in.wav", "-o", "out.wav", "--state", "s.state", "--save-state", "used.state" });

        if (c.refusal != nullptr)
        {
            EXPECT_EQ (run.exitCode, 2) << run.err;
            // The message has to name the file as well as the reason.
            EXPECT_TRUE (run.err.contains ("s.state: ") && run.err.contains (c.refusal)) << run.err;
            EXPECT_FALSE (f.folder["out.wav"].exists());
            continue;
        }

        ASSERT_EQ (run.exitCode, 0) << run.err;
        TransientShaperProcessor plugin;
        // Read before the state is loaded, because loading changes this same processor.
        const auto defaults = render::describeSettings (render::readSettings (plugin));
        plugin.setStateInformation (block.getData(), (int) block.getSize());
        const auto loaded = render::describeSettings (render::readSettings (plugin));
        EXPECT_NE (loaded, defaults) << "the case must change a setting to show that it was loaded";

        juce::MemoryBlock used;
        ASSERT_TRUE (f.folder["used.state"].loadFileAsData (used));
        TransientShaperProcessor rendered;
        rendered.setStateInformation (used.getData(), (int) used.getSize());
        // The settings are compared as the text that describes them, so values that print alike
        // count as equal.
        EXPECT_EQ (render::describeSettings (render::readSettings (rendered)), loaded);
    }
}

// The opposite direction to the save test: the plug-in writes the state, and the program has to
// render with it as the processor does with the plain settings.
TEST (RenderState, AStateSavedByThePluginRendersAsItsSettings)
{
    FolderWithInput f;
    const Settings settings { -70.0f, 45.0f, -2.0f, true, false };

    TransientShaperProcessor p;
    testing_helpers::setParameter (p, ParamIDs::attack, settings.attack);
    testing_helpers::setParameter (p, ParamIDs::sustain, settings.sustain);
    testing_helpers::setParameter (p, ParamIDs::output, settings.output);
    // The switch is set as a number, 1 for on. Smooth isn't set at all, so the false in settings
    // relies on the plug-in's default being off.
    testing_helpers::setParameter (p, ParamIDs::limit, 1.0f);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    f.folder["host.state"].replaceWithData (block.getData(), block.getSize());

    // A block of 64, not the default, is used here and in the direct render.
    const auto run = runProgram (f.folder.folder, { "in.wav", "-o", "out.wav", "--state", "host.state", "--block", "64" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto input = readAudio (f.folder["in.wav"]);
    const auto output = readAudio (f.folder["out.wav"]);
    EXPECT_EQ (countDifferences (output.buffer, renderDirectly (input.buffer, fixtureRate, 64, settings)), 0);
}

//==============================================================================
TEST (RenderPlot, WritesAPngOfTheExpectedSizeShowingLiftAndCut)
{
    FolderWithInput f;
    const auto run = runProgram (f.folder.folder, { "in.wav", "-o", "out.wav", "--plot", "plot.png", "--attack", "60", "--sustain", "-40" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (f.folder["plot.png"].loadFileAsData (bytes));
    // A PNG starts with a signature of eight bytes; the check also covers the read just below.
    ASSERT_GT (bytes.getSize(), 8u);
    // The first byte of the signature isn't text, so the comparison starts at the second and takes
    // three.
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 1, 3), "PNG");

    const auto image = juce::ImageFileFormat::loadFrom (f.folder["plot.png"]);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 900);

    // The gain-change panel holds both the lifted attacks (green) and the lowered tails (red).
    auto green = 0, red = 0;

    // These bounds enclose the gain panel in a picture of 1600 by 900, 350 rows of 1470 pixels, so
    // colours used elsewhere don't count. They are tied to the layout and have to move with it.
    for (int y = 460; y < 810; ++y)
        for (int x = 90; x < 1560; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Only exact matches count; pixels blended at an edge have other colours. The
            // threshold of 100 asks for a visible area, not for a precise shape.
            green += c == juce::Colour (0xff39d98f) ? 1 : 0;
            red += c == juce::Colour (0xffff5c74) ? 1 : 0;
        }

    EXPECT_GT (green, 100);
    EXPECT_GT (red, 100);
}

TEST (RenderPlot, SeveralInputsGetOnePictureEach)
{
    FolderWithInput f;
    // A copy under another name gives two inputs with equal audio, so their renders can be
    // compared byte for byte at the end.
    f.folder["in.wav"].copyFileTo (f.folder["snare.wav"]);
    f.folder["outs"].createDirectory();

    // One plot name serves both inputs: each input's name goes in before the extension, so
    // gain.png becomes gain-in.png and gain-snare.png.
    const auto run = runProgram (f.folder.folder, { "in.wav", "snare.wav", "--out-dir", "outs", "--plot", "outs/gain.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const juce::StringArray expected { "outs/gain-in.png", "outs/gain-snare.png", "outs/in.wav", "outs/snare.wav" };

    for (auto& name : expected)
        EXPECT_TRUE (f.folder[name].existsAsFile()) << name;

    // Exactly the four expected files, so no plain gain.png is left beside them.
    EXPECT_EQ (f.folder["outs"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 4);
    EXPECT_TRUE (f.folder["outs/in.wav"].hasIdenticalContentTo (f.folder["outs/snare.wav"]));
}

//==============================================================================
TEST (RenderProgram, HelpAndVersion)
{
    TempFolder folder;
    const auto help = runProgram (folder.folder, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("Usage: quorvane-render"));

    const auto version = runProgram (folder.folder, { "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The version is joined to the text at compile time, so the macro has to be a string literal.
    // Trimming drops the line's newline.
    EXPECT_EQ (version.out.trim(), "quorvane-render " QUORVANE_VERSION);
    EXPECT_EQ (folder.names().size(), 0);
}

//==============================================================================
/** A long mono input that takes the program a few seconds in blocks of one sample. */
struct FolderWithLongInput
{
    // 600 seconds at 8000 Hz are 4.8 million samples, so as many blocks of one. That leaves time
    // to send a signal before the render is done.
    FolderWithLongInput() { writeWav (folder["long.wav"], makeFixture (1, 8000.0, 600.0), 8000.0); }

    juce::StringArray renderArgs() const
    {
        // Full paths, because spawnProgram doesn't set a working directory as runProgram does. The
        // plot gives the run a second output to clean up.
        return { folder["long.wav"].getFullPathName(), "-o", folder["out.wav"].getFullPathName(), "--block", "1",
                 "--plot", folder["out.png"].getFullPathName() };
    }

    TempFolder folder;
};

/** Starts the program as a shell would, with every signal at its default action unless
    `ignored` names one, and returns its process id. */
pid_t spawnProgram (const juce::StringArray& args, int ignored = 0)
{
    // By convention the first argument is the program's own path.
    std::vector<std::string> argStrings { QUORVANE_RENDER_PATH };

    for (auto& a : args)
        argStrings.push_back (a.toStdString());

    // posix_spawn wants pointers to writable characters. They are taken after the last string has
    // been added, since growing argStrings could move its strings and leave the pointers dangling.
    std::vector<char*> argv;

    for (auto& a : argStrings)
        argv.push_back (a.data());

    // The argument list has to end with a null pointer.
    argv.push_back (nullptr);

    // The test runner may have left some signals ignored; a shell would not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);

    // A signal in this set is put back to its default in the child, which would undo the ignoring,
    // so the one to ignore is taken out.
    if (ignored != 0)
        sigdelset (&all, ignored);

    posix_spawnattr_setsigdefault (&attributes, &all);
    // An empty mask means no signal starts out blocked; a blocked one would stay pending and the
    // child would run on.
    posix_spawnattr_setsigmask (&attributes, &none);
    // The two sets take effect only with these flags.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A child inherits ignored signals, so this process ignores the signal just while it spawns
    // and puts its own handling back afterwards.
    const auto previous = ignored != 0 ? std::signal (ignored, SIG_IGN) : SIG_DFL;
    pid_t pid = 0;
    const auto result = ::posix_spawn (&pid, QUORVANE_RENDER_PATH, nullptr, &attributes, argv.data(), environ);

    if (ignored != 0)
        std::signal (ignored, previous);

    posix_spawnattr_destroy (&attributes);
    // posix_spawn returns an error number, with 0 for success. The callers check for a process id
    // above 0, so -1 fails the test before a signal is sent.
    return result == 0 ? pid : -1;
}

/** Waits until the render is writing its temporary files. */
bool waitUntilWriting (const TempFolder& folder)
{
    // Up to 1000 looks, 5 ms apart, so about five seconds before it gives up and returns false.
    for (int tries = 0; tries < 1000; ++tries)
    {
        // The program's temporary files carry this in their names, which shows that output has
        // been started.
        if (folder.names().joinIntoString (" ").contains (".part-"))
            return true;

        juce::Thread::sleep (5);
    }

    return false;
}

// Lets a long render start writing, sends it one signal and checks how it ended and what is left.
// The cleanup has to work whichever of these signals arrives.
TEST (RenderInterrupted, EverySignalThatEndsTheProgramLeavesNothingBehind)
{
    // Signals whose default action ends a process. SIGKILL isn't listed, because no program can
    // catch it to clean up. The real-time range is represented by its two ends.
    std::vector<int> signals { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMAX };

    for (auto signalNumber : signals)
    {
        SCOPED_TRACE (::strsignal (signalNumber));
        FolderWithLongInput f;
        const auto pid = spawnProgram (f.renderArgs());
        ASSERT_GT (pid, 0);

        // Stop it while it writes, as Ctrl-C, a shutdown, a closed pipe or a limit would.
        ASSERT_TRUE (waitUntilWriting (f.folder)) << "the temporary files never appeared";
        ::kill (pid, signalNumber);

        int status = 0;
        // Waits for the end and collects the child, so the folder is checked after all cleanup is
        // done.
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        // The program has to die by the signal itself. A normal exit after the cleanup would hide
        // the cause from a calling shell, so it fails here.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber)
            << "the exit status does not name the signal, or it ran to the end; make the input longer";
        // The input alone is left: no temporary file and no partly written output.
        EXPECT_EQ (f.folder.names(), juce::StringArray ("long.wav"));
    }
}

TEST (RenderInterrupted, AnIgnoredSignalStaysIgnored)
{
    // As under nohup: the hang-up is ignored, and the render goes on until it is stopped.
    FolderWithLongInput f;
    const auto pid = spawnProgram (f.renderArgs(), SIGHUP);
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (waitUntilWriting (f.folder));
    ::kill (pid, SIGHUP);
    // Gives the hang-up time to take effect, so that a render it did end would be noticed by the
    // next check.
    juce::Thread::sleep (200);

    int status = 0;
    // With WNOHANG, 0 means the child is still running; one that had ended would return its
    // process id. The check doesn't stop the test, so the SIGTERM below is still sent.
    EXPECT_EQ (::waitpid (pid, &status, WNOHANG), 0) << "the ignored hang-up ended the render";
    ::kill (pid, SIGTERM);
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // Ignoring one signal must not switch off the handling of the others: SIGTERM still ends the
    // render and the cleanup still runs.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM);
    EXPECT_EQ (f.folder.names(), juce::StringArray ("long.wav"));
}
