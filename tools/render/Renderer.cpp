/*
 * Carries out a whole run: settles the settings, opens the inputs, plans and checks the outputs,
 * renders, and puts the finished files in place. The order matters, because no file is made until
 * the names have been checked, and outputs keep temporary names until the final commit. Each job
 * carries its own error, so an input that fails is passed over while the rest go on, whereas an
 * error in planning, creating or committing outputs ends the run. Outputs owns the pending files;
 * jobs merely point to them.
 */
#include "Renderer.h"

#include "Batch.h"
#include "DemoSignal.h"
#include "FileNames.h"
#include "Report.h"

namespace render
{
namespace
{
    using Jobs = std::vector<std::unique_ptr<Job>>;

    /** The most sound an AIFF can hold: its FORM size counts the header chunks too. */
    constexpr juce::uint64 aiffLargestData = 0xffffffffull - 4096;

    /** Every file a run writes, each under its temporary name until the end. */
    struct Outputs
    {
        // Held through unique_ptr so that each PendingFile keeps its address while the vector
        // grows. The jobs, state and report hold plain pointers to them.
        std::vector<std::unique_ptr<PendingFile>> pending;
        PendingFile* state = nullptr;
        PendingFile* report = nullptr;

        // The returned pointer stays owned by pending. option is the flag as the user gave it,
        // kept so that errors can name the cause.
        PendingFile* add (const juce::File& target, const juce::String& option, bool toStandardOutput = false)
        {
            pending.push_back (std::make_unique<PendingFile> (target, option, toStandardOutput));
            return pending.back().get();
        }
    };

    // Lists the errors in job order. run uses the number of lines as the number of failed jobs.
    juce::StringArray failures (const Jobs& jobs)
    {
        juce::StringArray lines;

        for (auto& job : jobs)
            if (job->error.isNotEmpty())
                lines.add (job->error);

        return lines;
    }

    /** Opens every input before anything is written. An input that cannot be read fails
        alone; the report still names it. */
    void openJobs (const Options& options, const juce::AudioBuffer<float>& demo, Jobs& jobs)
    {
        for (auto& name : options.inputs)
        {
            // The job is added before its input is opened, so a failed input still counts in the
            // totals and appears in the report.
            jobs.push_back (std::make_unique<Job>());
            auto& job = *jobs.back();
            job.error = openInput (name, job);

            // An input can be refused after its reader was opened, for instance for having too
            // many channels. The reader is let go now and not held for the rest of the run.
            if (job.error.isNotEmpty())
                job.input.reader.reset();
        }

        // The demo job borrows the buffer, so the caller must keep demo alive until rendering is
        // over. Setting source is what makes isDemo() true, and inputFile stays empty because
        // there is no file to protect.
        if (options.isDemo())
        {
            jobs.push_back (std::make_unique<Job>());
            auto& job = *jobs.back();
            job.name = "demo";
            job.source = &demo;
            job.channels = demo.getNumChannels();
            job.sampleRate = demoSampleRate;
            job.length = demo.getNumSamples();
        }
    }

    /** The plot of one of several inputs: "plot.png" and "kick.wav" give "plot-kick.png". */
    juce::File plotFileFor (const juce::File& plot, const juce::String& inputName, bool severalInputs)
    {
        if (! severalInputs)
            return plot;

        // Only the file's own name is used, so "a/kick.wav" and "b/kick.wav" both lead to
        // "plot-kick.png". checkOutputs then refuses the pair.
        const auto stem = juce::File::getCurrentWorkingDirectory().getChildFile (inputName).getFileNameWithoutExtension();
        return plot.getSiblingFile (plot.getFileNameWithoutExtension() + "-" + stem + plot.getFileExtension());
    }

