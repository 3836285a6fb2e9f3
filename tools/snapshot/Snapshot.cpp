#include "Snapshot.h"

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
        const char* title;
        PlainRange range;
        float defaultValue;
        const char* unit;
        std::optional<float> Options::*field;
    };

    struct SwitchOption
    {
        const char* flag;
        std::optional<bool> Options::*field;
    };

    NumberOption parameterOption (const char* flag, const ParameterInfo& info, std::optional<float> Options::*field)
    {
        return { flag, info.name, info.range, info.defaultValue, info.unit, field };
    }

    const NumberOption numberOptions[] = {
        parameterOption ("--attack", Parameters::attack, &Options::attack),
        parameterOption ("--sustain", Parameters::sustain, &Options::sustain),
        parameterOption ("--output", Parameters::output, &Options::outputDb),
        { "--meter", "gain change shown by the meter", { -96.0f, 96.0f }, 0.0f, "dB", &Options::meterDb },
    };

    const SwitchOption switchOptions[] = {
        { "--limit", &Options::limit },
        { "--smooth", &Options::smooth },
    };

    /** "--attack PCT     Attack, -100 ... 100 (default 0)", as the usage lists it. */
    juce::String usageLine (const NumberOption& option, const char* valueName)
    {
        return ("  " + juce::String (option.flag) + " " + valueName).paddedRight (' ', 19) + option.title + ", "
               + juce::String (option.range.start, 0) + " ... " + juce::String (option.range.end, 0) + " (default "
               + juce::String (option.defaultValue, 0) + ")\n";
    }

    /** The whole text must be a finite number: "12x", "" and "nan" are refused. */
    std::optional<float> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || trimmed != text)
            return std::nullopt;

        const auto* start = trimmed.toRawUTF8();
        char* end = nullptr;
        const auto value = std::strtod (start, &end);

        if (end == start || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;

        return static_cast<float> (value);
    }

    /** "--attack=60" split at its first "="; "--attack" alone has no value of its own. */
    struct Flag
    {
        juce::String name;
        std::optional<juce::String> value;
    };

    Flag splitFlag (const juce::String& arg)
    {
        if (! arg.containsChar ('='))
            return { arg, std::nullopt };

        return { arg.upToFirstOccurrenceOf ("=", false, false), arg.fromFirstOccurrenceOf ("=", false, false) };
    }

    /** The flag's own value, else the next argument, which it then uses up. */
    std::optional<juce::String> takeValue (const Flag& flag, const juce::StringArray& args, int& index)
    {
        if (flag.value.has_value())
            return flag.value;

        if (index + 1 >= args.size())
            return std::nullopt;

        return args[++index];
    }

    /** Returns what was wrong with the value, or an empty string once it is stored. */
    juce::String applyNumber (Options& options, const NumberOption& option, const juce::String& flag, const std::optional<juce::String>& value)
    {
        if (! value.has_value())
            return flag + " needs a value in " + option.unit;

        if ((options.*option.field).has_value())
            return flag + " is given more than once";

        const auto number = parseNumber (*value);

        if (! number.has_value())
            return flag + ": \"" + *value + "\" is not a number";

        if (*number < option.range.start || *number > option.range.end)
            return flag + ": " + *value + " is outside " + juce::String (option.range.start, 0) + " ... "
                   + juce::String (option.range.end, 0) + " " + option.unit;

        options.*option.field = *number;
        return {};
    }

    juce::String applySwitch (Options& options, const SwitchOption& option, const juce::String& flag, const std::optional<juce::String>& value)
    {
        if (! value.has_value())
            return flag + " needs a value: on or off";

        if ((options.*option.field).has_value())
            return flag + " is given more than once";

        if (*value != "on" && *value != "off")
            return flag + ": \"" + *value + "\" must be on or off";

        options.*option.field = (*value == "on");
        return {};
    }

    /** Applies the option at args[index], moving index past a value it takes.
        Returns what was wrong, or an empty string. */
    juce::String applyOption (Options& options, const juce::StringArray& args, int& index)
    {
        const auto flag = splitFlag (args[index]);

        for (const auto& option : numberOptions)
            if (flag.name == option.flag)
                return applyNumber (options, option, flag.name, takeValue (flag, args, index));

        for (const auto& option : switchOptions)
            if (flag.name == option.flag)
                return applySwitch (options, option, flag.name, takeValue (flag, args, index));

        return "unknown option " + flag.name.quoted() + " (see --help)";
    }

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
    return "usage: quorvane-snapshot OUT.png [--attack PCT] [--sustain PCT] [--output DB]\n"
           "                         [--limit on|off] [--smooth on|off] [--meter DB]\n"
           "\n"
           "Writes the plug-in window (1024 x 680) as a PNG picture.\n"
           + usageLine (numberOptions[0], "PCT") + usageLine (numberOptions[1], "PCT") + usageLine (numberOptions[2], "DB")
           + "  --limit on|off   the Limit switch (default off)\n"
             "  --smooth on|off  the Smooth switch (default off)\n"
           + usageLine (numberOptions[3], "DB");
}

ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];

        if (arg == "-h" || arg == "--help")
        {
            result.helpRequested = true;
            return result;
        }

        if (! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        result.error = applyOption (result.options, args, i);

        if (result.error.isNotEmpty())
            return result;
    }

    result.error = checkOutputFile (positional);

    if (result.error.isEmpty())
        result.options.outFile = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);

    return result;
}

juce::Image renderWindow (const Options& options)
{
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
    const auto meter = options.meterDb.value_or (0.0f);
    processor.meterMin.store (juce::jmin (0.0f, meter));
    processor.meterMax.store (juce::jmax (0.0f, meter));
    processor.meterPending.store (true);
    window.timerCallback();

    auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
                       .convertedToFormat (juce::Image::RGB);

    // Closed the way a host closes the window.
    processor.editorBeingDeleted (editor.get());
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

    juce::TemporaryFile temporary (destination, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream stream (temporary.getFile());

        if (! stream.openedOk())
            return "cannot write " + destination.getFullPathName() + ": " + stream.getStatus().getErrorMessage();

        juce::PNGImageFormat png;

        if (! png.writeImageToStream (image, stream))
            return "cannot encode the picture as PNG";

        stream.flush();

        if (stream.getStatus().failed())
            return "cannot write " + destination.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot move the finished picture to " + destination.getFullPathName();

    return {};
}
} // namespace snapshot
