#include "RenderOptions.h"

#include "AudioOutput.h"
#include "FactoryPresets.h"
#include "RenderSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace render
{
namespace
{
    /** Parses the whole text as a finite number; "12abc", "" and "nan" are refused. */
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return std::nullopt;

        errno = 0;
        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);

        if (end == utf8.c_str() || *end != '\0' || errno == ERANGE || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    juce::String checkRange (const juce::String& flag, const juce::String& text,
                             double low, double high, double& result)
    {
        const auto value = parseNumber (text);
        const auto range = "must be between " + juce::String (juce::roundToInt (low)) + " and "
                           + juce::String (juce::roundToInt (high));

        if (! value.has_value())
            return flag + " " + text.quoted() + ": not a number; " + range;

        if (*value < low || *value > high)
            return flag + " " + text + ": " + range;

        result = *value;
        return {};
    }

    juce::String checkInteger (const juce::String& flag, const juce::String& text,
                               int low, int high, int& result)
    {
        const auto value = parseNumber (text);
        const auto range = "must be a whole number between " + juce::String (low) + " and " + juce::String (high);

        if (! value.has_value() || *value != std::floor (*value))
            return flag + " " + text.quoted() + ": " + range;

        if (*value < low || *value > high)
            return flag + " " + text + ": " + range;

        result = (int) *value;
        return {};
    }

    /** A flag that sets one of the parameters. */
    struct ParameterFlag
    {
        const char* flag;
        const char* valueName;
        const char* title;
        const ParameterInfo& info;
        std::optional<float> Options::*field;
    };

    const ParameterFlag parameterFlags[] = {
        { "--attack", "PCT", "Attack", Parameters::attack, &Options::attack },
        { "--sustain", "PCT", "Sustain", Parameters::sustain, &Options::sustain },
        { "--output", "DB", "Output gain", Parameters::output, &Options::output },
    };

    const ParameterFlag* findParameterFlag (const juce::String& flag)
    {
        for (const auto& entry : parameterFlags)
            if (flag == entry.flag)
                return &entry;

        return nullptr;
    }

    /** "  --attack PCT       Attack, -100 to 100 (default 0)", as --help lists it. */
    juce::String helpLine (const ParameterFlag& entry)
    {
        return ("  " + juce::String (entry.flag) + " " + entry.valueName).paddedRight (' ', 21) + entry.title + ", "
               + juce::String (entry.info.lowest()) + " to " + juce::String (entry.info.highest()) + " (default "
               + juce::String (juce::roundToInt (entry.info.defaultValue)) + ")\n";
    }

    const char* onOrOff (const ParameterInfo& info) { return isSwitchOn (info.defaultValue) ? "on" : "off"; }

    /** Flags that take a value. */
    bool takesValue (const juce::String& flag)
    {
        static const juce::StringArray withValue { "-o", "--out-dir", "--attack", "--sustain",
                                                    "--output", "--block", "--bits", "--plot", "--state",
                                                    "--save-state", "--preset", "--report", "--jobs",
                                                    "--dither" };
        return withValue.contains (flag);
    }

    /** Finds the value of the flag at args[i], as "--flag VALUE" (moving i on) or as
        "--flag=VALUE" (leaving the bare flag in `arg`). */
    juce::String takeValue (const juce::StringArray& args, int& i, juce::String& arg, juce::String& value)
    {
        // "--attack=60" is the same as "--attack 60".
        auto hasInlineValue = false;

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        if (! takesValue (arg))
            return hasInlineValue ? arg + ": takes no value" : juce::String();

        if (! hasInlineValue)
        {
            if (i + 1 >= args.size())
                return arg + ": a value is missing";

            // Negative numbers are values, not flags: "--sustain -40".
            value = args[++i];
        }

        return value.isEmpty() ? arg + ": the value is empty" : juce::String();
    }

    /** Stores the value of one flag that takes a value, or says why it cannot. */
    juce::String applyValue (const juce::String& arg, const juce::String& value, Options& o)
    {
        juce::String error;
        double number = 0.0;

        if (arg == "-o")
            o.outputFile = value;
        else if (arg == "--out-dir")
            o.outputDir = value;
        else if (const auto* parameter = findParameterFlag (arg))
        {
            const auto range = parameter->info.range;

            if ((error = checkRange (arg, value, range.start, range.end, number)).isEmpty())
                o.*(parameter->field) = (float) number;
        }
        else if (arg == "--block")
            error = checkInteger (arg, value, 1, 65536, o.blockSize);
        else if (arg == "--bits")
        {
            if (value != "16" && value != "24" && value != "32")
                error = arg + " " + value + ": must be 16, 24 or 32";
            else
                o.bits = value.getIntValue();

            o.bitsGiven = error.isEmpty();
        }
        else if (arg == "--dither")
        {
            if (value != "tpdf" && value != "none")
                error = arg + " " + value + ": must be tpdf or none";
            else
                o.dither = value == "tpdf";
        }
        else if (arg == "--plot")
            o.plotFile = value;
        else if (arg == "--state")
            o.stateFile = value;
        else if (arg == "--save-state")
            o.saveStateFile = value;
        else if (arg == "--preset")
            o.presetName = value;
        else if (arg == "--report")
        {
            if (! value.endsWithIgnoreCase (".json"))
                error = arg + " " + value + ": the report is JSON, so its name must end in .json";
            else
                o.reportFile = value;
        }
        else if (arg == "--jobs")
            error = checkInteger (arg, value, 1, maximumJobs, o.jobs);

        return error;
    }

    /** Sets the option of a flag without a value; false for a flag that does not exist. */
    bool applySwitch (const juce::String& arg, Options& o)
    {
        if (arg == "--list-presets")
            o.listPresets = true;
        else if (arg == "--limit" || arg == "--no-limit")
            o.limit = arg == "--limit";
        else if (arg == "--smooth" || arg == "--no-smooth")
            o.smooth = arg == "--smooth";
        else if (arg == "--dual-mono")
            o.dualMono = true;
        else if (arg == "-q" || arg == "--quiet")
            o.quiet = true;
        else if (arg == "-h" || arg == "--help")
            o.showHelp = true;
        else if (arg == "--version")
            o.showVersion = true;
        else
            return false;

        return true;
    }

    /** What the options say together: a preset that exists, and outputs that fit the inputs. */
    juce::String checkCombination (const Options& o)
    {
        if (o.presetName.isNotEmpty() && factory::find (o.presetName.toStdString()) == nullptr)
        {
            // One line that says what is wrong, then the names that would have worked.
            auto error = "--preset " + o.presetName.quoted() + ": no such preset; the presets are:";

            for (const auto& preset : factory::presets)
                error << "\n  " << preset.name;

            return error;
        }

        // A preset sets all five settings, so a state file beside it would have no effect:
        // say so rather than silently ignore one of them.
        if (o.presetName.isNotEmpty() && o.stateFile.isNotEmpty())
            return "--state and --preset exclude each other; start from one and change settings with flags";

        if (o.outputFile.isNotEmpty() && o.outputDir.isNotEmpty())
            return "-o and --out-dir exclude each other";

        if (o.isDemo() && o.outputFile.isNotEmpty())
            return "-o needs one INPUT; the demo writes two files, so give --out-dir instead";

        if (o.inputs.size() > 1 && o.outputFile.isNotEmpty())
            return "-o takes one INPUT, but " + juce::String (o.inputs.size()) + " were given; use --out-dir";

        if (! o.isDemo() && o.outputFile.isEmpty() && o.outputDir.isEmpty())
            return "no output given: use -o FILE for one input or --out-dir DIR";

        if (o.inputs.contains ("-") && o.outputFile.isEmpty())
            return "- (standard input) needs -o OUTPUT (or -o - for standard output)";

        if (o.outputFile.isNotEmpty())
        {
            OutputFormat format;

            if (auto problem = outputFormatFor (o.outputFile, o.bits, o.bitsGiven, format); problem.isNotEmpty())
                return "-o " + problem;
        }

        return {};
    }
} // namespace

ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    auto& o = result.options;
    auto& error = result.error;
    auto onlyInputsFollow = false;

    for (int i = 0; i < args.size() && error.isEmpty(); ++i)
    {
        auto arg = args[i];

        if (onlyInputsFollow || ! arg.startsWith ("-") || arg == "-")
        {
            if (arg.isEmpty())
                error = "an empty input name was given";
            else
                o.inputs.add (arg);
        }
        else if (arg == "--")
        {
            onlyInputsFollow = true;
        }
        else
        {
            juce::String value;

            if ((error = takeValue (args, i, arg, value)).isEmpty())
            {
                if (takesValue (arg))
                    error = applyValue (arg, value, o);
                else if (! applySwitch (arg, o))
                    error = arg + ": unknown option (see --help)";
            }
        }
    }

    if (error.isEmpty() && ! o.showHelp && ! o.showVersion && ! o.listPresets)
        error = checkCombination (o);

    return result;
}

