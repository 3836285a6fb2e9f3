#pragma once

#include "AudioOutput.h"
#include "InputFile.h"
#include "Loudness.h"
#include "GainPlot.h"
#include "OutputFiles.h"
#include "RenderSettings.h"

#include <functional>

namespace render
{

/** One input on its way through the renderer: where it comes from, where it goes, and
    what happened to it. */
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
    OutputFormat format;
    Metadata metadata;

    juce::String error;
    juce::StringArray warnings;
    FileReport report;
    bool finished = false;

    bool isDemo() const noexcept { return source != nullptr; }
};

/** Opens and checks one input: it must exist, be readable, be a known format, be mono or
    stereo and hold at least one frame. */
juce::String openInput (const juce::String& name, Job& job);

/** Renders one input into its pending files and measures input and output. Called from
    the batch's worker threads; touches nothing but its own job. `advance` is told the
    frames done after each chunk. */
juce::String renderJob (Job& job, const Settings& settings, const Options& options, PlotLabels plotLabels, const std::function<void (juce::int64)>& advance);

/** Processes `numSamples` of `samples` (in place) with `probe` in blocks that never
    cross a pixel column of the trace, and takes the meter handoff after each block as
    the editor does: each column thus receives exactly the lowest and highest gain
    change of its own samples. firstSample is the position of samples[0] in the file. */
void traceGainChange (TransientShaperProcessor& probe, juce::AudioBuffer<float>& samples, int numSamples, juce::int64 firstSample, PlotTrace& trace);

} // namespace render
