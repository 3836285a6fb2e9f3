#pragma once

#include "Progress.h"
#include "RenderOptions.h"

#include <ostream>

namespace render
{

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

} // namespace render
