#pragma once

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

/**
    Level-independent transient shaper working one frame (one sample of every channel)
    at a time.

    One level is detected per frame across all channels (linked detection), four dB
    envelope followers turn it into a transient amount and a sustain amount, and the
    one resulting gain is applied to every channel, followed by a DC blocker near 8 Hz
    and an optional clip at 0 dBFS. No look-ahead, no latency.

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
