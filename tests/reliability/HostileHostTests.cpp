#include "ReliabilityHelpers.h"

#include <cfloat>
#include <limits>
#include <thread>
#include <vector>

using namespace reliability;

namespace
{
/** A shaping setting that moves the signal, so that comparisons mean something. */
const Settings shaping { 60.0f, -40.0f, -3.0f, false, true };

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();
} // namespace

//==============================================================================
/** prepareToPlay again and again, with rates from 8 kHz to 768 kHz and mono and stereo
    in turn: after each, the instance must sound exactly like a fresh one prepared the
    same way, whatever it went through before. */
TEST (HostileHost, RatesAndLayoutsChangingAgainAndAgain)
{
    struct Step
    {
        double rate;
        int channels;
    };

    const Step steps[] = {
        { 44100.0, 2 },  { 8000.0, 1 },   { 768000.0, 2 }, { 11025.0, 2 },  { 384000.0, 1 }, { 22050.0, 1 },
        { 192000.0, 2 }, { 16000.0, 2 },  { 96000.0, 1 },  { 32000.0, 2 },  { 176400.0, 1 }, { 88200.0, 2 },
        { 48000.0, 1 },  { 768000.0, 1 }, { 8000.0, 2 },   { 352800.0, 2 }, { 44100.0, 1 },
    };

    TransientShaperProcessor churned;
    applySettings (churned, shaping);
    int position = 0;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.rate) + " Hz, " + juce::String (step.channels) + " channel(s)");

        TransientShaperProcessor fresh;
        applySettings (fresh, shaping);
        prepare (fresh, step.rate, step.channels, 256);
        prepare (churned, step.rate, step.channels, 256);

        for (int block = 0; block < 3; ++block)
        {
            const auto expected = processHits (fresh, step.channels, 256, block * 256, step.rate);
            const auto actual = processHits (churned, step.channels, 256, block * 256, step.rate);

            ASSERT_TRUE (allFinite (actual));
            EXPECT_GT (peak (actual), 0.01f);
            EXPECT_TRUE (identical (actual, expected)) << "block " << block;
        }

        // Leave the instance mid-signal, with envelopes and filters far from silent.
        processHits (churned, step.channels, 100, position, step.rate);
        position += 1234;
        EXPECT_TRUE (parametersLegal (churned));
    }
}

//==============================================================================
/** Block sizes from 1 to 16 384 varying from call to call, blocks of no samples, and
    blocks far larger than announced: the output is the same as in even blocks. */
TEST (HostileHost, BlockSizesVaryingFromCallToCall)
{
    const int sizes[] = { 1, 16384, 0, 7, 512, 513, 2, 4096, 1, 999, 0, 16384, 64, 3, 8192, 31, 1000, 1 };

    struct Case
    {
        double rate;
        int channels;
        int announced;
    };

    const Case cases[] = { { 44100.0, 2, 512 }, { 96000.0, 1, 64 }, { 8000.0, 2, 1 }, { 768000.0, 2, 16384 } };

    int total = 0;

    for (auto n : sizes)
        total += n;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channel(s), announced "
                      + juce::String (c.announced));

        juce::AudioBuffer<float> signal (c.channels, total);
        fillHits (signal, 0, c.rate);

        TransientShaperProcessor even;
        applySettings (even, shaping);
        prepare (even, c.rate, c.channels, 256);
        auto expected = signal;

        for (int start = 0; start < total; start += 256)
        {
            juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), c.channels, start, juce::jmin (256, total - start));
            process (even, block);
        }

        TransientShaperProcessor varying;
        applySettings (varying, shaping);
        prepare (varying, c.rate, c.channels, c.announced);
        auto actual = signal;
        int start = 0;

        for (auto n : sizes)
        {
            juce::AudioBuffer<float> block (actual.getArrayOfWritePointers(), c.channels, start, n);
            process (varying, block);
            start += n;
        }

        EXPECT_TRUE (allFinite (actual));
        EXPECT_TRUE (identical (actual, expected));
        EXPECT_TRUE (parametersLegal (varying));
    }
}

