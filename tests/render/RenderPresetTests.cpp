/*
    quorvane-render's --preset and --list-presets, run as the built program: a preset
    renders exactly as its five settings given as flags, flags beside it override it, and
    a wrong name or a clash with --state is refused with a clear message.
*/
#include "RenderTestHelpers.h"

#include "FactoryPresets.h"

#include <gtest/gtest.h>

using namespace render_testing;

namespace
{
// The direct renders below run at the rate of the in.wav that FolderWithInput supplies; at another
// rate they would not match the program's output sample for sample.
constexpr double fixtureRate = FolderWithInput::rate;

// Fills Settings by position: attack, sustain, output, limit, smooth. Reordering its members would
// still compile and swap values silently, so keep both orders in step.
Settings settingsOf (const factory::Preset& p)
{
    return { p.attack, p.sustain, p.output, p.limit, p.smooth };
}

/** The flags of the five settings, switches both ways, so that nothing is left to a default. */
juce::StringArray allFlags (const Settings& s)
{
    return { "--attack", juce::String (s.attack), "--sustain", juce::String (s.sustain), "--output", juce::String (s.output), s.limit ? "--limit" : "--no-limit", s.smooth ? "--smooth" : "--no-smooth" };
}
} // namespace

TEST (RenderPreset, EachPresetRendersBitIdenticalToItsSettingsAsFlags)
{
    FolderWithInput f;

    for (const auto& preset : factory::presets)
    {
        SCOPED_TRACE (preset.name);

        // Neither run passes --block, so the direct render's 512 below has to equal the program's
        // default block size.
        const auto byName = runProgram (f.folder.folder, { "in.wav", "-o", "preset.wav", "--preset", preset.name });
        ASSERT_EQ (byName.exitCode, 0) << byName.err;

        juce::StringArray args { "in.wav", "-o", "flags.wav" };
        args.addArray (allFlags (settingsOf (preset)));
        const auto byFlags = runProgram (f.folder.folder, args);
        ASSERT_EQ (byFlags.exitCode, 0) << byFlags.err;

        // Compares whole files, headers included, which is stricter than comparing the decoded
        // samples.
        EXPECT_TRUE (f.folder["preset.wav"].hasIdenticalContentTo (f.folder["flags.wav"]));

        // And both are what the processor itself makes of those settings.
        const auto output = readAudio (f.folder["preset.wav"]);
        // Without this check, both runs could be wrong in the same way and still agree with each
        // other.
        EXPECT_EQ (countDifferences (output.buffer, renderDirectly (readAudio (f.folder["in.wav"]).buffer, fixtureRate, 512, settingsOf (preset))),
                   0);
    }
}

