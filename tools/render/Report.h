#pragma once

#include "RenderJob.h"

#include <memory>
#include <vector>

namespace render
{

/** The JSON report of a run: one object per input, in the order of the command line,
    with the settings used and the loudness before and after. */
juce::String reportJson (const std::vector<std::unique_ptr<Job>>& jobs, const Settings& settings, const Options& options);

/** A number as the report writes it: rounded to 0.01, with no digits beyond the
    hundredths ("8.7", "-23.0", "0.07"); not finite gives null. */
juce::String jsonNumber (double value);

/** A quoted JSON string, pure ASCII: every other character as \\uXXXX (a surrogate pair
    above U+FFFF). A byte of a file name that is not UTF-8 is held as U+DC80 to U+DCFF
    and so comes out as \\udc80 to \\udcff. */
juce::String jsonString (const juce::String& text);

} // namespace render
