/*
 * Checks the fast log10 and pow10 routines against double-precision library results, then checks
 * the EnvelopeShaper engine that runs on them. The accuracy tests push long runs of floats through
 * sweep, keep the largest error in a WorstCase and assert once at the end, so millions of inputs
 * give one failure message. The engine tests render the same deterministic signals along two paths
 * and compare audio, gains and follower state: within a tolerance where the maths differs, exactly
 * where only the loop or entry point differs. A shaper carries state from frame to frame, so both
 * sides of a comparison need fresh shapers, the same frame order and the same setSmooth switches.
 */
#include "EnvelopeShaperKernel.h"
#include "FastMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using es::fastmath::log10;
using es::fastmath::pow10;
using es::fastmath::detail::bitsOf;
using es::fastmath::detail::floatOf;

// Roughly twice FLT_EPSILON (1.19e-7), so a result may be off by a few units in its last place.
// The limit is relative: near a result of 0.001 it permits an absolute error of just 2.5e-10.
constexpr double maxRelativeError = 2.5e-7;

// Divides by expected, so a caller whose reference can be zero must handle that case itself, as
// the log10 check does at x = 1.
double relativeError (double got, double expected)
{
    return std::abs (got - expected) / std::abs (expected);
}

/** Calls check for every stride-th float from first up to last, both included, on
    either side of zero. */
void sweep (float first, float last, std::uint32_t stride, const std::function<void (float)>& check)
{
    // Bit patterns of negative floats grow as the value falls, so the negative part is walked as
    // its mirror image and the sign put back in the callback. A range from -3 to 3 becomes 0 to 3
    // negated, then 0 to 3, which visits zero twice: once as -0 and once as +0.
    if (first < 0.0f)
    {
        sweep (std::max (-last, 0.0f), -first, stride, [&] (float y) { check (-y); });

        if (last > 0.0f)
            sweep (0.0f, last, stride, check);

        return;
    }

    // For floats from zero upwards, consecutive bit patterns are consecutive values, so adding
    // stride skips that many representable floats rather than a fixed distance. Each power-of-two
    // interval therefore gets about equally many visits. The counter has 64 bits so that adding
    // stride near the top of the range cannot wrap round and loop for ever.
    for (std::uint64_t b = bitsOf (first); b <= bitsOf (last); b += stride)
        check (floatOf (static_cast<std::uint32_t> (b)));

    // The stride seldom lands exactly on last, so it is checked separately; when the stride does
    // land there, check sees it twice.
    check (last);
}

// Keeps the largest error seen together with the input that caused it, for the failure message. If
// every error is zero, both fields stay at zero.
struct WorstCase
{
    double error = 0.0;
    float at = 0.0f;

    void note (double e, float x)
    {
        if (! (e <= error)) // a NaN error counts as the worst
        {
            error = e;
            at = x;
        }
    }
};
} // namespace

//==============================================================================
TEST (FastMath, Log10IsAccurateFromTheLevelOffsetToTheLargestFloat)
{
    // The engine takes log10 (peak + 1e-9) for peaks from 0 up to FLT_MAX.
    WorstCase worst;
    // The reference is computed in double, whose own rounding is far below the tolerance. At x = 1
    // the true logarithm is 0 and a relative error would divide by zero, so the absolute error is
    // taken there instead.
    const auto check = [&] (float x)
    {
        const auto expected = std::log10 (static_cast<double> (x));
        const auto got = static_cast<double> (log10 (x));
        worst.note (expected == 0.0 ? std::abs (got) : relativeError (got, expected), x);
    };

    sweep (1e-9f, FLT_MAX, 97, check);                         // every 97th float: 13 million
    sweep (0.98f, 1.02f, 1, check);                            // all floats near 1, where the result is near 0
    // About nine thousand neighbouring floats just above the offset, the lowest argument the
    // engine passes.
    sweep (0.0f + 1e-9f, 1e-9f * 1.001f, 1, check);

    // Both sides of every binade boundary of the reduction (the mantissa range starts
    // at 1/sqrt(2)) and of every power of two.
    for (std::int32_t exponent = -30; exponent <= 127; ++exponent)
    {
        // Both centres are bit patterns. Adding exponent * 2^23 to one raises its exponent field,
        // which multiplies the float by 2^exponent: from 1.0f, exponent 1 gives 2.0f and exponent
        // -1 gives 0.5f.
        for (auto centre : { es::fastmath::detail::logOffset, bitsOf (1.0f) })
        {
            // Signed 64-bit arithmetic lets the sum be range-checked before it is narrowed to an
            // unsigned pattern.
            const auto shifted = static_cast<std::int64_t> (centre) + (std::int64_t) exponent * (1 << 23);

            // Keeps the whole window of 64 floats on each side within positive finite values;
            // beyond FLT_MAX the patterns mean infinity and NaN.
            if (shifted > 64 && shifted < (std::int64_t) bitsOf (FLT_MAX) - 64)
                sweep (floatOf ((std::uint32_t) shifted - 64), floatOf ((std::uint32_t) shifted + 64), 1, check);
        }
    }

    EXPECT_LE (worst.error, maxRelativeError) << "at x = " << worst.at;
    // Tolerances are not enough at these two ends: log10 (1) must be exactly 0, and the largest
    // float must give the correctly rounded result.
    EXPECT_EQ (log10 (1.0f), 0.0f);
    EXPECT_EQ (log10 (FLT_MAX), static_cast<float> (std::log10 (static_cast<double> (FLT_MAX))));
}

