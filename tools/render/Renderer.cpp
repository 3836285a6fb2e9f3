#include "Renderer.h"

#include "DemoSignal.h"
#include "GainPlot.h"
#include "InputFile.h"
#include "Loudness.h"
#include "StateFile.h"

#include "PresetFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace render
{
namespace
{
    //==============================================================================
    /** Temporary files that exist right now; the interrupt handler removes them. The
        list changes only while the handled signals are blocked, so the handler never
        sees it half-changed. */
    std::vector<std::string> liveTemporaries;

    class SignalBlocker final
    {
    public:
        SignalBlocker()
        {
            sigset_t set;
            sigemptyset (&set);
            sigaddset (&set, SIGINT);
            sigaddset (&set, SIGTERM);
            sigaddset (&set, SIGHUP);
            sigprocmask (SIG_BLOCK, &set, &previous);
        }

        ~SignalBlocker() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

    private:
        sigset_t previous;
    };

    extern "C" void removeTemporariesAndExit (int signalNumber)
    {
        for (auto& path : liveTemporaries)
            ::unlink (path.c_str());

        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    //==============================================================================
    /** A file written under a temporary name in its target's folder and renamed onto
        the target only by commit(); otherwise it is removed, and the target (if any)
        stays as it was. */
    class PendingFile final
    {
    public:
        PendingFile (juce::File targetFile, juce::String optionName)
            : target (std::move (targetFile)), option (std::move (optionName))
        {
        }

        ~PendingFile() { discard(); }

        /** Creates the empty temporary file: this is where a folder that cannot be
            written is found, before any work is done. */
        juce::String create()
        {
            temporary = target.getParentDirectory().getChildFile ("." + target.getFileName() + ".part-"
                                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
            const auto result = temporary.create();

            if (result.failed())
            {
                temporary = juce::File();
                return option + ": cannot write in the folder " + target.getParentDirectory().getFullPathName() + " ("
                       + result.getErrorMessage() + ")";
            }

            const SignalBlocker blocker;
            liveTemporaries.push_back (temporary.getFullPathName().toStdString());
            return {};
        }

        juce::String commit()
        {
            if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                return option + ": cannot replace " + target.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";

            forget();
            return {};
        }

        void discard()
        {
            if (temporary != juce::File())
            {
                temporary.deleteFile();
                forget();
            }
        }

        const juce::File target;
        const juce::String option;
        juce::File temporary;

    private:
        void forget()
        {
            const SignalBlocker blocker;
            const auto path = temporary.getFullPathName().toStdString();
            liveTemporaries.erase (std::remove (liveTemporaries.begin(), liveTemporaries.end(), path), liveTemporaries.end());
            temporary = juce::File();
        }

        JUCE_DECLARE_NON_COPYABLE (PendingFile)
    };

    //==============================================================================
    struct Job
    {
        juce::String name;
        juce::File inputFile;
        InputAudio input;
        const juce::AudioBuffer<float>* source = nullptr; // the demo's dry signal
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;
        PendingFile* output = nullptr;
        PendingFile* plot = nullptr;
        PendingFile* dryOutput = nullptr; // the demo's

        juce::String error;
        juce::StringArray warnings;
        FileReport report;
        bool finished = false;
    };

    juce::String channelText (int channels)
    {
        return channels == 1 ? "mono" : channels == 2 ? "stereo" : juce::String (channels) + " channels";
    }

    juce::String formatText (int bits)
    {
        return bits == 32 ? "32-bit float" : juce::String (bits) + "-bit";
    }

    /** Opens and checks one input: it must exist, be readable, be a known format, be
        mono or stereo and hold at least one frame. */
    juce::String openInput (const juce::String& name, Job& job)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        job.name = name;
        job.inputFile = file;

        if (file.isDirectory())
            return name + ": is a folder, not an audio file";

        if (! file.existsAsFile())
            return name + ": no such file";

        {
            juce::FileInputStream probe (file);

            if (probe.failedToOpen())
                return name + ": cannot be read (" + probe.getStatus().getErrorMessage() + ")";
        }

        if (auto error = openAudioInput (file, name, job.input); error.isNotEmpty())
            return error;

        job.channels = (int) job.input.reader->numChannels;
        job.sampleRate = job.input.reader->sampleRate;
        job.length = job.input.frames;

        if (job.input.warning.isNotEmpty())
            job.warnings.add (job.input.warning);

        return {};
    }

    std::filesystem::path canonicalPath (const juce::File& file)
    {
        std::error_code error;
        auto path = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);
        return error ? std::filesystem::path (file.getFullPathName().toStdString()) : path;
    }

    /** True when both name the same file: the same path after resolving links, or, when
        both exist, the same file through a hard link. */
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (canonicalPath (a) == canonicalPath (b))
            return true;

        std::error_code error;
        return a.exists() && b.exists()
               && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
    }

    juce::String checkTargetFolder (const PendingFile& pending)
    {
        const auto folder = pending.target.getParentDirectory();

        if (pending.target.isDirectory())
            return pending.option + ": " + pending.target.getFullPathName() + " is a folder";

        if (! folder.exists())
            return pending.option + ": the folder " + folder.getFullPathName() + " does not exist";

        if (! folder.isDirectory())
            return pending.option + ": " + folder.getFullPathName() + " is not a folder";

        return {};
    }

    /** The plot of one of several inputs: "plot.png" and "kick.wav" give "plot-kick.png". */
    juce::File plotFileFor (const juce::File& plot, const juce::String& inputName, bool severalInputs)
    {
        if (! severalInputs)
            return plot;

        const auto stem = juce::File::getCurrentWorkingDirectory().getChildFile (inputName).getFileNameWithoutExtension();
        return plot.getSiblingFile (plot.getFileNameWithoutExtension() + "-" + stem + plot.getFileExtension());
    }

    //==============================================================================
    /** Opens a WAV writer on the pending file's temporary file. */
    juce::String openWriter (PendingFile& pending, double sampleRate, int channels, int bits,
                             std::unique_ptr<juce::AudioFormatWriter>& writer, juce::FileOutputStream*& stream)
    {
        auto fileStream = std::make_unique<juce::FileOutputStream> (pending.temporary);

        if (fileStream->failedToOpen())
            return pending.option + ": cannot write " + pending.temporary.getFullPathName() + " ("
                   + fileStream->getStatus().getErrorMessage() + ")";

        fileStream->setPosition (0);
        fileStream->truncate();

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (fileStream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));

        if (writer == nullptr)
            return pending.option + ": cannot write a " + formatText (bits) + " " + channelText (channels) + " WAV at "
                   + juce::String (sampleRate) + " Hz";

        stream = fileStream.release(); // the writer owns it now
        return {};
    }

    juce::String finishWriter (PendingFile& pending, std::unique_ptr<juce::AudioFormatWriter>& writer,
                               juce::FileOutputStream* stream)
    {
        const auto flushed = writer->flush();
        const auto ok = flushed && stream->getStatus().wasOk();
        const auto reason = stream->getStatus().getErrorMessage();
        writer.reset();

        if (! ok)
            return pending.option + ": writing " + pending.target.getFullPathName() + " failed"
                   + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());

        return {};
    }

    juce::String writeBuffer (PendingFile& pending, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
    {
        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::FileOutputStream* stream = nullptr;

        if (auto error = openWriter (pending, sampleRate, buffer.getNumChannels(), bits, writer, stream); error.isNotEmpty())
            return error;

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return pending.option + ": writing " + pending.target.getFullPathName() + " failed (disk full?)";

        return finishWriter (pending, writer, stream);
    }

    juce::String writeBytes (PendingFile& pending, const void* data, size_t size)
    {
        juce::FileOutputStream stream (pending.temporary);

        if (stream.failedToOpen() || ! stream.setPosition (0) || stream.truncate().failed() || ! stream.write (data, size))
            return pending.option + ": writing " + pending.target.getFullPathName() + " failed ("
                   + stream.getStatus().getErrorMessage() + ")";

        stream.flush();

        if (stream.getStatus().failed())
            return pending.option + ": writing " + pending.target.getFullPathName() + " failed ("
                   + stream.getStatus().getErrorMessage() + ")";

        return {};
    }

    /** Prepares a processor as a host does for a file of this format. */
    juce::String prepare (TransientShaperProcessor& processor, const Settings& settings, const Job& job, int blockSize)
    {
        applySettings (processor, settings);
        processor.setPlayConfigDetails (job.channels, job.channels, job.sampleRate, blockSize);

        if (processor.getTotalNumInputChannels() != job.channels || processor.getTotalNumOutputChannels() != job.channels)
            return job.name + ": the plug-in does not accept " + channelText (job.channels) + " audio";

        processor.prepareToPlay (job.sampleRate, blockSize);
        return {};
    }

    /** Constructing and destroying processors touches JUCE's shared machinery (timers,
        the parameter tree); batches do it one at a time. */
    std::mutex& sharedStateLock()
    {
        static std::mutex lock;
        return lock;
    }

    /** One line for samples the shaper treats specially, or an empty string. */
    juce::String unusualSamplesText (const Job& job, const LoudnessMeter& meter)
    {
        juce::StringArray parts;

        if (meter.nonFiniteSamples() > 0)
            parts.add (juce::String (meter.nonFiniteSamples()) + " samples are NaN or infinite (rendered and measured as silence)");

        if (meter.hugeSamples() > 0)
            parts.add (juce::String (meter.hugeSamples()) + " samples lie beyond +60 dBFS (rendered and measured as they are)");

        return parts.isEmpty() ? juce::String() : job.name + ": " + parts.joinIntoString ("; ");
    }

    /** Renders one input into its pending files and measures input and output. Called
        from the batch's worker threads; touches nothing but its own job. */
    juce::String renderJob (Job& job, const Settings& settings, const Options& options, PlotLabels plotLabels, const std::function<void (juce::int64)>& advance)
    {
        const auto blockSize = options.blockSize;
        const auto chunkSize = blockSize * juce::jmax (1, 65536 / blockSize);

        if (job.dryOutput != nullptr)
            if (auto error = writeBuffer (*job.dryOutput, *job.source, job.sampleRate, options.bits); error.isNotEmpty())
                return error;

        struct Processors
        {
            std::unique_ptr<TransientShaperProcessor> main, probe;

            ~Processors()
            {
                const std::lock_guard<std::mutex> guard (sharedStateLock());
                main.reset();
                probe.reset();
            }
        } processors;

        auto& processor = processors.main;
        auto& probe = processors.probe;

        {
            const std::lock_guard<std::mutex> guard (sharedStateLock());
            processor = std::make_unique<TransientShaperProcessor>();

            if (auto error = prepare (*processor, settings, job, blockSize); error.isNotEmpty())
                return error;

            // The plot's gain change comes from a second instance with the same settings fed
            // the same input: with the settings fixed for the whole file, its gain is the
            // same sample for sample, and the written audio keeps its own block size.
            if (job.plot != nullptr)
            {
                probe = std::make_unique<TransientShaperProcessor>();

                if (auto error = prepare (*probe, settings, job, chunkSize); error.isNotEmpty())
                    return error;
            }
        }

        std::unique_ptr<PlotTrace> trace;

        if (probe != nullptr)
            trace = std::make_unique<PlotTrace> (job.length, plotColumns());

        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::FileOutputStream* stream = nullptr;

        if (auto error = openWriter (*job.output, job.sampleRate, job.channels, options.bits, writer, stream); error.isNotEmpty())
            return error;

        // Measured only where the figures are shown: a table, the report or the plot.
        const auto measure = options.showTables || options.reportFile.isNotEmpty() || job.plot != nullptr;
        LoudnessMeter inputMeter (job.channels, job.sampleRate, measure), outputMeter (job.channels, job.sampleRate, measure);
        juce::AudioBuffer<float> buffer (job.channels, chunkSize);
        juce::AudioBuffer<float> probeBuffer (probe != nullptr ? job.channels : 0, probe != nullptr ? chunkSize : 0);
        juce::MidiBuffer midi;
        auto* reader = job.input.reader.get();

        for (juce::int64 position = 0; position < job.length; position += chunkSize)
        {
            const auto n = (int) juce::jmin ((juce::int64) chunkSize, job.length - position);

            if (reader != nullptr)
            {
                if (! reader->read (&buffer, 0, n, position, true, true))
                    return job.name + ": read error at sample " + juce::String (position);
            }
            else
            {
                for (int ch = 0; ch < job.channels; ++ch)
                    buffer.copyFrom (ch, 0, *job.source, ch, (int) position, n);
            }

            inputMeter.add (buffer, n);

            if (trace != nullptr)
            {
                trace->addInput (buffer, position, n);

                for (int ch = 0; ch < job.channels; ++ch)
                    probeBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

                traceGainChange (*probe, probeBuffer, n, position, *trace);
            }

            for (int start = 0; start < n; start += blockSize)
            {
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), job.channels, start, juce::jmin (blockSize, n - start));
                processor->processBlock (block, midi);

                if (processor->meterPending.exchange (false))
                    job.report.gain.include (processor->meterMin.load(), processor->meterMax.load());
            }

            outputMeter.add (buffer, n);

            if (trace != nullptr)
                trace->addOutput (buffer, position, n);

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                return job.output->option + ": writing " + job.output->target.getFullPathName() + " failed (disk full?)";

            advance (n);
        }

        if (auto error = finishWriter (*job.output, writer, stream); error.isNotEmpty())
            return error;

        job.report.before = inputMeter.figures();
        job.report.after = outputMeter.figures();

        if (auto line = unusualSamplesText (job, inputMeter); line.isNotEmpty())
            job.warnings.add (line);

        if (trace != nullptr)
        {
            plotLabels.figures = reportSummary (job.report);
            juce::MemoryOutputStream png;

            {
                // Fonts and their caches are shared.
                const std::lock_guard<std::mutex> guard (sharedStateLock());
                const auto image = drawPlot (*trace, plotLabels);

                if (! juce::PNGImageFormat().writeImageToStream (image, png))
                    return job.plot->option + ": the picture could not be encoded";
            }

            if (auto error = writeBytes (*job.plot, png.getData(), png.getDataSize()); error.isNotEmpty())
                return error;
        }

        return {};
    }

    /** One object of the JSON report. */
    juce::var reportEntry (const Job& job, const Settings& settings, const Options& options)
    {
        auto* entry = new juce::DynamicObject();
        const juce::var result (entry);
        entry->setProperty ("input", job.source != nullptr ? juce::String ("demo") : job.name);
        // Paths as seen from where the renderer ran, so that the report of a folder does
        // not depend on where the folder lies.
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        entry->setProperty ("output", job.output != nullptr && job.error.isEmpty() ? juce::var (job.output->target.getRelativePathFrom (cwd)) : juce::var());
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
        used->setProperty ("bits", options.bits);
        entry->setProperty ("settings", usedVar);

        const auto rendered = job.error.isEmpty();
        entry->setProperty ("before", figuresToVar (rendered ? job.report.before : LoudnessFigures {}));
        entry->setProperty ("after", figuresToVar (rendered ? job.report.after : LoudnessFigures {}));
        entry->setProperty ("change", changeToVar (rendered ? job.report : FileReport {}));
        return result;
    }
} // namespace

