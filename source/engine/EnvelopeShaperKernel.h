#pragma once

/*
    The frame loop of es::EnvelopeShaper, templated on the math (log10, pow10), the
    channel count, where the samples live and where the settings come from. Every
    entry point (processFrame, both processChannels) runs this one loop, so they give
    bit-identical results. Include this header only to instantiate the *Using
    functions with another math; the engine's own instantiations live in its library.
*/

#include "EnvelopeShaper.h"
#include "Lanes.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

namespace es
{
namespace kernel
{
    using lanes::Lanes;

    constexpr float dcBlockerConstant = 50.265484f; // 16 pi: corner near 8 Hz
    constexpr float levelOffset = 1e-9f;
    constexpr float transientThresholdDb = 4.5f;
    constexpr float transientCeilingDb = 14.0f;
    constexpr float sustainCeilingDb = 48.0f;
    constexpr float onsetFactor = -0.2f;
    constexpr float gainCeilingDb = 60.0f;
    constexpr float infinity = std::numeric_limits<float>::infinity();

    //==============================================================================
    // The scalar twins of the lane operations, with the same comparison order.
    inline float atLeast (float x, float lo) noexcept { return lo > x ? lo : x; }
    inline float atMost (float x, float hi) noexcept { return hi < x ? hi : x; }
    inline float magnitude (float x) noexcept { return std::fabs (x); }
    inline float finiteOrZero (float x) noexcept { return x >= -FLT_MAX && x <= FLT_MAX ? x : 0.0f; }

    /** The other order: a NaN gives the bound. */
    inline float atMostOrdered (float x, float hi) noexcept { return x < hi ? x : hi; }
    inline float atLeastOrdered (float x, float lo) noexcept { return x > lo ? x : lo; }

   #if ES_LANES_SSE2
    inline Lanes atMostOrdered (Lanes x, Lanes hi) noexcept { return { _mm_min_ps (x.v, hi.v) }; }
    inline Lanes atLeastOrdered (Lanes x, Lanes lo) noexcept { return { _mm_max_ps (x.v, lo.v) }; }
   #else
    inline Lanes atMostOrdered (Lanes x, Lanes hi) noexcept
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = x.v[i] < hi.v[i] ? x.v[i] : hi.v[i];
        return r;
    }

    inline Lanes atLeastOrdered (Lanes x, Lanes lo) noexcept
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = x.v[i] > lo.v[i] ? x.v[i] : lo.v[i];
        return r;
    }
   #endif

    /** Keeps a filter memory finite: an overflow saturates at the largest float. The
        recursions cannot make a NaN at any rate above 25 Hz (the DC pole stays within
        -1 .. 1); below that a NaN becomes FLT_MAX, never a stuck NaN. */
    template <typename V>
    V keepFinite (V x, V limit, V negLimit) noexcept
    {
        return atLeastOrdered (atMostOrdered (x, limit), negLimit);
    }

    //==============================================================================
    /** The weights of one frame, in the form step 9 uses them. */
    struct Weights
    {
        float attack;
        float sustain;
        float outputDb;
    };

    /** The same settings for every frame: the divisions are done once. */
    struct FixedSettings
    {
        explicit FixedSettings (const Params& p) noexcept
            : weights { p.attackPercent / 100.0f, p.sustainPercent / 100.0f, p.outputDb } {}

        Weights operator() (int) const noexcept { return weights; }

        Weights weights;
    };

    struct RampSettings
    {
        Weights operator() (int i) const noexcept
        {
            return { ramp.attackPercent[i] / 100.0f, ramp.sustainPercent[i] / 100.0f, ramp.outputDb[i] };
        }

        const ParamsRamp& ramp;
    };

    struct RangeSink
    {
        void operator() (int, float gainDb) noexcept
        {
            // gainDb < lowest ? gainDb : lowest, and gainDb > highest ? gainDb : highest
            lowest = atMostOrdered (gainDb, lowest);
            highest = atLeastOrdered (gainDb, highest);
        }

        float lowest;
        float highest;
    };

    struct ArraySink
    {
        void operator() (int i, float gainDb) noexcept { gains[i] = gainDb; }

        float* gains;
    };

    struct SingleSink
    {
        void operator() (int, float gainDb) noexcept { gain = gainDb; }

        float gain = 0.0f;
    };

    /** Sample i of channel ch in planar buffers. */
    struct PlanarIo
    {
        float* at (int ch, int i) const noexcept { return channels[ch] + start + i; }

        float* const* channels;
        int start;
    };

    /** One frame: one sample per channel, side by side. */
    struct FrameIo
    {
        float* at (int ch, int) const noexcept { return frame + ch; }

        float* frame;
    };
} // namespace kernel

