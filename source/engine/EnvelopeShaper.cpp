#include "EnvelopeShaper.h"

#include <cfloat>
#include <cmath>

namespace es
{

namespace
{
    /** One-pole coefficient for a time constant, entirely in single precision. */
    float onePoleCoeff (float timeConstantSeconds, float sampleRate) noexcept
    {
        return 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
    }

    /** Keeps a filter memory finite. Ordinary values pass bit for bit; an overflow
        saturates at the largest float and a NaN (only possible after an overflow)
        becomes silence. */
    inline float keepFinite (float x) noexcept
    {
        if (x != x)
            return 0.0f;

        return x > FLT_MAX ? FLT_MAX : (x < -FLT_MAX ? -FLT_MAX : x);
    }

    constexpr float sensitivityNormal = 1.75f;
    constexpr float sensitivitySmooth = 2.25f;
    constexpr float dcBlockerConstant = 50.265484f; // 16 pi: corner near 8 Hz
    constexpr float levelOffset = 1e-9f;
    constexpr float transientThresholdDb = 4.5f;
    constexpr float transientCeilingDb = 14.0f;
    constexpr float sustainCeilingDb = 48.0f;
    constexpr float onsetFactor = -0.2f;
    constexpr float gainCeilingDb = 60.0f;
} // namespace

void EnvelopeShaper::prepare (double sampleRate, int numChannels)
{
    const auto fs = static_cast<float> (sampleRate);

    fastAttackCoeff = onePoleCoeff (0.0004f, fs);
    fastReleaseCoeff = onePoleCoeff (0.070f, fs);
    slowAttackCoeff = onePoleCoeff (0.0035f, fs);
    slowReleaseCoeff = onePoleCoeff (0.050f, fs);
    holdReleaseCoeff = onePoleCoeff (0.020f, fs);
    tailAttackCoeff = onePoleCoeff (0.0005f, fs);
    tailReleaseCoeff = onePoleCoeff (0.700f, fs);
    levelReleaseCoeff = onePoleCoeff (0.100f, fs);
    smoothCoeff = onePoleCoeff (0.0005f, fs);

    dcPole = 1.0f + (-dcBlockerConstant / fs);

    const auto size = static_cast<size_t> (numChannels > 0 ? numChannels : 0);
    inPrevX.assign (size, 0.0f);
    inPrevY.assign (size, 0.0f);
    outPrevX.assign (size, 0.0f);
    outPrevY.assign (size, 0.0f);

    setSmooth (smoothMode);
    reset();
}

void EnvelopeShaper::setSmooth (bool on) noexcept
{
    smoothMode = on;
    sensitivity = on ? sensitivitySmooth : sensitivityNormal;
    amountCoeff = on ? smoothCoeff : 1.0f;
}

void EnvelopeShaper::reset() noexcept
{
    std::fill (inPrevX.begin(), inPrevX.end(), 0.0f);
    std::fill (inPrevY.begin(), inPrevY.end(), 0.0f);
    std::fill (outPrevX.begin(), outPrevX.end(), 0.0f);
    std::fill (outPrevY.begin(), outPrevY.end(), 0.0f);

    fastEnv = levelFloorDb;
    slowEnv = levelFloorDb;
    tailEnv = levelFloorDb;
    levelEnv = levelFloorDb;
    transientHold = 0.0f;
    transientAmount = 0.0f;
}

float EnvelopeShaper::processFrame (float* frame, int numChannels, const Params& params) noexcept
{
    // Detector DC blocker and the frame's peak, linked across channels.
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto x = frame[ch];

        if (! std::isfinite (x))
            x = frame[ch] = 0.0f;

        const auto y = keepFinite (dcPole * inPrevY[(size_t) ch] + (x - inPrevX[(size_t) ch]));
        inPrevX[(size_t) ch] = x;
        inPrevY[(size_t) ch] = y;

        const auto magnitude = std::abs (y);

        if (magnitude > peak)
            peak = magnitude;
    }

    auto level = 20.0f * std::log10 (peak + levelOffset);

    if (level < levelFloorDb)
        level = levelFloorDb;

    // Transient detector: a fast and a slow follower; a level equal to an envelope
    // counts as falling.
    fastEnv += (level > fastEnv ? fastAttackCoeff : fastReleaseCoeff) * (level - fastEnv);
    slowEnv += (level > slowEnv ? slowAttackCoeff : slowReleaseCoeff) * (level - slowEnv);

    auto excess = (fastEnv - slowEnv - transientThresholdDb) * sensitivity;

    if (excess < 0.0f)
        excess = 0.0f;

    if (excess > transientCeilingDb)
        excess = transientCeilingDb;

    if (excess > transientHold)
        transientHold = excess;
    else
        transientHold += holdReleaseCoeff * (excess - transientHold);

    transientAmount += amountCoeff * (transientHold - transientAmount);

    // Sustain detector: a long-release follower against an instant-attack reference.
    tailEnv += (level > tailEnv ? tailAttackCoeff : tailReleaseCoeff) * (level - tailEnv);

    if (level > levelEnv)
        levelEnv = level;
    else
        levelEnv += levelReleaseCoeff * (level - levelEnv);

    auto sustainAmount = tailEnv - levelEnv;

    if (sustainAmount < 0.0f)
        sustainAmount = 0.0f;

    if (sustainAmount > sustainCeilingDb)
        sustainAmount = sustainCeilingDb;

    const auto a = params.attackPercent / 100.0f;
    const auto s = params.sustainPercent / 100.0f;

    auto gainDb = (transientAmount * onsetFactor + sustainAmount) * s + a * transientAmount + params.outputDb;

    if (gainDb > gainCeilingDb)
        gainDb = gainCeilingDb;

    const auto gain = std::pow (10.0f, gainDb / 20.0f);

    // The one gain on every channel, then the output DC blocker and the optional clip.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto v = keepFinite (frame[ch] * gain);
        auto y = keepFinite (dcPole * outPrevY[(size_t) ch] + (v - outPrevX[(size_t) ch]));
        outPrevX[(size_t) ch] = v;
        outPrevY[(size_t) ch] = y;

        if (params.limitOutput)
            y = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);

        frame[ch] = y;
    }

    return gainDb;
}

} // namespace es