TEST (FastMath, LevelOfSilenceIsTheOffsetsLevel)
{
    // peak 0 -> 20 log10 (1e-9) = -180 dB, far below the -96 dB floor; tiny peaks vanish in the offset.
    EXPECT_NEAR (20.0f * log10 (0.0f + 1e-9f), -180.0f, 1e-4f);
    // Neighbouring floats near 1e-9 lie about 1e-16 apart, so adding FLT_MIN, about 1.2e-38,
    // rounds away completely and both calls receive the same argument.
    EXPECT_EQ (log10 (FLT_MIN + 1e-9f), log10 (1e-9f));
}

TEST (FastMath, Pow10IsAccurateFromVeryNegativeUpToThree)
{
    // The engine takes 10^(G/20) with G at most +60 dB.
    WorstCase worstNormal, worstSubnormal;
    // 2^-149, the smallest positive float and the spacing of all subnormals. It is held as a
    // double, so dividing by it gives an error counted in steps.
    const auto tinyest = std::ldexp (1.0, -149);

    const auto check = [&] (float x)
    {
        const auto expected = std::pow (10.0, static_cast<double> (x));
        const auto got = static_cast<double> (pow10 (x));

        // The two error measures are kept apart because subnormals have a fixed spacing. One step
        // near the bottom is a huge relative error though nothing closer can be stored, so below
        // FLT_MIN (x under about -37.9) the error is counted in steps.
        if (expected >= FLT_MIN)
            worstNormal.note (relativeError (got, expected), x);
        else // subnormal or zero results: within one step of the smallest subnormal
            worstSubnormal.note (std::abs (got - expected) / tinyest, x);
    };

    // Strides count bit patterns, so nearly 99 % of these visits have a magnitude below 1.
    sweep (-3.0f, 3.0f, 101, check);   // 21 million floats
    sweep (-60.0f, -3.0f, 13, check);  // the subnormal results and the zeros below them
    sweep (-0.02f, 0.02f, 1031, check); // close to 1, where the ulp is largest relative to the value

    EXPECT_LE (worstNormal.error, maxRelativeError) << "at x = " << worstNormal.at;
    EXPECT_LE (worstSubnormal.error, 1.0) << "at x = " << worstSubnormal.at;
}

