/*
 * Checks the command-line parser, the help layout and the synopsis against tables of literal
 * expected text. The parse tests build a small grammar whose callbacks write into a Toy, then
 * compare both the returned message, empty for success, and the values the arguments left behind.
 * The help tests reuse that grammar or pass labels and texts directly, while the synopsis tests
 * build bare options that carry no callback. Layout is checked both by exact strings and by rules
 * that must hold for long input: line width, indentation and no lost words.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
/** A small tool's settings: a number with a short spelling, a flag, a switch with its
    "--no-" spelling, a text, and the operands. */
struct Toy
{
    int count = 0;
    bool loud = false;
    // Optional, so that a case can tell "not given" from an explicit "--no-colour", which stores
    // false. The name below is optional for the same reason: an empty name differs from none.
    std::optional<bool> colour;
    std::optional<juce::String> name;
    juce::StringArray operands;
};

// Returns the complaint, or an empty string once the count is stored; a refused value leaves the
// old count. Only digits pass, so a sign is refused as well as a letter.
juce::String setCount (Toy& toy, const juce::String& flag, const juce::String& value)
{
    // The empty test comes first because containsOnly is true for an empty string, which would
    // otherwise be stored as 0.
    if (value.isEmpty() || ! value.containsOnly ("0123456789"))
        return flag + " " + value + ": must be a whole number";

    toy.count = value.getIntValue();
    return {};
}

// Appends in the order of the calls. An empty argument is refused without touching the operands
// already taken, so "a" followed by "" leaves just "a".
juce::String addOperand (Toy& toy, const juce::String& arg)
{
    if (arg.isEmpty())
        return "an empty operand";

    toy.operands.add (arg);
    return {};
}

// The callback body for options that accept whatever they get: it stores the value and returns the
// empty string that means no error. Assigning to an optional field also marks it as given.
template <typename Field, typename Value>
juce::String assign (Field& field, Value value)
{
    field = std::move (value);
    return {};
}

// The callbacks hold the Toy by reference, so it must outlive the grammar; the tests declare it
// first. The tests also index the options by position, so a new one belongs at the end.
commandline::Grammar toyGrammar (Toy& toy)
{
    using Text = const juce::String&;

    commandline::Grammar grammar;
    // An empty value name marks an option that takes no value. The callback receives the spelling
    // that was used, which is how one entry serves both "--colour" and "--no-colour".
    grammar.options = {
        { { "-n", "--count" }, "N", "how many", [&toy] (Text flag, Text value)
          { return setCount (toy, flag, value); } },
        { { "--loud" }, {}, "louder", [&toy] (Text, Text)
          { return assign (toy.loud, true); } },
        { { "--colour", "--no-colour" }, {}, "in colour, or not", [&toy] (Text flag, Text)
          { return assign (toy.colour, flag == "--colour"); } },
        { { "--name" }, "TEXT", "a name", [&toy] (Text, Text value)
          { return assign (toy.name, value); } },
    };
    grammar.operand = [&toy] (Text arg)
    { return addOperand (toy, arg); };
    return grammar;
}

// The change a case makes to the toy grammar before parsing; plain leaves it as built.
enum class Variant
{
    plain,
    doubleDashIsAnOption,
    emptyValuesReachTheOption,
    ownWording
};

// The rows fill this by position, so the order of the fields matters. Everything after the error
// has a default equal to an untouched Toy, and a row may stop early.
struct ParseCase
{
    std::vector<const char*> args;
    const char* error;
    int count = 0;
    bool loud = false;
    std::optional<bool> colour = {};
    std::optional<juce::String> name = {};
    std::vector<const char*> operands = {};
    Variant variant = Variant::plain;
};

