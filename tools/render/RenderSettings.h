#pragma once

#include "RenderOptions.h"

#include "PluginProcessor.h"
#include "ProcessorSettings.h"

namespace render
{

/** The five settings as the parameters hold them, that is after the parameters have
    put them on their 0.1 grid. */
using Settings = ::Settings;

// Settings into and out of the processor as a host moves them (ProcessorSettings.h).
using ::applySettings;
using ::readSettings;
using ::setParameter;

/** "Attack +60 %, Sustain -40 %, Output 0.0 dB, Limit off, Smooth off", in the
    plug-in's own value texts. */
juce::String describeSettings (const Settings& settings);

/** Works out the settings of a command line: the state file if one is given (else the
    defaults, or the demo's settings for the demo), then the flags over it. `refusedState`,
    if given, tells whether the error is a state file the plug-in would not load. */
juce::String resolveSettings (const Options& options, Settings& settings, bool* refusedState = nullptr);

} // namespace render
