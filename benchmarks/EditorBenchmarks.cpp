/*
    The editor: opening it with the image cache empty (every image decoded), a second
    after the processor was prepared (decoded ahead in the background) and with the
    images already cached; creating and preparing processors, and how many times 100 of
    them decode the artwork; the memory of one instance with and without its window;
    one meter tick that repaints, and an idle tick, which must paint nothing. The ticks
    and the window need a display: run under xvfb-run where there is none.
*/

#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

// The same benchmarks build against a tree without the artwork preloader, so that
// figures before and after it come from one source.
#if __has_include("ArtworkPreloader.h")
 #include "ArtworkPreloader.h"
 #define QUORVANE_HAVE_PRELOADER 1
#else
 #define QUORVANE_HAVE_PRELOADER 0
#endif

#if JUCE_LINUX
namespace juce
{
/** JUCE's own step of its message loop (juce_linux_Messaging.cpp); the benchmarks
    drive the loop by hand to let the X server's replies in. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace
{
/** Handles whatever the window system and JUCE have queued, without waiting. */
void dispatchPendingMessages()
{
   #if JUCE_LINUX
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
   #endif
}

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

/** Decodes of the artwork started so far in this process (0 without a preloader). */
int artworkDecodes()
{
   #if QUORVANE_HAVE_PRELOADER
    return ArtworkPreloader::getDecodeCount();
   #else
    return 0;
   #endif
}

/** Waits until no background decode runs. */
void waitForArtwork()
{
   #if QUORVANE_HAVE_PRELOADER
    while (ArtworkPreloader::isDecoding())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
   #endif
}

/** A processor as a host sets one up for stereo at 48 kHz, 512-frame blocks. */
std::unique_ptr<TransientShaperProcessor> preparedProcessor()
{
    auto processor = std::make_unique<TransientShaperProcessor>();
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    return processor;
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
/** The editor created right after a new processor, with nothing decoded. */
void BM_EditorOpenCold (benchmark::State& state)
{
    std::unique_ptr<TransientShaperProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double heapGrowth = 0.0, residentGrowth = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        editor.reset();
        processor.reset(); // the last instance lets its artwork go
        emptyImageCache();
        const auto heapBefore = heapBytes();
        const auto residentBefore = residentBytes();
        processor = std::make_unique<TransientShaperProcessor>();
        state.ResumeTiming();

        editor = openEditor (*processor);

        state.PauseTiming();
        heapGrowth = heapBytes() - heapBefore;
        residentGrowth = residentBytes() - residentBefore;
        state.ResumeTiming();
    }

    editor.reset();
    processor.reset();
    emptyImageCache();

    state.counters["heap_MB"] = heapGrowth / 1e6;
    state.counters["rss_MB"] = residentGrowth / 1e6;
}

BENCHMARK (BM_EditorOpenCold)->Name ("editor/open/cold")->Unit (benchmark::kMillisecond)->MinTime (3.0);

/** What a user sees after inserting the plug-in: the processor is created and prepared
    with nothing decoded, and the window opened a second later. */
void BM_EditorOpenAfterLoad (benchmark::State& state)
{
    std::unique_ptr<TransientShaperProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto decodesBefore = artworkDecodes();

    for (auto _ : state)
    {
        state.PauseTiming();
        editor.reset();
        processor.reset();
        emptyImageCache();
        processor = preparedProcessor();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        state.ResumeTiming();

        editor = openEditor (*processor);
    }

    editor.reset();
    processor.reset();
    emptyImageCache();

    state.counters["decodes_per_open"] = benchmark::Counter (artworkDecodes() - decodesBefore, benchmark::Counter::kAvgIterations);
}

BENCHMARK (BM_EditorOpenAfterLoad)->Name ("editor/open/afterLoad")->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (7);

/** The window opened right after prepareToPlay, while the background decode has only
    just begun: the editor finishes the decode together with it. */
void BM_EditorOpenRightAfterPrepare (benchmark::State& state)
{
    std::unique_ptr<TransientShaperProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    for (auto _ : state)
    {
        state.PauseTiming();
        editor.reset();
        processor.reset();
        emptyImageCache();
        processor = preparedProcessor();
        state.ResumeTiming();

        editor = openEditor (*processor);
    }

    editor.reset();
    processor.reset();
    emptyImageCache();
}

BENCHMARK (BM_EditorOpenRightAfterPrepare)->Name ("editor/open/rightAfterPrepare")->Unit (benchmark::kMillisecond)->MinTime (3.0);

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

/** The window opened again after the image cache's time-out (5 s; here the cache is
    emptied of unused images instead), its instance still alive. */
void BM_EditorReopenAfterTimeout (benchmark::State& state)
{
    const auto processor = preparedProcessor();
    waitForArtwork();
    openEditor (*processor).reset();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto decodesBefore = artworkDecodes();

    for (auto _ : state)
    {
        state.PauseTiming();
        editor.reset();
        emptyImageCache();
        state.ResumeTiming();

        editor = openEditor (*processor);
    }

    editor.reset();
    state.counters["decodes"] = artworkDecodes() - decodesBefore;
}

BENCHMARK (BM_EditorReopenAfterTimeout)->Name ("editor/open/reopenAfterTimeout")->Unit (benchmark::kMillisecond)->MinTime (2.0);

//==============================================================================
/** Constructing a processor, as a scanning host does. */
void BM_ProcessorCreate (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<TransientShaperProcessor>();
        benchmark::DoNotOptimize (processor.get());

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

BENCHMARK (BM_ProcessorCreate)->Name ("processor/create")->Unit (benchmark::kMicrosecond);

/** prepareToPlay of the first instance of a process, which starts the background decode. */
void BM_ProcessorPrepareFirst (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<TransientShaperProcessor>();
        processor->setPlayConfigDetails (2, 2, 48000.0, 512);
        state.ResumeTiming();

        processor->prepareToPlay (48000.0, 512);

        state.PauseTiming();
        waitForArtwork();
        processor.reset();
        emptyImageCache();
        state.ResumeTiming();
    }
}

// Five runs of ten: a wall time on a shared machine is noisy, so compare the medians.
BENCHMARK (BM_ProcessorPrepareFirst)->Name ("processor/prepare/first")->Unit (benchmark::kMicrosecond)->Iterations (10)->Repetitions (5)->ReportAggregatesOnly (true);

/** Deleting the last instance 20 ms after it was prepared, while the decode runs: the
    delete stops the decode and waits for its thread (as a host unloading the module does). */
void BM_ProcessorDeleteWhileDecoding (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        emptyImageCache();
        auto processor = preparedProcessor();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        state.ResumeTiming();

        processor.reset();
    }
}

