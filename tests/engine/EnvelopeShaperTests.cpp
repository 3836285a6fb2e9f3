/*
 * Tests EnvelopeShaper, which follows a signal's level, derives a gain in dB from attack, sustain
 * and output settings, and applies it to each frame in place behind a DC blocker. The usual path
 * is prepare with a sample rate and channel count, then one processFrame call per frame, which
 * overwrites the samples and returns the gain. State carries over from frame to frame, so tests
 * use a new shaper or call reset where they need a known start. Many comparisons are exact, so the
 * order of float operations counts as part of the behaviour. Decaying sines provide the onsets,
 * and the getters expose the internal state.
 */
#include "EnvelopeShaper.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A 200 Hz sine from phase 0, peak 0.8, decaying with a 150 ms time constant. */
float decayingSine (int n, double sampleRate)
{
    const auto t = n / sampleRate;
    // Worked out in double and rounded to float once. The first peak comes after a quarter period
    // of 1.25 ms, sample 60 at 48 kHz, where the decay has brought 0.8 down to about 0.793.
    return static_cast<float> (0.8 * std::sin (2.0 * pi * 200.0 * t) * std::exp (-t / 0.15));
}

/** Gain (dB) returned for each frame of a mono signal. */
std::vector<float> gainTrace (es::EnvelopeShaper& shaper, const std::vector<float>& signal, const es::Params& params)
{
    std::vector<float> gains;
    gains.reserve (signal.size());

    for (auto x : signal)
    {
        // processFrame writes its output over the sample, so it gets a copy and the signal stays
        // intact. The output is dropped; entry n of the result is the gain for sample n.
        auto sample = x;
        gains.push_back (shaper.processFrame (&sample, 1, params));
    }

    return gains;
}

std::vector<float> makeSignal (int numSamples, double sampleRate)
{
    std::vector<float> s ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
        s[(size_t) n] = decayingSine (n, sampleRate);

    return s;
}

// The envelopes must sit exactly on the -96 dB floor, not merely near it. The DC blocker memories
// are not covered here; tests that care compare them separately.
void expectSilentState (const es::EnvelopeShaper& shaper)
{
    EXPECT_EQ (shaper.getFastEnv(), -96.0f);
    EXPECT_EQ (shaper.getSlowEnv(), -96.0f);
    EXPECT_EQ (shaper.getTailEnv(), -96.0f);
    EXPECT_EQ (shaper.getLevelEnv(), -96.0f);
    EXPECT_EQ (shaper.getTransientHold(), 0.0f);
    EXPECT_EQ (shaper.getTransientAmount(), 0.0f);
}

// These values feed into the next frame, so a single NaN or infinity in one of them could spoil
// all later output even when the current sample looks fine.
void expectFiniteState (const es::EnvelopeShaper& shaper)
{
    for (auto v : { shaper.getFastEnv(), shaper.getSlowEnv(), shaper.getTailEnv(), shaper.getLevelEnv(),
                    shaper.getTransientHold(), shaper.getTransientAmount() })
        EXPECT_TRUE (std::isfinite (v));

    for (const auto* memory : { &shaper.getInPrevX(), &shaper.getInPrevY(), &shaper.getOutPrevX(), &shaper.getOutPrevY() })
        for (auto v : *memory)
            EXPECT_TRUE (std::isfinite (v));
}
} // namespace

//==============================================================================
TEST (EnvelopeShaper, ConstructedStateIsUnpreparedWithUnitCoefficients)
{
    es::EnvelopeShaper shaper;
    EXPECT_FALSE (shaper.isSmooth());
    EXPECT_EQ (shaper.getSensitivity(), 1.75f);
    // A coefficient of 1 means no smoothing, which is what a shaper has until prepare knows the
    // sample rate.
    EXPECT_EQ (shaper.getAmountCoeff(), 1.0f);
    EXPECT_EQ (shaper.getDcPole(), 1.0f);
    EXPECT_EQ (shaper.getNumChannels(), 0);
    expectSilentState (shaper);
}

