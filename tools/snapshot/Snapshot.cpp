/*
 * Turns command-line arguments into plug-in settings, paints the editor with them and stores the
 * picture as a PNG. Two constant tables describe the options that take a value and the Options
 * field each one fills. optionTable binds them to a ParseResult, and both usage and parseArguments
 * build on it, so the help text and the accepted flags stay in step. An empty field means the
 * option was not given: a repeat is detected that way, and renderWindow then leaves that parameter
 * alone. Parsing and writing report failure as a text, empty on success.
 */
#include "Snapshot.h"

#include "CommandLine.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorSettings.h"

#include <cmath>
#include <cstdlib>

namespace snapshot
{
namespace
{
    struct NumberOption
    {
        const char* flag;
        const char* valueName;
        const char* title;
        PlainRange range;
        float defaultValue;
        const char* unit;
        // A pointer to member, so one applyNumber can serve each row of the table.
        std::optional<float> Options::*field;
    };

    struct SwitchOption
    {
        const char* flag;
        const char* title;
        std::optional<bool> Options::*field;
    };

    // Name, range, default and unit come from the plug-in's own parameter description, so a change
    // there reaches the range check and the help text without an edit here.
    NumberOption parameterOption (const char* flag, const char* valueName, const ParameterInfo& info, std::optional<float> Options::*field)
    {
        return { flag, valueName, info.name, info.range, info.defaultValue, info.unit, field };
    }

    // optionTable picks these rows by index, so a row inserted or moved here must be followed
    // there. The meter is no parameter, hence its range is spelled out.
    const NumberOption numberOptions[] = {
        parameterOption ("--attack", "PCT", Parameters::attack, &Options::attack),
        parameterOption ("--sustain", "PCT", Parameters::sustain, &Options::sustain),
        parameterOption ("--output", "DB", Parameters::output, &Options::outputDb),
        { "--meter", "DB", "gain change shown by the meter", { -96.0f, 96.0f }, 0.0f, "dB", &Options::meterDb },
    };

    const SwitchOption switchOptions[] = {
        { "--limit", Parameters::limit.name, &Options::limit },
        { "--smooth", Parameters::smooth.name, &Options::smooth },
    };

    /** The whole text must be a finite number: "12x", "" and "nan" are refused. */
    std::optional<float> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        // strtod skips leading spaces by itself, so " 5" has to be refused here: its trimmed form
        // "5" differs from the text.
        if (trimmed.isEmpty() || trimmed != text)
            return std::nullopt;

        const auto* start = trimmed.toRawUTF8();
        char* end = nullptr;
        const auto value = std::strtod (start, &end);

        // With "12x" the end pointer stops at the x, not at the terminator. "nan" and "1e999" are
        // consumed whole, the latter as infinity, so only the finite test stops them.
        if (end == start || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;

        return static_cast<float> (value);
    }

    /** Returns what was wrong with the value, or an empty string once it is stored. */
    juce::String applyNumber (Options& options, const NumberOption& option, const juce::String& flag, const juce::String& value)
    {
        // A repeat is an error even with the same value; the first one stays stored.
        if ((options.*option.field).has_value())
            return flag + " is given more than once";

        const auto number = parseNumber (value);

        if (! number.has_value())
            return flag + ": \"" + value + "\" is not a number";

        // Both ends are allowed: --meter 96 passes, --meter 96.5 is refused. The field is written
        // only after this check, so a stored number is always within range.
        if (*number < option.range.start || *number > option.range.end)
            return flag + ": " + value + " is outside " + juce::String (option.range.start, 0) + " ... "
                   + juce::String (option.range.end, 0) + " " + option.unit;

        options.*option.field = *number;
        return {};
    }

    juce::String applySwitch (Options& options, const SwitchOption& option, const juce::String& flag, const juce::String& value)
    {
        if ((options.*option.field).has_value())
            return flag + " is given more than once";

        // Exact, lower-case match: "On", "1" and "true" are refused.
        if (value != "on" && value != "off")
            return flag + ": \"" + value + "\" must be on or off";

        options.*option.field = (value == "on");
        return {};
    }