TEST (FastMath, Pow10OfExtremesIsZeroOrInfinityNeverNaN)
{
    const auto inf = std::numeric_limits<float>::infinity();

    // 10^-46 is less than half the smallest subnormal, 1.4e-45, so zero is the correctly rounded
    // result from there down. NaN is expected to give zero as well, so an undefined level becomes
    // a gain of zero instead of spreading.
    for (auto x : { -46.0f, -100.0f, -1e6f, -1e30f, -FLT_MAX, -inf, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (pow10 (x), 0.0f) << x;

    // 10^38.6 is about 4.0e38, just above FLT_MAX at 3.4e38, so the first value sits close to the
    // overflow edge.
    for (auto x : { 38.6f, 100.0f, 1e30f, FLT_MAX, inf })
        EXPECT_EQ (pow10 (x), inf) << x;

    EXPECT_EQ (pow10 (0.0f), 1.0f);
    EXPECT_EQ (pow10 (-0.0f), 1.0f);
    // 10^-38 lies just under FLT_MIN (1.18e-38). The pair of checks shows that results fade
    // through the subnormals and do not drop to zero at the edge of the normal range.
    EXPECT_GT (pow10 (-38.0f), 0.0f);
    EXPECT_LT (pow10 (-38.0f), FLT_MIN);
}

TEST (FastMath, ResultsDoNotChangeWithFlushToZero)
{
    // The audio thread runs with denormals flushed; a normal result must not move.
#if ES_LANES_SSE2
    const auto saved = _mm_getcsr();
    std::vector<float> plain, flushed;

    for (int pass = 0; pass < 2; ++pass)
    {
        // The second pass sets the flush-to-zero and denormals-are-zero bits on top of the saved
        // mode. Inputs start at -37 because 10^-37 is still a normal float; lower down, flushing
        // would rightly change the result.
        _mm_setcsr (pass == 0 ? saved : (saved | 0x8040));
        auto& out = pass == 0 ? plain : flushed;

        for (float x = -37.0f; x <= 3.0f; x += 0.013f)
            out.push_back (pow10 (x));

        for (float x = 1e-9f; x < 1e30f; x *= 1.7f)
            out.push_back (log10 (x));
    }

    // The register belongs to the thread, so it must be restored before later tests run on it.
    _mm_setcsr (saved);
    EXPECT_EQ (plain, flushed);
#else
    GTEST_SKIP() << "no SSE control register on this processor";
#endif
}

TEST (FastMath, ArrayVersionsGiveTheScalarBits)
{
    // The engine computes a stretch of logarithms and powers at once; every value must
    // be what the scalar routine gives, in the vector lanes and in the tail alike.
    std::vector<float> logInputs, powInputs;
    // Here sweep only generates inputs: about 130 thousand for the logarithm and over two million
    // for the power, spread over the whole exponent range.
    sweep (1e-9f, FLT_MAX, 9973, [&] (float x) { logInputs.push_back (x); });
    sweep (-60.0f, 3.0f, 997, [&] (float x) { powInputs.push_back (x); });
    powInputs.push_back (std::numeric_limits<float>::quiet_NaN());
    powInputs.push_back (-std::numeric_limits<float>::infinity());

    const auto check = [] (const std::vector<float>& in, float (*scalar) (float), void (*array) (const float*, float*, int), const char* name)
    {
        std::vector<float> expected;

        for (auto x : in)
            expected.push_back (scalar (x));

        // The lengths lie on and beside multiples of 4 and 8, so calls with and without leftover
        // elements both occur; the last one passes the whole array at once.
        for (int length : { 1, 3, 4, 7, 8, 9, 64, (int) in.size() })
        {
            std::vector<float> out (in.size());

            // The extra 1 moves the start off a fixed alignment. With length 4 the starts are 0,
            // 149, 298, 447, which covers all four remainders modulo 4.
            for (size_t start = 0; start + (size_t) length <= in.size(); start += (size_t) length * 37 + 1)
            {
                array (in.data() + start, out.data() + start, length);
                // Bytes are compared instead of values, so +0 and -0 count as different and equal
                // NaN patterns would count as equal.
                EXPECT_EQ (0, std::memcmp (out.data() + start, expected.data() + start, (size_t) length * sizeof (float)))
                    << name << ", length " << length << ", from " << start;
            }
        }

        // In place, as the engine calls them.
        auto inPlace = in;
        array (inPlace.data(), inPlace.data(), (int) inPlace.size());
        EXPECT_EQ (0, std::memcmp (inPlace.data(), expected.data(), in.size() * sizeof (float))) << name << " in place";
    };

    // The same name is passed twice, but the parameter types of check pick different overloads:
    // first the one-value function, then the array version.
    check (logInputs, &es::fastmath::log10, &es::fastmath::log10, "log10");
    check (powInputs, &es::fastmath::pow10, &es::fastmath::pow10, "pow10");

#if ES_FASTMATH_WIDE
    // The macro decides whether the wide functions are compiled in at all; this query then decides
    // whether they may be called. Both conditions are needed. The wide output is held to the same
    // scalar bits as the baseline.
    if (es::EnvelopeShaper::hasWideKernel())
    {
        check (logInputs, &es::fastmath::log10, &es::fastmath::log10Wide, "log10Wide");
        check (powInputs, &es::fastmath::pow10, &es::fastmath::pow10Wide, "pow10Wide");
    }
#endif
}

//==============================================================================
namespace
{
// A test signal as a pure function of frame, channel and sample rate, so it can be rendered again
// for each path with identical samples.
struct Fixture
{
    std::string name;
    std::function<float (int n, int channel, double sampleRate)> sample;
};

constexpr double pi = 3.14159265358979323846;

std::vector<Fixture> fixtures()
{
    // A 200 Hz sine that restarts at phase zero every period seconds and fades with a time
    // constant of 0.15 s. With a period of 0.25 s it has fallen to about 19 % when the next hit
    // begins, so followers see both sharp rises and long decays.
    const auto hit = [] (int n, double fs, double period, double peak)
    {
        const auto t = std::fmod (n / fs, period);
        return static_cast<float> (peak * std::sin (2.0 * pi * 200.0 * t) * std::exp (-t / 0.15));
    };

    // Levels run from digital silence to peaks of 1e6, or +120 dB. The "near the floor" peaks of
    // 3e-5 and 1e-5 are about -90 and -100 dB, one on each side of the -96 dB floor. Several
    // fixtures give the two channels different levels.
    return {
        { "silence", [] (int, int, double) { return 0.0f; } },
        { "dc step", [] (int n, int, double fs) { return n < fs * 0.1 ? 0.0f : 0.5f; } },
        { "decaying sines", [hit] (int n, int ch, double fs) { return hit (n, fs, 0.25, ch == 0 ? 0.8 : 0.3); } },
        { "impulses", [] (int n, int ch, double fs) { return n % (int) (fs * 0.05) == 0 ? (ch == 0 ? 1.0f : -0.7f) : 0.0f; } },
        { "noise bursts",
          [] (int n, int ch, double fs)
          {
              // A hash of frame and channel stands in for a random generator, so a sample does not
              // depend on the order of calls. The unsigned multiplications wrap by definition.
              std::uint32_t h = (std::uint32_t) n * 2654435761u + (std::uint32_t) ch * 40503u;
              h ^= h >> 13;
              h *= 0x5bd1e995u;
              h ^= h >> 15;
              const auto burst = std::fmod (n / fs, 0.3) < 0.02;
              // The low 16 bits map to -1 up to just under 1: 0 gives -1, 32768 gives 0 and 65535
              // gives 0.99997.
              return burst ? ((float) (h & 0xffff) / 32768.0f - 1.0f) : 0.0f;
          } },
        { "near the floor", [hit] (int n, int ch, double fs) { return hit (n, fs, 0.4, ch == 0 ? 3e-5 : 1e-5); } },
        { "very loud", [hit] (int n, int, double fs) { return hit (n, fs, 0.2, 1e6); } },
    };
}

// smooth is kept beside the parameters because it is set on the shaper itself, not passed with
// each block.
struct Setting
{
    es::Params params;
    bool smooth;
};

// Across the rows, the flag inside the parameters and the smooth flag occur in all four on/off
// combinations.
const Setting settings[] = {
    { { 100.0f, 0.0f, 0.0f, false }, false },
    { { 0.0f, 100.0f, 0.0f, false }, false },
    { { -100.0f, -100.0f, -24.0f, true }, true },
    { { 60.0f, -40.0f, 6.0f, true }, false },
    { { 100.0f, 100.0f, 6.0f, false }, true },
};

/** Renders a fixture through processChannels (whole run, constant settings). */
template <typename Math>
std::vector<float> renderGains (const Fixture& f, const Setting& s, double fs, int numChannels, int numSamples,
                                std::vector<std::vector<float>>& audio)
{
    es::EnvelopeShaper shaper;
    shaper.setSmooth (s.smooth);
    shaper.prepare (fs, numChannels);

    audio.assign ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    std::vector<float*> channels;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int n = 0; n < numSamples; ++n)
            audio[(size_t) ch][(size_t) n] = f.sample (n, ch, fs);

        // These pointers stay valid because the inner vectors are not resized after this point.
        channels.push_back (audio[(size_t) ch].data());
    }

    // The engine takes one setting per frame here, so constant settings become filled arrays. The
    // ramp stores only pointers to them, and they must outlive the call below.
    std::vector<float> attack ((size_t) numSamples, s.params.attackPercent);
    std::vector<float> sustain ((size_t) numSamples, s.params.sustainPercent);
    std::vector<float> output ((size_t) numSamples, s.params.outputDb);
    std::vector<float> gains ((size_t) numSamples);
    const es::ParamsRamp ramp { attack.data(), sustain.data(), output.data(), s.params.limitOutput };
    shaper.processChannelsUsing<Math> (channels.data(), numChannels, 0, numSamples, ramp, gains.data());
    return gains;
}
} // namespace