//==============================================================================
/** Buffers with more or fewer channels than prepared: channels beyond the prepared
    count pass untouched, the rest come out finite, and after a reset the instance
    sounds exactly like a fresh one. */
TEST (HostileHost, BuffersWithOtherChannelCountsThanPrepared)
{
    struct Case
    {
        int prepared;
        int given;
    };

    const Case cases[] = { { 2, 0 }, { 2, 1 }, { 2, 3 }, { 2, 8 }, { 1, 0 }, { 1, 2 }, { 1, 5 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.prepared) + " prepared, " + juce::String (c.given) + " given");

        TransientShaperProcessor p;
        applySettings (p, shaping);
        prepare (p, rate, c.prepared, 512);
        processHits (p, c.prepared, 512, 0, rate);

        juce::AudioBuffer<float> odd (c.given, 512);
        fillHits (odd, 512, rate);
        const auto before = odd;
        process (p, odd);

        EXPECT_TRUE (allFinite (odd));

        for (int ch = c.prepared; ch < c.given; ++ch)
            EXPECT_EQ (std::memcmp (odd.getReadPointer (ch), before.getReadPointer (ch), 512 * sizeof (float)), 0)
                << "channel " << ch << " was changed";

        if (c.given > 0)
        {
            EXPECT_NE (std::memcmp (odd.getReadPointer (0), before.getReadPointer (0), 512 * sizeof (float)), 0)
                << "the first channel was not processed";
        }

        // The next normal block carries on from the odd one; after a reset it is exact.
        EXPECT_TRUE (allFinite (processHits (p, c.prepared, 512, 1024, rate)));
        p.reset();

        TransientShaperProcessor fresh;
        applySettings (fresh, shaping);
        prepare (fresh, rate, c.prepared, 512);
        EXPECT_TRUE (identical (processHits (p, c.prepared, 512, 0, rate), processHits (fresh, c.prepared, 512, 0, rate)));
        EXPECT_TRUE (parametersLegal (p));
    }
}

//==============================================================================
/** reset, releaseResources and prepareToPlay between any two blocks. releaseResources
    changes nothing audible; after a reset or a prepare the next block is exactly a
    fresh instance's first. */
TEST (HostileHost, ResetReleaseAndPrepareBetweenAnyTwoBlocks)
{
    // p: process a block, r: reset, l: releaseResources, m: prepareToPlay again.
    const char* scripts[] = { "prpr", "plplp", "pllp", "lp", "rrp", "prlp", "plrp", "pmp", "plmp", "lmlp", "pmrlp", "rlmrlp" };
    const double rate = 44100.0;
    const int blockSize = 300;

    for (auto* script : scripts)
    {
        SCOPED_TRACE (script);

        TransientShaperProcessor hostile;
        TransientShaperProcessor polite;

        for (auto* p : { &hostile, &polite })
        {
            applySettings (*p, shaping);
            prepare (*p, rate, 2, blockSize);
        }

        auto startsAfresh = true;
        int position = 0;

        for (auto* op = script; *op != 0; ++op)
        {
            switch (*op)
            {
                case 'p':
                {
                    const auto actual = processHits (hostile, 2, blockSize, position, rate);
                    ASSERT_TRUE (allFinite (actual));

                    // The same blocks without the releaseResources calls.
                    EXPECT_TRUE (identical (actual, processHits (polite, 2, blockSize, position, rate)));

                    if (startsAfresh)
                    {
                        TransientShaperProcessor fresh;
                        applySettings (fresh, shaping);
                        prepare (fresh, rate, 2, blockSize);
                        EXPECT_TRUE (identical (actual, processHits (fresh, 2, blockSize, position, rate)))
                            << "block at " << position << " after a reset or prepare";
                    }

                    startsAfresh = false;
                    position += 4321;
                    break;
                }

                case 'r':
                    hostile.reset();
                    polite.reset();
                    startsAfresh = true;
                    break;

                case 'l':
                    hostile.releaseResources();
                    break;

                case 'm':
                    prepare (hostile, rate, 2, blockSize);
                    prepare (polite, rate, 2, blockSize);
                    startsAfresh = true;
                    break;

                default:
                    FAIL() << "unknown step " << *op;
            }
        }

        EXPECT_TRUE (parametersLegal (hostile));
    }
}