    juce::String requestHelp (ParseResult& result)
    {
        result.helpRequested = true;
        return {};
    }

    // The handler keeps references to both arguments. The option must therefore be a row of the
    // constant table, not a temporary, and the result must outlive the returned entry.
    commandline::Option numberEntry (ParseResult& result, const NumberOption& option)
    {
        return { { option.flag },
                 option.valueName,
                 juce::String (option.title) + ", " + juce::String (option.range.start, 0) + " ... "
                     + juce::String (option.range.end, 0) + " (default " + juce::String (option.defaultValue, 0) + ")",
                 [&result, &option] (const juce::String& flag, const juce::String& value)
                 { return applyNumber (result.options, option, flag, value); } };
    }

    commandline::Option switchEntry (ParseResult& result, const SwitchOption& option)
    {
        return { { option.flag },
                 "on|off",
                 juce::String ("the ") + option.title + " switch (default off)",
                 [&result, &option] (const juce::String& flag, const juce::String& value)
                 { return applySwitch (result.options, option, flag, value); } };
    }

    /** Every option, in the order the usage lists them: the panel's controls, then the
        meter. Each stores into `result`. */
    commandline::Options optionTable (ParseResult& result)
    {
        return {
            numberEntry (result, numberOptions[0]),
            numberEntry (result, numberOptions[1]),
            numberEntry (result, numberOptions[2]),
            switchEntry (result, switchOptions[0]),
            switchEntry (result, switchOptions[1]),
            numberEntry (result, numberOptions[3]),
            { { "-h", "--help" }, {}, "show this text", [&result] (const juce::String&, const juce::String&)
              { return requestHelp (result); } },
        };
    }

    // Whatever is not a number option is taken for a switch, so a new kind of option with a value
    // needs its own case here. For --meter the text ends "needs a value in dB".
    juce::String missingValue (const juce::String& name)
    {
        for (const auto& option : numberOptions)
            if (name == option.flag)
                return name + " needs a value in " + option.unit;

        return name + " needs a value: on or off";
    }

    /** The parser's complaints as this tool has always worded them. */
    commandline::Wording wording()
    {
        commandline::Wording words;
        words.unknownOption = [] (const juce::String& name)
        { return "unknown option " + name.quoted() + " (see --help)"; };
        words.missingValue = missingValue;
        words.valueNotTaken = [] (const juce::String& name)
        { return name + " takes no value"; };
        words.emptyValue = nullptr;
        return words;
    }

    // The extension is compared without regard to case, so "OUT.PNG" is accepted.
    juce::String checkOutputFile (const juce::StringArray& positional)
    {
        if (positional.isEmpty())
            return "no output file given";

        if (positional.size() > 1)
            return "only one output file may be given, got " + positional.joinIntoString (", ");

        if (! positional[0].endsWithIgnoreCase (".png"))
            return "the output file " + positional[0].quoted() + " must end in .png";

        return {};
    }
} // namespace

juce::String usage()
{
    // Exists only because the table's handlers must refer to some result; its contents are not
    // read here.
    ParseResult unused;
    const auto options = optionTable (unused);

    return commandline::synopsis ("usage: quorvane-snapshot", "OUT.png", options)
           + "\n"
             "Writes the plug-in window (1024 x 680) as a PNG picture.\n"
           + commandline::optionsHelp (options, 19);
}

ParseResult parseArguments (const juce::StringArray& args)
{
    // Declared before the grammar, as is the list below, because the grammar's handlers write into
    // both by reference.
    ParseResult result;
    juce::StringArray positional;

    commandline::Grammar grammar;
    grammar.options = optionTable (result);
    grammar.doubleDashEndsOptions = false;
    grammar.wording = wording();
    grammar.operand = [&positional] (const juce::String& arg)
    {
        // Operands are only collected here. Their number is judged after parsing, so that --help
        // works without an output file.
        positional.add (arg);
        return juce::String();
    };

    result.error = commandline::parse (grammar, args);

    // Help asked for before anything wrong is help, whatever follows it.
    if (result.helpRequested)
        result.error.clear();

    // A parser error is reported ahead of a missing or misnamed output file.
    if (result.error.isNotEmpty() || result.helpRequested)
        return result;

    result.error = checkOutputFile (positional);

    // A relative name is resolved against the working directory, an absolute one is kept. The
    // check above guarantees that the first element exists.
    if (result.error.isEmpty())
        result.options.outFile = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);