TEST (FastMath, EngineAgreesWithTheLibraryPathWithinATenThousandthOfADecibel)
{
    for (const auto& f : fixtures())
    {
        for (const auto& s : settings)
        {
            for (auto fs : { 44100.0, 96000.0 })
            {
                // 0.6 s is long enough for every repeating fixture to start at least twice, the
                // slowest one at 0 and 0.4 s.
                const auto numSamples = (int) (fs * 0.6);
                std::vector<std::vector<float>> fastAudio, libraryAudio;
                const auto fast = renderGains<es::FastMath> (f, s, fs, 2, numSamples, fastAudio);
                const auto library = renderGains<es::LibraryMath> (f, s, fs, 2, numSamples, libraryAudio);

                float worst = 0.0f, loudest = 0.0f, worstSample = 0.0f;

                for (size_t n = 0; n < fast.size(); ++n)
                {
                    worst = std::max (worst, std::abs (fast[n] - library[n]));

                    for (size_t ch = 0; ch < 2; ++ch)
                    {
                        // The peak is taken from the library path's output, so the sample
                        // tolerance scales with the signal. If that output is all zero the
                        // tolerance is zero too, and the fast path must match it exactly.
                        loudest = std::max (loudest, std::abs (libraryAudio[ch][n]));
                        worstSample = std::max (worstSample, std::abs (fastAudio[ch][n] - libraryAudio[ch][n]));
                    }
                }

                EXPECT_LE (worst, 1e-4f) << f.name << ", " << s.params.attackPercent << "/" << s.params.sustainPercent << ", " << fs;
                // 1e-4 dB is a factor of 1.0000115: the audio agrees to about that much of its peak.
                EXPECT_LE (worstSample, 2e-5f * loudest) << f.name << ", " << fs;
            }
        }
    }
}

