/*
 * Covers the snapshot tool in three stages: parsing its command line, writing a PNG file, and
 * rendering the editor window with chosen settings. The argument tests run tables of good and bad
 * lines through parseArguments and look at its options, error text and help flag. The file tests
 * work in a temporary folder created afresh for each test, so they can count exactly what writePng
 * leaves behind. The picture test renders the window once with no options set and compares every
 * other rendering with that one.
 */
#include "EditorTestHelpers.h"

#include "Snapshot.h"

using namespace editor_test;

namespace
{
struct GoodArguments
{
    std::vector<const char*> args;
    // Empty means the option was not given, which must stay distinct from a given 0: "--output 0"
    // has to yield 0.0f, not an empty optional.
    std::optional<float> attack, sustain, outputDb, meterDb;
    std::optional<bool> limit, smooth;
};

TEST (SnapshotArguments, AcceptsEveryOptionInEitherForm)
{
    // The rows also pin down that both ends of each numeric range are accepted (-100 and 100, -24
    // and 6, -96 and 96), that a negative number after an option is its value and not another
    // option, that the file name may follow options, and that ".PNG" is as good as ".png".
    const GoodArguments cases[] = {
        { { "out.png" }, {}, {}, {}, {}, {}, {} },
        { { "out.png", "--attack", "60", "--sustain", "-40", "--output", "0", "--limit", "on", "--smooth", "off", "--meter", "9" },
          60.0f, -40.0f, 0.0f, 9.0f, true, false },
        { { "--meter=-20", "out.PNG", "--attack=-100", "--output=6" }, -100.0f, {}, 6.0f, -20.0f, {}, {} },
        { { "out.png", "--sustain", "100", "--output", "-24", "--smooth", "on", "--meter", "-96" }, {}, 100.0f, -24.0f, -96.0f, {}, true },
        { { "out.png", "--attack", "12.5", "--meter", "96" }, 12.5f, {}, {}, 96.0f, {}, {} },
        { { "out.png", "--limit=off", "--smooth", "on", "--sustain=-0.5" }, {}, -0.5f, {}, {}, false, true },
    };

    for (const auto& c : cases)
    {
        // The list has no terminating null pointer, so its length is passed along.
        const auto parsed = snapshot::parseArguments (juce::StringArray (c.args.data(), (int) c.args.size()));
        SCOPED_TRACE (juce::StringArray (c.args.data(), (int) c.args.size()).joinIntoString (" "));

        ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
        EXPECT_FALSE (parsed.helpRequested);
        // Only the file name is compared, as the folder it resolves to depends on where the test
        // runs. Lower case lets the "out.PNG" row share the check.
        EXPECT_EQ (parsed.options.outFile.getFileName().toLowerCase(), "out.png");
        EXPECT_EQ (parsed.options.attack, c.attack);
        EXPECT_EQ (parsed.options.sustain, c.sustain);
        EXPECT_EQ (parsed.options.outputDb, c.outputDb);
        EXPECT_EQ (parsed.options.meterDb, c.meterDb);
        EXPECT_EQ (parsed.options.limit, c.limit);
        EXPECT_EQ (parsed.options.smooth, c.smooth);
    }
}

struct BadArguments
{
    std::vector<const char*> args;
    // A fragment the error must contain, matched with case. The wording around it is free to
    // change.
    const char* errorMentions;
};

TEST (SnapshotArguments, RefusesBadInputWithAMessageThatNamesIt)
{
    // Number parsing is strict: trailing letters, a leading space, an empty string, nan and inf
    // are each refused instead of being read as some number. Switch values are matched with case,
    // so "ON" fails. A repeated option is an error; the last one does not win.
    const BadArguments cases[] = {
        { {}, "no output file" },
        { { "--attack", "10" }, "no output file" },
        { { "a.png", "b.png" }, "only one output file" },
        { { "out.jpg" }, "must end in .png" },
        { { "out.png", "--attack" }, "--attack needs a value" },
        { { "out.png", "--limit" }, "--limit needs a value" },
        { { "out.png", "--attack", "150" }, "--attack: 150 is outside -100 ... 100" },
        { { "out.png", "--output", "7" }, "--output: 7 is outside -24 ... 6" },
        { { "out.png", "--output", "-24.5" }, "outside -24 ... 6" },
        { { "out.png", "--meter", "97" }, "--meter: 97 is outside -96 ... 96" },
        { { "out.png", "--sustain", "12x" }, "\"12x\" is not a number" },
        { { "out.png", "--sustain", "" }, "\"\" is not a number" },
        { { "out.png", "--sustain", " 5" }, "is not a number" },
        { { "out.png", "--meter", "nan" }, "\"nan\" is not a number" },
        { { "out.png", "--meter", "inf" }, "\"inf\" is not a number" },
        { { "out.png", "--limit", "yes" }, "\"yes\" must be on or off" },
        { { "out.png", "--smooth=ON" }, "\"ON\" must be on or off" },
        { { "out.png", "--attack", "1", "--attack", "2" }, "--attack is given more than once" },
        { { "out.png", "--colour", "red" }, "unknown option \"--colour\"" },
        { { "out.png", "-x" }, "unknown option \"-x\"" },
        { { "out.png", "--" }, "unknown option \"--\"" },
        { { "out.png", "--help=1" }, "--help takes no value" },
        { { "out.png", "--bogus", "-h" }, "unknown option \"--bogus\"" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = snapshot::parseArguments (juce::StringArray (c.args.data(), (int) c.args.size()));
        const auto line = juce::StringArray (c.args.data(), (int) c.args.size()).joinIntoString (" ");
        // A line that parses without error leaves the text empty and fails here too, since no
        // fragment is empty.
        EXPECT_TRUE (parsed.error.contains (c.errorMentions)) << "[" << line << "] gave \"" << parsed.error << "\"";
    }

    // Help asked for first is help, whatever follows; asked for after a mistake, it is not.
    for (const auto& args : { juce::StringArray ("--help"), juce::StringArray ("out.png", "-h"), juce::StringArray ("-h", "--bogus", "x.jpg") })
    {
        // In the third line both the unknown option and the .jpg name come after -h, so neither
        // may produce an error.
        const auto parsed = snapshot::parseArguments (args);
        EXPECT_TRUE (parsed.helpRequested) << args.joinIntoString (" ");
        EXPECT_EQ (parsed.error, juce::String());
    }

    // The same line as the last bad row: the mistake comes first, so it is reported and the later
    // -h does not turn the result into help.
    EXPECT_FALSE (snapshot::parseArguments (juce::StringArray ("out.png", "--bogus", "-h")).helpRequested);
}

TEST (SnapshotArguments, UsageNamesEveryOptionWithinEightyColumns)
{
    const auto text = snapshot::usage();

    EXPECT_TRUE (text.startsWith ("usage: quorvane-snapshot OUT.png [--attack PCT] [--sustain PCT] [--output DB]\n"));

    for (const auto& line : juce::StringArray::fromLines (text))
        EXPECT_LE (line.length(), 80) << line;

    // The line break and two spaces before the entry, and the two spaces after it, tie the match
    // to the option list. The bracketed "[--attack PCT]" in the first line would not satisfy it.
    for (const auto* entry : { "--attack PCT", "--sustain PCT", "--output DB", "--limit on|off", "--smooth on|off", "--meter DB", "-h, --help" })
        EXPECT_TRUE (text.contains ("\n  " + juce::String (entry) + "  ")) << entry;
}

//==============================================================================
class SnapshotFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder still has to be created. If that
        // fails, the assertion keeps the test body from running.
        folder = juce::File::createTempFile ("quorvane-snapshot-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

TEST_F (SnapshotFiles, WritesADecodablePngAndLeavesNoTemporaryFile)
{
    const auto picture = solidImage (16, 8, juce::Colours::orange).convertedToFormat (juce::Image::RGB);
    const auto target = folder.getChildFile ("out.png");
    // The target already holds text that is no picture, so decoding it later proves that writePng
    // replaced the old content.
    target.replaceWithText ("an older picture");

    // writePng reports through its return value: an empty string is success, anything else is the
    // error message.
    ASSERT_EQ (snapshot::writePng (picture, target), juce::String());

    const auto read = juce::ImageFileFormat::loadFrom (target);
    ASSERT_TRUE (read.isValid());
    EXPECT_EQ (read.getBounds(), picture.getBounds());
    EXPECT_TRUE (sameColour (read.getPixelAt (3, 3), juce::Colours::orange));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counts hidden files as well, which the line before leaves out, so a leftover temporary file
    // is caught even if it is hidden.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a temporary file was left";
}

TEST_F (SnapshotFiles, RefusesAMissingFolderOrAFolderAsTarget)
{
    const auto picture = solidImage (4, 4, juce::Colours::red);

    // The parent folder is absent, and writePng must report that rather than create it.
    const auto missing = folder.getChildFile ("no-such-folder").getChildFile ("out.png");
    EXPECT_TRUE (snapshot::writePng (picture, missing).contains ("does not exist"));
    EXPECT_FALSE (missing.exists());

    const auto aFolder = folder.getChildFile ("taken.png");
    ASSERT_TRUE (aFolder.createDirectory());
    EXPECT_TRUE (snapshot::writePng (picture, aFolder).contains ("is a folder"));
    EXPECT_TRUE (aFolder.isDirectory());
    // Only taken.png may be there: neither refused call may have created a folder or left a
    // partial file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

//==============================================================================
/** The settings show up in the picture, each in its own control's area only. */
TEST (SnapshotPicture, EachSettingChangesOnlyItsOwnControl)
{
    const auto plain = snapshot::renderWindow ({});
    // The pixel loops below run over exactly 1024 x 680, so the test can't go on with another
    // size.
    ASSERT_EQ (plain.getBounds(), juce::Rectangle<int> (0, 0, 1024, 680));
    EXPECT_FALSE (plain.hasAlphaChannel());

    // Renders with the given options and returns the smallest rectangle around all pixels that
    // differ from the plain picture, or an empty one if none do.
    const auto changedArea = [&plain] (const snapshot::Options& options)
    {
        const auto picture = snapshot::renderWindow (options);
        // Each opens its image once for the whole scan of 696,320 pixels, where Image::getPixelAt
        // would set up access anew for every pixel.
        const juce::Image::BitmapData a (picture, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (plain, juce::Image::BitmapData::readOnly);
        // Grows from the first differing pixel: differences at (10, 20) and (15, 22) give x 10, y
        // 20, width 6, height 3. A single stray pixel elsewhere in the window therefore stretches
        // it beyond the control.
        juce::Rectangle<int> area;

        for (int y = 0; y < 680; ++y)
            for (int x = 0; x < 1024; ++x)
                if (a.getPixelColour (x, y) != b.getPixelColour (x, y))
                    area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });

        return area;
    };

    // Each entry sets one option and leaves the others empty, so a difference can only come from
    // that option. Knob and switch areas are converted to window coordinates and rounded outwards,
    // so that pixels partly covered at an edge count as inside.
    std::vector<std::pair<snapshot::Options, juce::Rectangle<int>>> cases (5);
    cases[0].first.attack = 60.0f;
    cases[0].second = inWindow (PanelGeometry::attackKnob).getSmallestIntegerContainer();
    cases[1].first.sustain = -100.0f;
    cases[1].second = inWindow (PanelGeometry::sustainKnob).getSmallestIntegerContainer();
    cases[2].first.outputDb = -24.0f;
    cases[2].second = inWindow (PanelGeometry::outputKnob).getSmallestIntegerContainer();
    cases[3].first.limit = true;
    cases[3].second = inWindow (PanelGeometry::limitSwitch.area).getSmallestIntegerContainer();
    cases[4].first.meterDb = 9.0f;
    cases[4].second = TransientShaperEditor::getMeterBounds();

    for (const auto& [options, control] : cases)
    {
        SCOPED_TRACE (control.toString());
        const auto changed = changedArea (options);
        // Checked apart from containment, so that an option with no visible effect fails in its
        // own right.
        EXPECT_FALSE (changed.isEmpty());
        EXPECT_TRUE (control.contains (changed)) << "changed " << changed.toString();
    }
}
} // namespace
