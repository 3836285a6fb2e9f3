#include "ArtworkPreloader.h"
#include "EditorProbe.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

/** Everything a host does at once, for a bounded time: processBlock in a loop on an
    audio thread; host automation (setValueNotifyingHost, now and then with NaN or values
    outside 0..1) on another thread; state saves and restores on a third; and editors
    created, painted and deleted on the message thread, whose loop runs so that the
    meter timer ticks and the attachments follow the changes. Then, for as long again,
    processors and editors created and destroyed in every order while the editor's
    artwork decodes in the background. Meant to run under
    ThreadSanitizer (scripts/sanitize); without it, it still checks that the output
    stays finite, the parameters legal and that every activity really ran.

    Usage: quorvane-stress-test [--seconds S]   (0 < S <= 600, default 3) */

namespace juce
{
/** JUCE's own dispatch step (juce_events); the plug-in is built without modal loops, so
    MessageManager::runDispatchLoopUntil does not exist. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Runs the message loop for a while: timers tick, asynchronous updates arrive. */
void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

struct Counters
{
    std::atomic<long> blocks { 0 };
    std::atomic<long> nonFiniteBlocks { 0 };
    std::atomic<long> parameterChanges { 0 };
    std::atomic<long> saves { 0 };
    std::atomic<long> restores { 0 };
};

void audioThread (TransientShaperProcessor& p, const std::atomic<bool>& running, Counters& counters)
{
    constexpr int blockSize = 256;
    constexpr int period = 9600;

    // A decaying 200 Hz hit every 200 ms, precomputed so the loop does what a host does.
    std::vector<float> hits (period);

    for (int i = 0; i < period; ++i)
    {
        const auto t = i / 48000.0;
        hits[(size_t) i] = static_cast<float> (0.8 * std::sin (2.0 * 3.141592653589793 * 200.0 * t) * std::exp (-t / 0.05));
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    while (running.load())
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, hits[(size_t) ((position + i) % period)] * (ch == 0 ? 1.0f : -0.5f));

        position = (position + blockSize) % period;
        p.processBlock (buffer, midi);

        auto finite = true;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));

        if (! finite)
            ++counters.nonFiniteBlocks;

        ++counters.blocks;

        // About five times real time: busy enough to meet every other thread often,
        // and leaves the message thread a core to paint on.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void automationThread (TransientShaperProcessor& p, const std::atomic<bool>& running, Counters& counters)
{
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f, std::numeric_limits<float>::infinity() };
    const auto& params = p.getParameters();

    while (running.load())
    {
        auto* param = params[(int) (random() % (unsigned) params.size())];
        const auto value = random() % 16 == 0 ? hostile[random() % 4] : normalised (random);

        param->beginChangeGesture();
        param->setValueNotifyingHost (value);
        param->endChangeGesture();
        ++counters.parameterChanges;

        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
}

void stateThread (TransientShaperProcessor& p, const std::atomic<bool>& running, Counters& counters)
{
    juce::MemoryBlock previous;

    while (running.load())
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        ++counters.saves;

        if (! previous.isEmpty())
        {
            p.setStateInformation (previous.getData(), (int) previous.getSize());
            ++counters.restores;
        }

        previous = saved;
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
}

bool parametersLegal (TransientShaperProcessor& p)
{
    for (auto* base : p.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto normalised = param->getValue();
        const auto live = p.apvts.getRawParameterValue (param->getParameterID())->load();
        const auto& range = param->getNormalisableRange();

        if (! (normalised >= 0.0f && normalised <= 1.0f && live >= range.start && live <= range.end))
        {
            std::fprintf (stderr, "stress: parameter %s holds %g (normalised %g)\n",
                          param->getParameterID().toRawUTF8(), (double) live, (double) normalised);
            return false;
        }
    }

    return true;
}

int run (double seconds)
{
    TransientShaperProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    Counters counters;
    std::atomic<bool> running { true };

    std::thread audio (audioThread, std::ref (p), std::cref (running), std::ref (counters));
    std::thread automation (automationThread, std::ref (p), std::cref (running), std::ref (counters));
    std::thread state (stateThread, std::ref (p), std::cref (running), std::ref (counters));

    long editors = 0;
    long paints = 0;
    long metersMoved = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto deadline = start + seconds * 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ++editors;

        // Open for a few meter ticks (30 Hz), painted once in between.
        pump (70);
        editor->createComponentSnapshot (editor->getLocalBounds());
        ++paints;
        pump (70);

        if (auto* ours = dynamic_cast<TransientShaperEditor*> (editor.get()); ours != nullptr && TransientShaperEditorProbe::displayedGainChange (*ours) != 0.0f)
            ++metersMoved;

        p.editorBeingDeleted (editor.get());
        editor.reset();
        pump (5);
    }

    running = false;
    audio.join();
    automation.join();
    state.join();
    pump (50);

    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    std::printf ("stress: %.1f s: %ld blocks, %ld parameter changes, %ld saves, %ld restores, %ld editors "
                 "(%ld with a moving meter), %ld paints\n",
                 elapsed, counters.blocks.load(), counters.parameterChanges.load(), counters.saves.load(),
                 counters.restores.load(), editors, metersMoved, paints);

    auto failures = 0;

    if (counters.nonFiniteBlocks.load() != 0)
    {
        std::fprintf (stderr, "stress: %ld blocks had non-finite output\n", counters.nonFiniteBlocks.load());
        ++failures;
    }

    if (counters.blocks.load() == 0 || counters.parameterChanges.load() == 0 || counters.restores.load() == 0 || metersMoved == 0)
    {
        std::fprintf (stderr, "stress: an activity never ran; the test proved nothing\n");
        ++failures;
    }

    if (! parametersLegal (p))
        ++failures;

    return failures;
}

