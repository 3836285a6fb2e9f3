#include "RenderJob.h"

#include "FileNames.h"

#include <mutex>

namespace render
{
namespace
{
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

    /** The processor that renders, and the probe that traces the plot's gain change. */
    struct Processors
    {
        std::unique_ptr<TransientShaperProcessor> main, probe;

        ~Processors()
        {
            const std::lock_guard<std::mutex> guard (sharedStateLock());
            main.reset();
            probe.reset();
        }

        juce::String create (const Job& job, const Settings& settings, int blockSize, int chunkSize)
        {
            const std::lock_guard<std::mutex> guard (sharedStateLock());
            main = std::make_unique<TransientShaperProcessor>();

            if (auto error = prepare (*main, settings, job, blockSize); error.isNotEmpty())
                return error;

            // The plot's gain change comes from a second instance with the same settings fed
            // the same input: with the settings fixed for the whole file, its gain is the
            // same sample for sample, and the written audio keeps its own block size.
            if (job.plot != nullptr)
            {
                probe = std::make_unique<TransientShaperProcessor>();
                return prepare (*probe, settings, job, chunkSize);
            }

            return {};
        }
    };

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

    /** The state of one render between chunks. */
    struct Pass
    {
        Pass (const Job& job, int chunkSize, bool measure, bool dualMono, bool traced)
            : inputMeter (job.channels, job.sampleRate, measure, dualMono), outputMeter (job.channels, job.sampleRate, measure, dualMono), buffer (job.channels, chunkSize), probeBuffer (traced ? job.channels : 0, traced ? chunkSize : 0)
        {
            if (traced)
                trace = std::make_unique<PlotTrace> (job.length, plotColumns());
        }

        LoudnessMeter inputMeter, outputMeter;
        juce::AudioBuffer<float> buffer, probeBuffer;
        std::unique_ptr<PlotTrace> trace;
        juce::MidiBuffer midi;
    };

    /** Reads `n` frames at `position`; a file that shrank while being read ends where its
        data did, with the warning a short file gets, and `n` becomes what was there. */
    juce::String readChunk (Job& job, juce::AudioBuffer<float>& buffer, juce::int64 position, int& n)
    {
        if (auto* reader = job.input.reader.get())
        {
            if (! reader->read (&buffer, 0, n, position, true, true))
                return job.name + ": read error at sample " + juce::String (position);

            if (const auto end = reader->framesAvailable(); end < position + n)
            {
                job.warnings.add (endsEarlyText (job.name, job.length, end));
                job.length = end;
                n = (int) juce::jmax ((juce::int64) 0, end - position);

                if (end == 0)
                    return job.name + ": holds no audio frames";
            }

            return {};
        }

        for (int ch = 0; ch < job.channels; ++ch)
            buffer.copyFrom (ch, 0, *job.source, ch, (int) position, n);

        return {};
    }

    /** Measures, traces and shapes one chunk of `n` frames at `position`, in place. */
    void processChunk (Job& job, Processors& processors, Pass& pass, int blockSize, juce::int64 position, int n)
    {
        pass.inputMeter.add (pass.buffer, n);

        if (pass.trace != nullptr)
        {
            pass.trace->addInput (pass.buffer, position, n);

            for (int ch = 0; ch < job.channels; ++ch)
                pass.probeBuffer.copyFrom (ch, 0, pass.buffer, ch, 0, n);

            traceGainChange (*processors.probe, pass.probeBuffer, n, position, *pass.trace);
        }

        for (int start = 0; start < n; start += blockSize)
        {
            juce::AudioBuffer<float> block (pass.buffer.getArrayOfWritePointers(), job.channels, start, juce::jmin (blockSize, n - start));
            processors.main->processBlock (block, pass.midi);

            if (processors.main->meterPending.exchange (false))
                job.report.gain.include (processors.main->meterMin.load(), processors.main->meterMax.load());
        }

        pass.outputMeter.add (pass.buffer, n);

        if (pass.trace != nullptr)
            pass.trace->addOutput (pass.buffer, position, n);
    }

    juce::String writePlot (Job& job, const PlotTrace& trace, PlotLabels plotLabels)
    {
        plotLabels.figures = reportSummary (job.report);
        juce::MemoryOutputStream png;

        {
            // Fonts and their caches are shared.
            const std::lock_guard<std::mutex> guard (sharedStateLock());
            const auto image = drawPlot (trace, plotLabels);

            if (! juce::PNGImageFormat().writeImageToStream (image, png))
                return job.plot->option + ": the picture could not be encoded";
        }

        return writeBytes (*job.plot, png.getData(), png.getDataSize());
    }
} // namespace

//==============================================================================
juce::String openInput (const juce::String& name, Job& job)
{
    job.name = name;

    if (name == "-")
    {
        if (auto error = openStandardInput (name, job.input); error.isNotEmpty())
            return error;
    }
    else
    {
        const auto file = openableFile (name);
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
    }

    job.channels = (int) job.input.reader->numChannels;
    job.sampleRate = job.input.reader->sampleRate;
    job.length = job.input.frames;
    job.metadata = readMetadata (job.input.reader->handle());

    if (job.input.warning.isNotEmpty())
        job.warnings.add (job.input.warning);

    return {};
}

juce::String renderJob (Job& job, const Settings& settings, const Options& options, PlotLabels plotLabels, const std::function<void (juce::int64)>& advance)
{
    const auto blockSize = options.blockSize;
    const auto chunkSize = blockSize * juce::jmax (1, 65536 / blockSize);

    if (job.dryOutput != nullptr)
        if (auto error = writeBuffer (*job.dryOutput, *job.source, job.sampleRate, job.format, options.dither); error.isNotEmpty())
            return error;

    Processors processors;

    if (auto error = processors.create (job, settings, blockSize, chunkSize); error.isNotEmpty())
        return error;

    AudioWriter writer;

    if (auto error = writer.open (*job.output, job.sampleRate, job.channels, job.length, job.format, options.dither, job.metadata); error.isNotEmpty())
        return error;

    if (const auto& lost = writer.lostMetadata(); ! lost.isEmpty())
        job.warnings.add (job.name + ": " + job.output->target.getFileName() + " cannot keep " + lost.joinIntoString (", "));

    // Measured only where the figures are shown: a table, the report or the plot.
    const auto measure = options.showTables || options.reportFile.isNotEmpty() || job.plot != nullptr;
    Pass pass (job, chunkSize, measure, options.dualMono, processors.probe != nullptr);

    for (juce::int64 position = 0; position < job.length; position += chunkSize)
    {
        auto n = (int) juce::jmin ((juce::int64) chunkSize, job.length - position);

        if (auto error = readChunk (job, pass.buffer, position, n); error.isNotEmpty())
            return error;

        if (position == 0)
            writer.seed (pass.buffer, n, job.length);

        processChunk (job, processors, pass, blockSize, position, n);

        if (auto error = writer.write (pass.buffer, n); error.isNotEmpty())
            return error;

        advance (n);
    }

    if (auto error = writer.finish(); error.isNotEmpty())
        return error;

    job.report.before = pass.inputMeter.figures();
    job.report.after = pass.outputMeter.figures();

    if (auto line = unusualSamplesText (job, pass.inputMeter); line.isNotEmpty())
        job.warnings.add (line);

    return pass.trace != nullptr ? writePlot (job, *pass.trace, plotLabels) : juce::String();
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

} // namespace render
