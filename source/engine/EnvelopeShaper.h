#pragma once

#include "FastMath.h"

#include <limits>
#include <vector>

namespace es
{

/** The settings of one frame. The engine accepts any values; the plug-in feeds it
    the parameter ranges (percent -100..100, dB -24..6). */
struct Params
{
    float attackPercent = 0.0f;
    float sustainPercent = 0.0f;
    float outputDb = 0.0f;
    bool limitOutput = false;
};

/** Settings that change from frame to frame: one value per frame in each array. */
struct ParamsRamp
{
    const float* attackPercent = nullptr;
    const float* sustainPercent = nullptr;
    const float* outputDb = nullptr;
    bool limitOutput = false;
};

/** The lowest and highest gain (dB) returned over a run of frames; a NaN gain, which
    only settings that are not numbers can cause, is left out. */
struct GainRange
{
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
};

/**
    Level-independent transient shaper working one frame (one sample of every channel)
    at a time.

    One level is detected per frame across all channels (linked detection), four dB
    envelope followers turn it into a transient amount and a sustain amount, and the
    one resulting gain is applied to every channel, followed by a DC blocker near 8 Hz
    and an optional clip at 0 dBFS. No look-ahead, no latency.

    The steps of one frame, by the numbers and names that EnvelopeShaperKernel.h and
    docs/architecture.md use (time constants in TimeConstants.h):
      1. Detector DC blocker and peak: each channel through the input DC blocker; the
         frame's peak is the largest magnitude.
      2. Level: 20 log10 (peak + 1e-9), floored at -96 dB.
      3. Transient detector: the fast and the slow follower move towards the level.
      4. Transient excess: (fast - slow - 4.5 dB) x sensitivity, clamped to 0 ... 14.
      5. Hold: rises at once to the excess, releases with 20 ms.
      6. Smooth: the transient amount follows the hold (at once with Smooth off).
      7. Sustain detector: the tail follower, and the level follower that rises at once.
      8. Sustain amount: tail - level, clamped to 0 ... 48.
      9. Gain in dB: (amount x -0.2 + sustain amount) x Sustain + Attack x amount +
         Output, capped at +60 dB.
     10. Linear gain: 10^(gain / 20).
     11. Output: the gain on every channel, the output DC blocker, then the optional
         clip at -1 ... 1.
     12. Return: the gain in dB of step 9, capped.

    Call prepare() before processing and again whenever the rate or the channel count
    changes. processFrame() never allocates, locks or calls the system.
*/
class EnvelopeShaper final
{
public:
    EnvelopeShaper() = default;

    /** Computes the coefficients for the rate, sizes the channel memories, re-applies
        the held Smooth mode and resets. Allocates: call it off the audio thread. */
    void prepare (double sampleRate, int numChannels);

    /** Switches the gentler detection; the envelopes carry on untouched. */
    void setSmooth (bool on) noexcept;

    /** Returns every memory and envelope to the silent state; coefficients and the
        Smooth mode stay. */
    void reset() noexcept;

    /** Shapes the first numChannels samples of frame in place and returns the gain
        applied in dB. numChannels must be between 1 and the prepared channel count.

        Non-finite input samples are treated as silence, and no input can leave a
        non-finite value in any memory: a stuck NaN would otherwise mute the track
        until the plug-in is reloaded. */
    float processFrame (float* frame, int numChannels, const Params& params) noexcept;

    /** Shapes frames startSample .. startSample + numSamples - 1 of planar channels in
        place, all with the same settings, and reports the lowest and highest gain. The
        result is exactly that of processFrame called frame by frame, several times
        faster: the work that depends only on the settings is done once, the state
        stays in registers, and the logarithms and powers of a stretch of frames are
        computed together. */
    void processChannels (float* const* channels, int numChannels, int startSample, int numSamples,
                          const Params& params, GainRange& gains) noexcept;

    /** The same with settings that change from frame to frame (frame i uses element i
        of the ramp's arrays); writes each frame's gain to gainsDb[i]. */
    void processChannels (float* const* channels, int numChannels, int startSample, int numSamples,
                          const ParamsRamp& ramp, float* gainsDb) noexcept;