//==============================================================================
/*
    Mono and stereo frames, in stretches of up to chunkSize frames and in five stages,
    each a short loop over the stretch:

      A. detector DC blocker and peak, per frame (lanes: the channels);
      B. log10 of every peak (plus the offset) at once, vectorised across frames;
      C. the followers, the hold, the amounts and the gain in dB, per frame;
      D. 10^(G/20) of every gain at once, vectorised across frames;
      E. the gain on every channel, the output DC blocker and the clip, per frame.

    Every frame goes through exactly the operations of the algorithm, in its order; the
    stages only change the order in which independent work of different frames is
    done. A frame's long chain (logarithm, followers, power of ten, output) then no
    longer waits on the previous frame's, and each stage's loop is held up only by
    its own short recurrence.

    In stage C the four level followers run side by side in lanes (fast, slow, tail,
    level). A follower that rises with kRise and falls with kFall lands on the larger
    of the two candidate moves whenever kRise >= kFall, because rounding is monotonic;
    that picks exactly the coefficient the comparison would. The level follower rises
    instantly: its lane takes the larger of its release move and the level itself,
    which is exact while the release coefficient is below 1 - 2^-23, that is at any
    rate above 1 Hz.

    Clamps of values that are never NaN and never -0 (the level, the envelopes and
    what is made of them, the output) use the x-first comparison order, which lets the
    bound come straight from memory; for such values both orders agree bit for bit,
    so they still do exactly what the `if` of the algorithm does.
*/
template <typename Math, int Channels, bool LimitOutput, typename Io, typename Settings, typename Sink>
void EnvelopeShaper::run (Io io, int numSamples, const Settings& settings, Sink& sink) noexcept
{
    using namespace kernel;
    using lanes::broadcast;
    using lanes::make;

    static_assert (Channels == 1 || Channels == 2, "the lane path takes mono or stereo frames");

    // Channel values: one float for mono, lanes 0 and 1 for stereo.
    using V = std::conditional_t<Channels == 1, float, Lanes>;

    const auto loadMemory = [] (const std::vector<float>& m) noexcept
    {
        if constexpr (Channels == 1)
            return m[0];
        else
            return lanes::loadPair (&m[0], &m[1]);
    };

    const auto storeMemory = [] (std::vector<float>& m, V value) noexcept
    {
        if constexpr (Channels == 1)
            m[0] = value;
        else
            lanes::storePair (value, &m[0], &m[1]);
    };

    const auto splat = [] (float x) noexcept
    {
        if constexpr (Channels == 1)
            return x;
        else
            return broadcast (x);
    };

    auto inX = loadMemory (inPrevX);
    auto inY = loadMemory (inPrevY);
    auto outX = loadMemory (outPrevX);
    auto outY = loadMemory (outPrevY);

    const auto pole = splat (dcPole);
    const auto largest = splat (FLT_MAX);
    const auto negLargest = splat (-FLT_MAX);
    const auto upper = splat (1.0f);
    const auto lower = splat (-1.0f);

    auto envelopes = make (fastEnv, slowEnv, tailEnv, levelEnv);
    const auto kRise = make (fastAttackCoeff, slowAttackCoeff, tailAttackCoeff, levelReleaseCoeff);
    const auto kFall = make (fastReleaseCoeff, slowReleaseCoeff, tailReleaseCoeff, levelReleaseCoeff);
    const auto instantRise = make (-infinity, -infinity, -infinity, 0.0f);
    const auto levelFloor = broadcast (levelFloorDb);

    // Lane 0 becomes the transient excess, lane 2 the sustain amount.
    const auto amountOffset = make (transientThresholdDb, 0.0f, 0.0f, 0.0f);
    const auto amountScale = make (sensitivity, 1.0f, 1.0f, 1.0f);
    const auto amountCeiling = make (transientCeilingDb, 0.0f, sustainCeilingDb, 0.0f);
    const auto zero = broadcast (0.0f);

    auto hold = transientHold;
    auto amount = transientAmount;
    const auto holdCoeff = holdReleaseCoeff;
    const auto smoothing = amountCoeff;
    auto gains = sink; // a local copy stays in registers; stores to the audio could alias the original

    constexpr int chunkSize = 64;
    V input[chunkSize];       // the frames' samples, non-finite ones made 0
    float levels[chunkSize];  // peak + offset, then its log10
    float linear[chunkSize];  // G/20, then 10^(G/20)

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto count = numSamples - start < chunkSize ? numSamples - start : chunkSize;

        // A. Step 1: detector DC blocker and the frame's peak; a non-finite sample counts as 0.
        for (int i = 0; i < count; ++i)
        {
            V x;
            float peak;

            if constexpr (Channels == 1)
                x = finiteOrZero (*io.at (0, start + i));
            else
                x = lanes::finiteOrZero (lanes::loadPair (io.at (0, start + i), io.at (1, start + i)));

            inY = keepFinite (pole * inY + (x - inX), largest, negLargest);
            inX = x;
            input[i] = x;

            if constexpr (Channels == 1)
            {
                peak = magnitude (inY);
            }
            else
            {
                const auto m = lanes::magnitude (inY);
                peak = lanes::lane0 (lanes::larger (m, lanes::oddLanes (m)));
            }

            levels[i] = peak + levelOffset;
        }

        // B. Step 2, first half.
        Math::log10 (levels, levels, count);

        // C. Steps 2 to 9.
        for (int i = 0; i < count; ++i)
        {
            // Level in dB, floored (in all four lanes at once, for the followers).
            const auto level4 = atLeastOrdered (broadcast (20.0f * levels[i]), levelFloor);

            // 3 and 7. The four followers.
            const auto distance = level4 - envelopes;
            envelopes = lanes::larger (lanes::larger (envelopes + kRise * distance, envelopes + kFall * distance),
                                       level4 + instantRise);

            // 4 and 8. Transient excess and sustain amount, clamped.
            const auto amounts = atMostOrdered (atLeastOrdered ((envelopes - lanes::oddLanes (envelopes) - amountOffset) * amountScale,
                                                                zero),
                                                amountCeiling);
            const auto excess = lanes::lane0 (amounts);
            const auto sustainAmount = lanes::lane2 (amounts);

            // 5. Hold: instant rise, 20 ms release.
            if (excess > hold)
                hold = excess;
            else
                hold += holdCoeff * (excess - hold);

            // 6. Smooth.
            amount += smoothing * (hold - amount);

            // 9. Gain in dB.
            const auto w = settings (start + i);
            const auto gainDb = atMost ((amount * onsetFactor + sustainAmount) * w.sustain + w.attack * amount + w.outputDb,
                                        gainCeilingDb);
            linear[i] = gainDb / 20.0f;
            gains (start + i, gainDb);
        }

        // D. Step 10.
        Math::pow10 (linear, linear, count);

        // E. Step 11: the one gain on every channel, the output DC blocker, the optional clip.
        for (int i = 0; i < count; ++i)
        {
            const auto v = keepFinite (input[i] * splat (linear[i]), largest, negLargest);
            outY = keepFinite (pole * outY + (v - outX), largest, negLargest);
            outX = v;

            auto y = outY;

            if constexpr (LimitOutput)
                y = atLeastOrdered (atMostOrdered (y, upper), lower);

            if constexpr (Channels == 1)
                *io.at (0, start + i) = y;
            else
                lanes::storePair (y, io.at (0, start + i), io.at (1, start + i));
        }
    }

    sink = gains;
    storeMemory (inPrevX, inX);
    storeMemory (inPrevY, inY);
    storeMemory (outPrevX, outX);
    storeMemory (outPrevY, outY);

    fastEnv = lanes::lane0 (envelopes);
    slowEnv = lanes::lane1 (envelopes);
    tailEnv = lanes::lane2 (envelopes);
    levelEnv = lanes::lane3 (envelopes);
    transientHold = hold;
    transientAmount = amount;
}