    /** Gives each job its outputs, and the run its state and report files. */
    juce::String planOutputs (const Options& options, const juce::File& outDir, Jobs& jobs, Outputs& outputs)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        for (auto& job : jobs)
        {
            // The output pointers of a failed job stay null, which is why discardFailed tests
            // them.
            if (job->error.isNotEmpty())
                continue;

            const auto toOutputFile = ! job->isDemo() && options.outputFile.isNotEmpty();

            // Without -o the name "out.wav" serves for its ending alone, which selects WAV for the
            // demo and for --out-dir.
            if (auto error = outputFormatFor (toOutputFile ? options.outputFile : juce::String ("out.wav"), options.bits, options.bitsGiven, job->format);
                error.isNotEmpty())
                return "-o " + error;

            // AIFF's sizes are 32 bits: a longer output would wrap them and read back short.
            if (const auto bytes = (juce::uint64) job->length * (juce::uint64) job->channels * (juce::uint64) (job->format.bits / 8);
                job->format.type == SF_FORMAT_AIFF && bytes > aiffLargestData)
                return "-o " + options.outputFile + ": " + job->name + " renders " + juce::String ((juce::int64) bytes)
                       + " bytes of sound, more than AIFF holds (4 GiB); write .wav (RF64 beyond 4 GiB), .w64 or .flac instead";

            // The order of these cases matters. "-o -" also makes toOutputFile true, so standard
            // output has to be tested before the named file. The last case is --out-dir, where
            // "takes/kick.flac" becomes "kick.wav" in the folder.
            if (job->isDemo())
            {
                // This text serves to name the source of a file in messages; without --out-dir
                // there is no flag to quote.
                const auto option = options.outputDir.isNotEmpty() ? "--out-dir " + options.outputDir : juce::String ("demo");
                job->dryOutput = outputs.add (outDir.getChildFile ("demo-dry.wav"), option);
                job->output = outputs.add (outDir.getChildFile ("demo-shaped.wav"), option);
            }
            else if (job->format.toStandardOutput)
                job->output = outputs.add (juce::File(), "-o -", true);
            else if (toOutputFile)
                job->output = outputs.add (cwd.getChildFile (options.outputFile), "-o " + options.outputFile);
            else
                job->output = outputs.add (outDir.getChildFile (cwd.getChildFile (job->name).getFileNameWithoutExtension() + ".wav"),
                                           "--out-dir " + options.outputDir);

            if (options.plotFile.isNotEmpty())
            {
                if (! options.plotFile.endsWithIgnoreCase (".png"))
                    return "--plot " + options.plotFile + ": the picture is a PNG, so its name must end in .png";

                // Counts the inputs given, not those that opened, so a picture's name does not
                // change because another input failed.
                job->plot = outputs.add (plotFileFor (cwd.getChildFile (options.plotFile), job->name, options.inputs.size() > 1),
                                         "--plot " + options.plotFile);
            }
        }

        // The state and the report are added after the jobs' files. commitAll goes through pending
        // in order, so they are put in place last.
        if (options.saveStateFile.isNotEmpty())
            outputs.state = outputs.add (cwd.getChildFile (options.saveStateFile), "--save-state " + options.saveStateFile);

        if (options.reportFile.isNotEmpty())
            outputs.report = outputs.add (cwd.getChildFile (options.reportFile), "--report " + options.reportFile);

        return {};
    }

    /** No output may overwrite an input, the state file or another output. */
    juce::String checkOutputs (const Options& options, const Jobs& jobs, const Outputs& outputs, const juce::File& folderToCreate)
    {
        const auto& pending = outputs.pending;

        for (size_t i = 0; i < pending.size(); ++i)
        {
            const auto& target = pending[i]->target;

            // Standard output has no path, so there is no folder or file to compare.
            if (pending[i]->toStandardOutput)
                continue;

            if (auto error = checkTargetFolder (*pending[i], folderToCreate); error.isNotEmpty())
                return error;

            // Compares with all inputs, not just the job's own. With "x/kick.wav y/kick.wav
            // --out-dir y", the output of the first would land on the second.
            for (auto& job : jobs)
                if (job->inputFile != juce::File() && sameFile (target, job->inputFile))
                    return pending[i]->option + ": " + target.getFullPathName() + " is the input " + job->name
                           + "; an input is never overwritten";

            // --save-state may name the same file as --state: resolveSettings has read the old
            // state before anything is written. Other outputs may not replace it.
            if (options.stateFile.isNotEmpty() && pending[i].get() != outputs.state
                && sameFile (target, juce::File::getCurrentWorkingDirectory().getChildFile (options.stateFile)))
                return pending[i]->option + ": " + target.getFullPathName() + " is the state file given to --state";

            // Looking only at earlier entries tests each pair once. "a/kick.wav" and "b/kick.flac"
            // with --out-dir both ask for "kick.wav" and are caught here.
            for (size_t j = 0; j < i; ++j)
                if (! pending[j]->toStandardOutput && sameFile (target, pending[j]->target))
                    return pending[i]->option + ": " + target.getFullPathName() + " would be written twice (also by "
                           + pending[j]->option + ")";
        }

        return {};
    }

