#include "Report.h"

namespace render
{
namespace
{
    /** One object of the JSON report. */
    juce::var reportEntry (const Job& job, const Settings& settings, const Options& options)
    {
        auto* entry = new juce::DynamicObject();
        const juce::var result (entry);
        entry->setProperty ("input", job.source != nullptr ? juce::String ("demo") : job.name);
        // Paths as seen from where the renderer ran, so that the report of a folder does
        // not depend on where the folder lies.
        const auto cwd = juce::File::getCurrentWorkingDirectory();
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
        entry->setProperty ("settings", usedVar);

        const auto rendered = job.error.isEmpty();
        entry->setProperty ("before", figuresToVar (rendered ? job.report.before : LoudnessFigures {}));
        entry->setProperty ("after", figuresToVar (rendered ? job.report.after : LoudnessFigures {}));
        entry->setProperty ("change", changeToVar (rendered ? job.report : FileReport {}));
        return result;
    }
} // namespace

juce::String reportJson (const std::vector<std::unique_ptr<Job>>& jobs, const Settings& settings, const Options& options)
{
    juce::Array<juce::var> entries;

    for (auto& job : jobs)
        entries.add (reportEntry (*job, settings, options));

    return juce::JSON::toString (juce::var (entries)) + "\n";
}

} // namespace render
