/*
 * Renders a list of jobs on several threads and prints their results in list order. A worker takes
 * the next index from an atomic counter, renders without holding the lock, then takes printLock to
 * mark the job finished and print what is ready. Until that mark is set, a job belongs to the
 * worker that took it. Progress calls and printing share the one lock, so their output does not
 * mix.
 */
#include "Batch.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace render
{
namespace
{
    PlotLabels plotLabelsFor (const Job& job, const Settings& settings, const Options& options)
    {
        // A demo has no input to be named after, so its title uses the dry output, which must be
        // set for such a job.
        PlotLabels labels;
        labels.sampleRate = job.sampleRate;
        const auto dash = juce::String::fromUTF8 ("\xe2\x80\x94");
        const auto arrow = juce::String::fromUTF8 ("\xe2\x86\x92");
        labels.title = "Quorvane  " + dash + "  "
                       + (job.isDemo() ? job.dryOutput->target.getFileName() : job.inputFile.getFileName()) + "  "
                       + arrow + "  " + (job.output->toStandardOutput ? juce::String ("-") : job.output->target.getFileName());
        labels.settings = describeSettings (settings) + "   |   " + juce::String (job.sampleRate, 0) + " Hz "
                          + channelText (job.channels) + ", blocks of " + juce::String (options.blockSize);
        return labels;
    }

    /** The shared state of one batch while its workers run. */
    class BatchRun final
    {
    public:
        BatchRun (std::vector<std::unique_ptr<Job>>& batchJobs, const Settings& s, const Options& o, std::ostream& outStream, std::ostream& diagnosticStream, ProgressListener* listener)
            : jobs (batchJobs), settings (s), options (o), out (outStream), diagnostics (diagnosticStream), progress (listener), isBatch (options.inputs.size() > 1)
        {
            // Jobs that already failed never report progress; counting their length would keep the
            // bar from reaching its end.
            for (auto& job : jobs)
                if (job->error.isEmpty())
                    total += job->length;
        }

        void work()
        {
            for (;;)
            {
                // The atomic increment hands each index to one worker. Workers stop by running
                // past the end: 3 jobs and 2 workers leave the counter at 5.
                const auto index = nextJob++;

                if (index >= jobs.size())
                    return;

                auto& job = *jobs[index];

                // A job that arrives with an error is not rendered but is still marked finished
                // below, or printing would wait at it forever.
                if (job.error.isEmpty())
                    job.error = renderJob (job, settings, options, plotLabelsFor (job, settings, options), [this, name = job.name] (juce::int64 n)
                                           { advance (n, name); });

                // `finished` is set under the lock because other workers read it in printFinished.
                const std::lock_guard<std::mutex> guard (printLock);
                job.finished = true;
                printFinished();
            }
        }

    private:
        void advance (juce::int64 n, const juce::String& name)
        {
            const auto now = done += n;

            if (progress != nullptr)
            {
                const std::lock_guard<std::mutex> guard (printLock);
                // A total of 0 is reported as complete, which avoids dividing by zero.
                progress->progress (total > 0 ? (double) now / (double) total : 1.0, name);
            }
        }

        /** The bar makes room only for something to print. */
        bool prints (const Job& job) const
        {
            // With a single input the error is not printed here; it stays in job.error for the
            // caller.
            return ! job.warnings.isEmpty() || (job.error.isNotEmpty() ? isBatch : options.showTables);
        }

        /** Called with printLock held. */
        void printFinished()
        {
            // Stops at the first unfinished job. If jobs 1 and 2 end before job 0, nothing is
            // printed until job 0 is done, and then all three are.
            for (; nextToPrint < jobs.size() && jobs[nextToPrint]->finished; ++nextToPrint)
            {
                const auto& job = *jobs[nextToPrint];

                if (progress != nullptr && prints (job))
                    progress->finished();

                for (auto& warning : job.warnings)
                    diagnostics << "quorvane-render: warning: " << warning << "\n";

                if (job.error.isNotEmpty())
                {
                    if (isBatch)
                        diagnostics << "quorvane-render: " << job.error << "\n";
                }
                else if (options.showTables)
                {
                    out << reportTable (job.isDemo() ? juce::String ("demo") : job.name, job.report) << "\n";
                }
            }

            out.flush();
            diagnostics.flush();
        }

        std::vector<std::unique_ptr<Job>>& jobs;
        const Settings& settings;
        const Options& options;
        std::ostream& out;
        std::ostream& diagnostics;
        ProgressListener* progress;
        // Initialised from the `options` member, so it must stay declared after it.
        const bool isBatch;

        juce::int64 total = 0;
        std::mutex printLock;
        std::atomic<juce::int64> done { 0 };
        std::atomic<size_t> nextJob { 0 };
        size_t nextToPrint = 0;

        JUCE_DECLARE_NON_COPYABLE (BatchRun)
    };
} // namespace

void renderJobs (std::vector<std::unique_ptr<Job>>& jobs, const Settings& settings, const Options& options, std::ostream& out, std::ostream& diagnostics, ProgressListener* progress)
{
    BatchRun batch (jobs, settings, options, out, diagnostics, progress);
    // No more threads than jobs; an options.jobs of 0 or less means one per CPU. Three jobs on 8
    // CPUs get 3 workers.
    const auto workers = juce::jmin ((int) jobs.size(), options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());

    // A single worker runs on the calling thread, and an empty list returns at once.
    if (workers <= 1)
    {
        batch.work();
    }
    else
    {
        std::vector<std::thread> threads;

        for (int i = 0; i < workers; ++i)
            threads.emplace_back ([&batch]
                                  { batch.work(); });

        // The threads hold a reference to `batch` on this stack, so they must all end before it
        // goes.
        for (auto& t : threads)
            t.join();
    }

    if (progress != nullptr)
        progress->finished();
}

} // namespace render
