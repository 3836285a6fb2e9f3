/*
 * Turns the jobs of a run into indented JSON text. reportJson has reportEntry build a juce::var
 * object for each Job, gathers these in one array and hands it to writeJson, which walks the tree
 * recursively and appends to a single string; jsonNumber and jsonString write the leaves. A job's
 * error text decides whether its results are filled in, but a failed job keeps the same top-level
 * keys as a successful one.
 */
#include "Report.h"

#include <cmath>

namespace render
{
namespace
{
    /** One object of the JSON report. */
    juce::var reportEntry (const Job& job, const Settings& settings, const Options& options)
    {
        // The var holds a counted reference to the object, so the raw pointer needs no delete.
        // Keys come out in the order they are set.
        auto* entry = new juce::DynamicObject();
        const juce::var result (entry);
        entry->setProperty ("input", job.source != nullptr ? juce::String ("demo") : job.name);
        // Paths as seen from where the renderer ran, so that the report of a folder does
        // not depend on where the folder lies.
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        // An output alone is not enough: when the job has an error the path is reported as null.
        const auto written = job.output != nullptr && job.error.isEmpty();
        const auto outputName = written && job.output->toStandardOutput ? juce::String ("-")
                                : written                               ? job.output->target.getRelativePathFrom (cwd)
                                                                        : juce::String();
        entry->setProperty ("output", written ? juce::var (outputName) : juce::var());
        entry->setProperty ("ok", job.error.isEmpty());
        entry->setProperty ("error", job.error.isNotEmpty() ? juce::var (job.error) : juce::var());
        entry->setProperty ("warnings", juce::var (job.warnings));
        entry->setProperty ("sampleRate", job.sampleRate > 0.0 ? juce::var (job.sampleRate) : juce::var());
        entry->setProperty ("channels", job.channels > 0 ? juce::var (job.channels) : juce::var());
        entry->setProperty ("frames", job.error.isEmpty() ? juce::var (job.length) : juce::var());

        auto* used = new juce::DynamicObject();
        const juce::var usedVar (used);
        used->setProperty ("attack", settings.attack);
        used->setProperty ("sustain", settings.sustain);
        used->setProperty ("output", settings.output);
        used->setProperty ("limit", settings.limit);
        used->setProperty ("smooth", settings.smooth);
        used->setProperty ("blockSize", options.blockSize);
        used->setProperty ("bits", job.output != nullptr ? job.format.bits : options.bits);
        used->setProperty ("dualMono", options.dualMono);
        entry->setProperty ("settings", usedVar);

        // After an error, default-constructed figures are passed on and whatever job.report holds
        // is left out.
        const auto rendered = job.error.isEmpty();
        entry->setProperty ("before", figuresToVar (rendered ? job.report.before : LoudnessFigures {}));
        entry->setProperty ("after", figuresToVar (rendered ? job.report.after : LoudnessFigures {}));
        entry->setProperty ("change", changeToVar (rendered ? job.report : FileReport {}));
        // What the written file holds: an integer format clips what lies beyond full scale.
        entry->setProperty ("clippedSamples", rendered ? juce::var (job.report.clippedSamples) : juce::var());
        // The logarithm needs a peak above zero, so a silent file gives null. A peak of 0.5 gives
        // -6.0206 dB, rounded to -6.02.
        entry->setProperty ("writtenPeakDbfs", rendered && job.report.writtenPeak > 0.0 ? juce::var (std::round (20.0 * std::log10 (job.report.writtenPeak) * 100.0) / 100.0)
                                                                                       : juce::var());
        return result;
    }
} // namespace

juce::String jsonNumber (double value)
{
    // JSON has no notation for infinity or NaN.
    if (! std::isfinite (value))
        return "null";

    // At most one trailing zero is dropped, so a digit stays after the point: 8.7 goes from "8.70"
    // to "8.7", -23 from "-23.00" to "-23.0".
    auto text = juce::String (std::round (value * 100.0) / 100.0, 2);

    if (text.endsWith ("0"))
        text = text.dropLastCharacters (1);

    // -0.004 rounds to negative zero, whose sign would otherwise show in the report.
    return text == "-0.0" ? juce::String ("0.0") : text;
}

juce::String jsonString (const juce::String& text)
{
    juce::String quoted ("\"");
    const auto hex = [] (juce::juce_wchar unit)
    { return "\\u" + juce::String::toHexString ((int) unit).paddedLeft ('0', 4); };

    // Each step takes a whole code point, so those above 0xffff are split into surrogates below.
    // U+1F600 leaves 0xf600 after subtracting 0x10000; the upper bits give d83d, the low ten de00.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '"' || c == '\\')
            quoted << '\\' << juce::String::charToString (c);
        else if (c == '\n')
            quoted << "\\n";
        else if (c == '\r')
            quoted << "\\r";
        else if (c == '\t')
            quoted << "\\t";
        else if (c >= 0x20 && c < 0x7f)
            quoted << juce::String::charToString (c);
        else if ((c > 0xdc00 && c < 0xdc20) || c == 0xdc7f)
            quoted << hex (c - 0xdc00); // a control character of a file name, held as a byte
        else if (c > 0xffff)
            quoted << hex (0xd800 + ((c - 0x10000) >> 10)) << hex (0xdc00 + ((c - 0x10000) & 0x3ff));
        else
            quoted << hex (c);
    }

    return quoted + "\"";
}

namespace
{
    // `indent` is the indentation of the line the value starts on; children go two spaces further
    // in and the closing bracket returns to it.
    void writeJson (const juce::var& value, int indent, juce::String& out)
    {
        const auto newLine = "\n" + juce::String::repeatedString (" ", indent + 2);

        // Doubles go through jsonNumber, so 44100 held as a double becomes 44100.0, while integers
        // are written bare.
        if (value.isVoid() || value.isUndefined())
            out << "null";
        else if (value.isBool())
            out << ((bool) value ? "true" : "false");
        else if (value.isInt() || value.isInt64())
            out << juce::String ((juce::int64) value);
        else if (value.isDouble())
            out << jsonNumber ((double) value);
        else if (value.isString())
            out << jsonString (value.toString());
        else if (auto* array = value.getArray())
        {
            // Without this an empty array would spread over two lines.
            if (array->isEmpty())
            {
                out << "[]";
                return;
            }

            out << "[";

            for (int i = 0; i < array->size(); ++i)
            {
                out << (i > 0 ? "," : "") << newLine;
                writeJson (array->getReference (i), indent + 2, out);
            }

            out << "\n"
                << juce::String::repeatedString (" ", indent) << "]";
        }
        else if (auto* object = value.getDynamicObject())
        {
            out << "{";
            auto first = true;

            for (auto& property : object->getProperties())
            {
                out << (first ? "" : ",") << newLine << jsonString (property.name.toString()) << ": ";
                writeJson (property.value, indent + 2, out);
                first = false;
            }

            out << "\n"
                << juce::String::repeatedString (" ", indent) << "}";
        }
        else
            out << "null";
    }
} // namespace

// The same settings and options go into every entry; an empty job list gives "[]" and a line end.
juce::String reportJson (const std::vector<std::unique_ptr<Job>>& jobs, const Settings& settings, const Options& options)
{
    juce::Array<juce::var> entries;

    for (auto& job : jobs)
        entries.add (reportEntry (*job, settings, options));

    juce::String json;
    writeJson (juce::var (entries), 0, json);
    return json + "\n";
}

} // namespace render