//==============================================================================
juce::String describeSettings (const Settings& s)
{
    const auto percent = [] (float v)
    {
        return (v > 0.0f ? "+" : "") + TransientShaperProcessor::percentText (v, 16);
    };

    return "Attack " + percent (s.attack) + ", Sustain " + percent (s.sustain) + ", Output "
           + TransientShaperProcessor::decibelText (s.output, 16) + ", Limit " + (s.limit ? "on" : "off") + ", Smooth "
           + (s.smooth ? "on" : "off");
}

void setParameter (TransientShaperProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void applySettings (TransientShaperProcessor& processor, const Settings& s)
{
    setParameter (processor, ParamIDs::attack, s.attack);
    setParameter (processor, ParamIDs::sustain, s.sustain);
    setParameter (processor, ParamIDs::output, s.output);
    setParameter (processor, ParamIDs::limit, s.limit ? 1.0f : 0.0f);
    setParameter (processor, ParamIDs::smooth, s.smooth ? 1.0f : 0.0f);
}

Settings readSettings (TransientShaperProcessor& processor)
{
    const auto value = [&] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };

    Settings s;
    s.attack = value (ParamIDs::attack);
    s.sustain = value (ParamIDs::sustain);
    s.output = value (ParamIDs::output);
    s.limit = value (ParamIDs::limit) > 0.5f;
    s.smooth = value (ParamIDs::smooth) > 0.5f;
    return s;
}

