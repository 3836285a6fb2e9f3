#include "Renderer.h"

#include "DemoSignal.h"
#include "GainPlot.h"
#include "StateFile.h"

#include "PresetFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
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
        std::unique_ptr<juce::AudioFormatReader> reader;
        const juce::AudioBuffer<float>* source = nullptr; // the demo's dry signal
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;
        PendingFile* output = nullptr;
        PendingFile* plot = nullptr;
    };

    juce::String channelText (int channels)
    {
        return channels == 1 ? "mono" : channels == 2 ? "stereo" : juce::String (channels) + " channels";
    }

    juce::String formatText (int bits)
    {
        return bits == 32 ? "32-bit float" : juce::String (bits) + "-bit";
    }

    /** Opens and checks one input: it must exist, be readable, be a known format and be
        mono or stereo. */
    juce::String openInput (juce::AudioFormatManager& formats, const juce::String& name, Job& job)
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

        job.reader.reset (formats.createReaderFor (file));

        if (job.reader == nullptr)
            return name + ": not a WAV, AIFF, FLAC or Ogg Vorbis file, or damaged";

        job.channels = (int) job.reader->numChannels;
        job.sampleRate = job.reader->sampleRate;
        job.length = job.reader->lengthInSamples;

        if (job.channels < 1 || job.channels > 2)
            return name + ": has " + juce::String (job.channels) + " channels; only mono and stereo are supported";

        if (! (job.sampleRate >= 1.0 && job.sampleRate <= 10000000.0))
            return name + ": has an invalid sample rate (" + juce::String (job.sampleRate) + ")";

        if (job.length < 0)
            return name + ": has an invalid length";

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

    juce::String renderJob (Job& job, const Settings& settings, const Options& options, const PlotLabels* plotLabels,
                            juce::int64& done, juce::int64 total, ProgressListener* progress)
    {
        const auto blockSize = options.blockSize;
        const auto chunkSize = blockSize * juce::jmax (1, 65536 / blockSize);

        TransientShaperProcessor processor;

        if (auto error = prepare (processor, settings, job, blockSize); error.isNotEmpty())
            return error;

        // The plot's gain change comes from a second instance with the same settings fed
        // the same input: with the settings fixed for the whole file, its gain is the
        // same sample for sample, and the written audio keeps its own block size.
        std::unique_ptr<TransientShaperProcessor> probe;
        std::unique_ptr<PlotTrace> trace;

        if (job.plot != nullptr)
        {
            probe = std::make_unique<TransientShaperProcessor>();

            if (auto error = prepare (*probe, settings, job, chunkSize); error.isNotEmpty())
                return error;

            trace = std::make_unique<PlotTrace> (job.length, plotColumns());
        }

        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::FileOutputStream* stream = nullptr;

        if (auto error = openWriter (*job.output, job.sampleRate, job.channels, options.bits, writer, stream); error.isNotEmpty())
            return error;

        juce::AudioBuffer<float> buffer (job.channels, chunkSize);
        juce::AudioBuffer<float> probeBuffer (probe != nullptr ? job.channels : 0, probe != nullptr ? chunkSize : 0);
        juce::MidiBuffer midi;

        for (juce::int64 position = 0; position < job.length; position += chunkSize)
        {
            const auto n = (int) juce::jmin ((juce::int64) chunkSize, job.length - position);

            if (job.reader != nullptr)
            {
                if (! job.reader->read (&buffer, 0, n, position, true, true))
                    return job.name + ": read error at sample " + juce::String (position);
            }
            else
            {
                for (int ch = 0; ch < job.channels; ++ch)
                    buffer.copyFrom (ch, 0, *job.source, ch, (int) position, n);
            }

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
                processor.processBlock (block, midi);
            }

            if (trace != nullptr)
                trace->addOutput (buffer, position, n);

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                return job.output->option + ": writing " + job.output->target.getFullPathName() + " failed (disk full?)";

            done += n;

            if (progress != nullptr)
                progress->progress (total > 0 ? (double) done / (double) total : 1.0, job.name);
        }

        if (auto error = finishWriter (*job.output, writer, stream); error.isNotEmpty())
            return error;

        if (trace != nullptr)
        {
            const auto image = drawPlot (*trace, *plotLabels);
            juce::MemoryOutputStream png;

            if (! juce::PNGImageFormat().writeImageToStream (image, png))
                return job.plot->option + ": the picture could not be encoded";

            if (auto error = writeBytes (*job.plot, png.getData(), png.getDataSize()); error.isNotEmpty())
                return error;
        }

        return {};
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

