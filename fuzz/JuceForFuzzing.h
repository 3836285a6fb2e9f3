#pragma once

#include <juce_events/juce_events.h>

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