    /** On x86-64 processors with AVX2 and BMI2, processChannels runs a second build of
        the same loops that uses them: fewer instructions (three-operand forms, four
        doubles per vector), the same results bit for bit. On by default where the
        processor has them; switching it off lets a test compare the two. */
    void allowWideKernel (bool allowed) noexcept { wideKernel = allowed && hasWideKernel(); }
    static bool hasWideKernel() noexcept;

    /** The three operations above with another implementation of log10 and pow10
        (es::LibraryMath, say), for comparisons. Defined in EnvelopeShaperKernel.h,
        which the caller includes. */
    template <typename Math>
    float processFrameUsing (float* frame, int numChannels, const Params& params) noexcept;

    template <typename Math>
    void processChannelsUsing (float* const* channels, int numChannels, int startSample, int numSamples,
                               const Params& params, GainRange& gains) noexcept;

    template <typename Math>
    void processChannelsUsing (float* const* channels, int numChannels, int startSample, int numSamples,
                               const ParamsRamp& ramp, float* gainsDb) noexcept;

    //==============================================================================
    bool isSmooth() const noexcept { return smoothMode; }
    float getSensitivity() const noexcept { return sensitivity; }
    float getAmountCoeff() const noexcept { return amountCoeff; }
    float getSmoothCoeff() const noexcept { return smoothCoeff; }
    float getDcPole() const noexcept { return dcPole; }
    float getFastEnv() const noexcept { return fastEnv; }
    float getSlowEnv() const noexcept { return slowEnv; }
    float getTailEnv() const noexcept { return tailEnv; }
    float getLevelEnv() const noexcept { return levelEnv; }
    float getTransientHold() const noexcept { return transientHold; }
    float getTransientAmount() const noexcept { return transientAmount; }
    int getNumChannels() const noexcept { return static_cast<int> (inPrevX.size()); }

    /** The four per-channel filter memories, for inspection. */
    const std::vector<float>& getInPrevX() const noexcept { return inPrevX; }
    const std::vector<float>& getInPrevY() const noexcept { return inPrevY; }
    const std::vector<float>& getOutPrevX() const noexcept { return outPrevX; }
    const std::vector<float>& getOutPrevY() const noexcept { return outPrevY; }

    /** Floor of the level and start of every envelope, dB. */
    static constexpr float levelFloorDb = -96.0f;

private:
    template <typename Math, typename Io, typename Settings, typename Sink>
    void runDispatched (Io io, int numChannels, int numSamples, const Settings& settings, bool limitOutput, Sink& sink) noexcept;

    template <typename Math, int Channels, bool LimitOutput, typename Io, typename Settings, typename Sink>
    void run (Io io, int numSamples, const Settings& settings, Sink& sink) noexcept;

    template <typename Math, typename Io, typename Settings, typename Sink>
    void runAnyChannels (Io io, int numChannels, int numSamples, const Settings& settings, bool limitOutput, Sink& sink) noexcept;

    bool wideKernel = hasWideKernel();
    bool smoothMode = false;
    float sensitivity = 1.75f;
    float amountCoeff = 1.0f;
    float fastAttackCoeff = 1.0f;
    float fastReleaseCoeff = 1.0f;
    float slowAttackCoeff = 1.0f;
    float slowReleaseCoeff = 1.0f;
    float holdReleaseCoeff = 1.0f;
    float tailAttackCoeff = 1.0f;
    float tailReleaseCoeff = 1.0f;
    float levelReleaseCoeff = 1.0f;
    float smoothCoeff = 1.0f;
    float dcPole = 1.0f;
    float fastEnv = levelFloorDb;
    float slowEnv = levelFloorDb;
    float tailEnv = levelFloorDb;
    float levelEnv = levelFloorDb;
    float transientHold = 0.0f;
    float transientAmount = 0.0f;
    std::vector<float> inPrevX;
    std::vector<float> inPrevY;
    std::vector<float> outPrevX;
    std::vector<float> outPrevY;
};

} // namespace es