TEST (EnvelopeShaper, PrepareComputesCoefficientsInSinglePrecision)
{
    es::EnvelopeShaper shaper;
    shaper.prepare (48000.0, 2);

    const auto fs = 48000.0f;
    // The constant is 2 * pi * 8, for a corner of 8 Hz; at 48 kHz the pole is about 0.998953. It
    // is compared exactly, so computing it in double inside prepare could fail here.
    EXPECT_EQ (shaper.getDcPole(), 1.0f + (-50.265484f / fs));
    // 0.5 ms is 24 samples at 48 kHz, giving 1 - exp(-1/24), about 0.0408. The first check fixes
    // the float result to the bit, the next confirms it against double precision.
    EXPECT_EQ (shaper.getSmoothCoeff(), 1.0f - std::exp (-1.0f / (0.0005f * fs)));
    EXPECT_NEAR (shaper.getSmoothCoeff(), 1.0 - std::exp (-1.0 / 24.0), 1e-6);
    EXPECT_EQ (shaper.getNumChannels(), 2);

    for (const auto* memory : { &shaper.getInPrevX(), &shaper.getInPrevY(), &shaper.getOutPrevX(), &shaper.getOutPrevY() })
        EXPECT_EQ (*memory, std::vector<float> (2, 0.0f));
}

TEST (EnvelopeShaper, SilenceStaysExactlyZeroAndReturnsOutputGain)
{
    for (auto outputDb : { 0.0f, -24.0f, 6.0f, 3.3f })
    {
        for (auto channels : { 1, 2, 5 })
        {
            es::EnvelopeShaper shaper;
            shaper.prepare (44100.0, channels);

            // Extreme attack and sustain settings must add nothing to silence: the returned gain
            // has to equal the output setting exactly, for every channel count.
            const es::Params params { 100.0f, -100.0f, outputDb, false };
            std::vector<float> frame ((size_t) channels, 0.0f);

            for (int n = 0; n < 4410; ++n)
            {
                ASSERT_EQ (shaper.processFrame (frame.data(), channels, params), outputDb);

                for (auto v : frame)
                    ASSERT_EQ (v, 0.0f);
            }

            // A level equal to an envelope (the floor) leaves every envelope where it is.
            expectSilentState (shaper);
        }
    }
}

TEST (EnvelopeShaper, NeutralSettingsApplyOnlyOutputGainThroughDcBlocker)
{
    const auto fs = 48000.0;
    es::EnvelopeShaper shaper;
    shaper.prepare (fs, 1);

    for (auto outputDb : { 0.0f, -6.0f })
    {
        // One shaper serves both passes, so the DC blocker memory of the first has to be cleared
        // to match prevX and prevY starting at 0.
        shaper.reset();
        const es::Params params { 0.0f, 0.0f, outputDb, false };
        // Decibels to a linear factor: 0 dB gives 1, -6 dB gives about 0.501.
        const auto gain = std::pow (10.0f, outputDb / 20.0f);
        const auto pole = shaper.getDcPole();

        // Seeded again in each pass, so both output gains see the same noise.
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        float prevX = 0.0f, prevY = 0.0f;
        bool anyDifferent = false;

        for (int n = 0; n < 9600; ++n)
        {
            // A decaying sine with bursts of noise and a DC offset: every input.
            const auto input = decayingSine (n, fs) + (n % 2000 < 50 ? noise (rng) : 0.0f) + 0.25f;
            auto sample = input;
            ASSERT_EQ (shaper.processFrame (&sample, 1, params), outputDb);

            const auto v = input * gain;
            // A reference DC blocker, run alongside the shaper on its own memory. The grouping
            // matters: the difference is formed before it is added, and another order could round
            // differently and break the exact comparison below.
            const auto expected = pole * prevY + (v - prevX);
            prevX = v;
            prevY = expected;
            ASSERT_EQ (sample, expected);
            anyDifferent = anyDifferent || sample != input;
        }

        EXPECT_TRUE (anyDifferent); // even at 0 dB the DC blocker changes the signal
    }
}