//==============================================================================
/** NaN, infinities, the largest floats, 1e30 and denormals in the input, at every
    corner of the parameter space. Non-finite samples count as silence: the output, of
    this block and the next, is exactly that of the same signal with zeros there. The
    finite extremes come out finite (and within 0 dBFS with Limit on), and after a reset
    the instance is exactly a fresh one again. Denormals sound like silence. */
TEST (HostileHost, ExtremeInputSamplesAtEveryParameterCorner)
{
    struct Special
    {
        const char* name;
        float value;
        bool countsAsSilence;
    };

    const Special specials[] = {
        { "NaN", qnan, true },
        { "-NaN", -qnan, true },
        { "+Inf", inf, true },
        { "-Inf", -inf, true },
        { "+FLT_MAX", FLT_MAX, false },
        { "-FLT_MAX", -FLT_MAX, false },
        { "1e30", 1e30f, false },
        { "-1e30", -1e30f, false },
        { "denormal", 1e-40f, true },
        { "-denormal", -FLT_TRUE_MIN, true },
    };

    const double rate = 48000.0;
    const int blockSize = 512;

    /** Puts the special value into a block of hits: one sample of the first channel, a
        burst on every channel, and the last sample of the second channel. */
    const auto inject = [] (juce::AudioBuffer<float>& buffer, float value)
    {
        buffer.setSample (0, 37, value);

        for (int i = 200; i < 264; ++i)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, value);

        buffer.setSample (buffer.getNumChannels() - 1, buffer.getNumSamples() - 1, value);
    };

    for (int corner = 0; corner < 32; ++corner)
    {
        const Settings settings { (corner & 1) != 0 ? 100.0f : -100.0f,
                                  (corner & 2) != 0 ? 100.0f : -100.0f,
                                  (corner & 4) != 0 ? 6.0f : -24.0f,
                                  (corner & 8) != 0,
                                  (corner & 16) != 0 };

        for (const auto& special : specials)
        {
            SCOPED_TRACE (juce::String (special.name) + " at attack " + juce::String (settings.attack) + ", sustain "
                          + juce::String (settings.sustain) + ", output " + juce::String (settings.output)
                          + (settings.limit ? ", limit" : "") + (settings.smooth ? ", smooth" : ""));

            TransientShaperProcessor p;
            applySettings (p, settings);
            prepare (p, rate, 2, blockSize);

            juce::AudioBuffer<float> hostile (2, blockSize);
            fillHits (hostile, 0, rate);
            auto silenced = hostile;
            inject (hostile, special.value);
            inject (silenced, 0.0f);

            process (p, hostile);
            ASSERT_TRUE (allFinite (hostile));

            if (settings.limit)
            {
                EXPECT_LE (peak (hostile), 1.0f);
            }

            const auto next = processHits (p, 2, blockSize, blockSize, rate);
            ASSERT_TRUE (allFinite (next));

            if (settings.limit)
            {
                EXPECT_LE (peak (next), 1.0f);
            }

            if (special.countsAsSilence)
            {
                TransientShaperProcessor reference;
                applySettings (reference, settings);
                prepare (reference, rate, 2, blockSize);
                process (reference, silenced);

                // Denormals may keep a trace below any audible level if the platform
                // does not treat them as zero; non-finite samples must match exactly.
                if (std::isfinite (special.value))
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            ASSERT_NEAR (hostile.getSample (ch, i), silenced.getSample (ch, i), 1e-30f);
                }
                else
                {
                    EXPECT_TRUE (identical (hostile, silenced));
                    EXPECT_TRUE (identical (next, processHits (reference, 2, blockSize, blockSize, rate)));
                }
            }

            p.reset();
            TransientShaperProcessor fresh;
            applySettings (fresh, settings);
            prepare (fresh, rate, 2, blockSize);
            EXPECT_TRUE (identical (processHits (p, 2, blockSize, 0, rate), processHits (fresh, 2, blockSize, 0, rate)));
            EXPECT_TRUE (parametersLegal (p));
        }
    }
}