/** Any number of channels: the same frame, with the channel passes as loops. */
template <typename Math, typename Io, typename Settings, typename Sink>
void EnvelopeShaper::runAnyChannels (Io io, int numChannels, int numSamples, const Settings& settings, bool limitOutput, Sink& sink) noexcept
{
    using namespace kernel;

    float* const inX = inPrevX.data();
    float* const inY = inPrevY.data();
    float* const outX = outPrevX.data();
    float* const outY = outPrevY.data();
    const auto pole = dcPole;
    const auto upper = limitOutput ? 1.0f : infinity;
    const auto lower = limitOutput ? -1.0f : -infinity;

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* sample = io.at (ch, i);
            const auto x = *sample = finiteOrZero (*sample);
            const auto y = keepFinite (pole * inY[ch] + (x - inX[ch]), FLT_MAX, -FLT_MAX);
            inX[ch] = x;
            inY[ch] = y;
            peak = magnitude (y) > peak ? magnitude (y) : peak;
        }

        const auto level = atLeast (20.0f * Math::log10 (peak + levelOffset), levelFloorDb);

        const auto follow = [level] (float& env, float kRise, float kFall) noexcept
        {
            env += (level > env ? kRise : kFall) * (level - env);
        };

        follow (fastEnv, fastAttackCoeff, fastReleaseCoeff);
        follow (slowEnv, slowAttackCoeff, slowReleaseCoeff);

        const auto excess = atMost (atLeast ((fastEnv - slowEnv - transientThresholdDb) * sensitivity, 0.0f), transientCeilingDb);

        if (excess > transientHold)
            transientHold = excess;
        else
            transientHold += holdReleaseCoeff * (excess - transientHold);

        transientAmount += amountCoeff * (transientHold - transientAmount);

        follow (tailEnv, tailAttackCoeff, tailReleaseCoeff);

        if (level > levelEnv)
            levelEnv = level;
        else
            levelEnv += levelReleaseCoeff * (level - levelEnv);

        const auto sustainAmount = atMost (atLeast (tailEnv - levelEnv, 0.0f), sustainCeilingDb);

        const auto w = settings (i);
        const auto gainDb = atMost ((transientAmount * onsetFactor + sustainAmount) * w.sustain + w.attack * transientAmount + w.outputDb,
                                    gainCeilingDb);
        const auto gain = Math::pow10 (gainDb / 20.0f);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* sample = io.at (ch, i);
            const auto v = keepFinite (*sample * gain, FLT_MAX, -FLT_MAX);
            const auto y = keepFinite (pole * outY[ch] + (v - outX[ch]), FLT_MAX, -FLT_MAX);
            outX[ch] = v;
            outY[ch] = y;
            *sample = atLeast (atMost (y, upper), lower);
        }

        sink (i, gainDb);
    }
}

