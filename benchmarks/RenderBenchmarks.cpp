/*
    quorvane-render over one minute of stereo drums at 48 kHz, as a user runs it: a plain
    render, the same with --report (loudness, loudness range and true peak of input and
    output), and the report's two measuring stages on their own, true peak and gated
    loudness, ours against libebur128's. The report may
    cost at most 2.5 times the plain render; compare the first two. Their CPU column is
    the whole process's, rendering threads included, which a shared machine disturbs less
    than the wall clock.
*/

#include "Loudness.h"
#include "Renderer.h"
#include "TestSignal.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 60;

/** A folder holding in.wav (a minute of the benchmark signal), removed at the end. */
class RenderFolder final
{
public:
    RenderFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvane-render-benchmark-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
        auto second = benchmark_signal::make (rate, (int) rate);
        juce::AudioBuffer<float> audio (2, seconds * (int) rate);
        const auto c = second.channels();

        for (int s = 0; s < seconds; ++s)
            for (int ch = 0; ch < 2; ++ch)
                audio.copyFrom (ch, s * (int) rate, c[(size_t) ch], (int) rate);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("in.wav")), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    ~RenderFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};

void renderOnce (benchmark::State& state, const juce::StringArray& args)
{
    const auto parsed = render::parseArguments (args);

    if (! parsed.ok())
    {
        state.SkipWithError (parsed.error.toRawUTF8());
        return;
    }

    std::ostringstream out, diagnostics;
    const auto error = render::run (parsed.options, out, diagnostics, nullptr);

    if (error.isNotEmpty())
        state.SkipWithError (error.toRawUTF8());
}

void BM_Render (benchmark::State& state, bool withReport)
{
    RenderFolder folder;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.folder.setAsCurrentWorkingDirectory();
    juce::StringArray args { "in.wav", "-o", "out.wav", "-q" };

    if (withReport)
        args.addArray ({ "--report", "r.json" });

    for (auto _ : state)
        renderOnce (state, args);

    previous.setAsCurrentWorkingDirectory();
    state.counters["xRealTime"] = benchmark::Counter ((double) seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

/** A second of the benchmark signal, as the renderer's blocks (channel by channel) and as
    libebur128 takes it (interleaved); the measuring benchmarks feed it 60 times. */
struct OneSecond
{
    OneSecond()
    {
        for (int i = 0; i < (int) rate; ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[(size_t) (i * 2 + ch)] = channels[(size_t) ch][i];
    }

    static constexpr int block = 65536;
    benchmark_signal::Stereo signal = benchmark_signal::make (rate, (int) rate);
    const std::array<float*, 2> channels = signal.channels();
    std::vector<float> interleaved = std::vector<float> ((size_t) rate * 2);
};

/** The true peak of one minute of stereo, block by block as the renderer measures. */
void BM_TruePeak (benchmark::State& state, bool ours)
{
    OneSecond second;
    const auto c = second.channels;

    for (auto _ : state)
    {
        double peak = 0.0;

        if (ours)
        {
            render::TruePeakMeter meter (2, rate);

            for (int s = 0; s < seconds; ++s)
                for (int start = 0; start < (int) rate; start += OneSecond::block)
                    for (int ch = 0; ch < 2; ++ch)
                        meter.add (ch, c[(size_t) ch] + start, std::min (OneSecond::block, (int) rate - start));

            peak = meter.peak();
        }
        else
        {
            auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);

            for (int s = 0; s < seconds; ++s)
                ebur128_add_frames_float (st, second.interleaved.data(), (size_t) rate);

            ebur128_true_peak (st, 0, &peak);
            ebur128_destroy (&st);
        }

        benchmark::DoNotOptimize (peak);
    }

    state.counters["xRealTime"] = benchmark::Counter ((double) seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

/** Integrated loudness and loudness range of one minute of stereo, block by block as the
    renderer measures: ours (GatedLoudness) against libebur128's, which takes the sample
    peak on the way as the renderer asks it to (ours is taken while copying the block). */
void BM_GatedLoudness (benchmark::State& state, bool ours)
{
    OneSecond second;
    const auto c = second.channels;

    for (auto _ : state)
    {
        double loudness = 0.0, range = 0.0;

        if (ours)
        {
            render::GatedLoudness meter (2, (int) rate);

            for (int s = 0; s < seconds; ++s)
                for (int start = 0; start < (int) rate; start += OneSecond::block)
                {
                    const float* pieces[] { c[0] + start, c[1] + start };
                    meter.add (pieces, std::min (OneSecond::block, (int) rate - start));
                }

            loudness = meter.integrated().value_or (0.0);
            range = meter.range();
        }
        else
        {
            auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);

            for (int s = 0; s < seconds; ++s)
                ebur128_add_frames_float (st, second.interleaved.data(), (size_t) rate);

            ebur128_loudness_global (st, &loudness);
            ebur128_loudness_range (st, &range);
            ebur128_destroy (&st);
        }

        benchmark::DoNotOptimize (loudness);
        benchmark::DoNotOptimize (range);
    }

    state.counters["xRealTime"] = benchmark::Counter ((double) seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (BM_Render, plain, false)->Name ("render/plain/stereo:60s/rate:48000")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE (BM_Render, report, true)->Name ("render/report/stereo:60s/rate:48000")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE (BM_TruePeak, ours, true)->Name ("truePeak/polyphase/stereo:60s/rate:48000")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_TruePeak, libebur128, false)->Name ("truePeak/libebur128/stereo:60s/rate:48000")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_GatedLoudness, ours, true)->Name ("loudness/gated/stereo:60s/rate:48000")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_GatedLoudness, libebur128, false)->Name ("loudness/libebur128/stereo:60s/rate:48000")->Unit (benchmark::kMillisecond);
