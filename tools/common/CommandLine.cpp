/*
 * Turns one table of options into a parser, the --help entries and a usage line. parse() walks the
 * arguments from left to right and hands each to the grammar's operand callback or to
 * applyOption(), which finds the spelling in the table and calls that option's own function. An
 * empty string means success throughout, and the first error text ends the walk, with the options
 * before it already applied. On the output side optionsHelp() builds its entries from label() and
 * helpEntry(), while synopsis() breaks its lines by itself so that a bracketed item stays whole.
 */
#include "CommandLine.h"

#include <optional>

namespace commandline
{
namespace
{
    constexpr juce::juce_wchar noBreakSpace = 0xa0;

    /** The text in lines of at most `width`, broken between words; a word longer than
        that keeps a line of its own rather than being cut. */
    juce::StringArray wrap (const juce::String& text, int width)
    {
        juce::StringArray lines;

        for (const auto& paragraph : juce::StringArray::fromLines (text))
        {
            juce::String line;

            for (const auto& word : juce::StringArray::fromTokens (paragraph, " ", ""))
            {
                // Several spaces in a row give empty tokens; skipping them leaves one space
                // between words.
                if (word.isEmpty())
                    continue;

                // The 1 is the joining space. At width 10, a line of 4 takes a word of 5 (4 + 1 +
                // 5 = 10), but a word of 6 starts a new line.
                if (line.isNotEmpty() && line.length() + 1 + word.length() > width)
                {
                    // No-break spaces become plain ones just as the line is stored, after the
                    // splitting, so they cannot become a break.
                    lines.add (line.replaceCharacter (noBreakSpace, ' '));
                    line.clear();
                }

                line << (line.isEmpty() ? "" : " ") << word;
            }

            // Also runs for an empty paragraph, which keeps a blank line in the text.
            lines.add (line.replaceCharacter (noBreakSpace, ' '));
        }

        return lines;
    }

    /** The option at args[index], with its value; moves index past a value it uses up. */
    juce::String applyOption (const Grammar& grammar, const juce::StringArray& args, int& index)
    {
        auto name = args[index];
        std::optional<juce::String> inlineValue;

        // Only long options take "=": "-o=x" is no spelling anyone expects to work.
        if (name.startsWith ("--") && name.containsChar ('='))
        {
            inlineValue = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
        }

        const auto* option = find (grammar.options, name);

        if (option == nullptr)
            return grammar.wording.unknownOption (name);

        // Tests for the presence of "=", not for text after it, so "--quiet=" is refused too when
        // --quiet takes no value.
        if (! option->takesValue())
            return inlineValue.has_value() ? grammar.wording.valueNotTaken (name) : option->apply (name, {});

        juce::String value;

        if (inlineValue.has_value())
            value = *inlineValue;
        else if (index + 1 < args.size())
            value = args[++index];
        else
            return grammar.wording.missingValue (name);

        if (value.isEmpty() && grammar.wording.emptyValue != nullptr)
            return grammar.wording.emptyValue (name);

        return option->apply (name, value);
    }

    /** The spelling a synopsis shows: the first long one, which says what it does. */
    juce::String synopsisName (const Option& option)
    {
        for (const auto& name : option.names)
            if (name.startsWith ("--"))
                return name;

        return option.names[0];
    }
} // namespace

const Option* find (const Options& options, const juce::String& name)
{
    for (const auto& option : options)
        if (option.names.contains (name))
            return &option;

    return nullptr;
}

juce::String parse (const Grammar& grammar, const juce::StringArray& args)
{
    jassert (grammar.operand != nullptr); // every tool decides what its other arguments are
    auto onlyOperandsFollow = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        juce::String error;

        // A lone "-" is an operand, but "-5" is looked up as an option unless it follows "--" or
        // is taken as a value.
        if (onlyOperandsFollow || ! arg.startsWith ("-") || arg == "-")
            error = grammar.operand (arg);
        else if (grammar.doubleDashEndsOptions && arg == "--")
            onlyOperandsFollow = true;
        else
            error = applyOption (grammar, args, i);

        if (error.isNotEmpty())
            return error;
    }

    return {};
}

juce::String label (const Option& option)
{
    auto text = option.names.joinIntoString (", ");

    if (option.takesValue())
        text << " " << option.valueName;

    return text;
}

juce::String helpEntry (const juce::String& entryLabel, const juce::String& text, int column)
{
    const auto indent = juce::String::repeatedString (" ", column);
    const auto head = "  " + entryLabel;
    auto lines = text.isEmpty() ? juce::StringArray() : wrap (text, helpWidth - column);
    juce::String entry;

    // Two spaces at least between label and text, so that the columns read apart.
    if (! lines.isEmpty() && head.length() + 2 <= column)
    {
        entry << head.paddedRight (' ', column) << lines[0] << "\n";
        lines.remove (0);
    }
    else
    {
        entry << head << "\n";
    }

    for (const auto& line : lines)
        entry << indent << line << "\n";

    return entry;
}

juce::String optionsHelp (const Options& options, int column)
{
    juce::String text;

    for (const auto& option : options)
        text << helpEntry (label (option), option.help, column);

    return text;
}

juce::String synopsis (const juce::String& start, const juce::String& operands, const Options& options)
{
    juce::StringArray items;
    auto lastIsOption = false;

    if (operands.isNotEmpty())
        items.add (operands);

    for (const auto& option : options)
    {
        auto item = synopsisName (option);

        if (option.takesValue())
            item << " " << option.valueName;

        // Reopens the last item by dropping its "]": "[-o FILE]" becomes "[-o FILE | --out-dir
        // DIR]". lastIsOption keeps a first option from being merged into the operands.
        if (option.excludesPrevious && lastIsOption)
            items.set (items.size() - 1, items[items.size() - 1].dropLastCharacters (1) + " | " + item + "]");
        else
            items.add ("[" + item + "]");

        lastIsOption = true;
    }

    const auto indent = juce::String::repeatedString (" ", start.length() + 1);
    auto text = start;
    auto lineLength = start.length();

    for (const auto& item : items)
    {
        // The 1 is the space before the item: at length 70 an item of 9 just fits in 80, and one
        // of 10 wraps.
        if (lineLength + 1 + item.length() > helpWidth)
        {
            text << "\n"
                 << indent;
            lineLength = indent.length();
        }
        else
        {
            text << " ";
            ++lineLength;
        }

        text << item;
        lineLength += item.length();
    }

    return text + "\n";
}
} // namespace commandline