//==============================================================================
namespace
{
/** The per-frame state an entry point leaves behind, for bitwise comparison. */
std::vector<float> stateOf (const es::EnvelopeShaper& s)
{
    // Six follower values come first, then four sets of per-channel memory. The order matters only
    // in being the same for both shapers compared.
    std::vector<float> v { s.getFastEnv(), s.getSlowEnv(), s.getTailEnv(), s.getLevelEnv(), s.getTransientHold(), s.getTransientAmount() };

    for (const auto* memory : { &s.getInPrevX(), &s.getInPrevY(), &s.getOutPrevX(), &s.getOutPrevY() })
        v.insert (v.end(), memory->begin(), memory->end());

    return v;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // A bytewise match is stricter than == on zeros and, unlike ==, accepts identical NaNs. The
    // empty test comes first because data() of an empty vector may be null, which memcmp must not
    // receive.
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

/** Settings that glide from frame to frame, as under automation. */
es::Params glidingParams (int n, bool limit)
{
    // A sawtooth over 3000 frames: at frame 1500, t is 0.5 and the values are 0, 0 and -9. At
    // frame 3000 it jumps back to the start, so a sudden change of settings is covered as well.
    const auto t = static_cast<float> (n % 3000) / 3000.0f;
    return { -100.0f + 200.0f * t, 80.0f - 160.0f * t, -24.0f + 30.0f * t, limit };
}
} // namespace

TEST (FastKernel, EveryEntryPointGivesTheSameBits)
{
    // processFrame frame by frame is the reference; processChannels with steady and with
    // per-frame settings, in blocks of odd sizes, on the baseline and on the wide build,
    // must give the same output samples, gains and state, bit for bit. Smooth switches
    // off at the middle frame, between two blocks.
    constexpr int numSamples = 6000;
    constexpr int middle = numSamples / 2;

    std::vector<int> blockStarts;

    for (int start = 0, i = 0; start < numSamples; ++i)
    {
        blockStarts.push_back (start);
        const int sizes[] = { 1, 2, 3, 61, 64, 500, 999, 5 };
        const auto next = start + sizes[i % 8];
        // A block that would cross the middle is cut short there, because setSmooth can only be
        // called between blocks. The start at 2266 would reach 3265, so it ends at 3000 and the
        // next block runs from 3000 to 3005.
        start = start < middle && next > middle ? middle : next;
    }

    // The end is stored as a final entry, so each block's length is the difference between
    // neighbours. The loop above stops before storing it, which keeps every length above zero.
    blockStarts.push_back (numSamples);

    const auto input = [] (int n, int ch)
    {
        const auto x = 0.9f * std::sin (0.05f * (float) n * (float) (ch + 1)) * std::exp (-(float) (n % 1500) / 300.0f);
        // Adds hostile samples to the decaying sine: NaN at frames 5, 782 and so on, and 3e37 at
        // frames 3, 2002 and 4001. Every path must treat them identically, including what they
        // leave in the state.
        return n % 777 == 5 ? std::numeric_limits<float>::quiet_NaN() : (n % 1999 == 3 ? 3e37f : x);
    };

    for (auto fs : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int numChannels : { 1, 2, 3 })
        {
            for (auto limit : { false, true })
            {
                for (auto gliding : { false, true })
                {
                    const auto trace = std::to_string (fs) + " Hz, " + std::to_string (numChannels) + " channels, limit "
                                     + std::to_string (limit) + ", gliding " + std::to_string (gliding);

                    const auto paramsAt = [&] (int n)
                    {
                        return gliding ? glidingParams (n, limit) : es::Params { 70.0f, -30.0f, -2.0f, limit };
                    };

                    es::EnvelopeShaper reference;
                    reference.setSmooth (true);
                    reference.prepare (fs, numChannels);
                    std::vector<float> expected, expectedGains;

                    for (int n = 0; n < numSamples; ++n)
                    {
                        // The switch comes before frame 3000 is processed, matching the block
                        // loop, which switches just before the block that starts there.
                        if (n == middle)
                            reference.setSmooth (false);

                        float frame[3];

                        for (int ch = 0; ch < numChannels; ++ch)
                            frame[ch] = input (n, ch);

                        // processFrame overwrites frame with the output and returns the gain, so
                        // the samples are appended only after the call, interleaved by channel.
                        expectedGains.push_back (reference.processFrame (frame, numChannels, paramsAt (n)));
                        expected.insert (expected.end(), frame, frame + numChannels);
                    }

                    for (auto wide : { false, true })
                    {
                        es::EnvelopeShaper shaper;
                        shaper.setSmooth (true);
                        shaper.prepare (fs, numChannels);
                        shaper.allowWideKernel (wide);

                        std::vector<std::vector<float>> audio ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
                        std::vector<float*> channels;

                        for (int ch = 0; ch < numChannels; ++ch)
                        {
                            for (int n = 0; n < numSamples; ++n)
                                audio[(size_t) ch][(size_t) n] = input (n, ch);

                            channels.push_back (audio[(size_t) ch].data());
                        }

                        std::vector<float> gains;

                        for (size_t b = 0; b + 1 < blockStarts.size(); ++b)
                        {
                            const auto start = blockStarts[b];
                            const auto count = blockStarts[b + 1] - start;

                            if (start == middle)
                                shaper.setSmooth (false);

                            if (gliding)
                            {
                                // Settings and gains are indexed from the start of the block,
                                // while the channel pointers cover the whole run and are offset by
                                // start. Element 0 here therefore belongs to frame start.
                                std::vector<float> a, s, o, g ((size_t) count);

                                for (int n = start; n < start + count; ++n)
                                {
                                    a.push_back (paramsAt (n).attackPercent);
                                    s.push_back (paramsAt (n).sustainPercent);
                                    o.push_back (paramsAt (n).outputDb);
                                }

                                const es::ParamsRamp ramp { a.data(), s.data(), o.data(), limit };
                                shaper.processChannels (channels.data(), numChannels, start, count, ramp, g.data());
                                gains.insert (gains.end(), g.begin(), g.end());
                            }
                            else
                            {
                                // With steady settings this overload reports just the lowest and
                                // highest gain, and the two assertions below compare those with
                                // the reference. The reference's own gains are then appended so
                                // that the list keeps its full length for the final comparison.
                                es::GainRange range;
                                shaper.processChannels (channels.data(), numChannels, start, count, paramsAt (start), range);

                                const auto first = expectedGains.begin() + start;
                                ASSERT_EQ (range.lowest, *std::min_element (first, first + count)) << trace;
                                ASSERT_EQ (range.highest, *std::max_element (first, first + count)) << trace;
                                gains.insert (gains.end(), first, first + count);
                            }
                        }

                        std::vector<float> produced;

                        // Reorders the per-channel audio into the frame-by-frame layout of
                        // expected, so one comparison covers all channels.
                        for (int n = 0; n < numSamples; ++n)
                            for (int ch = 0; ch < numChannels; ++ch)
                                produced.push_back (audio[(size_t) ch][(size_t) n]);

                        EXPECT_TRUE (sameBits (produced, expected)) << trace << ", wide " << wide;
                        EXPECT_TRUE (sameBits (gains, expectedGains)) << trace << ", wide " << wide;
                        EXPECT_TRUE (sameBits (stateOf (shaper), stateOf (reference))) << trace << ", wide " << wide;
                    }
                }
            }
        }
    }
}

