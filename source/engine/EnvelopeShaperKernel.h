#pragma once

/*
    The frame loops of es::EnvelopeShaper, templated on the math (log10, pow10), the
    channel count, where the samples live and where the settings come from. Every
    entry point (processFrame, both processChannels) runs these loops, so they give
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

    /** Where the gains of the frames go: per frame (operator()), four frames at a time
        (four), and finish() once at the end. */
    struct RangeSink
    {
        RangeSink (float low, float high) noexcept
            : lowest (low), highest (high), lowest4 (lanes::broadcast (low)), highest4 (lanes::broadcast (high)) {}

        void operator() (int, float gainDb) noexcept
        {
            // gainDb < lowest ? gainDb : lowest, and gainDb > highest ? gainDb : highest
            lowest = atMostOrdered (gainDb, lowest);
            highest = atLeastOrdered (gainDb, highest);
        }

        void four (int, Lanes gainDb) noexcept
        {
            lowest4 = atMostOrdered (gainDb, lowest4);
            highest4 = atLeastOrdered (gainDb, highest4);
        }

        void finish() noexcept
        {
            for (auto lane : { lanes::lane0 (lowest4), lanes::lane1 (lowest4), lanes::lane2 (lowest4), lanes::lane3 (lowest4) })
                lowest = atMostOrdered (lane, lowest);

            for (auto lane : { lanes::lane0 (highest4), lanes::lane1 (highest4), lanes::lane2 (highest4), lanes::lane3 (highest4) })
                highest = atLeastOrdered (lane, highest);
        }

        float lowest, highest;
        Lanes lowest4, highest4;
    };

    struct ArraySink
    {
        void operator() (int i, float gainDb) noexcept { gains[i] = gainDb; }
        void four (int i, Lanes gainDb) noexcept { lanes::store (gainDb, gains + i); }
        void finish() noexcept {}

        float* gains;
    };

    struct SingleSink
    {
        void operator() (int, float gainDb) noexcept { gain = gainDb; }
        void four (int, Lanes gainDb) noexcept { gain = lanes::lane3 (gainDb); }
        void finish() noexcept {}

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
    Mono and stereo frames, in stretches of up to chunkSize frames and in five stages
    (A, C and E of three successive stretches share one loop, below):

      A. step 1, per frame: detector DC blocker and peak (lanes: the channels);
      B. step 2 for the whole stretch, vectorised across frames: log10, then x 20
         and the floor;
      C. steps 3 to 9, per frame: the followers, the hold, the amounts, the gain;
      D. steps 9 and 10 for the whole stretch, vectorised across frames: the +60 cap,
         the gains handed to the sink, G/20 and 10^(G/20);
      E. step 11, per frame: the gain on every channel, the output DC blocker, the clip.

    A single frame (processFrame) takes the same steps with the scalar routines.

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
    const auto twenty = broadcast (20.0f);
    const auto gainCeiling = broadcast (gainCeilingDb);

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

    // A. Step 1: detector DC blocker and the frame's peak; a non-finite sample counts as 0.
    const auto detect = [&] (int frame, V& x, float& level) noexcept
    {
        if constexpr (Channels == 1)
            x = finiteOrZero (*io.at (0, frame));
        else
            x = lanes::finiteOrZero (lanes::loadPair (io.at (0, frame), io.at (1, frame)));

        inY = keepFinite (pole * inY + (x - inX), largest, negLargest);
        inX = x;

        float peak;

        if constexpr (Channels == 1)
        {
            peak = magnitude (inY);
        }
        else
        {
            const auto m = lanes::magnitude (inY);
            peak = lanes::lane0 (lanes::larger (m, lanes::oddLanes (m)));
        }

        level = peak + levelOffset;
    };

    // E. Step 11: the one gain on every channel, the output DC blocker, the optional clip.
    const auto output = [&] (int frame, V x, float gain) noexcept
    {
        const auto v = keepFinite (x * splat (gain), largest, negLargest);
        outY = keepFinite (pole * outY + (v - outX), largest, negLargest);
        outX = v;

        auto y = outY;

        if constexpr (LimitOutput)
            y = atLeastOrdered (atMostOrdered (y, upper), lower);

        if constexpr (Channels == 1)
            *io.at (0, frame) = y;
        else
            lanes::storePair (y, io.at (0, frame), io.at (1, frame));
    };

    // C. Steps 3 to 9, given the level in dB: the gain in dB before the +60 cap.
    const auto shape = [&] (float level, Weights w) noexcept
    {
        const auto level4 = broadcast (level);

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
        return (amount * onsetFactor + sustainAmount) * w.sustain + w.attack * amount + w.outputDb;
    };

    if constexpr (std::is_same_v<Io, FrameIo>)
    {
        // One frame (processFrame): the same steps with the scalar routines, no stretches.
        V x;
        float level;
        detect (0, x, level);
        const auto gainDb = atMost (shape (atLeastOrdered (20.0f * Math::log10 (level), levelFloorDb), settings (0)), gainCeilingDb);
        gains (0, gainDb);
        output (0, x, Math::pow10 (gainDb / 20.0f));
        (void) numSamples;
    }
    else
    {
        /* A software pipeline over stretches of chunkSize frames. Step s runs, in one
           loop, stage A of stretch s, stage C of stretch s - 1 and stage E of stretch
           s - 2: three short recurrences that do not depend on each other, so they
           overlap. Then B of stretch s and D of stretch s - 1, vectorised. Stretch k
           keeps its samples and gains in slot k % 3 and its levels in slot k % 2. */
        constexpr int chunkSize = 32;
        V input[3][chunkSize];      // the frames' samples, non-finite ones made 0
        float levels[2][chunkSize]; // peak + offset, then the level in dB
        float linear[3][chunkSize]; // the gain in dB, then G/20, then 10^(G/20)

        const auto numStretches = (numSamples + chunkSize - 1) / chunkSize;
        const auto stretchStart = [] (int k) noexcept { return k * chunkSize; };
        const auto stretchCount = [numSamples, numStretches] (int k) noexcept
        {
            if (k < 0 || k >= numStretches)
                return 0;

            return numSamples - k * chunkSize < chunkSize ? numSamples - k * chunkSize : chunkSize;
        };

        for (int step = 0; step < numStretches + 2; ++step)
        {
            const auto a = step, c = step - 1, e = step - 2;
            const auto countA = stretchCount (a), countC = stretchCount (c), countE = stretchCount (e);
            const auto startA = stretchStart (a), startC = stretchStart (c), startE = stretchStart (e);

            auto* const inputA = input[a % 3];
            auto* const levelsA = levels[a % 2];
            const auto* const levelsC = levels[(c + 2) % 2];
            auto* const gainsC = linear[(c + 3) % 3];
            const auto* const inputE = input[(e + 3) % 3];
            const auto* const gainsE = linear[(e + 3) % 3];

            auto all = countA < countC ? countA : countC;
            all = countE < all ? countE : all;

            for (int i = 0; i < all; ++i)
            {
                detect (startA + i, inputA[i], levelsA[i]);
                gainsC[i] = shape (levelsC[i], settings (startC + i));
                output (startE + i, inputE[i], gainsE[i]);
            }

            for (int i = all; i < countA; ++i)
                detect (startA + i, inputA[i], levelsA[i]);

            for (int i = all; i < countC; ++i)
                gainsC[i] = shape (levelsC[i], settings (startC + i));

            for (int i = all; i < countE; ++i)
                output (startE + i, inputE[i], gainsE[i]);

            // B. Step 2 for stretch a: the level in dB, floored, four frames at a time.
            if (countA > 0)
            {
                Math::log10 (levelsA, levelsA, countA);
                int k = 0;

                for (; k + 4 <= countA; k += 4)
                    lanes::store (atLeastOrdered (lanes::load (levelsA + k) * twenty, levelFloor), levelsA + k);

                for (; k < countA; ++k)
                    levelsA[k] = atLeastOrdered (20.0f * levelsA[k], levelFloorDb);
            }

            // D. Steps 9 and 10 for stretch c: the cap, the gains reported, G/20 (four
            // frames at a time), 10^(G/20).
            if (countC > 0)
            {
                int k = 0;

                for (; k + 4 <= countC; k += 4)
                {
                    const auto gainDb = lanes::atMost (lanes::load (gainsC + k), gainCeiling);
                    gains.four (startC + k, gainDb);
                    lanes::store (gainDb / twenty, gainsC + k);
                }

                for (; k < countC; ++k)
                {
                    const auto gainDb = atMost (gainsC[k], gainCeilingDb);
                    gains (startC + k, gainDb);
                    gainsC[k] = gainDb / 20.0f;
                }

                Math::pow10 (gainsC, gainsC, countC);
            }
        }
    }

    gains.finish();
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

    sink.finish();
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
    kernel::RangeSink sink (gains.lowest, gains.highest);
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