juce::String resolveSettings (const Options& options, Settings& settings)
{
    TransientShaperProcessor processor;

    if (options.stateFile.isNotEmpty())
    {
        juce::MemoryBlock block;

        if (auto error = readStateFile (juce::File::getCurrentWorkingDirectory().getChildFile (options.stateFile), block);
            error.isNotEmpty())
            return error;

        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    else if (const auto* preset = factory::find (options.presetName.toStdString()))
    {
        // Through the processor's state restore, exactly as a host loads the preset file.
        const auto block = presetfiles::stateBlock (*preset);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    else if (options.isDemo())
    {
        setParameter (processor, ParamIDs::attack, demoAttack);
        setParameter (processor, ParamIDs::sustain, demoSustain);
    }

    if (options.attack)
        setParameter (processor, ParamIDs::attack, *options.attack);

    if (options.sustain)
        setParameter (processor, ParamIDs::sustain, *options.sustain);

    if (options.output)
        setParameter (processor, ParamIDs::output, *options.output);

    if (options.limit)
        setParameter (processor, ParamIDs::limit, *options.limit ? 1.0f : 0.0f);

    if (options.smooth)
        setParameter (processor, ParamIDs::smooth, *options.smooth ? 1.0f : 0.0f);

    settings = readSettings (processor);
    return {};
}

juce::String run (const Options& options, std::ostream& out, std::ostream& diagnostics, ProgressListener* progress)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    Settings settings;

    if (auto error = resolveSettings (options, settings); error.isNotEmpty())
        return error;

    // Inputs, all of them checked before anything is written. In a batch an input that
    // cannot be read fails alone; with one input nothing else is left to do.
    std::vector<std::unique_ptr<Job>> jobs;
    juce::AudioBuffer<float> demo;
    const auto isBatch = options.inputs.size() > 1;

    for (auto& name : options.inputs)
    {
        jobs.push_back (std::make_unique<Job>());
        auto& job = *jobs.back();
        job.error = openInput (name, job);

        if (job.error.isNotEmpty())
        {
            job.input.reader.reset();

            if (! isBatch)
                return job.error;
        }
    }

    if (options.isDemo())
    {
        demo = makeDemoDrums (demoSampleRate);
        jobs.push_back (std::make_unique<Job>());
        auto& job = *jobs.back();
        job.name = "demo";
        job.source = &demo;
        job.channels = demo.getNumChannels();
        job.sampleRate = demoSampleRate;
        job.length = demo.getNumSamples();
    }

    const auto failures = [&]
    {
        juce::StringArray lines;

        for (auto& job : jobs)
            if (job->error.isNotEmpty())
                lines.add (job->error);

        return lines;
    };

    if (failures().size() == (int) jobs.size())
        return failures().joinIntoString ("\n");

    // Outputs.
    const auto outDir = cwd.getChildFile (options.outputDir.isNotEmpty() ? options.outputDir : juce::String ("."));

    if (options.outputDir.isNotEmpty() && ! outDir.isDirectory())
        return "--out-dir " + options.outputDir + (outDir.exists() ? ": is not a folder" : ": no such folder");

    std::vector<std::unique_ptr<PendingFile>> pending;
    const auto addPending = [&] (const juce::File& target, const juce::String& option)
    {
        pending.push_back (std::make_unique<PendingFile> (target, option));
        return pending.back().get();
    };

    for (auto& job : jobs)
    {
        if (job->error.isNotEmpty())
            continue;

        if (job->source != nullptr)
        {
            const auto option = options.outputDir.isNotEmpty() ? "--out-dir " + options.outputDir : juce::String ("demo");
            job->dryOutput = addPending (outDir.getChildFile ("demo-dry.wav"), option);
            job->output = addPending (outDir.getChildFile ("demo-shaped.wav"), option);
        }
        else if (options.outputFile.isNotEmpty())
            job->output = addPending (cwd.getChildFile (options.outputFile), "-o " + options.outputFile);
        else
            job->output = addPending (outDir.getChildFile (job->inputFile.getFileNameWithoutExtension() + ".wav"),
                                      "--out-dir " + options.outputDir);

        if (options.plotFile.isNotEmpty())
        {
            if (! options.plotFile.endsWithIgnoreCase (".png"))
                return "--plot " + options.plotFile + ": the picture is a PNG, so its name must end in .png";

            job->plot = addPending (plotFileFor (cwd.getChildFile (options.plotFile), job->name, isBatch),
                                    "--plot " + options.plotFile);
        }
    }

    PendingFile* stateOutput = nullptr;

    if (options.saveStateFile.isNotEmpty())
        stateOutput = addPending (cwd.getChildFile (options.saveStateFile), "--save-state " + options.saveStateFile);

    PendingFile* reportOutput = nullptr;

    if (options.reportFile.isNotEmpty())
        reportOutput = addPending (cwd.getChildFile (options.reportFile), "--report " + options.reportFile);

    // No output may overwrite an input, the state file or another output.
    for (size_t i = 0; i < pending.size(); ++i)
    {
        const auto& target = pending[i]->target;

        if (auto error = checkTargetFolder (*pending[i]); error.isNotEmpty())
            return error;

        for (auto& job : jobs)
            if (job->source == nullptr && sameFile (target, job->inputFile))
                return pending[i]->option + ": " + target.getFullPathName() + " is the input " + job->name
                       + "; an input is never overwritten";

        if (options.stateFile.isNotEmpty() && pending[i].get() != stateOutput
            && sameFile (target, cwd.getChildFile (options.stateFile)))
            return pending[i]->option + ": " + target.getFullPathName() + " is the state file given to --state";

        for (size_t j = 0; j < i; ++j)
            if (sameFile (target, pending[j]->target))
                return pending[i]->option + ": " + target.getFullPathName() + " would be written twice (also by "
                       + pending[j]->option + ")";
    }

    for (auto& p : pending)
        if (auto error = p->create(); error.isNotEmpty())
            return error;

    // Rendering: workers take the inputs in order; what each file prints comes out in the
    // order of the command line, as soon as it and all before it are done.
    juce::int64 total = 0;

    for (auto& job : jobs)
        if (job->error.isEmpty())
            total += job->length;

    const auto blockText = "blocks of " + juce::String (options.blockSize);
    std::mutex printLock;
    std::atomic<juce::int64> done { 0 };
    std::atomic<size_t> nextJob { 0 };
    size_t nextToPrint = 0;

    const auto printFinished = [&]
    {
        // Called with printLock held. The bar makes room only for something to print.
        const auto prints = [&] (const Job& job)
        { return ! job.warnings.isEmpty() || (job.error.isNotEmpty() ? isBatch : options.showTables); };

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
                out << reportTable (job.source != nullptr ? juce::String ("demo") : job.name, job.report) << "\n";
            }
        }

        out.flush();
        diagnostics.flush();
    };

    const auto work = [&]
    {
        for (;;)
        {
            const auto index = nextJob++;

            if (index >= jobs.size())
                return;

            auto& job = *jobs[index];

            if (job.error.isEmpty())
            {
                PlotLabels labels;
                labels.sampleRate = job.sampleRate;
                const auto dash = juce::String::fromUTF8 ("\xe2\x80\x94");
                const auto arrow = juce::String::fromUTF8 ("\xe2\x86\x92");
                labels.title = "Quorvane  " + dash + "  "
                               + (job.source != nullptr ? job.dryOutput->target.getFileName() : job.inputFile.getFileName()) + "  "
                               + arrow + "  " + job.output->target.getFileName();
                labels.settings = describeSettings (settings) + "   |   " + juce::String (job.sampleRate, 0) + " Hz "
                                  + channelText (job.channels) + ", " + blockText;

                const auto name = job.name;
                job.error = renderJob (job, settings, options, labels, [&] (juce::int64 n)
                                       {
                                           const auto now = done += n;

                                           if (progress != nullptr)
                                           {
                                               const std::lock_guard<std::mutex> guard (printLock);
                                               progress->progress (total > 0 ? (double) now / (double) total : 1.0, name);
                                           } });
            }

            const std::lock_guard<std::mutex> guard (printLock);
            job.finished = true;
            printFinished();
        }
    };

    const auto workers = juce::jmin ((int) jobs.size(), options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());

    if (workers <= 1)
    {
        work();
    }
    else
    {
        std::vector<std::thread> threads;

        for (int i = 0; i < workers; ++i)
            threads.emplace_back (work);

        for (auto& t : threads)
            t.join();
    }

    if (progress != nullptr)
        progress->finished();

    auto failed = failures();

    // A failed input leaves nothing behind; the others are kept.
    for (auto& job : jobs)
        if (job->error.isNotEmpty())
            for (auto* p : { job->output, job->plot, job->dryOutput })
                if (p != nullptr)
                    p->discard();

    if (! isBatch && ! failed.isEmpty())
        return failed[0];

    auto result = juce::String();

    if (stateOutput != nullptr)
    {
        TransientShaperProcessor processor;
        applySettings (processor, settings);
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        result = writeBytes (*stateOutput, block.getData(), block.getSize());
    }

    if (result.isEmpty() && reportOutput != nullptr)
    {
        juce::Array<juce::var> entries;

        for (auto& job : jobs)
            entries.add (reportEntry (*job, settings, options));

        const auto json = juce::JSON::toString (juce::var (entries)) + "\n";
        result = writeBytes (*reportOutput, json.toRawUTF8(), json.getNumBytesAsUTF8());
    }

    if (result.isNotEmpty())
        return result; // the pending files remove their temporaries

    for (auto& p : pending)
        if (p->temporary != juce::File())
            if (auto error = p->commit(); error.isNotEmpty())
                return error;

    if (options.isDemo() && ! options.quiet)
    {
        const auto& job = *jobs.back();
        out << "Quorvane demo: " << demoBars << " bars of drums at " << (int) demoTempo << " BPM, "
            << juce::String (job.sampleRate, 0) << " Hz " << channelText (job.channels) << ", "
            << juce::String ((double) job.length / job.sampleRate, 2) << " s\n"
            << "  dry:      " << job.dryOutput->target.getFullPathName() << "\n"
            << "  shaped:   " << job.output->target.getFullPathName() << "\n";

        if (job.plot != nullptr)
            out << "  plot:     " << job.plot->target.getFullPathName() << "\n";

        if (stateOutput != nullptr)
            out << "  state:    " << stateOutput->target.getFullPathName() << "\n";

        if (reportOutput != nullptr)
            out << "  report:   " << reportOutput->target.getFullPathName() << "\n";

        out << "  settings: " << describeSettings (settings) << "\n"
            << "  format:   " << formatText (options.bits) << " WAV, " << blockText << " samples\n";
        out.flush();
    }

    if (! failed.isEmpty())
        return juce::String (failed.size()) + " of " + juce::String ((int) jobs.size())
               + " inputs failed (each named above); the others were written";

    return {};
}

void traceGainChange (TransientShaperProcessor& probe, juce::AudioBuffer<float>& samples, int numSamples, juce::int64 firstSample, PlotTrace& trace)
{
    juce::MidiBuffer midi;

    for (int i = 0; i < numSamples;)
    {
        const auto column = trace.columnOf (firstSample + i);
        const auto end = (int) juce::jmin ((juce::int64) numSamples, trace.columnEnd (firstSample + i) - firstSample);
        const auto count = juce::jmax (1, end - i);

        juce::AudioBuffer<float> block (samples.getArrayOfWritePointers(), samples.getNumChannels(), i, count);
        probe.processBlock (block, midi);

        if (probe.meterPending.exchange (false))
            trace.addGainChange (column, probe.meterMin.load(), probe.meterMax.load());

        i += count;
    }
}

void installInterruptCleanup()
{
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removeTemporariesAndExit);
}

} // namespace render