TEST (CommandLineParse, EverySpellingAndEveryComplaint)
{
    // Failing rows also state what was stored before the error. With "--loud --count x --name late
    // op" parsing stops at x: loud stays true, while the name and the operands are never reached.
    // An option that takes a value claims the next argument even if it looks like an option, so
    // "--name --loud" stores "--loud" as the name and leaves loud false.
    const ParseCase cases[] = {
        { {}, "" },
        { { "--count", "3" }, "", 3 },
        { { "--count=3" }, "", 3 },
        { { "-n", "3" }, "", 3 },
        { { "-n", "3", "--count", "5" }, "", 5 },
        { { "-n=3" }, "-n=3: unknown option (see --help)" },
        { { "--name", "-x" }, "", 0, false, {}, juce::String ("-x") },
        { { "--name", "--loud" }, "", 0, false, {}, juce::String ("--loud") },
        { { "--name=a=b" }, "", 0, false, {}, juce::String ("a=b") },
        { { "a", "--loud", "-", "b" }, "", 0, true, {}, {}, { "a", "-", "b" } },
        { { "--colour", "--no-colour" }, "", 0, false, false },
        { { "--no-colour", "--colour" }, "", 0, false, true },
        { { "--", "--loud", "-n", "--" }, "", 0, false, {}, {}, { "--loud", "-n", "--" } },
        { { "--count" }, "--count: a value is missing" },
        { { "--loud", "-n" }, "-n: a value is missing", 0, true },
        { { "--count=" }, "--count: the value is empty" },
        { { "--count", "" }, "--count: the value is empty" },
        { { "--loud=yes" }, "--loud: takes no value" },
        { { "--bogus" }, "--bogus: unknown option (see --help)" },
        { { "--bogus=1" }, "--bogus: unknown option (see --help)" },
        { { "--lou" }, "--lou: unknown option (see --help)" },
        { { "--count", "x" }, "--count x: must be a whole number" },
        { { "--count", "x", "--bogus" }, "--count x: must be a whole number" },
        { { "--loud", "--count", "x", "--name", "late", "op" }, "--count x: must be a whole number", 0, true },
        { { "a", "" }, "an empty operand", 0, false, {}, {}, { "a" } },
        { { "--" }, "--: unknown option (see --help)", 0, false, {}, {}, {}, Variant::doubleDashIsAnOption },
        { { "--name=" }, "", 0, false, {}, juce::String(), {}, Variant::emptyValuesReachTheOption },
        { { "--count", "" }, "--count : must be a whole number", 0, false, {}, {}, {}, Variant::emptyValuesReachTheOption },
        { { "--bogus" }, "what is --bogus?", 0, false, {}, {}, {}, Variant::ownWording },
        { { "--count" }, "--count wants N", 0, false, {}, {}, {}, Variant::ownWording },
        { { "--loud=1" }, "--loud stands alone", 0, false, {}, {}, {}, Variant::ownWording },
    };

    for (const auto& c : cases)
    {
        const juce::StringArray args (c.args.data(), (int) c.args.size());
        // The brackets keep an empty argument visible: "--count" with "" shows as [--count] [].
        SCOPED_TRACE ("[" + args.joinIntoString ("] [") + "]");

        // A fresh Toy and grammar for each row, so neither stored values nor a variant's changes
        // reach the next one.
        Toy toy;
        auto grammar = toyGrammar (toy);

        // Without the special meaning, "--" is looked up like any option and reported as unknown.
        // Without a wording for empty values, they go to the option's own callback: "--name="
        // stores an empty name, and "--count" with "" gets the complaint of setCount.
        if (c.variant == Variant::doubleDashIsAnOption)
            grammar.doubleDashEndsOptions = false;
        else if (c.variant == Variant::emptyValuesReachTheOption)
            grammar.wording.emptyValue = nullptr;
        else if (c.variant == Variant::ownWording)
        {
            grammar.wording.unknownOption = [] (const juce::String& name)
            { return "what is " + name + "?"; };
            // Looks the option up again to quote its value name, giving "--count wants N". The
            // pointer can be used unchecked because a value can only be missing for an option the
            // grammar has.
            grammar.wording.missingValue = [&grammar] (const juce::String& name)
            { return name + " wants " + commandline::find (grammar.options, name)->valueName; };
            grammar.wording.valueNotTaken = [] (const juce::String& name)
            { return name + " stands alone"; };
        }

        // The fields are compared after failures too, so an argument applied too early or too late
        // shows up.
        EXPECT_EQ (commandline::parse (grammar, args), juce::String (c.error));
        EXPECT_EQ (toy.count, c.count);
        EXPECT_EQ (toy.loud, c.loud);
        EXPECT_EQ (toy.colour, c.colour);
        EXPECT_EQ (toy.name, c.name);
        EXPECT_EQ (toy.operands, juce::StringArray (c.operands.data(), (int) c.operands.size()));
    }
}

TEST (CommandLineParse, FindsAnOptionByEachOfItsSpellingsOnly)
{
    Toy toy;
    const auto grammar = toyGrammar (toy);
    // A reference, not a copy: the checks below compare addresses, and find must return the
    // element of this very list.
    const auto& options = grammar.options;

    EXPECT_EQ (commandline::find (options, "-n"), &options[0]);
    EXPECT_EQ (commandline::find (options, "--count"), &options[0]);
    EXPECT_EQ (commandline::find (options, "--no-colour"), &options[2]);
    EXPECT_EQ (commandline::find (options, "--name"), &options[3]);

    // Matching is exact: case counts, the dashes belong to the name, an attached value is not
    // stripped, and a "--no-" spelling exists only where the option lists it.
    for (const auto* unknown : { "", "-", "--", "count", "--Count", "--count=1", "--no-loud", "-N" })
        EXPECT_EQ (commandline::find (options, unknown), nullptr) << unknown;
}

