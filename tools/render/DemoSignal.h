#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace render
{

/** The tempo and length of the demo pattern. */
inline constexpr double demoTempo = 120.0;
inline constexpr int demoBars = 4;
inline constexpr double demoSampleRate = 48000.0;

/** Synthesises the demo: four bars of kick, snare and hi-hat at 120 BPM, stereo, with
    a short ring-out at the end. Made in code from a fixed seed, so every machine and
    every run gets the same samples at a given rate. */
juce::AudioBuffer<float> makeDemoDrums (double sampleRate = demoSampleRate);

} // namespace render