    /** The state block and the report, written once every input is done. When no input
        could be rendered only the report is written: it records the failures, while the
        state would describe a render that never happened. */
    juce::String writeStateAndReport (const Jobs& jobs, const Settings& settings, const Options& options, Outputs& outputs, bool anyRendered)
    {
        if (outputs.state != nullptr && ! anyRendered)
            outputs.state->discard();
        else if (outputs.state != nullptr)
        {
            // The settings go through a processor so that the file holds the same kind of block a
            // host would save, which --state can read again.
            TransientShaperProcessor processor;
            applySettings (processor, settings);
            juce::MemoryBlock block;
            processor.getStateInformation (block);

            if (auto error = writeBytes (*outputs.state, block.getData(), block.getSize()); error.isNotEmpty())
                return error;
        }

        if (outputs.report != nullptr)
        {
            // json needs a name of its own: toRawUTF8 returns a pointer into the string, which
            // must stay alive during the write. The byte count leaves out the terminating zero.
            const auto json = reportJson (jobs, settings, options);
            return writeBytes (*outputs.report, json.toRawUTF8(), json.getNumBytesAsUTF8());
        }

        return {};
    }

    // Expects a demo job that planOutputs has handled, since dryOutput and output are used without
    // a test. The duration is frames divided by rate, so 96000 frames at 48000 Hz print as "2.00
    // s".
    void printDemoSummary (const Job& job, const Settings& settings, const Options& options, const Outputs& outputs, std::ostream& out)
    {
        out << "Quorvane demo: " << demoBars << " bars of drums at " << (int) demoTempo << " BPM, "
            << juce::String (job.sampleRate, 0) << " Hz " << channelText (job.channels) << ", "
            << juce::String ((double) job.length / job.sampleRate, 2) << " s\n"
            << "  dry:      " << job.dryOutput->target.getFullPathName() << "\n"
            << "  shaped:   " << job.output->target.getFullPathName() << "\n";

        if (job.plot != nullptr)
            out << "  plot:     " << job.plot->target.getFullPathName() << "\n";

        if (outputs.state != nullptr)
            out << "  state:    " << outputs.state->target.getFullPathName() << "\n";

        if (outputs.report != nullptr)
            out << "  report:   " << outputs.report->target.getFullPathName() << "\n";

        out << "  settings: " << describeSettings (settings) << "\n"
            << "  format:   " << formatText (options.bits) << " WAV, blocks of " << options.blockSize << " samples\n";
        out.flush();
    }

    /** Makes every output's temporary file, after all checks have passed. Names that
        cannot work together are a wrong command line (`wrongCommandLine`); a folder that
        refuses the file is not. */
    juce::String createOutputs (const Options& options, Jobs& jobs, Outputs& outputs, bool& wrongCommandLine)
    {
        // getChildFile takes an absolute path as it is and resolves a relative one against the
        // working folder. With no --out-dir, "." gives the working folder itself, which is where
        // the demo then writes.
        const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (options.outputDir.isNotEmpty() ? options.outputDir : juce::String ("."));
        // Set ahead of the checks so that each early return below counts as a wrong command line
        // until the flag is cleared.
        wrongCommandLine = true;

        const auto option = "--out-dir " + options.outputDir;

        if (options.outputDir.isNotEmpty() && existsOnDisk (outDir) && ! isFolderOnDisk (outDir))
            return option + ": is not a folder";

        // A missing folder is made, with its parents, once nothing else stands in the way.
        const auto folderToCreate = options.outputDir.isNotEmpty() && ! existsOnDisk (outDir) ? outDir : juce::File();

        // A file where a parent should be is as wrong as a file given as the folder.
        for (auto parent = folderToCreate.getParentDirectory(); folderToCreate != juce::File(); parent = parent.getParentDirectory())
        {
            // The walk ends at the nearest folder that exists. For "a/b/c" with just "a" present,
            // "a/b" is missing and is passed over, then "a" ends the loop; if "a" were a file, the
            // test below would refuse it.
            if (isFolderOnDisk (parent))
                break;

            if (existsOnDisk (parent))
                return option + ": " + parent.getFullPathName() + " is a file, not a folder";
        }

        // All outputs are planned before one is checked, because the check compares them with each
        // other and with all inputs.
        if (auto error = planOutputs (options, outDir, jobs, outputs); error.isNotEmpty())
            return error;

        if (auto error = checkOutputs (options, jobs, outputs, folderToCreate); error.isNotEmpty())
            return error;

        // Failures from here on come from the disk, not from the names given.
        wrongCommandLine = false;

        // The folder has to exist before files can be made in it.
        if (folderToCreate != juce::File())
            if (auto error = createFolder (folderToCreate, option); error.isNotEmpty())
                return error;

        // When one file cannot be made, those created before it are cleaned up as outputs goes out
        // of scope in run.
        for (auto& p : outputs.pending)
            if (auto error = p->create(); error.isNotEmpty())
                return error;

        return {};
    }