TEST (EnvelopeShaper, ConstantOffsetDecaysToZero)
{
    es::EnvelopeShaper shaper;
    shaper.prepare (48000.0, 1);
    const es::Params params {};
    float last = 1.0f;

    for (int n = 0; n < 48000; ++n) // one second: about 8 time constants of the 8 Hz corner
    {
        // Refilled before every call because processFrame replaces it with the output; after the
        // loop it holds the last output. While the input stays constant the blocker's difference
        // term is 0, and each frame only multiplies the output by the pole.
        last = 0.5f;
        shaper.processFrame (&last, 1, params);
    }

    EXPECT_LT (std::abs (last), 1e-3f);
}

TEST (EnvelopeShaper, LimitBoundsTheOutputAndOnlyWhenSet)
{
    for (auto limit : { false, true })
    {
        es::EnvelopeShaper shaper;
        shaper.prepare (48000.0, 2);
        const es::Params params { 100.0f, 100.0f, 6.0f, limit };
        float largest = 0.0f;

        for (int n = 0; n < 24000; ++n)
        {
            // Starts a new onset every 12000 samples, a quarter of a second. The input itself
            // never exceeds 0.96, so any output above 1 comes from the shaper's gain.
            const auto x = decayingSine (n % 12000, 48000.0) * 1.2f;
            float frame[2] = { x, -x };
            shaper.processFrame (frame, 2, params);
            largest = std::max ({ largest, std::abs (frame[0]), std::abs (frame[1]) });
        }

        if (limit)
        {
            EXPECT_LE (largest, 1.0f);
        }
        else
        {
            // Shows that these settings really do drive the signal past full scale, without which
            // the limited case would prove little.
            EXPECT_GT (largest, 1.0f);
        }
    }
}

TEST (EnvelopeShaper, LinkedDetectionAppliesOneGainAndKeepsSilentChannelSilent)
{
    es::EnvelopeShaper stereo, mono;
    stereo.prepare (48000.0, 2);
    mono.prepare (48000.0, 1);
    const es::Params params { 80.0f, -50.0f, -3.0f, false };

    for (int n = 0; n < 9600; ++n)
    {
        // The second channel is silent and must not pull the detected level down: averaging the
        // two, for example, would give another gain than the mono shaper finds.
        const auto x = decayingSine (n, 48000.0);
        float frame[2] = { x, 0.0f };
        float single = x;
        const auto gStereo = stereo.processFrame (frame, 2, params);
        const auto gMono = mono.processFrame (&single, 1, params);

        ASSERT_EQ (frame[1], 0.0f);
        ASSERT_EQ (gStereo, gMono);
        ASSERT_EQ (frame[0], single);
    }
}

TEST (EnvelopeShaper, GainIsCappedAtSixtyDecibels)
{
    struct Case { float attack, sustain, output; };
    // Settings far beyond the usual ranges, which processFrame takes as they are. The first row
    // passes the cap by output gain alone, the next two through attack or sustain, the last
    // through all three.
    const Case cases[] = { { 0.0f, 0.0f, 100.0f }, { 1000.0f, 0.0f, 6.0f }, { 0.0f, 1000.0f, 6.0f }, { 1e6f, 1e6f, 1e6f } };

    for (const auto& c : cases)
    {
        es::EnvelopeShaper shaper;
        shaper.prepare (48000.0, 1);
        const es::Params params { c.attack, c.sustain, c.output, false };
        float highest = -1e9f;

        for (int n = 0; n < 48000; ++n)
        {
            auto x = decayingSine (n, 48000.0);
            highest = std::max (highest, shaper.processFrame (&x, 1, params));
        }

        // Equality checks both sides: the gain reaches the cap and never goes above it.
        EXPECT_EQ (highest, 60.0f) << c.attack << " " << c.sustain << " " << c.output;
    }
}

