/*
    The audio path: the engine frame by frame, the plug-in's processBlock at three
    block sizes and three rates, and the same work on the C library's log10f and powf
    (the engine's own loop, and the loop as first written) so the speed-up shows in
    one run.
*/

#include "BenchmarkCounters.h"
#include "EnvelopeShaperKernel.h"
#include "PluginProcessor.h"
#include "ProcessorSettings.h"
#include "Straightforward.h"
#include "TestSignal.h"

#include <chrono>

namespace
{
const es::Params settings { 60.0f, -40.0f, -3.0f, false };

/** One second of the fixed signal, and a working copy that is processed in place
    block after block and refreshed, outside the timing, when it runs out. */
class Material
{
public:
    explicit Material (double rate)
        : sampleRate (rate), pristine (benchmark_signal::make (rate, static_cast<int> (rate))), work (pristine)
    {
    }

    /** Channel pointers at the next block of `size` frames. */
    std::array<float*, 2> next (benchmark::State& state, int size)
    {
        if (position + size > work.size())
        {
            state.PauseTiming();
            work = pristine;
            position = 0;
            state.ResumeTiming();
        }

        auto c = work.channels();
        const std::array<float*, 2> block { c[0] + position, c[1] + position };
        position += size;
        return block;
    }

    const double sampleRate;

private:
    benchmark_signal::Stereo pristine, work;
    int position = 0;
};

//==============================================================================
template <int Channels>
void BM_ProcessFrame (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int framesPerIteration = 512;
    Material material (rate);
    es::EnvelopeShaper shaper;
    shaper.prepare (rate, Channels);

    for (auto _ : state)
    {
        const auto block = material.next (state, framesPerIteration);

        for (int i = 0; i < framesPerIteration; ++i)
        {
            float frame[2] = { block[0][i], block[1][i] };
            benchmark::DoNotOptimize (shaper.processFrame (frame, Channels, settings));
            block[0][i] = frame[0];
            block[1][i] = frame[Channels - 1];
        }
    }

    bench::reportFrames (state, framesPerIteration, rate);
}

BENCHMARK (BM_ProcessFrame<1>)->Name ("processFrame/mono");
BENCHMARK (BM_ProcessFrame<2>)->Name ("processFrame/stereo");

//==============================================================================
void BM_ProcessBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto rate = static_cast<double> (state.range (1));
    Material material (rate);

    TransientShaperProcessor processor;
    setParameter (processor, "attack", settings.attackPercent);
    setParameter (processor, "sustain", settings.sustainPercent);
    setParameter (processor, "output", settings.outputDb);
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        auto block = material.next (state, blockSize);
        juce::AudioBuffer<float> buffer (block.data(), 2, blockSize);
        processor.processBlock (buffer, midi);
    }

    bench::reportFrames (state, blockSize, rate);
}

BENCHMARK (BM_ProcessBlock)
    ->Name ("processBlock")
    ->ArgNames ({ "block", "rate" })
    ->ArgsProduct ({ { 32, 512, 4096 }, { 44100, 48000, 96000 } });

/** Automation moving Attack every block: every frame glides. */
void BM_ProcessBlockGliding (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    Material material (rate);

    TransientShaperProcessor processor;
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;
    bool up = false;

    for (auto _ : state)
    {
        setParameter (processor, "attack", (up = ! up) ? 60.0f : -60.0f);
        auto block = material.next (state, blockSize);
        juce::AudioBuffer<float> buffer (block.data(), 2, blockSize);
        processor.processBlock (buffer, midi);
    }

    bench::reportFrames (state, blockSize, rate);
}

BENCHMARK (BM_ProcessBlockGliding)->Name ("processBlock/gliding/block:512/rate:48000");

//==============================================================================
/** The engine's block loop, as processBlock drives it when the settings are steady:
    as dispatched on this processor (AVX2 where there is AVX2), in its baseline x86-64
    build, and in the baseline build on the C library's log10f and powf. */