//==============================================================================
namespace
{
enum class Delivery
{
    setValue,
    setValueNotifyingHost,
    notifyingFromAnotherThread
};

const char* nameOf (Delivery d)
{
    switch (d)
    {
        case Delivery::setValue: return "setValue";
        case Delivery::setValueNotifyingHost: return "setValueNotifyingHost";
        case Delivery::notifyingFromAnotherThread: return "setValueNotifyingHost on another thread";
    }

    return "";
}

void deliver (juce::AudioProcessorParameter& param, float value, Delivery how)
{
    switch (how)
    {
        case Delivery::setValue: param.setValue (value); break;
        case Delivery::setValueNotifyingHost: param.setValueNotifyingHost (value); break;
        case Delivery::notifyingFromAnotherThread:
            std::thread ([&] { param.setValueNotifyingHost (value); }).join();
            break;
    }
}
} // namespace

/** Non-finite and out-of-range normalised values from the host, by every way a host
    delivers them. A NaN leaves a continuous parameter as it was and turns a switch
    off (JUCE reads a switch as on from 0.5 up, and NaN is not); everything else is
    clamped to 0..1. Then the instance must sound exactly like one given the legal
    value, and the next ordinary change must work as usual. */
TEST (HostileHost, NonFiniteAndOutOfRangeValuesFromTheHost)
{
    struct Value
    {
        float sent;
        float expectedFloat; // normalised; negative: unchanged
        float expectedSwitch;
    };

    const Value values[] = {
        { qnan, -1.0f, 0.0f }, { -qnan, -1.0f, 0.0f }, { inf, 1.0f, 1.0f },    { -inf, 0.0f, 0.0f },  { -1.0f, 0.0f, 0.0f },
        { 2.0f, 1.0f, 1.0f }, { 1e30f, 1.0f, 1.0f }, { -1e30f, 0.0f, 0.0f }, { FLT_MAX, 1.0f, 1.0f }
    };

    const double rate = 48000.0;

    for (auto* id : { ParamIDs::attack, ParamIDs::sustain, ParamIDs::output, ParamIDs::limit, ParamIDs::smooth })
    {
        for (const auto& v : values)
        {
            for (auto how : { Delivery::setValue, Delivery::setValueNotifyingHost, Delivery::notifyingFromAnotherThread })
            {
                SCOPED_TRACE (juce::String (id) + " <- " + juce::String (v.sent) + " by " + nameOf (how));

                TransientShaperProcessor p;
                applySettings (p, shaping);
                auto* param = p.apvts.getParameter (id);
                const auto isSwitch = dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;

                // A legal starting point away from both ends and the default.
                const auto start = isSwitch ? 1.0f : 0.25f;
                param->setValueNotifyingHost (start);
                const auto held = param->getValue();
                prepare (p, rate, 2, 512);
                processHits (p, 2, 512, 0, rate);

                deliver (*param, v.sent, how);

                const auto expected = isSwitch ? v.expectedSwitch : (v.expectedFloat < 0.0f ? held : v.expectedFloat);
                EXPECT_EQ (param->getValue(), expected);
                EXPECT_TRUE (parametersLegal (p, how != Delivery::setValue));

                auto* live = p.apvts.getRawParameterValue (id);

                if (how != Delivery::setValue)
                {
                    EXPECT_EQ (live->load(), param->convertFrom0to1 (expected));
                }

                // The instance sounds like one that was given the legal value instead.
                TransientShaperProcessor reference;
                applySettings (reference, shaping);
                reference.apvts.getParameter (id)->setValueNotifyingHost (start);
                prepare (reference, rate, 2, 512);
                processHits (reference, 2, 512, 0, rate);

                if (how != Delivery::setValue)
                    reference.apvts.getParameter (id)->setValueNotifyingHost (expected);

                const auto actual = processHits (p, 2, 512, 512, rate);
                EXPECT_TRUE (allFinite (actual));
                EXPECT_TRUE (identical (actual, processHits (reference, 2, 512, 512, rate)));

                // The next ordinary change is taken as usual.
                param->setValueNotifyingHost (0.5f);
                EXPECT_EQ (live->load(), param->convertFrom0to1 (0.5f));
                EXPECT_TRUE (parametersLegal (p));
            }
        }
    }
}

