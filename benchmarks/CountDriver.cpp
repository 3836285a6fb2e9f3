/*
    Runs one processing path over the fixed stereo signal at 48 kHz in 512-frame
    blocks, for scripts/count-instructions to count under callgrind. Each block goes
    through countedBlock(), the only function whose instructions are collected, so
    setup (JUCE, the signal, prepareToPlay) does not count.

    quorvane-count-driver [--path plugin|baseline|library|straightforward] [--glide] [--blocks N]
*/

#include "EnvelopeShaperKernel.h"
#include "PluginProcessor.h"
#include "ProcessorSettings.h"
#include "Straightforward.h"
#include "TestSignal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const es::Params settings { 60.0f, -40.0f, -3.0f, false };

/** The plug-in's own processBlock, as a host calls it. */
struct PluginPath
{
    explicit PluginPath (bool glideEveryBlock) : glide (glideEveryBlock)
    {
        setParameter ("attack", settings.attackPercent);
        setParameter ("sustain", settings.sustainPercent);
        setParameter ("output", settings.outputDb);
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void setParameter (const char* id, float plainValue) { ::setParameter (processor, id, plainValue); }

    void beforeBlock (int index)
    {
        // Automation: Attack swings between two values every block, so every frame glides.
        if (glide)
            setParameter ("attack", index % 2 == 0 ? -60.0f : 60.0f);
    }

    void process (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }

    TransientShaperProcessor processor;
    juce::MidiBuffer midi;
    bool glide;
};

/** The engine's block work on its own, with a chosen math: the C library's log10f and
    powf, or the engine's own routines in the baseline x86-64 build (no AVX2). */
template <typename Math>
struct EnginePath
{
    EnginePath()
    {
        shaper.prepare (sampleRate, 2);
        shaper.allowWideKernel (false);
    }

    void beforeBlock (int) {}

    void process (juce::AudioBuffer<float>& block)
    {
        juce::ScopedNoDenormals noDenormals;
        es::GainRange gains;
        shaper.processChannelsUsing<Math> (block.getArrayOfWritePointers(), 2, 0, block.getNumSamples(), settings, gains);
        blockMin = gains.lowest - settings.outputDb;
        blockMax = gains.highest - settings.outputDb;
    }

    es::EnvelopeShaper shaper;
    float blockMin = 0.0f, blockMax = 0.0f;
};

/** The engine and block loop as first written. */
struct StraightforwardPath
{
    StraightforwardPath()
    {
        driver.prepare (sampleRate, 2, { settings.attackPercent, settings.sustainPercent, settings.outputDb, settings.limitOutput });
    }

    void beforeBlock (int) {}

    void process (juce::AudioBuffer<float>& block)
    {
        juce::ScopedNoDenormals noDenormals;
        driver.process (block.getArrayOfWritePointers(), 2, block.getNumSamples());
    }

    straightforward::Driver driver;
};

template <typename Path>
__attribute__ ((noinline)) void countedBlock (Path& path, juce::AudioBuffer<float>& block)
{
    path.process (block);
}

template <typename Path>
double run (Path& path, int numBlocks)
{
    auto signal = benchmark_signal::make (sampleRate, numBlocks * blockSize);
    auto channels = signal.channels();

    for (int b = 0; b < numBlocks; ++b)
    {
        path.beforeBlock (b);
        juce::AudioBuffer<float> block (channels.data(), 2, b * blockSize, blockSize);
        countedBlock (path, block);
    }

    double checksum = 0.0;

    for (int n = 0; n < signal.size(); ++n)
        checksum += std::abs (signal.left[(size_t) n]) + std::abs (signal.right[(size_t) n]);

    return checksum;
}

int usage (const char* problem)
{
    std::fprintf (stderr, "quorvane-count-driver: %s\n"
                          "usage: quorvane-count-driver [--path plugin|baseline|library|straightforward] [--glide] [--blocks N]\n",
                  problem);
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::string path = "plugin";
    bool glide = false;
    int numBlocks = 400;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--path" && i + 1 < argc)
        {
            path = argv[++i];
        }
        else if (arg == "--glide")
        {
            glide = true;
        }
        else if (arg == "--blocks" && i + 1 < argc)
        {
            char* end = nullptr;
            const auto value = std::strtol (argv[++i], &end, 10);

            if (*end != 0 || value < 1 || value > 100000)
                return usage (("--blocks must be a whole number from 1 to 100000, not '" + std::string (argv[i]) + "'").c_str());

            numBlocks = (int) value;
        }
        else
        {
            return usage (("unknown argument '" + arg + "'").c_str());
        }
    }

    if (glide && path != "plugin")
        return usage ("--glide applies to --path plugin only");

    juce::ScopedJuceInitialiser_GUI juceInit;
    double checksum = 0.0;

    if (path == "plugin")
    {
        PluginPath p (glide);
        checksum = run (p, numBlocks);
    }
    else if (path == "baseline")
    {
        EnginePath<es::FastMath> p;
        checksum = run (p, numBlocks);
    }
    else if (path == "library")
    {
        EnginePath<es::LibraryMath> p;
        checksum = run (p, numBlocks);
    }
    else if (path == "straightforward")
    {
        StraightforwardPath p;
        checksum = run (p, numBlocks);
    }
    else
    {
        return usage (("unknown path '" + path + "'").c_str());
    }

    std::printf ("frames %d\nchecksum %.6f\n", numBlocks * blockSize, checksum);
    return 0;
}
