#pragma once

#include <benchmark/benchmark.h>

namespace bench
{
/** ns per frame and times real time, from the frames processed over the whole run. */
inline void reportFrames (benchmark::State& state, double framesPerIteration, double sampleRate)
{
    const auto frames = static_cast<double> (state.iterations()) * framesPerIteration;
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace bench