juce::String run (const Options& options, std::ostream& out, ProgressListener* progress)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    Settings settings;

    if (auto error = resolveSettings (options, settings); error.isNotEmpty())
        return error;

    // Inputs, all of them checked before anything is written.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::vector<std::unique_ptr<Job>> jobs;
    juce::AudioBuffer<float> demo;

    for (auto& name : options.inputs)
    {
        jobs.push_back (std::make_unique<Job>());

        if (auto error = openInput (formats, name, *jobs.back()); error.isNotEmpty())
            return error;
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

    PendingFile* dryOutput = nullptr;
    const auto severalInputs = jobs.size() > 1;

    for (auto& job : jobs)
    {
        if (job->source != nullptr)
        {
            const auto option = options.outputDir.isNotEmpty() ? "--out-dir " + options.outputDir : juce::String ("demo");
            dryOutput = addPending (outDir.getChildFile ("demo-dry.wav"), option);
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

            job->plot = addPending (plotFileFor (cwd.getChildFile (options.plotFile), job->name, severalInputs),
                                    "--plot " + options.plotFile);
        }
    }

    PendingFile* stateOutput = nullptr;

    if (options.saveStateFile.isNotEmpty())
        stateOutput = addPending (cwd.getChildFile (options.saveStateFile), "--save-state " + options.saveStateFile);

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

    // Rendering.
    juce::int64 total = 0, done = 0;

    for (auto& job : jobs)
        total += job->length;

    const auto blockText = "blocks of " + juce::String (options.blockSize);
    auto result = juce::String();

    for (auto& job : jobs)
    {
        PlotLabels labels;
        labels.sampleRate = job->sampleRate;
        const auto dash = juce::String::fromUTF8 ("\xe2\x80\x94");
        const auto arrow = juce::String::fromUTF8 ("\xe2\x86\x92");
        labels.title = "Quorvane  " + dash + "  "
                       + (job->source != nullptr ? dryOutput->target.getFileName() : job->inputFile.getFileName()) + "  "
                       + arrow + "  " + job->output->target.getFileName();
        labels.settings = describeSettings (settings) + "   |   " + juce::String (job->sampleRate, 0) + " Hz "
                          + channelText (job->channels) + ", " + blockText;

        if (job->source != nullptr)
            if ((result = writeBuffer (*dryOutput, *job->source, job->sampleRate, options.bits)).isNotEmpty())
                break;

        if ((result = renderJob (*job, settings, options, &labels, done, total, progress)).isNotEmpty())
            break;
    }

    if (result.isEmpty() && stateOutput != nullptr)
    {
        TransientShaperProcessor processor;
        applySettings (processor, settings);
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        result = writeBytes (*stateOutput, block.getData(), block.getSize());
    }

    if (progress != nullptr)
        progress->finished();

    if (result.isNotEmpty())
        return result; // the pending files remove their temporaries

    for (auto& p : pending)
        if (auto error = p->commit(); error.isNotEmpty())
            return error;

    if (options.isDemo() && ! options.quiet)
    {
        const auto& job = *jobs.back();
        out << "Quorvane demo: " << demoBars << " bars of drums at " << (int) demoTempo << " BPM, "
            << juce::String (job.sampleRate, 0) << " Hz " << channelText (job.channels) << ", "
            << juce::String ((double) job.length / job.sampleRate, 2) << " s\n"
            << "  dry:      " << dryOutput->target.getFullPathName() << "\n"
            << "  shaped:   " << job.output->target.getFullPathName() << "\n";

        if (job.plot != nullptr)
            out << "  plot:     " << job.plot->target.getFullPathName() << "\n";

        if (stateOutput != nullptr)
            out << "  state:    " << stateOutput->target.getFullPathName() << "\n";

        out << "  settings: " << describeSettings (settings) << "\n"
            << "  format:   " << formatText (options.bits) << " WAV, " << blockText << " samples\n";
        out.flush();
    }

    return {};
}

void traceGainChange (TransientShaperProcessor& probe, juce::AudioBuffer<float>& samples, int numSamples,
                      juce::int64 firstSample, PlotTrace& trace)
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
