/*
 * Raises or lowers the attacks and tails of a signal by comparing envelope followers of its level
 * in decibels, then applying one common gain to all channels of a frame. Driver glides the
 * settings, gathers one sample per channel into a frame, passes it to Shaper and writes the result
 * back in place. Shaper returns the gain it used, from which Driver tracks the extremes. Both
 * classes need prepare() first, because it sizes the per-channel memories and sets the
 * coefficients. Filter and envelope state then carries on from one block to the next.
 */
#pragma once

#include "TimeConstants.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

/**
    The engine and block loop as first written, kept only as the baseline that the
    benchmarks and the instruction count compare against: one processFrame call per
    frame through a frame array, per-channel std::vector memories, branches for every
    clamp, and the C library's log10f and powf. Same algorithm, same constants.
*/
namespace straightforward
{
struct Params
{
    // 100 percent becomes a factor of 1 and negative values reverse the effect. With all three
    // numbers at 0 the gain is exactly 1, though the signal still passes through the output
    // filter.
    float attackPercent = 0.0f;
    float sustainPercent = 0.0f;
    float outputDb = 0.0f;
    bool limitOutput = false;
};

class Shaper final
{
public:
    void prepare (double sampleRate, int numChannels)
    {
        namespace tc = es::timeConstants;
        const auto fs = static_cast<float> (sampleRate);
        const auto coeff = [fs] (float tau) { return es::onePoleCoefficient (tau, fs); };

        fastAttackCoeff = coeff (tc::fastAttack);
        fastReleaseCoeff = coeff (tc::fastRelease);
        slowAttackCoeff = coeff (tc::slowAttack);
        slowReleaseCoeff = coeff (tc::slowRelease);
        holdReleaseCoeff = coeff (tc::holdRelease);
        tailAttackCoeff = coeff (tc::tailAttack);
        tailReleaseCoeff = coeff (tc::tailRelease);
        levelReleaseCoeff = coeff (tc::levelRelease);
        smoothCoeff = coeff (tc::smooth);
        // The feedback factor of both DC-blocking filters, just below 1: at 48 kHz it is about
        // 0.99895.
        dcPole = 1.0f + (-50.265484f / fs);

        inPrevX.assign ((size_t) numChannels, 0.0f);
        inPrevY.assign ((size_t) numChannels, 0.0f);
        outPrevX.assign ((size_t) numChannels, 0.0f);
        outPrevY.assign ((size_t) numChannels, 0.0f);
        // Has to follow the line that computes smoothCoeff, since amountCoeff may be copied from
        // it. This also lets setSmooth() be called before prepare().
        setSmooth (smoothMode);
        fastEnv = slowEnv = tailEnv = levelEnv = -96.0f;
        transientHold = transientAmount = 0.0f;
    }

    void setSmooth (bool on) noexcept
    {
        smoothMode = on;
        sensitivity = on ? 2.25f : 1.75f;
        // A coefficient of 1 makes transientAmount follow transientHold at once.
        amountCoeff = on ? smoothCoeff : 1.0f;
    }

    /** Out of line, as it was: the engine library's call boundary. */
   #if defined(__GNUC__)
    __attribute__ ((noinline))
   #endif
    float processFrame (float* frame, int numChannels, const Params& params) noexcept
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto x = frame[ch];

            if (! std::isfinite (x))
                x = frame[ch] = 0.0f;

            // A one-pole DC blocker: a constant input cancels in x minus the previous x, and what
            // is left decays by dcPole. Its output feeds only the level detection; the gain is
            // later applied to the unfiltered frame.
            const auto y = keepFinite (dcPole * inPrevY[(size_t) ch] + (x - inPrevX[(size_t) ch]));
            inPrevX[(size_t) ch] = x;
            inPrevY[(size_t) ch] = y;

            if (std::abs (y) > peak)
                peak = std::abs (y);
        }

        // The loudest channel sets the level for all, so the stereo balance is kept. The small
        // offset avoids the logarithm of 0: silence gives about -180 dB, which the floor below
        // raises to -96.
        auto level = 20.0f * std::log10 (peak + 1e-9f);

        if (level < -96.0f)
            level = -96.0f;

        fastEnv += (level > fastEnv ? fastAttackCoeff : fastReleaseCoeff) * (level - fastEnv);
        slowEnv += (level > slowEnv ? slowAttackCoeff : slowReleaseCoeff) * (level - slowEnv);

        // The fast follower has to lead the slow one by more than 4.5 dB to count as a transient.
        // A lead of 10 dB gives 5.5 * 1.75 = 9.625; in that mode the cap of 14 is reached at a
        // lead of 12.5 dB.
        auto excess = (fastEnv - slowEnv - 4.5f) * sensitivity;

        if (excess < 0.0f)
            excess = 0.0f;

        if (excess > 14.0f)
            excess = 14.0f;

        // Rises at once and falls gradually, so a short peak keeps acting after the excess has
        // gone.
        if (excess > transientHold)
            transientHold = excess;
        else
            transientHold += holdReleaseCoeff * (excess - transientHold);

        transientAmount += amountCoeff * (transientHold - transientAmount);

        tailEnv += (level > tailEnv ? tailAttackCoeff : tailReleaseCoeff) * (level - tailEnv);

        if (level > levelEnv)
            levelEnv = level;
        else
            levelEnv += levelReleaseCoeff * (level - levelEnv);

