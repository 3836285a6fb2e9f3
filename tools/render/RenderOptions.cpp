/*
 * Turns the command line into an Options value and builds the texts for --help and --list-presets.
 * One table ties each flag's spelling and help to a callback that stores into a given Options, so
 * parsing and help work from the same list. A callback judges its own value alone and returns an
 * empty string for success or the reason for refusal. How the values fit together is checked after
 * the parser has read all arguments, because flags may come in any order.
 */
#include "RenderOptions.h"

#include "AudioOutput.h"
#include "CommandLine.h"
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
        // Trimming lets " 50 " through, and the named std::string keeps the characters alive while
        // strtod's end pointer refers to them.
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return std::nullopt;

        // strtod reports overflow through errno but does not clear it, so an ERANGE left by an
        // earlier call would make a good number look bad.
        errno = 0;
        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);

        // An end still at the start means that no number was read, and a character left at end
        // means trailing text. "1e999" is caught by ERANGE, while "inf" parses without an error
        // and is left for isfinite to refuse.
        if (end == utf8.c_str() || *end != '\0' || errno == ERANGE || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    // Both bounds are allowed values. result is written on success alone, so after a refusal the
    // caller's variable is as it was.
    juce::String checkRange (const juce::String& flag, const juce::String& text,
                             double low, double high, double& result)
    {
        const auto value = parseNumber (text);
        // The bounds are rounded for the message alone; the comparison below uses them exactly.
        const auto range = "must be between " + juce::String (juce::roundToInt (low)) + " and "
                           + juce::String (juce::roundToInt (high));

        if (! value.has_value())
            return flag + " " + text.quoted() + ": not a number; " + range;

        if (*value < low || *value > high)
            return flag + " " + text + ": " + range;

        result = *value;
        return {};
    }

    // Parses as a floating-point number and then insists on no fraction, so "512", "512.0" and
    // "5.12e2" all give 512 while "512.5" is refused.
    juce::String checkInteger (const juce::String& flag, const juce::String& text,
                               int low, int high, int& result)
    {
        const auto value = parseNumber (text);
        const auto range = "must be a whole number between " + juce::String (low) + " and " + juce::String (high);

        // Text that is no number and a number with a fraction share this message, which already
        // asks for a whole number.
        if (! value.has_value() || *value != std::floor (*value))
            return flag + " " + text.quoted() + ": " + range;

        // This has to come before the cast: converting a double beyond int's range, such as 1e12,
        // is undefined behaviour.
        if (*value < low || *value > high)
            return flag + " " + text + ": " + range;

        result = (int) *value;
        return {};
    }

    /** "Attack, -100 to 100 (default 0)": a parameter's help, from the plug-in's own table. */
    juce::String parameterHelp (const char* title, const ParameterInfo& info)
    {
        return juce::String (title) + ", " + juce::String (info.lowest()) + " to " + juce::String (info.highest())
               + " (default " + juce::String (juce::roundToInt (info.defaultValue)) + ")";
    }

    // The parameter table holds a switch's default as a number, as it does for the other
    // parameters, so isSwitchOn has to interpret it.
    const char* onOrOff (const ParameterInfo& info) { return isSwitchOn (info.defaultValue) ? "on" : "off"; }

    // Stores and reports success in one expression, since an empty string means no error to the
    // parser. Field and Value are separate types so that a plain bool can go into an
    // std::optional<bool>.
    template <typename Field, typename Value>
    juce::String assign (Field& field, Value value)
    {
        field = std::move (value);
        return {};
    }

    /** Sets a text field. */
    commandline::Apply store (juce::String& field)
    {
        // The callback holds a reference, so the field must outlive it. Giving the flag again
        // replaces the earlier text.
        return [&field] (const juce::String&, const juce::String& value)
        { return assign (field, value); };
    }

    /** Sets a flag that nothing clears. */
    commandline::Apply raise (bool& field)
    {
        // Both arguments are ignored, because the presence of the flag is all it has to say.
        return [&field] (const juce::String&, const juce::String&)
        { return assign (field, true); };
    }

    // The field changes only when the value passes. After a refusal it keeps its earlier content,
    // and an optional left empty tells resolveSettings not to override that parameter. With a
    // range of -100 to 100, "50" is stored as 50.0f, while "150" returns an error and stores
    // nothing.
    juce::String applyParameter (std::optional<float>& field, const ParameterInfo& info, const juce::String& flag, const juce::String& value)
    {
        double number = 0.0;
        auto error = checkRange (flag, value, info.range.start, info.range.end, number);

        if (error.isEmpty())
            field = (float) number;

        return error;
    }

    // Compares the text itself, so "16.0" and "024" are refused and getIntValue sees just the
    // three accepted spellings.
    juce::String applyBits (Options& o, const juce::String& flag, const juce::String& value)
    {
        if (value != "16" && value != "24" && value != "32")
            return flag + " " + value + ": must be 16, 24 or 32";

        o.bits = value.getIntValue();
        // 32 is also the default of bits, so the number alone cannot tell an explicit --bits 32
        // from a missing flag. outputFormatFor is given both.
        o.bitsGiven = true;
        return {};
    }

    juce::String applyDither (Options& o, const juce::String& flag, const juce::String& value)
    {
        if (value != "tpdf" && value != "none")
            return flag + " " + value + ": must be tpdf or none";

        // Just two words get this far, so anything other than "tpdf" is "none".
        o.dither = value == "tpdf";
        return {};
    }

    juce::String applyReport (Options& o, const juce::String& flag, const juce::String& value)
    {
        // The case of the ending is ignored, so "report.JSON" is accepted; the name is stored as
        // typed.
        if (! value.endsWithIgnoreCase (".json"))
            return flag + " " + value + ": the report is JSON, so its name must end in .json";

        o.reportFile = value;
        return {};
    }

    /** A parameter in its plug-in range. */
    commandline::Option parameterOption (const char* name, const char* valueName, const char* title, const ParameterInfo& info, std::optional<float>& field)
    {
        // info and field are both captured by reference and must live as long as the option does.
        return { { name }, valueName, parameterHelp (title, info), [&info, &field] (const juce::String& flag, const juce::String& value)
                 { return applyParameter (field, info, flag, value); } };
    }

    /** A switch with its "--no-" spelling; the last one given wins. */
    commandline::Option switchOption (const char* name, const char* help, const ParameterInfo& info, std::optional<bool>& field)
    {
        // substring (2) drops the leading dashes, so "--limit" also answers to "--no-limit". The
        // callback compares the spelling used with name: "--limit" stores true and "--no-limit"
        // stores false. With neither given, the optional stays empty and the state, preset or
        // default decides. name is kept as a bare pointer, so it must be a string that outlives
        // the option, such as a literal.
        return { { name, "--no-" + juce::String (name).substring (2) },
                 {},
                 help + juce::String (" (default ") + onOrOff (info) + ")",
                 [name, &field] (const juce::String& flag, const juce::String&)
                 { return assign (field, flag == name); } };
    }

    /** Every option, in the order --help lists them; each stores into `o`. */
    commandline::Options optionTable (Options& o)
    {
        using Text = const juce::String&;

        // The callbacks refer to o and write to it when the parser calls them, so the table must
        // not outlive it. Options that take no value have an empty value name. Limits written in a
        // help text, such as 1 to 65536 for --block, are repeated in the callback beside it and
        // have to be changed together.
        return {
            { { "-o" }, "OUTPUT", "output for a single INPUT; its format follows the name: .wav, .flac, .aiff, .w64; - writes a WAV to standard output", store (o.outputFile) },
            { { "--out-dir" }, "DIR", "folder for the outputs, made if missing; each keeps its input's name (as .wav)", store (o.outputDir), true },
            parameterOption ("--attack", "PCT", "Attack", Parameters::attack, o.attack),
            parameterOption ("--sustain", "PCT", "Sustain", Parameters::sustain, o.sustain),
            parameterOption ("--output", "DB", "Output gain", Parameters::output, o.output),
            switchOption ("--limit", "clip the output at 0 dBFS, or not", Parameters::limit, o.limit),
            switchOption ("--smooth", "gentler attack detection, or not", Parameters::smooth, o.smooth),
            { { "--block" }, "N", "samples per processed block, 1 to 65536 (default 512)", [&o] (Text flag, Text value)
              { return checkInteger (flag, value, 1, 65536, o.blockSize); } },
            { { "--bits" }, "16|24|32", "output sample format; 32 is float (default 32; FLAC: 24)", [&o] (Text flag, Text value)
              { return applyBits (o, flag, value); } },
            { { "--dither" }, "tpdf|none", "dither when writing 16 or 24 bits (default tpdf)", [&o] (Text flag, Text value)
              { return applyDither (o, flag, value); } },
            { { "--plot" }, "PNG", "draw input, output and gain change; with several inputs, one picture each, named PNG-stem-INPUT-stem.png", store (o.plotFile) },
            { { "--state" }, "FILE", "start from a saved plug-in state; flags beside it override it", store (o.stateFile) },
            { { "--preset" }, "NAME", "start from a factory preset (see --list-presets; any case); flags beside it override it; not with --state", store (o.presetName), true },
            { { "--save-state" }, "FILE", "write the state of the settings used", store (o.saveStateFile) },
            { { "--list-presets" }, {}, "show the factory presets with their settings", raise (o.listPresets) },
            { { "--report" }, "JSON", "write the loudness report of every input (input, output and change) as JSON; a terminal gets it as a table after each file. Loudness follows ITU-R BS.1770, which counts a mono file as one channel: a -23 dBFS sine reads -26 LUFS in mono", [&o] (Text flag, Text value)
              { return applyReport (o, flag, value); } },
            { { "--dual-mono" }, {}, "measure a mono file as the same signal on two channels, so that a -23 dBFS sine reads -23 LUFS (no effect on stereo)", raise (o.dualMono) },
            { { "--jobs" }, "N", "render N inputs at once, 1 to " + juce::String (maximumJobs) + " (default: one per core)", [&o] (Text flag, Text value)
              { return checkInteger (flag, value, 1, maximumJobs, o.jobs); } },
            { { "-q", "--quiet" }, {}, "print nothing but warnings and errors", raise (o.quiet) },
            { { "-h", "--help" }, {}, "show this text", raise (o.showHelp) },
            { { "--version" }, {}, "show the version", raise (o.showVersion) },
        };
    }

    /** Where --help's text column starts. */
    constexpr int helpColumn = 21;

    /** What the options say together: a preset that exists, and outputs that fit the inputs. */
    juce::String checkCombination (const Options& o)
    {
        // An unknown name has to stop here. resolveSettings looks the name up again and, finding
        // nothing, would go on with the demo's settings or the defaults.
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

        // The demo is exempt because createOutputs falls back to the working folder when no
        // --out-dir is given.
        if (! o.isDemo() && o.outputFile.isEmpty() && o.outputDir.isEmpty())
            return "no output given: use -o FILE for one input or --out-dir DIR";

        // With --out-dir an output takes its name from its input, and standard input has none to
        // give. Several inputs with -o were refused above, so "-" can be used only as the sole
        // input.
        if (o.inputs.contains ("-") && o.outputFile.isEmpty())
            return "- (standard input) needs -o OUTPUT (or -o - for standard output)";

        if (o.outputFile.isNotEmpty())
        {
            // The format found here is thrown away; the call is made for its error, so that a bad
            // output name is reported before an input is opened. planOutputs works the format out
            // again for each job.
            OutputFormat format;

            if (auto problem = outputFormatFor (o.outputFile, o.bits, o.bitsGiven, format); problem.isNotEmpty())
                return "-o " + problem;
        }

        return {};
    }
} // namespace