//==============================================================================
std::unique_ptr<TransientShaperProcessor> makeProcessor (bool prepared)
{
    auto p = std::make_unique<TransientShaperProcessor>();
    p->setPlayConfigDetails (2, 2, 48000.0, 256);

    if (prepared)
        p->prepareToPlay (48000.0, 256);

    return p;
}

/** Opens and closes an editor of `p` on the message thread; false if it lacked an image. */
bool openAndClose (TransientShaperProcessor& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    auto* ours = dynamic_cast<TransientShaperEditor*> (editor.get());
    const auto complete = ours != nullptr && TransientShaperEditorProbe::hasArtwork (*ours);
    editor->createComponentSnapshot ({ 0, 0, 64, 64 });
    p.editorBeingDeleted (editor.get());
    editor.reset();
    return complete;
}

/** Processors and editors created and destroyed in every order, mostly while the
    artwork decodes in the background: a host thread creates, prepares and drops
    instances at random, while the message thread runs the orders below with instances
    and editors of its own. */
int runLifetimes (double seconds)
{
    std::atomic<bool> running { true };
    std::atomic<long> hostInstances { 0 };

    std::atomic<bool> hostDone { false };

    // Hosts create and delete instances on the message thread; this one holds the
    // message manager's lock to do so, and prepares them without it.
    std::thread host ([&]
    {
        std::mt19937 random (99);
        std::vector<std::unique_ptr<TransientShaperProcessor>> alive;

        while (running.load())
        {
            // Mostly none or one instance, so that the message thread's instances are
            // often the only ones and their decodes start and stop.
            if (alive.size() < 2 && random() % 3 == 0)
            {
                std::unique_ptr<TransientShaperProcessor> p;

                {
                    const juce::MessageManagerLock lock;
                    p = makeProcessor (false);
                }

                if (random() % 3 != 0)
                    p->prepareToPlay (48000.0, 256);

                alive.push_back (std::move (p));
                ++hostInstances;
            }
            else if (! alive.empty())
            {
                const juce::MessageManagerLock lock;
                alive.erase (alive.begin() + (long) (random() % alive.size()));
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (random() % 40));
        }

        {
            const juce::MessageManagerLock lock;
            alive.clear();
        }

        hostDone = true;
    });

    const auto decodesBefore = ArtworkPreloader::getDecodeCount();
    long rounds = 0, editors = 0, incomplete = 0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    const auto open = [&] (TransientShaperProcessor& p)
    {
        ++editors;
        incomplete += openAndClose (p) ? 0 : 1;
    };

    // Every order at least once, however slow the machine (a sanitizer build decodes
    // several times slower), within a hard limit.
    const auto limit = deadline + 120000.0;

    while ((juce::Time::getMillisecondCounterHiRes() < deadline || rounds < 6)
           && juce::Time::getMillisecondCounterHiRes() < limit)
    {
        switch (rounds++ % 6)
        {
            case 0: // prepared, then its window at once, while the decode runs
            {
                auto a = makeProcessor (true);
                open (*a);
                break;
            }
            case 1: // prepared and dropped at once: the decode is stopped
                makeProcessor (true).reset();
                break;
            case 2: // never prepared: the window decodes
            {
                auto a = makeProcessor (false);
                open (*a);
                break;
            }
            case 3: // the first instance goes before the second one's window opens
            {
                auto a = makeProcessor (true);
                auto b = makeProcessor (true);
                a.reset();
                open (*b);
                break;
            }
            case 4: // an editor open while another instance comes and goes
            {
                auto a = makeProcessor (false);
                std::unique_ptr<juce::AudioProcessorEditor> editor (a->createEditorIfNeeded());
                ++editors;
                makeProcessor (true).reset();
                a->editorBeingDeleted (editor.get());
                editor.reset();
                break;
            }
            default: // prepared again and again, a window in between
            {
                auto a = makeProcessor (true);
                a->prepareToPlay (44100.0, 64);
                open (*a);
                a->prepareToPlay (96000.0, 1024);
                break;
            }
        }

        pump (2);
    }

    running = false;

    while (! hostDone.load())
        pump (1);

    host.join();
    pump (20);

    const auto decodes = ArtworkPreloader::getDecodeCount() - decodesBefore;
    std::printf ("stress: lifetimes: %ld rounds, %ld editors, %ld host instances, %d decodes started\n",
                 rounds, editors, hostInstances.load(), decodes);

    auto failures = 0;

    if (incomplete != 0)
    {
        std::fprintf (stderr, "stress: %ld editors opened without all of their images\n", incomplete);
        ++failures;
    }

    if (ArtworkPreloader::isDecoding())
    {
        std::fprintf (stderr, "stress: a decode still runs after every instance has gone\n");
        ++failures;
    }

    if (rounds < 6 || hostInstances.load() == 0 || decodes < 2)
    {
        std::fprintf (stderr, "stress: the lifetime orders did not all run; the test proved nothing\n");
        ++failures;
    }

    return failures;
}
} // namespace

int main (int argc, char** argv)
{
    auto seconds = 3.0;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            seconds = std::strtod (argv[++i], &end);

            if (end == argv[i] || *end != 0 || ! (seconds > 0.0 && seconds <= 600.0))
            {
                std::fprintf (stderr, "quorvane-stress-test: --seconds needs a number above 0 and at most 600, not '%s'\n", argv[i]);
                return 2;
            }
        }
        else
        {
            std::fprintf (stderr, "quorvane-stress-test: unknown argument '%s'\nusage: quorvane-stress-test [--seconds S]\n", argv[i]);
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto failures = run (seconds) + runLifetimes (seconds);
    return failures == 0 ? 0 : 1;
}