TEST (FastKernel, LaneFollowersChooseExactlyAsTheComparisonsDo)
{
    // The mono and stereo loops run the followers side by side and pick the larger
    // candidate move; loops for three or more channels spell out the comparisons. A
    // third channel that copies the second changes no peak, so both must agree bit for
    // bit, at ordinary and at odd rates.
    for (auto fs : { 4.0, 100.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 })
    {
        for (auto smooth : { false, true })
        {
            es::EnvelopeShaper lanes, spelt;
            lanes.setSmooth (smooth);
            spelt.setSmooth (smooth);
            lanes.prepare (fs, 2);
            spelt.prepare (fs, 3);
            // Seeded afresh for each case, so every rate and mode receives the same noise.
            std::mt19937 rng (11);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

            for (int n = 0; n < 20000; ++n)
            {
                // Loudness jumping over 100 dB in steps, so every follower rises and falls.
                const auto scale = std::pow (10.0f, -(float) ((n / 97) % 6));
                // The scale falls tenfold every 97 frames, from 1 to 0.00001, then jumps back up
                // by 100 dB after 582 frames. The right channel is halved, so either channel can
                // hold the peak.
                const auto l = noise (rng) * scale, r = noise (rng) * scale * 0.5f;
                float two[2] = { l, r }, three[3] = { l, r, r };
                const es::Params params { 80.0f, 60.0f, 0.0f, false };

                const auto g2 = lanes.processFrame (two, 2, params);
                const auto g3 = spelt.processFrame (three, 3, params);

                // Asserting inside the loop stops at the first frame that differs, before the
                // carried state spreads the difference to later frames.
                ASSERT_EQ (g2, g3) << fs << " Hz, frame " << n;
                ASSERT_EQ (two[0], three[0]) << fs << " Hz, frame " << n;
                ASSERT_EQ (two[1], three[1]) << fs << " Hz, frame " << n;
            }

            // Equal gains could still hide followers that differ without having shown it yet, so
            // the final state is compared too.
            EXPECT_EQ (lanes.getFastEnv(), spelt.getFastEnv());
            EXPECT_EQ (lanes.getLevelEnv(), spelt.getLevelEnv());
            EXPECT_EQ (lanes.getTransientHold(), spelt.getTransientHold());
        }
    }
}
