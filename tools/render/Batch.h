#pragma once

#include "Progress.h"
#include "RenderJob.h"

#include <memory>
#include <ostream>
#include <vector>

namespace render
{

/** Renders every job that has no error yet, options.jobs at a time. Workers take the
    inputs in order; what each file prints (warnings, a batch's error lines, the loudness
    tables) comes out in the order of the command line, as soon as it and all before it
    are done. A job that fails keeps its error; the others go on. */
void renderJobs (std::vector<std::unique_ptr<Job>>& jobs, const Settings& settings, const Options& options, std::ostream& out, std::ostream& diagnostics, ProgressListener* progress);

} // namespace render
