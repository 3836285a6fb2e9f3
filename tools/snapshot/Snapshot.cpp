#include "Snapshot.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"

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

    NumberOption parameterOption (const char* flag, const ParameterSpec& spec, std::optional<float> Options::*field)
    {
        return { flag, spec.name, spec.range, spec.defaultValue, spec.unit, field };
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

    void setParameter (TransientShaperProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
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
    auto& options = result.options;
    juce::StringArray positional;

    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];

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

        // Both "--attack 60" and "--attack=60".
        juce::String value;
        auto hasValue = false;

        if (arg.containsChar ('='))
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        const auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;

            if (i + 1 >= args.size())
                return false;

            value = args[++i];
            return true;
        };

        auto known = false;

        for (const auto& option : numberOptions)
        {
            if (arg != option.flag)
                continue;

            known = true;

            if (! takeValue())
                return fail (arg + " needs a value in " + option.unit);

            if ((options.*option.field).has_value())
                return fail (arg + " is given more than once");

            const auto number = parseNumber (value);

            if (! number.has_value())
                return fail (arg + ": \"" + value + "\" is not a number");

            if (*number < option.range.start || *number > option.range.end)
                return fail (arg + ": " + value + " is outside " + juce::String (option.range.start, 0) + " ... "
                             + juce::String (option.range.end, 0) + " " + option.unit);

            options.*option.field = *number;
        }

        for (const auto& option : switchOptions)
        {
            if (arg != option.flag)
                continue;

            known = true;

            if (! takeValue())
                return fail (arg + " needs a value: on or off");

            if ((options.*option.field).has_value())
                return fail (arg + " is given more than once");

            if (value != "on" && value != "off")
                return fail (arg + ": \"" + value + "\" must be on or off");

            options.*option.field = (value == "on");
        }

        if (! known)
            return fail ("unknown option " + arg.quoted() + " (see --help)");
    }

    if (positional.isEmpty())
        return fail ("no output file given");

    if (positional.size() > 1)
        return fail ("only one output file may be given, got " + positional.joinIntoString (", "));

    if (! positional[0].endsWithIgnoreCase (".png"))
        return fail ("the output file " + positional[0].quoted() + " must end in .png");

    options.outFile = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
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