TEST (EnvelopeShaper, NoLowerBoundOnTheGain)
{
    es::EnvelopeShaper shaper;
    shaper.prepare (48000.0, 1);
    const es::Params params { -1000.0f, 0.0f, -200.0f, false };
    float lowest = 0.0f;

    for (int n = 0; n < 4800; ++n)
    {
        auto x = decayingSine (n, 48000.0);
        lowest = std::min (lowest, shaper.processFrame (&x, 1, params));
    }

    // The output setting alone accounts for -200 dB, so attack has to take off more than another
    // 100 dB, which a floor on the total gain would prevent.
    EXPECT_LT (lowest, -200.0f - 100.0f);
}

//==============================================================================
struct OnsetCase
{
    const char* name;
    bool smooth;
    float attack, sustain;
    // Must stay below 0.5, the length of the signal the test makes, or the index leaves the trace.
    double seconds; // after the onset
    float expectedDb, toleranceDb;
};

class OnsetResponse : public ::testing::TestWithParam<OnsetCase> {};

TEST_P (OnsetResponse, MatchesTheReferenceCurve)
{
    const auto& c = GetParam();
    const auto fs = 48000.0;
    es::EnvelopeShaper shaper;
    // Set before prepare on purpose: prepare has to keep the mode and give it the coefficient for
    // the sample rate.
    shaper.setSmooth (c.smooth);
    shaper.prepare (fs, 1);

    // With the output gain at 0 dB, the trace shows the shaping gain alone.
    const auto trace = gainTrace (shaper, makeSignal ((int) (0.5 * fs), fs), { c.attack, c.sustain, 0.0f, false });
    // Rounds to the nearest sample: 0.0002 s at 48 kHz is 9.6, so sample 10 is read.
    const auto index = (size_t) std::lround (c.seconds * fs);
    EXPECT_NEAR (trace[index], c.expectedDb, c.toleranceDb);
}