TEST (RenderPreset, FlagsBesideItOverrideOnlyWhatTheyName)
{
    FolderWithInput f;
    const auto& preset = factory::presets.front();
    auto expected = settingsOf (preset);
    expected.sustain = 20.0f;
    // Flipping the preset's own switch makes the override a real change whichever preset comes
    // first; the matching flag is chosen the same way below.
    expected.limit = ! preset.limit;

    // Any case, and the flags before or after --preset.
    const auto run = runProgram (f.folder.folder, { "in.wav", "-o", "a.wav", "--sustain", "20", "--preset", juce::String (preset.name).toUpperCase(), preset.limit ? "--no-limit" : "--limit" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readAudio (f.folder["a.wav"]);
    EXPECT_EQ (countDifferences (output.buffer, renderDirectly (readAudio (f.folder["in.wav"]).buffer, fixtureRate, 512, expected)), 0);
}

TEST (RenderPreset, WrongUseIsRefusedWithStatusTwoAndNoOutput)
{
    FolderWithInput f;

    const auto unknown = runProgram (f.folder.folder, { "in.wav", "-o", "out.wav", "--preset", "Kick: looser" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_FALSE (f.folder["out.wav"].exists());

    // One line that says what is wrong, then every valid name, one per line.
    auto lines = juce::StringArray::fromLines (unknown.err.trimEnd());
    // With N presets there are N + 1 lines: the message at index 0, then preset i at index i + 1.
    // Trimming the end first keeps the final newline from counting as one more, empty line.
    ASSERT_EQ (lines.size(), (int) factory::presets.size() + 1) << unknown.err;
    EXPECT_TRUE (lines[0].contains ("\"Kick: looser\"")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("no such preset")) << lines[0];

    for (size_t i = 0; i < factory::presets.size(); ++i)
        EXPECT_EQ (lines[(int) i + 1].trim(), factory::presets[i].name);

    // The content is no valid state block, so an error that names both flags shows that the clash
    // is reported rather than the bad file.
    f.folder["some.state"].replaceWithText ("whatever");
    const auto both = runProgram (f.folder.folder, { "in.wav", "-o", "out.wav", "--state", "some.state", "--preset", factory::presets[0].name });
    EXPECT_EQ (both.exitCode, 2);
    EXPECT_TRUE (both.err.contains ("--state and --preset")) << both.err;
    EXPECT_FALSE (f.folder["out.wav"].exists());

    // The flag stands last, so no word follows that could be taken as its value.
    const auto missing = runProgram (f.folder.folder, { "in.wav", "-o", "out.wav", "--preset" });
    EXPECT_EQ (missing.exitCode, 2);
    EXPECT_TRUE (missing.err.contains ("--preset: a value is missing")) << missing.err;
}

TEST (RenderPreset, ListShowsEveryPresetWithItsSettings)
{
    TempFolder folder;
    const auto run = runProgram (folder.folder, { "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (folder.names().isEmpty()) << "listing wrote files";

    for (const auto& preset : factory::presets)
    {
        SCOPED_TRACE (preset.name);
        // The category in brackets ties the match to the entry's heading. A missing heading gives
        // -1, which has to stop the test before the substring is cut.
        const auto at = run.out.indexOf (juce::String (preset.name) + "  [" + preset.category + "]");
        ASSERT_GE (at, 0) << run.out;
        // An entry ends at the first blank line, so the settings of a later preset can't satisfy
        // the checks. The last entry may have no blank line after it; then the whole rest is kept.
        const auto entry = run.out.substring (at).upToFirstOccurrenceOf ("\n\n", false, false);

        EXPECT_TRUE (entry.contains (preset.description));
        // Positive values carry a plus sign: 60 gives "Attack +60 %", -40 gives "Attack -40 %" and
        // 0 gives "Attack 0 %".
        EXPECT_TRUE (entry.contains ("Attack " + juce::String (preset.attack > 0 ? "+" : "")
                                     + juce::String (juce::roundToInt (preset.attack)) + " %"))
            << entry;
        // One decimal is kept even for whole numbers, so -3 reads "Output -3.0 dB".
        EXPECT_TRUE (entry.contains ("Output " + juce::String (preset.output, 1) + " dB")) << entry;
        EXPECT_TRUE (entry.contains (juce::String ("Limit ") + (preset.limit ? "on" : "off"))) << entry;
        EXPECT_TRUE (entry.contains (juce::String ("Smooth ") + (preset.smooth ? "on" : "off"))) << entry;
    }
}

TEST (RenderPreset, TheDemoTakesThePresetInsteadOfItsOwnSettings)
{
    TempFolder folder;
    const auto& preset = factory::presets.back();
    // No input is named, so the program renders its demo. The block size of 256 has to be repeated
    // in the direct render below.
    const auto run = runProgram (folder.folder, { "--out-dir", ".", "--preset", preset.name, "--block", "256" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The dry file is the program's own source signal, so the reference is computed from it and at
    // its rate, not from the fixture.
    const auto dry = readAudio (folder["demo-dry.wav"]);
    const auto shaped = readAudio (folder["demo-shaped.wav"]);
    ASSERT_TRUE (dry.ok && shaped.ok);
    EXPECT_EQ (countDifferences (shaped.buffer, renderDirectly (dry.buffer, dry.sampleRate, 256, settingsOf (preset))), 0);
}
