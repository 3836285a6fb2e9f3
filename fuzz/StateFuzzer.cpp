#include "JuceForFuzzing.h"
#include "StateFile.h"
#include "StateRoundTrip.h"

#include <cstdio>

/** libFuzzer target: arbitrary bytes as a saved state, through the whole restore, save,
    restore and process path, and through quorvane-render's reading of a --state file,
    which must accept exactly the blocks the plug-in adopts. A broken rule aborts, so that
    libFuzzer keeps the input. */

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static JuceForFuzzing juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto failure = state_round_trip::check (data, size);

    if (failure.empty())
    {
        const juce::MemoryBlock block (data, size);
        const auto refusal = render::validateStateBlock (block);

        TransientShaperProcessor plugin;
        const auto before = plugin.apvts.state;
        plugin.setStateInformation (data, static_cast<int> (juce::jmin (size, (size_t) std::numeric_limits<int>::max())));
        const auto adopted = plugin.apvts.state != before;

        if (adopted == refusal.isNotEmpty())
            failure = adopted ? "the renderer refuses a block the plug-in loads: " + refusal.toStdString()
                              : std::string ("the renderer accepts a block the plug-in ignores");
    }

    if (! failure.empty())
    {
        std::fprintf (stderr, "state round trip broke a rule: %s\n", failure.c_str());
        __builtin_trap();
    }

    return 0;
}
