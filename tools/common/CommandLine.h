#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** The command-line options of a tool, written once: parsing, --help and its synopsis all
    come from one table. */
namespace commandline
{
/** What --help lines may not pass. */
inline constexpr int helpWidth = 80;

/** Stores an option's value (empty for an option that takes none) under the spelling
    given, or says why it cannot: the option, the value and what is allowed. */
using Apply = std::function<juce::String (const juce::String& name, const juce::String& value)>;

/** One option: its spellings, its value and what it does. */
struct Option
{
    /** Every spelling, in the order --help lists them: { "-q", "--quiet" }, or
        { "--limit", "--no-limit" } for two that set one thing. */
    juce::StringArray names;

    /** What follows the option ("PCT", "16|24|32"); empty for an option that takes none. */
    juce::String valueName;

    /** The --help text, wrapped to fit; a "\n" starts a new line, and a no-break space
        (U+00A0) keeps "-40 %" together and prints as a space. */
    juce::String help;

    Apply apply;

    /** Shown in the synopsis as an alternative to the option before it: "[-o FILE | --out-dir DIR]". */
    bool excludesPrevious = false;

    bool takesValue() const { return valueName.isNotEmpty(); }
};

using Options = std::vector<Option>;

/** The parser's own complaints, each given the option as it was spelled. A tool words
    them as its users already know them. */
struct Wording
{
    std::function<juce::String (const juce::String& name)> unknownOption = [] (const juce::String& name)
    { return name + ": unknown option (see --help)"; };

    std::function<juce::String (const juce::String& name)> missingValue = [] (const juce::String& name)
    { return name + ": a value is missing"; };

    std::function<juce::String (const juce::String& name)> valueNotTaken = [] (const juce::String& name)
    { return name + ": takes no value"; };

    /** Null: an empty value goes to the option, which judges it like any other. */
    std::function<juce::String (const juce::String& name)> emptyValue = [] (const juce::String& name)
    { return name + ": the value is empty"; };
};

/** A tool's whole command line: its options and what to do with the other arguments. */
struct Grammar
{
    Options options;

    /** Takes an argument that is not an option ("-" alone is one), or says why it cannot.
        Required. */
    std::function<juce::String (const juce::String& argument)> operand;

    /** "--" makes every argument after it an operand, even one that starts with "-". */
    bool doubleDashEndsOptions = true;

    Wording wording;
};

/** The option with this spelling, or nullptr. */
const Option* find (const Options&, const juce::String& name);

/** Applies the arguments in order, as "--name VALUE" or "--name=VALUE", and stops at the
    first one that is wrong. Returns its error text, or an empty string. A value is the
    next argument whatever it looks like, so "--sustain -40" works. */
juce::String parse (const Grammar&, const juce::StringArray& args);

/** "-q, --quiet" or "--attack PCT": the option as --help shows it. */
juce::String label (const Option&);

/** One entry of --help: the label indented by two, the text from `column` on, wrapped to
    helpWidth. A label too wide for its column stands on a line of its own. */
juce::String helpEntry (const juce::String& label, const juce::String& text, int column);

/** helpEntry() for every option of the table, in its order. */
juce::String optionsHelp (const Options&, int column);

/** "Usage: tool [INPUT...] [-o OUTPUT | --out-dir DIR] [--attack PCT] ...", wrapped to
    helpWidth under the first item. Each option shows its first long spelling. */
juce::String synopsis (const juce::String& start, const juce::String& operands, const Options&);
} // namespace commandline