enum class EnginePath { dispatched, baseline, library };

template <EnginePath path>
void BM_EngineBlock (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    Material material (rate);
    es::EnvelopeShaper shaper;
    shaper.prepare (rate, 2);

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        auto block = material.next (state, blockSize);
        es::GainRange gains;

        if constexpr (path == EnginePath::dispatched)
            shaper.processChannels (block.data(), 2, 0, blockSize, settings, gains);
        else if constexpr (path == EnginePath::baseline)
            shaper.processChannelsUsing<es::FastMath> (block.data(), 2, 0, blockSize, settings, gains);
        else
            shaper.processChannelsUsing<es::LibraryMath> (block.data(), 2, 0, blockSize, settings, gains);

        benchmark::DoNotOptimize (gains);
    }

    bench::reportFrames (state, blockSize, rate);
}

BENCHMARK (BM_EngineBlock<EnginePath::dispatched>)->Name ("engineBlock/fastMath/block:512/rate:48000");
BENCHMARK (BM_EngineBlock<EnginePath::baseline>)->Name ("engineBlock/fastMath/baselineBuild/block:512/rate:48000");
BENCHMARK (BM_EngineBlock<EnginePath::library>)->Name ("engineBlock/libraryMath/block:512/rate:48000");

/** The engine and block loop as first written, on log10f and powf. */
void BM_Straightforward (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    Material material (rate);
    straightforward::Driver driver;
    driver.prepare (rate, 2, { settings.attackPercent, settings.sustainPercent, settings.outputDb, settings.limitOutput });

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        auto block = material.next (state, blockSize);
        driver.process (block.data(), 2, blockSize);
    }

    bench::reportFrames (state, blockSize, rate);
}

BENCHMARK (BM_Straightforward)->Name ("straightforward/libraryMath/block:512/rate:48000");

//==============================================================================
/**
    The speed-ups, measured side by side: each iteration times one block of each path
    in turn over the same material, so a busy machine slows all three alike. Reports
    how many times faster the engine (as dispatched on this processor) is than the
    same loop on the C library's math, and than the loop as first written.
*/
void BM_Speedup (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    using clock = std::chrono::steady_clock;

    Material fastMaterial (rate), libraryMaterial (rate), straightMaterial (rate);
    es::EnvelopeShaper fast, library;
    fast.prepare (rate, 2);
    library.prepare (rate, 2);
    straightforward::Driver straight;
    straight.prepare (rate, 2, { settings.attackPercent, settings.sustainPercent, settings.outputDb, settings.limitOutput });

    clock::duration fastTime {}, libraryTime {}, straightTime {};

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        es::GainRange gains;

        auto block = fastMaterial.next (state, blockSize);
        auto start = clock::now();
        fast.processChannels (block.data(), 2, 0, blockSize, settings, gains);
        fastTime += clock::now() - start;

        block = libraryMaterial.next (state, blockSize);
        start = clock::now();
        library.processChannelsUsing<es::LibraryMath> (block.data(), 2, 0, blockSize, settings, gains);
        libraryTime += clock::now() - start;

        block = straightMaterial.next (state, blockSize);
        start = clock::now();
        straight.process (block.data(), 2, blockSize);
        straightTime += clock::now() - start;

        benchmark::DoNotOptimize (gains);
    }

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    const auto ns = [frames] (clock::duration d) { return std::chrono::duration<double, std::nano> (d).count() / frames; };
    state.counters["fast_ns_per_frame"] = ns (fastTime);
    state.counters["library_ns_per_frame"] = ns (libraryTime);
    state.counters["straightforward_ns_per_frame"] = ns (straightTime);
    state.counters["x_vs_library"] = ns (libraryTime) / ns (fastTime);
    state.counters["x_vs_straightforward"] = ns (straightTime) / ns (fastTime);
}

BENCHMARK (BM_Speedup)->Name ("speedup/block:512/rate:48000")->MinTime (2.0);
} // namespace