BENCHMARK (BM_ProcessorDeleteWhileDecoding)->Name ("processor/delete/whileDecoding")->Unit (benchmark::kMillisecond)->Iterations (20);

/** prepareToPlay of an instance while another one holds the decoded artwork. */
void BM_ProcessorPrepareAnother (benchmark::State& state)
{
    const auto first = preparedProcessor();
    waitForArtwork();
    TransientShaperProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);

    for (auto _ : state)
        processor.prepareToPlay (48000.0, 512);
}

BENCHMARK (BM_ProcessorPrepareAnother)->Name ("processor/prepare/another")->Unit (benchmark::kMicrosecond);

/** 100 instances created and prepared at once, as in a large session: the artwork must
    be decoded once. The time covers creating and preparing all of them. */
void BM_HundredProcessors (benchmark::State& state)
{
    std::vector<std::unique_ptr<TransientShaperProcessor>> processors;
    int decodes = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        processors.clear();
        emptyImageCache();
        const auto decodesBefore = artworkDecodes();
        state.ResumeTiming();

        for (int i = 0; i < 100; ++i)
            processors.push_back (preparedProcessor());

        state.PauseTiming();
        waitForArtwork();
        decodes = artworkDecodes() - decodesBefore;
        state.ResumeTiming();
    }

    processors.clear();
    emptyImageCache();
    state.counters["decodes"] = decodes;
}

BENCHMARK (BM_HundredProcessors)->Name ("processor/create100")->Unit (benchmark::kMillisecond)->Iterations (5);

//==============================================================================
/** Resident memory of the process (rss_MB) with one prepared instance, with no window
    (no_window_MB) and with its window open on the screen (window_MB), and of the
    process with no instance first (none_MB). Best run on its own, in a fresh process. */