    return result;
}

juce::Image renderWindow (const Options& options)
{
    // Must outlive the editor, which is built on it, so it is declared first.
    TransientShaperProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto& window = dynamic_cast<TransientShaperEditor&> (*editor);

    // Through the parameters, as a host would. On the message thread the attachments
    // move the controls at once.
    const std::pair<const std::optional<float>&, const char*> numbers[] = {
        { options.attack, ParamIDs::attack },
        { options.sustain, ParamIDs::sustain },
        { options.outputDb, ParamIDs::output },
    };

    for (const auto& [value, id] : numbers)
        if (value.has_value())
            setParameter (processor, id, *value);

    const std::pair<const std::optional<bool>&, const char*> switches[] = {
        { options.limit, ParamIDs::limit },
        { options.smooth, ParamIDs::smooth },
    };

    for (const auto& [value, id] : switches)
        if (value.has_value())
            setParameter (processor, id, *value ? 1.0f : 0.0f);

    // The meter as one audio block would report it; a single tick shows it at once.
    window.stopTimer();
    // The meter takes a lowest and a highest change around zero: -6 is stored as -6 and 0, +4 as 0
    // and 4. Without --meter both are 0.
    const auto meter = options.meterDb.value_or (0.0f);
    processor.meterMin.store (juce::jmin (0.0f, meter));
    processor.meterMax.store (juce::jmax (0.0f, meter));
    // Raised after both values are stored, so that they are in place once the flag is seen.
    processor.meterPending.store (true);
    window.timerCallback();

    // At scale 1 a component unit becomes one pixel. The conversion to RGB drops the alpha
    // channel.
    auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
                       .convertedToFormat (juce::Image::RGB);

    // Closed the way a host closes the window.
    processor.editorBeingDeleted (editor.get());
    // The editor has to go before the processor does; the picture holds its own pixels and
    // survives it.
    editor.reset();
    return picture;
}

juce::String writePng (const juce::Image& image, const juce::File& destination)
{
    const auto folder = destination.getParentDirectory();

    if (! folder.isDirectory())
        return "cannot write " + destination.getFullPathName() + ": the folder " + folder.getFullPathName()
               + " does not exist";

    if (destination.isDirectory())
        return "cannot write " + destination.getFullPathName() + ": it is a folder";

    // Its destructor deletes the temporary file, so the early returns below leave neither a
    // partial picture nor a changed destination behind.
    juce::TemporaryFile temporary (destination, juce::TemporaryFile::useHiddenFile);

    {
        // The inner scope closes the stream before the file is moved; an open file cannot be
        // replaced on every platform.
        juce::FileOutputStream stream (temporary.getFile());

        if (! stream.openedOk())
            return "cannot write " + destination.getFullPathName() + ": " + stream.getStatus().getErrorMessage();

        juce::PNGImageFormat png;

        if (! png.writeImageToStream (image, stream))
            return "cannot encode the picture as PNG";

        // The stream buffers, so a full disk may show only once the last bytes are forced out. The
        // status is therefore read after the flush.
        stream.flush();

        if (stream.getStatus().failed())
            return "cannot write " + destination.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
    }

    // An existing picture is replaced only at this point.
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot move the finished picture to " + destination.getFullPathName();

    return {};
}
} // namespace snapshot