// The callbacks fill result.options in place, so after an error it may hold the values read before
// the bad one. Callers should test ok() before using the options.
ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    auto& o = result.options;

    commandline::Grammar grammar;
    grammar.options = optionTable (o);
    // Inputs are kept in the order given, duplicates included; that order becomes the order of the
    // jobs.
    grammar.operand = [&o] (const juce::String& input)
    {
        // A quoted but unset shell variable arrives as an empty argument. Adding it would make the
        // list non-empty and so switch the demo off.
        if (input.isEmpty())
            return juce::String ("an empty input name was given");

        o.inputs.add (input);
        return juce::String();
    };

    result.error = commandline::parse (grammar, args);

    // Requests for information skip the combined check, so "--help drums.wav" is not refused for
    // lacking an output. A bad value elsewhere on the line is still an error.
    if (result.error.isEmpty() && ! o.showHelp && ! o.showVersion && ! o.listPresets)
        result.error = checkCombination (o);

    return result;
}

juce::String usageText()
{
    // tests/render/check_man_page.py holds the man page to the options listed here.
    Options unused;
    // The table needs an Options to refer to, but its callbacks are not called here, so this one
    // keeps its defaults.
    const auto options = optionTable (unused);

    juce::String text;
    // INPUT is an operand and has no row in the table, so its entry is written by hand and given
    // the same column as the options.
    text << commandline::synopsis ("Usage: quorvane-render", "[INPUT...]", options)
         << "\n"
            "Renders audio files through the Quorvane transient shaper, exactly as the\n"
            "plug-in processes them in a host at the same block size.\n"
            "\n"
         << commandline::helpEntry ("INPUT", "any file libsndfile reads (WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis and Opus, CAF, AU, MP3, ...); "
                                             "mono or stereo, any sample rate; - reads standard input\n"
                                             "With no INPUT, a drum demo is made and written as demo-dry.wav and demo-shaped.wav "
                                                 + juce::String (juce::CharPointer_UTF8 ("(Attack +60\u00a0%, Sustain -40\u00a0% unless given).")),
                                    helpColumn)
         << commandline::optionsHelp (options, helpColumn)
         << "\n"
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
        // preset.settings() goes through the same formatter as the demo's summary, so both show
        // settings in the same wording.
        text << "\n"
             << preset.name << "  [" << preset.category << "]\n"
             << "    " << preset.description << "\n"
             << "    " << describeSettings (preset.settings()) << "\n";
    }

    return text;
}

} // namespace render
