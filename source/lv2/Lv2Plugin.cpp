/*
    The LV2 plug-ins' DSP module: plain C++ on the LV2 headers and the engine, no JUCE.

    run() is the processor's block driver (PluginProcessor.cpp's processBlock) for
    ports instead of parameters: the settings are read once per block, made legal the
    same way, and glide through es::processGliding, so that the output equals the
    processor's, and the renderer's, bit for bit.
*/
#include "Lv2Ports.h"

#include "EnvelopeShaper.h"
#include "Glide.h"

#include <lv2/core/lv2.h>

#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

namespace
{
/** Flush-to-zero and denormals-are-zero for one run(), as the processor's block has
    them: the same bits as JUCE's ScopedNoDenormals, restored on the way out. */
class ScopedNoDenormals final
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedNoDenormals() noexcept
        : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | 0x8040u);
    }
    ~ScopedNoDenormals() noexcept { _mm_setcsr (saved); }

private:
    unsigned int saved;
#elif defined(__aarch64__)
    ScopedNoDenormals() noexcept
    {
        asm volatile("mrs %0, fpcr"
                     : "=r"(saved));
        const auto flushing = saved | (1ull << 24);
        asm volatile("msr fpcr, %0"
                     :
                     : "ri"(flushing));
    }
    ~ScopedNoDenormals() noexcept { asm volatile("msr fpcr, %0"
                                                 :
                                                 : "ri"(saved)); }

private:
    unsigned long long saved;
#endif
};

/** One instance of the mono or the stereo plug-in. */
struct Shaper final
{
    Shaper (double sampleRate, int numChannels)
        : channels (numChannels), coeff (es::glideCoefficient (sampleRate))
    {
        engine.prepare (sampleRate, numChannels);
    }

    /** The parameters' values as the processor would hold them after the hosts' port
        values; a port that is not connected leaves its value alone. */
    void readSettings() noexcept
    {
        for (uint32_t c = 0; c < (uint32_t) Parameters::all.size(); ++c)
        {
            const auto* port = controls[c];

            // Worked out again only when the host wrote another value (bit for bit, so
            // that a NaN, which equals nothing, is not worked out every block).
            if (port == nullptr || std::memcmp (port, &portValues[c], sizeof (float)) == 0)
                continue;

            portValues[c] = *port;
            settings[c] = lv2ports::parameterValue (Parameters::all[c], *port, settings[c]);
        }
    }

    void run (uint32_t numFrames) noexcept
    {
        if (auto* latency = controls[lv2ports::latency])
            *latency = 0.0f;

        if (numFrames == 0)
            return;

        float* buffers[2] {};

        for (int ch = 0; ch < channels; ++ch)
        {
            if (inputs[ch] == nullptr || outputs[ch] == nullptr)
                return;

            if (outputs[ch] != inputs[ch])
                std::memcpy (outputs[ch], inputs[ch], numFrames * sizeof (float));

            buffers[ch] = outputs[ch];
        }

        readSettings();

        const auto* enabled = controls[lv2ports::enabled];

        if (enabled != nullptr && ! (*enabled >= 0.5f))
        {
            // Bypassed: the input as it is, and nothing for the meter to show.
            writeMeter (0.0f, 0.0f);
            return;
        }

        ScopedNoDenormals noDenormals;

        const auto& attack = Parameters::attack;
        const auto& sustain = Parameters::sustain;
        const auto& output = Parameters::output;

        if (startAtPorts)
        {
            // The first block after activation starts at the settings, as the processor
            // starts at its parameters when it is prepared: no glide from anywhere.
            smoothedAttack = legalValue (settings[lv2ports::attack], attack.range, attack.defaultValue);
            smoothedSustain = legalValue (settings[lv2ports::sustain], sustain.range, sustain.defaultValue);
            smoothedOutput = legalValue (settings[lv2ports::output], output.range, output.defaultValue);
            startAtPorts = false;
        }

        engine.setSmooth (settings[lv2ports::smooth] > 0.5f);

        es::Params targets {};
        targets.attackPercent = legalValue (settings[lv2ports::attack], attack.range, smoothedAttack);
        targets.sustainPercent = legalValue (settings[lv2ports::sustain], sustain.range, smoothedSustain);
        targets.outputDb = legalValue (settings[lv2ports::output], output.range, smoothedOutput);
        targets.limitOutput = settings[lv2ports::limit] > 0.5f;

        const auto gainChange = es::processGliding (engine,
                                                    buffers,
                                                    channels,
                                                    (int) numFrames,
                                                    { smoothedAttack, smoothedSustain, smoothedOutput },
                                                    targets,
                                                    coeff);

        // A block without a single gain that is a number changed nothing that can be shown.
        if (gainChange.lowest > gainChange.highest)
            writeMeter (0.0f, 0.0f);
        else
            writeMeter (gainChange.lowest, gainChange.highest);
    }

    void writeMeter (float lowest, float highest) noexcept
    {
        if (auto* low = controls[lv2ports::gainLow])
            *low = lowest;

        if (auto* high = controls[lv2ports::gainHigh])
            *high = highest;
    }

    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    es::EnvelopeShaper engine;
    const int channels;
    const float coeff;
    const float* inputs[2] {};
    float* outputs[2] {};
    float* controls[lv2ports::numControls] {};
    float settings[Parameters::all.size()] { Parameters::attack.defaultValue, Parameters::sustain.defaultValue, Parameters::output.defaultValue, Parameters::limit.defaultValue, Parameters::smooth.defaultValue };
    /** The port values that `settings` were worked out from; NaN at first, which gives
        the defaults, as `settings` hold them, should a host write NaN. */
    float portValues[Parameters::all.size()] { nan, nan, nan, nan, nan };
    float smoothedAttack = Parameters::attack.defaultValue;
    float smoothedSustain = Parameters::sustain.defaultValue;
    float smoothedOutput = Parameters::output.defaultValue;
    bool startAtPorts = true;
};

static_assert (Parameters::all.size() == 5 && lv2ports::smooth == 4, "one control port per parameter, in the table's order");

template <int Channels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*)
{
    if (! (sampleRate > 0.0))
        return nullptr;

    return new (std::nothrow) Shaper (sampleRate, Channels);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& self = *static_cast<Shaper*> (handle);
    const auto channels = (uint32_t) self.channels;

    if (port < channels)
        self.inputs[port] = static_cast<const float*> (data);
    else if (port < 2 * channels)
        self.outputs[port - channels] = static_cast<float*> (data);
    else if (port < lv2ports::numPorts (self.channels))
        self.controls[port - 2 * channels] = static_cast<float*> (data);
}

void activate (LV2_Handle handle)
{
    auto& self = *static_cast<Shaper*> (handle);
    self.engine.reset();
    self.startAtPorts = true;
}

void run (LV2_Handle handle, uint32_t numFrames)
{
    static_cast<Shaper*> (handle)->run (numFrames);
}

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle)
{
    delete static_cast<Shaper*> (handle);
}

const void* extensionData (const char*)
{
    return nullptr;
}

const LV2_Descriptor descriptors[] = {
    { lv2ports::stereoUri, instantiate<2>, connectPort, activate, run, deactivate, cleanup, extensionData },
    { lv2ports::monoUri, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < sizeof (descriptors) / sizeof (descriptors[0]) ? &descriptors[index] : nullptr;
}
