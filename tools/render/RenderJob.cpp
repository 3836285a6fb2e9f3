#include "RenderJob.h"

#include "FileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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
                job.warnings.add (job.input.decodedWhileRendering && reader->stoppedBeforeTheEnd() ? damagedText (job.name, job.length, end)
                                                                                                    : endsEarlyText (job.name, job.length, end));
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

    }

    /** Measures and traces the output as written: an integer format holds nothing beyond
        full scale, so the figures are those of the clipped signal. */
    void measureOutput (Pass& pass, const AudioWriter& writer, juce::int64 position, int n)
    {
        writer.limitToWrittenRange (pass.buffer, n);
        pass.outputMeter.add (pass.buffer, n);

        if (pass.trace != nullptr)
            pass.trace->addOutput (pass.buffer, position, n);
    }

    /** The warning for an output that clipped, with the ways to avoid it. */
    juce::String clippingText (const Job& job, juce::int64 clipped)
    {
        return job.name + ": " + juce::String (clipped) + (clipped == 1 ? " sample" : " samples") + " clipped at full scale in "
               + (job.output->toStandardOutput ? juce::String ("standard output") : job.output->target.getFileName()) + " (" + formatText (job.format.bits) + " " + job.format.name()
               + "); lower --output, use --limit, or write 32-bit float (--bits 32 as .wav, .aiff or .w64)";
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
/** What every opened input shares: its shape, its metadata and its warning. */
static juce::String finishOpening (Job& job);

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

        // A FIFO, a shell's <(...) or /dev/stdin on a pipe is read as standard input is.
        if (struct stat info; ::stat (systemPath (file).c_str(), &info) == 0 && (S_ISFIFO (info.st_mode) || S_ISCHR (info.st_mode) || S_ISSOCK (info.st_mode)))
        {
            const auto fd = ::open (systemPath (file).c_str(), O_RDONLY | O_CLOEXEC);

            if (fd < 0)
                return name + ": cannot be read (" + juce::String (std::strerror (errno)) + ")";

            const auto error = openPipe (fd, name, job.input);
            ::close (fd);
            return error.isNotEmpty() ? error : finishOpening (job);
        }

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

    return finishOpening (job);
}

static juce::String finishOpening (Job& job)
{
    job.channels = (int) job.input.reader->numChannels;
    job.sampleRate = job.input.reader->sampleRate;
    job.length = job.input.frames;
    job.metadata = readMetadata (job.input.reader->handle(), job.input.held);
    job.metadata.notCarried.addArray (chunksNotCarried (job.input.chunks, job.metadata));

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
        job.warnings.add (job.name + ": " + (job.output->toStandardOutput ? juce::String ("standard output") : job.output->target.getFileName())
                          + " cannot keep " + lost.joinIntoString (", "));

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

        measureOutput (pass, writer, position, n);

        advance (n);
    }

    job.report.before = pass.inputMeter.figures();
    job.report.after = pass.outputMeter.figures();

    if (auto error = writer.finish (measure ? &job.report.after : nullptr); error.isNotEmpty())
        return error;
    job.report.clippedSamples = writer.clippedSamples();
    job.report.writtenPeak = writer.writtenPeak();

    if (job.report.clippedSamples > 0)
        job.warnings.add (clippingText (job, job.report.clippedSamples));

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