        // Positive only while the tail follower stands above levelEnv, which jumps up with the
        // level, so a rising level gives 0.
        auto sustainAmount = tailEnv - levelEnv;

        if (sustainAmount < 0.0f)
            sustainAmount = 0.0f;

        if (sustainAmount > 48.0f)
            sustainAmount = 48.0f;

        const auto a = params.attackPercent / 100.0f;
        const auto s = params.sustainPercent / 100.0f;
        // A transient also counts against the sustain part by a fifth of its size. With a
        // transient of 10, a sustain of 5, attack at 50 % and sustain at 100 %, this is (-2 + 5) *
        // 1 + 0.5 * 10 = 8 dB, a factor of about 2.5.
        auto gainDb = (transientAmount * -0.2f + sustainAmount) * s + a * transientAmount + params.outputDb;

        if (gainDb > 60.0f)
            gainDb = 60.0f;

        const auto gain = std::pow (10.0f, gainDb / 20.0f);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto v = keepFinite (frame[ch] * gain);
            auto y = keepFinite (dcPole * outPrevY[(size_t) ch] + (v - outPrevX[(size_t) ch]));
            outPrevX[(size_t) ch] = v;
            outPrevY[(size_t) ch] = y;

            // Clipped after the filter memory is stored, so the filter goes on from the unclipped
            // value.
            if (params.limitOutput)
                y = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);

            frame[ch] = y;
        }

        return gainDb;
    }

private:
    static float keepFinite (float x) noexcept
    {
        // Only NaN differs from itself. It becomes 0 and infinities become the largest finite
        // float, because either would otherwise stay in the filter memory and spoil every later
        // sample.
        if (x != x)
            return 0.0f;

        return x > FLT_MAX ? FLT_MAX : (x < -FLT_MAX ? -FLT_MAX : x);
    }

    bool smoothMode = false;
    float sensitivity = 1.75f, amountCoeff = 1.0f;
    float fastAttackCoeff = 1.0f, fastReleaseCoeff = 1.0f, slowAttackCoeff = 1.0f, slowReleaseCoeff = 1.0f;
    float holdReleaseCoeff = 1.0f, tailAttackCoeff = 1.0f, tailReleaseCoeff = 1.0f, levelReleaseCoeff = 1.0f;
    float smoothCoeff = 1.0f, dcPole = 1.0f;
    float fastEnv = -96.0f, slowEnv = -96.0f, tailEnv = -96.0f, levelEnv = -96.0f;
    float transientHold = 0.0f, transientAmount = 0.0f;
    std::vector<float> inPrevX, inPrevY, outPrevX, outPrevY;
};

/** The block loop around it: per sample the three one-poles, the frame copy in, one
    processFrame, the copy out and the gain-change extremes. */
class Driver final
{
public:
    void prepare (double sampleRate, int numChannels, const Params& settings)
    {
        shaper.prepare (sampleRate, numChannels);
        frame.assign ((size_t) numChannels, 0.0f);
        smoothingCoeff = es::onePoleCoefficient (es::timeConstants::glide, static_cast<float> (sampleRate));
        targets = settings;
        // The smoothed values start on their targets, and only prepare() sets targets, so the
        // glides stand still while their work is still done for each sample.
        smoothedAttack = settings.attackPercent;
        smoothedSustain = settings.sustainPercent;
        smoothedOutput = settings.outputDb;
    }

    // Works in place. numChannels must not exceed the number given to prepare(), which sized the
    // frame and the filter memories.
    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        auto params = targets;
        auto* frameData = frame.data();

        for (int i = 0; i < numSamples; ++i)
        {
            smoothedAttack = glide (smoothedAttack, targets.attackPercent);
            smoothedSustain = glide (smoothedSustain, targets.sustainPercent);
            smoothedOutput = glide (smoothedOutput, targets.outputDb);

            params.attackPercent = smoothedAttack;
            params.sustainPercent = smoothedSustain;
            params.outputDb = smoothedOutput;

            for (int ch = 0; ch < numChannels; ++ch)
                frameData[ch] = channels[ch][i];

            const auto gainDb = shaper.processFrame (frameData, numChannels, params);

            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] = frameData[ch];

            // The output setting is taken off again, leaving the change made by the shaping alone.
            const auto gainChange = gainDb - smoothedOutput;

            if (gainChange < blockMin)
                blockMin = gainChange;

            if (gainChange > blockMax)
                blockMax = gainChange;
        }
    }

    // Neither prepare() nor process() resets these, so they span all calls so far. Before the
    // first sample the minimum lies above the maximum.
    float blockMin = std::numeric_limits<float>::infinity();
    float blockMax = -std::numeric_limits<float>::infinity();

private:
    /** A one-pole step that lands on the target once the step no longer moves it. */
    float glide (float smoothed, float target) const noexcept
    {
        // Near the target the step becomes too small to change a float, and the value would stop
        // just short. Returning the target then makes it arrive exactly.
        const auto next = smoothed + smoothingCoeff * (target - smoothed);
        return next == smoothed ? target : next;
    }

    Shaper shaper;
    std::vector<float> frame;
    Params targets;
    float smoothingCoeff = 1.0f;
    float smoothedAttack = 0.0f, smoothedSustain = 0.0f, smoothedOutput = 0.0f;
};
} // namespace straightforward
