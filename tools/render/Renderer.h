#pragma once

#include "GainPlot.h"
#include "OutputFiles.h"
#include "Progress.h"
#include "RenderOptions.h"

#include "PluginProcessor.h"

#include <ostream>

namespace render
{

/** The five settings as the parameters hold them, that is after the parameters have
    put them on their 0.1 grid. */
using Settings = ::Settings;

/** "Attack +60 %, Sustain -40 %, Output 0.0 dB, Limit off, Smooth off", in the
    plug-in's own value texts. */
juce::String describeSettings (const Settings& settings);

/** Sets one parameter the way a host does: normalised, through the parameter object. */
void setParameter (TransientShaperProcessor& processor, const char* id, float plainValue);

/** Sets all five parameters the way a host does. */
void applySettings (TransientShaperProcessor& processor, const Settings& settings);

/** Reads the five parameters back. */
Settings readSettings (TransientShaperProcessor& processor);

/** Works out the settings of a command line: the state file if one is given (else the
    defaults, or the demo's settings for the demo), then the flags over it. `refusedState`,
    if given, tells whether the error is a state file the plug-in would not load. */
juce::String resolveSettings (const Options& options, Settings& settings, bool* refusedState = nullptr);

/** Runs a parsed command line to the end: checks every input and output first, renders
    into temporary files beside the targets and renames them into place at the end. In a
    batch a failing input fails alone: its line goes to `diagnostics` and its outputs are
    removed, the others are kept. Warnings go to `diagnostics`; the demo's summary and the
    loudness tables (when options.showTables) to `out`. `progress` may be null. Returns an
    empty string on success, else the error (one line; with one input, the input's). The
    report is written even when every input fails. `wrongCommandLine`, if given, tells
    whether the error is names on the command line that cannot work together (an output
    onto an input, one output written twice, --out-dir naming a file), found before
    anything was rendered. */
juce::String run (const Options& options, std::ostream& out, std::ostream& diagnostics, ProgressListener* progress, bool* wrongCommandLine = nullptr);

/** Processes `numSamples` of `samples` (in place) with `probe` in blocks that never
    cross a pixel column of the trace, and takes the meter handoff after each block as
    the editor does: each column thus receives exactly the lowest and highest gain
    change of its own samples. firstSample is the position of samples[0] in the file. */
void traceGainChange (TransientShaperProcessor& probe, juce::AudioBuffer<float>& samples, int numSamples, juce::int64 firstSample, PlotTrace& trace);

} // namespace render