//==============================================================================
juce::String spaces (int n) { return juce::String::repeatedString (" ", n); }

// The spellings are joined by commas in their listed order, and the value name is shown once,
// after the last.
TEST (CommandLineHelp, LabelsShowEverySpellingAndTheValue)
{
    Toy toy;
    const auto grammar = toyGrammar (toy);

    EXPECT_EQ (commandline::label (grammar.options[0]), "-n, --count N");
    EXPECT_EQ (commandline::label (grammar.options[1]), "--loud");
    EXPECT_EQ (commandline::label (grammar.options[2]), "--colour, --no-colour");
    EXPECT_EQ (commandline::label (grammar.options[3]), "--name TEXT");
}

TEST (CommandLineHelp, EntriesLineUpAtTheirColumn)
{
    struct Case
    {
        const char* label;
        const char* text;
        int column;
        juce::String expected;
    };

    // The column is the number of characters before the text. "--abc" takes 2 + 5, and two spaces
    // bring it to 9, so the text stays beside it; "--abcd" would need 10, and its text moves down.
    // At column 74 six characters remain of 80: "aaa bbb" is seven and breaks, "bbb cc" is six and
    // fits, its double space reduced to one.
    const Case cases[] = {
        { "-q, --quiet", "be quiet", 16, "  -q, --quiet   be quiet\n" },
        // Two spaces at least between label and text: one short, and the text moves down.
        { "--abc", "x", 9, "  --abc  x\n" },
        { "--abcd", "x", 9, "  --abcd\n" + spaces (9) + "x\n" },
        { "--limit, --no-limit", "clip", 21, "  --limit, --no-limit\n" + spaces (21) + "clip\n" },
        { "--abc", "", 9, "  --abc\n" },
        { "INPUT", "one\ntwo", 9, "  INPUT  one\n" + spaces (9) + "two\n" },
        { "--x", "aaa bbb  cc", 74, "  --x" + spaces (69) + "aaa\n" + spaces (74) + "bbb cc\n" },
        // A no-break space holds its words together, and prints as a space.
        { "--x", "ab cd\u00a0ef", 76, "  --x" + spaces (71) + "ab\n" + spaces (76) + "cd ef\n" },
        // A word wider than the column keeps a line of its own, whole.
        { "--x", "a bcdefgh i", 76, "  --x" + spaces (71) + "a\n" + spaces (76) + "bcdefgh\n" + spaces (76) + "i\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label + juce::String (" at ") + juce::String (c.column));
        // The text is passed as UTF-8 explicitly because the no-break space is not ASCII, which a
        // juce::String made from a plain char pointer expects.
        EXPECT_EQ (commandline::helpEntry (c.label, juce::CharPointer_UTF8 (c.text), c.column), c.expected);
    }
}

TEST (CommandLineHelp, LongTextsWrapWithinEightyColumnsKeepingEveryWord)
{
    const juce::String text = "write the loudness report of every input (input, output and change) as JSON; a "
                              "terminal gets it as a table after each file. Loudness follows ITU-R BS.1770, "
                              "which counts a mono file as one channel: a -23 dBFS sine reads -26 LUFS in mono";
    const auto words = juce::StringArray::fromTokens (text, " ", "");

    // The label needs 2 + 13 + 2 = 17 characters, so columns 4 and 12 force the text onto the next
    // line, while the others start it beside the label.
    for (const auto column : { 4, 12, 19, 21, 40, 60 })
    {
        SCOPED_TRACE (column);
        const auto entry = commandline::helpEntry ("--report JSON", text, column);
        // Only the end is trimmed: the final newline must not count as an empty line, but the
        // indentation is still to be checked.
        const auto lines = juce::StringArray::fromLines (entry.trimEnd());

        // Makes sure the text did wrap; with a single line the indentation loop below would check
        // nothing.
        EXPECT_GT (lines.size(), 1);

        for (const auto& line : lines)
            EXPECT_LE (line.length(), commandline::helpWidth) << line;

        for (int i = 1; i < lines.size(); ++i)
            EXPECT_TRUE (lines[i].startsWith (spaces (column)) && lines[i][column] != ' ') << lines[i];

        // Cuts at the label's "JSON", the first one, since the text contains the word too. Padding
        // and line breaks yield empty tokens, which are dropped before the words are compared in
        // order.
        auto printed = juce::StringArray::fromTokens (entry.fromFirstOccurrenceOf ("JSON", false, false), " \n", "");
        printed.removeEmptyStrings();
        EXPECT_EQ (printed, words);
    }
}

TEST (CommandLineHelp, EveryOptionOfTheTableInItsOrder)
{
    Toy toy;
    const auto grammar = toyGrammar (toy);

    // "-n, --count N" ends at 15 and is padded to 18. The colour label ends at 23, past the
    // column, so its text goes on a line of its own.
    juce::String expected;
    expected << "  -n, --count N   how many\n"
             << "  --loud          louder\n"
             << "  --colour, --no-colour\n"
             << spaces (18) << "in colour, or not\n"
             << "  --name TEXT     a name\n";

    EXPECT_EQ (commandline::optionsHelp (grammar.options, 18), expected);
}

//==============================================================================
commandline::Option entry (juce::StringArray names, juce::String valueName, bool excludesPrevious = false)
{
    // The help text and the callback stay empty: a synopsis is made from the names, the value name
    // and the exclusion mark.
    return { std::move (names), std::move (valueName), {}, {}, excludesPrevious };
}

/** Six options of 13 columns each in a synopsis, the space before included. */
commandline::Options sixItems()
{
    commandline::Options options;

    // Each item is a space, two brackets, a seven-character name, a space and "NN": 1 + 2 + 7 + 1
    // + 2 = 13.
    for (const auto* name : { "--aaaaa", "--bbbbb", "--ccccc", "--ddddd", "--eeeee", "--fffff" })
        options.push_back (entry ({ name }, "NN"));

    return options;
}

TEST (CommandLineSynopsis, BracketsAlternativesAndWrapsUnderTheFirstItem)
{
    struct Case
    {
        const char* start;
        const char* operands;
        commandline::Options options;
        juce::String expected;
    };

    // An option that excludes the previous one shares its brackets, after a bar; on the first
    // option the mark has no effect, as there is nothing to join. One spelling is shown per
    // option: "--quiet" rather than "-q", and "--limit" as the first of two long ones.
    const Case cases[] = {
        { "Usage: t", "[IN...]", { entry ({ "-o" }, "OUT"), entry ({ "--out-dir" }, "DIR", true), entry ({ "-q", "--quiet" }, {}) }, "Usage: t [IN...] [-o OUT | --out-dir DIR] [--quiet]\n" },
        { "t", "", { entry ({ "--a" }, {}, true), entry ({ "--b" }, {}, true), entry ({ "--c" }, {}) }, "t [--a | --b] [--c]\n" },
        { "t", "FILE", { entry ({ "--limit", "--no-limit" }, {}, true) }, "t FILE [--limit]\n" },
        { "t", "", {}, "t\n" },
        // 2 + 6 * 13 = 80 fits; 3 + 6 * 13 = 81 does not, and the sixth item starts a
        // new line, under the first.
        { "t:", "", sixItems(), "t: [--aaaaa NN] [--bbbbb NN] [--ccccc NN] [--ddddd NN] [--eeeee NN] [--fffff NN]\n" },
        { "t::", "", sixItems(), "t:: [--aaaaa NN] [--bbbbb NN] [--ccccc NN] [--ddddd NN] [--eeeee NN]\n    [--fffff NN]\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (commandline::synopsis (c.start, c.operands, c.options), c.expected);
    }
}

TEST (CommandLineSynopsis, ManyOptionsStayWithinEightyColumns)
{
    commandline::Options options;

    // Mixes the shapes an item can take: every third option has a value, and 1, 8, 15 and so on
    // join the one before. Options 14 and 15 thus form "[--option-14 | --option-15 VALUE]".
    for (int i = 0; i < 40; ++i)
        options.push_back (entry ({ "--option-" + juce::String (i) }, i % 3 == 0 ? "VALUE" : "", i % 7 == 1));

    const auto text = commandline::synopsis ("Usage: some-tool", "[INPUT...]", options);
    const auto lines = juce::StringArray::fromLines (text.trimEnd());

    EXPECT_GT (lines.size(), 5);

    for (const auto& line : lines)
    {
        EXPECT_LE (line.length(), commandline::helpWidth) << line;
        // The space before an item must go when the line breaks there, not stay behind at the end.
        EXPECT_FALSE (line.endsWith (" ")) << line;
    }

    // "Usage: some-tool" and a space make 17, the column of the first item. Requiring a bracket
    // there also shows that no line starts inside a group of alternatives or between a name and
    // its value.
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE (lines[i].startsWith (spaces (17) + "[")) << lines[i];

    for (const auto& option : options)
        EXPECT_TRUE (text.contains (option.names[0] + (option.takesValue() ? " VALUE" : ""))) << option.names[0];
}
} // namespace
