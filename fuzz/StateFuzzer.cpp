#include "JuceForFuzzing.h"
#include "StateRoundTrip.h"

#include <cstdio>

/** libFuzzer target: arbitrary bytes as a saved state, through the whole restore, save,
    restore and process path. A broken rule aborts, so that libFuzzer keeps the input. */

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static JuceForFuzzing juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto failure = state_round_trip::check (data, size);

    if (! failure.empty())
    {
        std::fprintf (stderr, "state round trip broke a rule: %s\n", failure.c_str());
        __builtin_trap();
    }

    return 0;
}
