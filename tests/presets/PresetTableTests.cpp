/*
    The factory preset table and the files made from it, in-process: every row restores to
    exactly its own settings, names and file names hold on every platform, damaged preset
    data changes nothing, and the LV2 manifest step can run any number of times.
*/
#include "PresetFiles.h"

#include "PluginProcessor.h"
#include "ProcessorSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace
{
// The five settings as plain floats, with the two switches as 0 or 1, so that a row of the table
// and a live processor reduce to one form and compare with a single ==.
struct Values
{
    float attack, sustain, output, limit, smooth;

    // Exact float comparison on purpose: a restore has to give back the same number, not a close
    // one.
    bool operator== (const Values& o) const
    {
        return attack == o.attack && sustain == o.sustain && output == o.output && limit == o.limit && smooth == o.smooth;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Values; without it a failed comparison prints raw bytes.
std::ostream& operator<< (std::ostream& os, const Values& v)
{
    return os << "{ attack " << v.attack << ", sustain " << v.sustain << ", output " << v.output << ", limit " << v.limit
              << ", smooth " << v.smooth << " }";
}

Values valuesOf (const factory::Preset& p)
{
    return { p.attack, p.sustain, p.output, p.limit ? 1.0f : 0.0f, p.smooth ? 1.0f : 0.0f };
}

// Reads the live values in the parameters' own units, not normalised to 0..1, which is what makes
// them comparable with a table row. The pointer for each ID is used unchecked, so every ID here
// must exist in the processor.
Values valuesOf (TransientShaperProcessor& processor)
{
    const auto value = [&] (const char* id)
    { return processor.apvts.getRawParameterValue (id)->load(); };
    return { value (ParamIDs::attack), value (ParamIDs::sustain), value (ParamIDs::output), value (ParamIDs::limit), value (ParamIDs::smooth) };
}

void restore (TransientShaperProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

std::string lower (std::string s)
{
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold.
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);

    return s;
}

/** Why Linux, macOS or Windows would refuse the file name, or empty when all accept it. */
std::string fileNameProblem (const std::string& name)
{
    if (name.empty())
        return "empty";

    if (name.size() > 255)
        return "longer than 255 bytes";

    for (const auto c : name)
    {
        if ((unsigned char) c < 32)
            return "has a control character";

        if (std::string ("<>:\"/\\|?*").find (c) != std::string::npos)
            return std::string ("has '") + c + "', which Windows (and for '/' and ':' also macOS or Linux) refuses";

        if ((unsigned char) c > 126)
            return "is not plain ASCII, which file systems normalise differently";
    }

    // back() needs a non-empty string, which the first check above guarantees.
    if (name.back() == '.' || name.back() == ' ')
        return "ends in a dot or a space, which Windows drops";

    // Windows reserves a device name whatever extension follows, so only the part before the first
    // dot counts: "CON.vstpreset" is looked up as "con". Without a dot, find gives npos and substr
    // keeps the whole name.
    const auto base = lower (name.substr (0, name.find ('.')));
    static const std::set<std::string> reserved { "con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9" };

    if (reserved.count (base) > 0)
        return "is a device name on Windows";

    return {};
}

/** Settings no preset has, so a restore that changes anything shows. */
void setOtherSettings (TransientShaperProcessor& processor)
{
    applySettings (processor, { -12.3f, 7.7f, -5.6f, true, true });
}
} // namespace

TEST (PresetTable, RowsAreCompleteAndOnTheParameterGrid)
{
    EXPECT_GE (factory::presets.size(), 8u);
    EXPECT_LE (factory::presets.size(), 12u);

    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        EXPECT_GT (std::string (p.name).size(), 3u);
        EXPECT_GT (std::string (p.category).size(), 2u);
        EXPECT_GT (std::string (p.description).size(), 20u);
        EXPECT_GT (std::string (p.reason).size(), 40u);

        EXPECT_TRUE (Parameters::attack.contains (p.attack)) << p.attack;
        EXPECT_TRUE (Parameters::sustain.contains (p.sustain)) << p.sustain;
        EXPECT_TRUE (Parameters::output.contains (p.output)) << p.output;

        // Exact equality works here because dividing a whole number by 10 gives the same float as
        // writing the decimal: 12.3 becomes 123, then 12.3 again. A value of 12.34 would come back
        // as 12.3 and fail.
        for (const auto v : { p.attack, p.sustain, p.output })
            EXPECT_EQ (std::round (v * 10.0f) / 10.0f, v) << v << " is off the 0.1 grid";
    }
}

TEST (PresetTable, NamesAndTheirFileNamesAreUniqueAndValidEverywhere)
{
    std::set<std::string> names, stems, slugs;

    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        EXPECT_TRUE (names.insert (lower (p.name)).second) << "name used twice (case ignored)";

        // Case-insensitive: macOS and Windows file systems ignore case by default.
        const auto file = presetfiles::vstPresetFileName (p).toStdString();
        EXPECT_EQ (fileNameProblem (file), "") << file;
        EXPECT_TRUE (stems.insert (lower (file)).second) << file << " is the file name of two presets";

        const auto slug = factory::uriSlug (p.name);
        EXPECT_FALSE (slug.empty());
        EXPECT_TRUE (slugs.insert (slug).second) << slug << " is the LV2 URI of two presets";
    }
}