    /** A failed input leaves nothing behind; the others are kept. */
    void discardFailed (const Jobs& jobs)
    {
        // Has to run before commitAll, which would otherwise put a failed job's partial files in
        // place. A job that failed on opening has three null pointers here.
        for (auto& job : jobs)
            if (job->error.isNotEmpty())
                for (auto* p : { job->output, job->plot, job->dryOutput })
                    if (p != nullptr)
                        p->discard();
    }

    juce::String commitAll (Outputs& outputs)
    {
        // An entry with an empty temporary has nothing to move into place, so it is passed over.
        for (auto& p : outputs.pending)
            if (p->temporary != juce::File())
                if (auto error = p->commit(); error.isNotEmpty())
                    return error;

        return {};
    }
} // namespace

//==============================================================================
juce::String run (const Options& options, std::ostream& out, std::ostream& diagnostics, ProgressListener* progress, bool* wrongCommandLine)
{
    // Shared by resolveSettings and createOutputs, which set it to tell a wrong command line from
    // a failure of the run.
    auto conflict = false;
    // The lambda lets each step return early and still reach the code below it. Its locals are
    // gone by then, so uncommitted temporaries have been removed before the caller sees the error.
    const auto result = [&]
    {
        Settings settings;

        // A state the plug-in would not load is a wrong command line: nothing is rendered.
        if (auto error = resolveSettings (options, settings, &conflict); error.isNotEmpty())
            return error;

        Jobs jobs;
        // The demo job points into this buffer, so it is a local that lasts through rendering.
        // With inputs given it stays empty.
        const auto demo = options.isDemo() ? makeDemoDrums (demoSampleRate) : juce::AudioBuffer<float>();
        openJobs (options, demo, jobs);

        Outputs outputs;

        if (auto error = createOutputs (options, jobs, outputs, conflict); error.isNotEmpty())
            return error;

        // Nothing is returned: a failed render shows up as its job's error, which the next lines
        // collect.
        renderJobs (jobs, settings, options, out, diagnostics, progress);

        const auto failed = failures (jobs);
        discardFailed (jobs);

        // The last argument says whether at least one job succeeded. With three jobs, two failures
        // give true, while three give false and the state is discarded.
        if (auto error = writeStateAndReport (jobs, settings, options, outputs, failed.size() < (int) jobs.size()); error.isNotEmpty())
            return error; // the pending files remove their temporaries

        if (auto error = commitAll (outputs); error.isNotEmpty())
            return error;

        // A sole failure is returned in its own words, without a count. This comes after the
        // commit, so a report that records the failure is already in place.
        if (options.inputs.size() <= 1 && ! failed.isEmpty())
            return failed[0];

        // Printed after the commit, so the files listed are there under their final names.
        if (options.isDemo() && ! options.quiet)
            printDemoSummary (*jobs.back(), settings, options, outputs, out);

        if (! failed.isEmpty())
        {
            // Two failures among five inputs give "2 of 5 inputs failed (each named above); the
            // others were written". The report is mentioned when it is all that is left.
            const auto written = failed.size() < (int) jobs.size() ? juce::String ("the others were written")
                                 : outputs.report != nullptr       ? juce::String ("only the report was written")
                                                                   : juce::String ("nothing was written");
            return juce::String (failed.size()) + " of " + juce::String ((int) jobs.size()) + " inputs failed (each named above); " + written;
        }

        return juce::String();
    }();

    // The flag counts only together with an error, so a successful run does not report a wrong
    // command line.
    if (wrongCommandLine != nullptr)
        *wrongCommandLine = conflict && result.isNotEmpty();

    return result;
}

} // namespace render