// Full attack gives 14 dB at the onset, which fades to 0 by 150 ms; in smooth mode the same 14 dB
// builds up over a few milliseconds. Full sustain starts slightly negative and rises as the note
// decays. Tolerances are tight where the curve is flat and wider where it moves.
INSTANTIATE_TEST_SUITE_P (
    EnvelopeShaper,
    OnsetResponse,
    ::testing::Values (
        OnsetCase { "attack_0ms2", false, 100.0f, 0.0f, 0.0002, 14.0f, 0.01f },
        OnsetCase { "attack_5ms", false, 100.0f, 0.0f, 0.005, 14.0f, 0.3f },
        OnsetCase { "attack_10ms", false, 100.0f, 0.0f, 0.010, 14.0f, 0.5f },
        OnsetCase { "attack_20ms", false, 100.0f, 0.0f, 0.020, 9.0f, 0.5f },
        OnsetCase { "attack_50ms", false, 100.0f, 0.0f, 0.050, 2.0f, 0.5f },
        OnsetCase { "attack_150ms", false, 100.0f, 0.0f, 0.150, 0.0f, 0.1f },
        OnsetCase { "smooth_0ms2", true, 100.0f, 0.0f, 0.0002, 3.5f, 0.6f },
        OnsetCase { "smooth_0ms5", true, 100.0f, 0.0f, 0.0005, 8.0f, 0.6f },
        OnsetCase { "smooth_1ms", true, 100.0f, 0.0f, 0.001, 12.0f, 0.5f },
        OnsetCase { "smooth_4ms", true, 100.0f, 0.0f, 0.004, 14.0f, 0.1f },
        OnsetCase { "sustain_1ms", false, 0.0f, 100.0f, 0.001, -2.8f, 0.01f },
        OnsetCase { "sustain_3ms", false, 0.0f, 100.0f, 0.003, -2.8f, 0.01f },
        OnsetCase { "sustain_150ms", false, 0.0f, 100.0f, 0.150, 6.0f, 0.5f },
        OnsetCase { "sustain_450ms", false, 0.0f, 100.0f, 0.450, 16.0f, 0.5f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EnvelopeShaper, OnsetTimingHoldsAcrossSampleRates)
{
    for (auto fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        es::EnvelopeShaper shaper;
        shaper.prepare (fs, 1);
        // The signal is made at the rate under test, so the same moment falls on different
        // samples: 20 ms is sample 882 at 44.1 kHz and 3840 at 192 kHz. Coefficients that ignored
        // the rate would shift the curve in time.
        const auto trace = gainTrace (shaper, makeSignal ((int) (0.2 * fs), fs), { 100.0f, 0.0f, 0.0f, false });

        EXPECT_NEAR (trace[(size_t) std::lround (0.001 * fs)], 14.0f, 0.01f) << fs;
        EXPECT_NEAR (trace[(size_t) std::lround (0.020 * fs)], 9.0f, 0.6f) << fs;
        EXPECT_NEAR (trace[(size_t) std::lround (0.150 * fs)], 0.0f, 0.1f) << fs;
    }
}

//==============================================================================
TEST (EnvelopeShaper, PrepareKeepsSmoothModeAndPicksUpNewCoefficient)
{
    es::EnvelopeShaper shaper;
    shaper.setSmooth (true);
    EXPECT_EQ (shaper.getSensitivity(), 2.25f);
    EXPECT_EQ (shaper.getAmountCoeff(), 1.0f); // not prepared yet: smoothCoeff is still 1

    shaper.prepare (48000.0, 2);
    EXPECT_TRUE (shaper.isSmooth());
    EXPECT_EQ (shaper.getSensitivity(), 2.25f);
    EXPECT_EQ (shaper.getAmountCoeff(), shaper.getSmoothCoeff());

    shaper.prepare (96000.0, 2);
    // At 96 kHz, 0.5 ms is 48 samples, so the coefficient drops to about 0.0206. The amount
    // coefficient is a copy chosen by the mode, and prepare has to refresh it or it would keep the
    // value for 48 kHz.
    EXPECT_EQ (shaper.getAmountCoeff(), shaper.getSmoothCoeff());
    EXPECT_LT (shaper.getAmountCoeff(), 0.05f);

    shaper.setSmooth (false);
    EXPECT_EQ (shaper.getSensitivity(), 1.75f);
    EXPECT_EQ (shaper.getAmountCoeff(), 1.0f);
}

TEST (EnvelopeShaper, ResetKeepsCoefficientsAndModeButSilencesState)
{
    es::EnvelopeShaper shaper;
    shaper.prepare (44100.0, 2);
    shaper.setSmooth (true);
    const auto pole = shaper.getDcPole();
    const auto smoothCoeff = shaper.getSmoothCoeff();

    for (int n = 0; n < 2000; ++n)
    {
        // The constant 0.3 in the second channel leaves a DC offset in that channel's memories, so
        // reset has something to clear in both.
        float frame[2] = { decayingSine (n, 44100.0), 0.3f };
        shaper.processFrame (frame, 2, { 50.0f, 50.0f, 0.0f, false });
    }

    // Confirms that the loop moved the state off its floor; otherwise the checks after reset would
    // pass without reset doing anything.
    EXPECT_GT (shaper.getFastEnv(), -96.0f);
    shaper.reset();

    expectSilentState (shaper);
    EXPECT_EQ (shaper.getDcPole(), pole);
    EXPECT_EQ (shaper.getSmoothCoeff(), smoothCoeff);
    EXPECT_TRUE (shaper.isSmooth());
    EXPECT_EQ (shaper.getAmountCoeff(), smoothCoeff);
    EXPECT_EQ (shaper.getNumChannels(), 2);

    // The memories are zeroed but keep their length, so processing can go on without another
    // prepare.
    for (const auto* memory : { &shaper.getInPrevX(), &shaper.getInPrevY(), &shaper.getOutPrevX(), &shaper.getOutPrevY() })
        EXPECT_EQ (*memory, std::vector<float> (2, 0.0f));
}

TEST (EnvelopeShaper, FewerChannelsThanPreparedLeaveTheOthersAlone)
{
    es::EnvelopeShaper shaper;
    shaper.prepare (48000.0, 2);

    for (int n = 0; n < 100; ++n)
    {
        float frame[2] = { 0.5f, 0.25f };
        shaper.processFrame (frame, 2, {});
    }

    const auto before = shaper.getOutPrevY()[1];
    float mono = 0.1f;
    // Only one float is passed, so the shaper has to go by the channel count of the call and not
    // by the prepared one; channel 1 would lie outside the buffer.
    shaper.processFrame (&mono, 1, {});
    EXPECT_EQ (shaper.getOutPrevY()[1], before);
    // Still the last input channel 1 received in the loop above.
    EXPECT_EQ (shaper.getInPrevX()[1], 0.25f);
}

//==============================================================================
TEST (EnvelopeShaper, NonFiniteInputIsTreatedAsSilence)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (auto bad : { nan, inf, -inf })
    {
        for (auto limit : { false, true })
        {
            // Both shapers get the same signal, except that the second has exact zeros wherever
            // the first has a bad value. Identical results then mean that a bad sample is treated
            // just like 0.
            es::EnvelopeShaper dirty, clean;
            dirty.prepare (48000.0, 2);
            clean.prepare (48000.0, 2);
            const es::Params params { 100.0f, -60.0f, 2.0f, limit };

            for (int n = 0; n < 9600; ++n)
            {
                const auto x = decayingSine (n, 48000.0);
                // Hits single frames spread over the run (3, 100, 197 and so on) and one unbroken
                // stretch from 4001 to 4099. The second channel is bad on every even frame, so
                // some frames have only one bad sample and the other must still come through.
                const auto corrupt = n % 97 == 3 || (n > 4000 && n < 4100);
                float a[2] = { corrupt ? bad : x, n % 2 == 0 ? bad : -x };
                float b[2] = { corrupt ? 0.0f : x, n % 2 == 0 ? 0.0f : -x };

                ASSERT_EQ (dirty.processFrame (a, 2, params), clean.processFrame (b, 2, params));
                // NaN compares unequal to everything, itself included, so a NaN that reached the
                // output would fail here.
                ASSERT_EQ (a[0], b[0]);
                ASSERT_EQ (a[1], b[1]);
            }

            expectFiniteState (dirty);
        }
    }
}

TEST (EnvelopeShaper, ExtremeFiniteInputLeavesEveryMemoryFinite)
{
    const float extremes[] = { FLT_MAX, -FLT_MAX, 1e30f, FLT_MIN, -1e-40f };

    for (auto limit : { false, true })
    {
        es::EnvelopeShaper shaper;
        shaper.prepare (44100.0, 2);
        const es::Params params { 100.0f, 100.0f, 6.0f, limit };

        for (int n = 0; n < 4000; ++n)
        {
            // Cycles through the five values while the sign follows a cycle of three. Jumps
            // between FLT_MAX and -FLT_MAX overflow a plain float difference, and so does any gain
            // above 0 dB on such a sample.
            const auto e = extremes[(size_t) n % std::size (extremes)];
            float frame[2] = { n % 3 == 0 ? e : -e, n % 5 == 0 ? FLT_MAX : -FLT_MAX };
            const auto g = shaper.processFrame (frame, 2, params);

            ASSERT_TRUE (std::isfinite (g));
            ASSERT_TRUE (std::isfinite (frame[0]) && std::isfinite (frame[1]));

            if (limit)
            {
                ASSERT_TRUE (std::abs (frame[0]) <= 1.0f && std::abs (frame[1]) <= 1.0f);
            }
        }

        expectFiniteState (shaper);

        // Afterwards ordinary audio comes through again: silence decays back towards 0.
        float frame[2] = { 0.0f, 0.0f };

        // Thirty seconds of silence. With only the pole acting, a value near FLT_MAX needs about
        // 89 time constants of roughly 20 ms, under two seconds, to fall below 1.
        for (int n = 0; n < 44100 * 30; ++n)
        {
            // Cleared before each call, since processFrame leaves its output in the frame; without
            // this the decaying output would be fed back in as input.
            frame[0] = frame[1] = 0.0f;
            shaper.processFrame (frame, 2, { 0.0f, 0.0f, 0.0f, limit });
        }

        expectFiniteState (shaper);
        EXPECT_LT (std::abs (frame[0]), 1.0f);
    }
}