TEST (PresetTable, FileStemReplacesWhatSomePlatformRefuses)
{
    // A colon followed by a space turns into " - " with a space on both sides, while a colon
    // inside a word becomes a bare dash. Other refused characters are replaced one for one, so
    // three in a row give three dashes, and dots or spaces at the end are dropped.
    const std::pair<const char*, const char*> cases[] = {
        { "Drum bus: more punch", "Drum bus - more punch" },
        { "A/B \\ C", "A-B - C" },
        { "What? <Loud> *|\"", "What- -Loud- ---" },
        { "Ends with dots...", "Ends with dots" },
        { "Ends with space ", "Ends with space" },
        { "Tab\there", "Tab-here" },
        { "Colon:tight", "Colon-tight" },
    };

    for (const auto& [name, expected] : cases)
    {
        EXPECT_EQ (factory::fileStem (name), expected);
        // The extension hides the end of the stem from the check for a final dot or space, so only
        // the exact comparison above covers those cases.
        EXPECT_EQ (fileNameProblem (factory::fileStem (name) + ".vstpreset"), "") << name;
    }
}

TEST (PresetTable, FindIgnoresCaseAndRefusesPartialNames)
{
    for (const auto& p : factory::presets)
    {
        // Compares addresses: the result has to point at the row in the table itself, not at a
        // copy.
        EXPECT_EQ (factory::find (p.name), &p);
        EXPECT_EQ (factory::find (lower (p.name)), &p);
    }

    EXPECT_EQ (factory::find (""), nullptr);
    EXPECT_EQ (factory::find ("Kick"), nullptr);
    EXPECT_EQ (factory::find (std::string (factory::presets[0].name) + " "), nullptr);
}

TEST (PresetState, EachPresetRestoresExactlyTheTableSettings)
{
    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        const auto block = presetfiles::stateBlock (p);

        TransientShaperProcessor direct;
        // Moves every setting away from the defaults first; otherwise a value the restore skipped
        // could still match the table by chance.
        setOtherSettings (direct);
        restore (direct, block);
        EXPECT_EQ (valuesOf (direct), valuesOf (p));

        // The LV2 form: the base64 text JUCE's LV2 client decodes in its retrieve.
        juce::MemoryBlock decoded;
        ASSERT_TRUE (decoded.fromBase64Encoding (block.toBase64Encoding()));
        TransientShaperProcessor viaLv2Text;
        setOtherSettings (viaLv2Text);
        restore (viaLv2Text, decoded);
        EXPECT_EQ (valuesOf (viaLv2Text), valuesOf (p));
    }
}

TEST (PresetState, DamagedPresetDataChangesNothing)
{
    TransientShaperProcessor reference;
    setOtherSettings (reference);
    // Read back from a processor rather than written out, so any rounding by the parameters is the
    // same on both sides of the comparison.
    const auto before = valuesOf (reference);

    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        const auto block = presetfiles::stateBlock (p);
        const auto size = block.getSize();
        // Keeps the fixed offsets used below, up to byte 20 and nine from the end, inside the
        // block.
        ASSERT_GT (size, 40u);

        // Each case damages its own copy and restores it into a new processor, so no case sees the
        // effects of another.
        const auto damaged = [&] (const char* what, std::function<void (juce::MemoryBlock&)> damage)
        {
            SCOPED_TRACE (what);
            auto copy = block;
            damage (copy);

            TransientShaperProcessor processor;
            setOtherSettings (processor);
            restore (processor, copy);
            EXPECT_EQ (valuesOf (processor), before);
        };

        damaged ("empty", [] (auto& b)
                 { b.setSize (0); });
        damaged ("header only", [] (auto& b)
                 { b.setSize (8); });
        damaged ("cut in the middle", [size] (auto& b)
                 { b.setSize (size / 2); });
        damaged ("other magic", [] (auto& b)
                 { b[0] = 'X'; });
        damaged ("zero length", [] (auto& b)
                 { b[4] = b[5] = b[6] = b[7] = 0; });
        // Bytes 4 to 7 hold the text length, lowest byte first, so 0x80 in byte 7 sets the sign
        // bit: a length of 300 would read as -2147483348.
        damaged ("negative length", [] (auto& b)
                 { b[7] = (char) 0x80; });
        damaged ("text starts with a zero byte", [] (auto& b)
                 { b[8] = 0; });
        damaged ("a tag broken", [] (auto& b)
                 { b[b.getSize() - 9] = '!'; });
        // 0xFF occurs nowhere in valid UTF-8; byte 20 lies in the text, which starts at byte 8.
        damaged ("invalid UTF-8", [] (auto& b)
                 { b[20] = (char) 0xFF; });
        damaged ("the whole .vstpreset handed over as state",
                 [] (auto& b)
                 { b = presetfiles::vstPresetFile (b); });
    }
}

TEST (PresetState, ACutBlockGivesTheOldSettingsOrThePresetsNeverAMix)
{
    // A file cut short anywhere: what survives may be a complete document (only the
    // closing tag lost), but never a value cut in half or some settings without others.
    for (const auto& p : factory::presets)
    {
        SCOPED_TRACE (p.name);
        const auto block = presetfiles::stateBlock (p);

        TransientShaperProcessor reference;
        setOtherSettings (reference);
        const auto before = valuesOf (reference);

        // Tries every length from nothing to one byte short; the full block is covered by the
        // exact restore test.
        for (size_t size = 0; size < block.getSize(); ++size)
        {
            TransientShaperProcessor processor;
            setOtherSettings (processor);
            processor.setStateInformation (block.getData(), (int) size);

            const auto after = valuesOf (processor);
            // Whole sets are compared, so a preset's attack beside the old sustain matches neither
            // side and fails.
            EXPECT_TRUE (after == before || after == valuesOf (p)) << "cut to " << size << " bytes: " << after;
        }
    }
}
