/*
    The editor: opening it with the image cache empty (every image decoded) and with
    the images already cached, its memory, one meter tick that repaints, and an idle
    tick, which must paint nothing. The ticks need a display: run under xvfb-run where
    there is none.
*/

#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

#include <fstream>
#include <memory>

namespace
{
/** Bytes the process has taken from the heap (small blocks and mmapped large ones). */
double heapBytes()
{
   #if defined(__GLIBC__)
    const auto info = mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd);
   #else
    return 0.0;
   #endif
}

/** Resident set size, from /proc where there is one. */
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    double pages = 0.0, resident = 0.0;

    if (statm >> pages >> resident)
        return resident * 4096.0;

    return 0.0;
}

void emptyImageCache()
{
    juce::ImageCache::releaseUnusedImages();
}

bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

std::unique_ptr<juce::AudioProcessorEditor> openEditor (TransientShaperProcessor& processor)
{
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
}

//==============================================================================
void BM_EditorOpenCold (benchmark::State& state)
{
    TransientShaperProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double heapGrowth = 0.0, residentGrowth = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        editor.reset();
        emptyImageCache();
        const auto heapBefore = heapBytes();
        const auto residentBefore = residentBytes();
        state.ResumeTiming();

        editor = openEditor (processor);

        state.PauseTiming();
        heapGrowth = heapBytes() - heapBefore;
        residentGrowth = residentBytes() - residentBefore;
        state.ResumeTiming();
    }

    editor.reset();
    emptyImageCache();

    state.counters["heap_MB"] = heapGrowth / 1e6;
    state.counters["rss_MB"] = residentGrowth / 1e6;
}

BENCHMARK (BM_EditorOpenCold)->Name ("editor/open/cold")->Unit (benchmark::kMillisecond)->MinTime (3.0);

/** A second editor while the first holds the images: nothing is decoded. */
void BM_EditorOpenWarm (benchmark::State& state)
{
    TransientShaperProcessor processor;
    const auto first = openEditor (processor);
    std::unique_ptr<juce::AudioProcessorEditor> second;
    double heapGrowth = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        second.reset();
        const auto heapBefore = heapBytes();
        state.ResumeTiming();

        second = openEditor (processor);

        state.PauseTiming();
        heapGrowth = heapBytes() - heapBefore;
        state.ResumeTiming();
    }

    second.reset();

    state.counters["heap_MB"] = heapGrowth / 1e6;
}

BENCHMARK (BM_EditorOpenWarm)->Name ("editor/open/warm")->Unit (benchmark::kMillisecond);

//==============================================================================
/** Lies over the whole editor without taking the mouse, and counts how often any part
    of the window is painted. */
class PaintCounter final : public juce::Component
{
public:
    PaintCounter()
    {
        setInterceptsMouseClicks (false, false);
    }

    void paint (juce::Graphics&) override { ++paints; }

    int paints = 0;
};

/** An editor on the (virtual) screen, painted once, with a paint counter on top. */
struct EditorOnScreen
{
    EditorOnScreen()
    {
        editor = openEditor (processor);
        editor->addAndMakeVisible (counter);
        counter.setBounds (editor->getLocalBounds());
        editor->addToDesktop (0);
        editor->setVisible (true);
        flush();
        counter.paints = 0;
    }

    ~EditorOnScreen()
    {
        editor->removeChildComponent (&counter);
        editor.reset();
    }

    void flush()
    {
        if (auto* peer = editor->getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    TransientShaperProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    PaintCounter counter;
};

TransientShaperEditor& shaperEditor (EditorOnScreen& s)
{
    return *dynamic_cast<TransientShaperEditor*> (s.editor.get());
}

/** A gain change swinging between -12 and +12 dB: every tick moves the meter. */
void BM_MeterTickRepaint (benchmark::State& state)
{
    if (! haveDisplay())
    {
        state.SkipWithError ("needs a display: run under xvfb-run");
        return;
    }

    EditorOnScreen screen;
    auto& editor = shaperEditor (screen);
    bool up = false;

    for (auto _ : state)
    {
        const auto value = (up = ! up) ? 12.0f : -12.0f;
        screen.processor.meterMin.store (value);
        screen.processor.meterMax.store (value);
        screen.processor.meterPending.store (true);
        editor.timerCallback();
        screen.flush();
    }

    state.counters["paints_per_tick"] = benchmark::Counter (screen.counter.paints, benchmark::Counter::kAvgIterations);
}

BENCHMARK (BM_MeterTickRepaint)->Name ("editor/meterTick/repaint")->Unit (benchmark::kMicrosecond);

/** No audio, the meter at rest: a tick must cost next to nothing and paint nothing. */
void BM_MeterTickIdle (benchmark::State& state)
{
    if (! haveDisplay())
    {
        state.SkipWithError ("needs a display: run under xvfb-run");
        return;
    }

    EditorOnScreen screen;
    auto& editor = shaperEditor (screen);

    for (auto _ : state)
    {
        editor.timerCallback();
        screen.flush();
    }

    state.counters["paints"] = screen.counter.paints;

    if (screen.counter.paints != 0)
        state.SkipWithError ("an idle tick painted");
}

BENCHMARK (BM_MeterTickIdle)->Name ("editor/meterTick/idle")->Unit (benchmark::kMicrosecond);
} // namespace