juce::String usageText()
{
    // Every line fits 80 columns; tests/render/check_man_page.py checks that, and that the
    // man page describes the same options.
    juce::String text;
    text << "Usage: quorvane-render [INPUT...] [-o OUTPUT | --out-dir DIR] [--attack PCT]\n"
            "                       [--sustain PCT] [--output DB] [--limit] [--smooth]\n"
            "                       [--block N] [--bits 16|24|32] [--dither tpdf|none]\n"
            "                       [--plot PNG] [--state FILE | --preset NAME]\n"
            "                       [--save-state FILE] [--list-presets] [--report JSON]\n"
            "                       [--dual-mono] [--jobs N] [--quiet] [--help] [--version]\n"
            "\n"
            "Renders audio files through the Quorvane transient shaper, exactly as the\n"
            "plug-in processes them in a host at the same block size.\n"
            "\n"
            "  INPUT              any file libsndfile reads (WAV, RF64, W64, AIFF, FLAC, Ogg\n"
            "                     Vorbis and Opus, CAF, AU, MP3, ...); mono or stereo, any\n"
            "                     sample rate; - reads standard input\n"
            "                     With no INPUT, a drum demo is made and written as\n"
            "                     demo-dry.wav and demo-shaped.wav (Attack +60 %, Sustain\n"
            "                     -40 % unless given).\n"
            "  -o OUTPUT          output for a single INPUT; its format follows the name:\n"
            "                     .wav, .flac, .aiff, .w64; - writes a WAV to standard output\n"
            "  --out-dir DIR      folder for the outputs, made if missing; each keeps its\n"
            "                     input's name (as .wav)\n";

    for (const auto& entry : parameterFlags)
        text << helpLine (entry);

    text << "  --limit, --no-limit    clip the output at 0 dBFS, or not (default " << onOrOff (Parameters::limit) << ")\n"
         << "  --smooth, --no-smooth  gentler attack detection, or not (default " << onOrOff (Parameters::smooth) << ")\n"
         << "  --block N          samples per processed block, 1 to 65536 (default 512)\n"
            "  --bits 16|24|32    output sample format; 32 is float (default 32; FLAC: 24)\n"
            "  --dither tpdf|none dither when writing 16 or 24 bits (default tpdf)\n"
            "  --plot PNG         draw input, output and gain change; with several inputs,\n"
            "                     one picture each, named PNG-stem-INPUT-stem.png\n"
            "  --state FILE       start from a saved plug-in state; flags beside it\n"
            "                     override it\n"
            "  --preset NAME      start from a factory preset (see --list-presets; any\n"
            "                     case); flags beside it override it; not with --state\n"
            "  --save-state FILE  write the state of the settings used\n"
            "  --list-presets     show the factory presets with their settings\n"
            "  --report JSON      write the loudness report of every input (input, output\n"
            "                     and change) as JSON; a terminal gets it as a table after\n"
            "                     each file. Loudness follows ITU-R BS.1770, which counts a\n"
            "                     mono file as one channel: a -23 dBFS sine reads -26 LUFS\n"
            "                     in mono\n"
            "  --dual-mono        measure a mono file as the same signal on two channels,\n"
            "                     so that a -23 dBFS sine reads -23 LUFS (no effect on\n"
            "                     stereo)\n"
         << "  --jobs N           render N inputs at once, 1 to " << maximumJobs << " (default: one per core)\n"
         << "  -q, --quiet        print nothing but warnings and errors\n"
            "  -h, --help         show this text\n"
            "  --version          show the version\n"
            "\n"
            "Examples:\n"
            "  quorvane-render drums.wav -o drums-punchy.wav --attack 50 --plot drums.png\n"
            "  quorvane-render stems/*.wav --out-dir shaped --attack 40 --report report.json\n";

    return text;
}

juce::String presetListText()
{
    juce::String text = "Factory presets (give the name to --preset; quote it, the case does not matter):\n";

    for (const auto& preset : factory::presets)
    {
        text << "\n"
             << preset.name << "  [" << preset.category << "]\n"
             << "    " << preset.description << "\n"
             << "    " << describeSettings (preset.settings()) << "\n";
    }

    return text;
}

} // namespace render
