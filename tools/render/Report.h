#pragma once

#include "RenderJob.h"

#include <memory>
#include <vector>

namespace render
{

/** The JSON report of a run: one object per input, in the order of the command line,
    with the settings used and the loudness before and after. */
juce::String reportJson (const std::vector<std::unique_ptr<Job>>& jobs, const Settings& settings, const Options& options);

} // namespace render