//==============================================================================
/** Non-finite and out-of-range values inside a restored state: whatever the restore
    makes of them, every parameter stays legal, the instance sounds exactly like one
    given the same legal values, and its next save restores to the same values. */
TEST (HostileHost, NonFiniteAndOutOfRangeValuesFromARestoredState)
{
    const char* texts[] = { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e30", "-1e30", "1e400", "-1e400",
                            "500", "-500", "3.4028236e38", "", "abc", "0x7fc00000", "  12", "1.#QNAN" };
    const double rate = 48000.0;

    for (auto* id : { ParamIDs::attack, ParamIDs::sustain, ParamIDs::output, ParamIDs::limit, ParamIDs::smooth })
    {
        for (auto* text : texts)
        {
            SCOPED_TRACE (juce::String (id) + " = \"" + text + "\"");

            TransientShaperProcessor p;
            applySettings (p, shaping);

            auto state = p.apvts.copyState();

            for (auto child : state)
                if (child.getProperty ("id").toString() == id)
                    child.setProperty ("value", juce::String (text), nullptr);

            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*state.createXml(), block);
            p.setStateInformation (block.getData(), (int) block.getSize());

            ASSERT_TRUE (parametersLegal (p));

            prepare (p, rate, 2, 512);
            const auto actual = processHits (p, 2, 512, 0, rate);
            EXPECT_TRUE (allFinite (actual));

            TransientShaperProcessor reference;
            copyParameters (p, reference);
            prepare (reference, rate, 2, 512);
            EXPECT_TRUE (identical (actual, processHits (reference, 2, 512, 0, rate)));

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            TransientShaperProcessor restored;
            restored.setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_TRUE (parametersLegal (restored));

            for (int i = 0; i < p.getParameters().size(); ++i)
                EXPECT_EQ (restored.getParameters()[i]->getValue(), p.getParameters()[i]->getValue()) << "parameter " << i;
        }
    }
}

//==============================================================================
/** One largest-float sample in the middle of ordinary audio, without any reset: the
    envelopes jump to some +770 dB and the DC blockers hold the overflow, so the
    output stays loud for a while, as the shaping rules make it; but it must stay
    finite throughout and, once the followers have released, sound exactly like an
    instance that never saw the sample, within float rounding. */
TEST (HostileHost, ExtremeFiniteSampleFadesOutWithoutReset)
{
    const Settings worst { 100.0f, 100.0f, 6.0f, false, false };
    const double rate = 48000.0;
    const int blockSize = 4800;
    const int blocks = 200; // 20 s

    TransientShaperProcessor hit;
    TransientShaperProcessor clean;

    for (auto* p : { &hit, &clean })
    {
        applySettings (*p, worst);
        prepare (*p, rate, 2, blockSize);
    }

    int lastDifferentBlock = -1;

    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> a (2, blockSize);
        fillHits (a, b * blockSize, rate);
        auto c = a;

        if (b == 1)
            a.setSample (0, 100, FLT_MAX);

        process (hit, a);
        process (clean, c);
        ASSERT_TRUE (allFinite (a)) << "block " << b;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (a.getSample (ch, i) - c.getSample (ch, i)) > 1e-4f * juce::jmax (1.0f, std::abs (c.getSample (ch, i))))
                    lastDifferentBlock = b;
    }

    // Seconds from the extreme sample to the end of the last block that still differed.
    const auto recovery = ((lastDifferentBlock + 1) * blockSize - (blockSize + 100)) / rate;
    RecordProperty ("recovery_seconds", juce::String (recovery, 2).toStdString());
    EXPECT_LT (recovery, 10.0);
}