void BM_MemoryOneInstance (benchmark::State& state)
{
    double none = 0.0, noWindow = 0.0, window = 0.0, afterClose = 0.0;

    for (auto _ : state)
    {
       #if defined(__GLIBC__)
        malloc_trim (0);
       #endif
        none = residentBytes();

        auto processor = preparedProcessor();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        waitForArtwork();
        noWindow = residentBytes();

        if (haveDisplay())
        {
            auto editor = openEditor (*processor);
            editor->addToDesktop (0);
            editor->setVisible (true);

            for (int i = 0; i < 300; ++i)
            {
                dispatchPendingMessages();
                juce::Thread::sleep (1);
            }

            window = residentBytes();
        }

        processor.reset();
        emptyImageCache();
       #if defined(__GLIBC__)
        malloc_trim (0);
       #endif
        afterClose = residentBytes();
    }

    state.counters["none_MB"] = none / 1e6;
    state.counters["no_window_MB"] = noWindow / 1e6;
    state.counters["window_MB"] = window / 1e6;
    state.counters["after_last_MB"] = afterClose / 1e6;
}

BENCHMARK (BM_MemoryOneInstance)->Name ("memory/oneInstance")->Unit (benchmark::kMillisecond)->Iterations (1);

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

    void paint (juce::Graphics& g) override
    {
        ++paints;
        paintedPixels += (double) g.getClipBounds().getWidth() * g.getClipBounds().getHeight();
    }

    int paints = 0;
    double paintedPixels = 0.0;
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

        // Until the window is mapped, painted, and nothing more comes for 200 ms.
        for (int quiet = 0, tries = 0; tries < 5000 && (counter.paints == 0 || quiet < 200); ++tries)
        {
            const auto before = counter.paints;
            flush();
            quiet = counter.paints == before ? quiet + 1 : 0;
            juce::Thread::sleep (1);
        }

        counter.paints = 0;
        counter.paintedPixels = 0.0;
    }

    ~EditorOnScreen()
    {
        editor->removeChildComponent (&counter);
        editor.reset();
    }

    /** Lets the window system's replies in (a shared-memory blit must complete before
        the next one), then paints whatever is waiting to be repainted. */
    void flush()
    {
        dispatchPendingMessages();

        if (auto* peer = editor->getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    /** Flushes until one more paint has happened (a blit may still be in flight). */
    void paintOnce()
    {
        const auto before = counter.paints;

        for (int tries = 0; tries < 100000 && counter.paints == before; ++tries)
            flush();
    }

    TransientShaperProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    PaintCounter counter;
};

TransientShaperEditor& shaperEditor (EditorOnScreen& s)
{
    return *dynamic_cast<TransientShaperEditor*> (s.editor.get());
}

/** A gain change swinging between -12 and +12 dB: every tick moves the meter. The
    repaint is done as the window's peer does it, into an image of the window, clipped
    to the meter's rectangle; the blit to the screen is not included. */
void BM_MeterTickRepaint (benchmark::State& state)
{
    TransientShaperProcessor processor;
    const auto editorOwner = openEditor (processor);
    auto& editor = *dynamic_cast<TransientShaperEditor*> (editorOwner.get());
    PaintCounter counter;
    editor.addAndMakeVisible (counter);
    counter.setBounds (editor.getLocalBounds());

    juce::Image window (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    bool up = false;

    for (auto _ : state)
    {
        const auto value = (up = ! up) ? 12.0f : -12.0f;
        processor.meterMin.store (value);
        processor.meterMax.store (value);
        processor.meterPending.store (true);
        editor.timerCallback();

        juce::Graphics g (window);
        g.reduceClipRegion (TransientShaperEditor::getMeterBounds());
        editor.paintEntireComponent (g, true);
    }

    editor.removeChildComponent (&counter);
    state.counters["paints_per_tick"] = benchmark::Counter (counter.paints, benchmark::Counter::kAvgIterations);
    state.counters["pixels_per_tick"] = benchmark::Counter (counter.paintedPixels, benchmark::Counter::kAvgIterations);
}

BENCHMARK (BM_MeterTickRepaint)->Name ("editor/meterTick/repaint")->Unit (benchmark::kMicrosecond);

/** The same on a (virtual) screen: the tick, the peer's repaint and the blit. With
    shared-memory blits the loop also waits for the X server to finish the previous
    one; run Xvfb with "-extension MIT-SHM" to leave that wait out. */
void BM_MeterTickRepaintOnScreen (benchmark::State& state)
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
        screen.paintOnce();
    }

    state.counters["paints_per_tick"] = benchmark::Counter (screen.counter.paints, benchmark::Counter::kAvgIterations);
    state.counters["pixels_per_tick"] = benchmark::Counter (screen.counter.paintedPixels, benchmark::Counter::kAvgIterations);
}

BENCHMARK (BM_MeterTickRepaintOnScreen)->Name ("editor/meterTick/repaint/onScreen")->Unit (benchmark::kMicrosecond);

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
