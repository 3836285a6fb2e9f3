#include "StateRoundTrip.h"

#include <cstdio>

/** libFuzzer target: arbitrary bytes as a saved state, through the whole restore, save,
    restore and process path. A broken rule aborts, so that libFuzzer keeps the input. */

namespace
{
    /** JUCE for the fuzzer's whole life. libFuzzer ends with exit(), so this is torn down
        among the static destructors; JUCE's shutdown list is itself a static made when
        the first timer starts, and is made here, inside this constructor, so that it
        outlives the shutdown that needs it. */
    struct JuceForFuzzing
    {
        JuceForFuzzing()
        {
            juce::initialiseJuce_GUI();

            struct Idle final : juce::Timer
            {
                void timerCallback() override {}
            } idle;

            idle.startTimer (1000);
            idle.stopTimer();
        }

        ~JuceForFuzzing()
        {
            juce::shutdownJuce_GUI();
        }
    };
} // namespace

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