//==============================================================================
namespace kernel
{
    /** Calls body with the channel count as a compile-time constant where the lane
        path has one (mono, stereo; 0 for any other count) and the clip switch as
        another, so the frame loop carries no test for either. */
    template <typename Body>
    void dispatch (int numChannels, bool limitOutput, Body&& body) noexcept
    {
        const auto withLimit = [&] (auto channels) noexcept
        {
            if (limitOutput)
                body (channels, std::true_type());
            else
                body (channels, std::false_type());
        };

        if (numChannels == 2)
            withLimit (std::integral_constant<int, 2>());
        else if (numChannels == 1)
            withLimit (std::integral_constant<int, 1>());
        else
            body (std::integral_constant<int, 0>(), std::false_type());
    }
} // namespace kernel

template <typename Math, typename Io, typename Settings, typename Sink>
void EnvelopeShaper::runDispatched (Io io, int numChannels, int numSamples, const Settings& settings, bool limitOutput, Sink& sink) noexcept
{
    kernel::dispatch (numChannels, limitOutput, [&] (auto channels, auto limit) noexcept
    {
        if constexpr (decltype (channels)::value == 0)
            runAnyChannels<Math> (io, numChannels, numSamples, settings, limitOutput, sink);
        else
            run<Math, decltype (channels)::value, decltype (limit)::value> (io, numSamples, settings, sink);
    });
}

template <typename Math>
float EnvelopeShaper::processFrameUsing (float* frame, int numChannels, const Params& params) noexcept
{
    kernel::SingleSink sink;
    runDispatched<Math> (kernel::FrameIo { frame }, numChannels, 1, kernel::FixedSettings (params), params.limitOutput, sink);
    return sink.gain;
}

template <typename Math>
void EnvelopeShaper::processChannelsUsing (float* const* channels, int numChannels, int startSample, int numSamples,
                                           const Params& params, GainRange& gains) noexcept
{
    kernel::RangeSink sink { gains.lowest, gains.highest };
    runDispatched<Math> (kernel::PlanarIo { channels, startSample }, numChannels, numSamples, kernel::FixedSettings (params),
                         params.limitOutput, sink);
    gains.lowest = sink.lowest;
    gains.highest = sink.highest;
}

template <typename Math>
void EnvelopeShaper::processChannelsUsing (float* const* channels, int numChannels, int startSample, int numSamples,
                                           const ParamsRamp& ramp, float* gainsDb) noexcept
{
    kernel::ArraySink sink { gainsDb };
    runDispatched<Math> (kernel::PlanarIo { channels, startSample }, numChannels, numSamples, kernel::RampSettings { ramp },
                         ramp.limitOutput, sink);
}
} // namespace es
