/*
 * Turns each frame's level into one gain for all channels, and chooses at run time which build of
 * the loops does so. The public process calls only dispatch: the loops are templates in
 * EnvelopeShaperKernel.h, instantiated here with FastMath and, where the build allows it, with
 * FastMathWide. prepare() must come first, since it sets the coefficients and sizes the filter
 * memories that the loops index without checks. Envelopes and memories carry over from call to
 * call, so consecutive blocks join without a seam until reset().
 */
#include "EnvelopeShaper.h"
#include "EnvelopeShaperKernel.h"
#include "TimeConstants.h"

#include <cfloat>
#include <cmath>

namespace es
{

namespace
{
    constexpr float sensitivityNormal = 1.75f;
    constexpr float sensitivitySmooth = 2.25f;

   #if ES_FASTMATH_WIDE
    #define ES_WIDE_KERNEL 1

    /* The same loops compiled for AVX2 and BMI2, with the AVX2 array math. flatten
       inlines everything they call, so no out-of-line copy of a shared inline function
       is built with those instructions; the rest of the library stays baseline x86-64.
       Without FMA (and with -ffp-contract=off) every operation rounds exactly as in the
       baseline build. */
    __attribute__ ((target ("avx2,bmi,bmi2"), flatten))
    void processChannelsWide (EnvelopeShaper& shaper, float* const* channels, int numChannels, int startSample,
                              int numSamples, const Params& params, GainRange& gains) noexcept
    {
        shaper.processChannelsUsing<FastMathWide> (channels, numChannels, startSample, numSamples, params, gains);
    }

    __attribute__ ((target ("avx2,bmi,bmi2"), flatten))
    void processChannelsWide (EnvelopeShaper& shaper, float* const* channels, int numChannels, int startSample,
                              int numSamples, const ParamsRamp& ramp, float* gainsDb) noexcept
    {
        shaper.processChannelsUsing<FastMathWide> (channels, numChannels, startSample, numSamples, ramp, gainsDb);
    }
   #else
    #define ES_WIDE_KERNEL 0
   #endif
} // namespace

bool EnvelopeShaper::hasWideKernel() noexcept
{
   #if ES_WIDE_KERNEL
    static const bool has = []
    {
        // An EnvelopeShaper with static storage calls this from its constructor, possibly before
        // the runtime has filled in the processor's feature data.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("bmi2");
    }();

    return has;
   #else
    return false;
   #endif
}

void EnvelopeShaper::prepare (double sampleRate, int numChannels)
{
    const auto fs = static_cast<float> (sampleRate);

    // Each attack coefficient must be no smaller than its release partner: run() takes the larger
    // of the two candidate moves instead of comparing level and envelope, so otherwise mono and
    // stereo would differ from runAnyChannels().
    fastAttackCoeff = onePoleCoefficient (timeConstants::fastAttack, fs);
    fastReleaseCoeff = onePoleCoefficient (timeConstants::fastRelease, fs);
    slowAttackCoeff = onePoleCoefficient (timeConstants::slowAttack, fs);
    slowReleaseCoeff = onePoleCoefficient (timeConstants::slowRelease, fs);
    holdReleaseCoeff = onePoleCoefficient (timeConstants::holdRelease, fs);
    tailAttackCoeff = onePoleCoefficient (timeConstants::tailAttack, fs);
    tailReleaseCoeff = onePoleCoefficient (timeConstants::tailRelease, fs);
    levelReleaseCoeff = onePoleCoefficient (timeConstants::levelRelease, fs);
    smoothCoeff = onePoleCoefficient (timeConstants::smooth, fs);

    // At 48000 Hz this is 1 - 50.265484 / 48000, about 0.99895.
    dcPole = 1.0f + (-kernel::dcBlockerConstant / fs);

    const auto size = static_cast<size_t> (numChannels > 0 ? numChannels : 0);
    inPrevX.assign (size, 0.0f);
    inPrevY.assign (size, 0.0f);
    outPrevX.assign (size, 0.0f);
    outPrevY.assign (size, 0.0f);

    // amountCoeff holds a copy of smoothCoeff, so it has to be refreshed once the rate has changed
    // that.
    setSmooth (smoothMode);
    reset();
}

void EnvelopeShaper::setSmooth (bool on) noexcept
{
    smoothMode = on;
    // With the fast follower 8.5 dB above the slow one, the excess is (8.5 - 4.5) x 1.75 = 7, or 9
    // with Smooth on.
    sensitivity = on ? sensitivitySmooth : sensitivityNormal;
    // A coefficient of 1 moves the amount all the way to the hold in one frame.
    amountCoeff = on ? smoothCoeff : 1.0f;
}

void EnvelopeShaper::reset() noexcept
{
    std::fill (inPrevX.begin(), inPrevX.end(), 0.0f);
    std::fill (inPrevY.begin(), inPrevY.end(), 0.0f);
    std::fill (outPrevX.begin(), outPrevX.end(), 0.0f);
    std::fill (outPrevY.begin(), outPrevY.end(), 0.0f);

    // Equal envelopes give no transient excess and no sustain amount, and silence, floored to the
    // same level, keeps them there.
    fastEnv = levelFloorDb;
    slowEnv = levelFloorDb;
    tailEnv = levelFloorDb;
    levelEnv = levelFloorDb;
    transientHold = 0.0f;
    transientAmount = 0.0f;
}

float EnvelopeShaper::processFrame (float* frame, int numChannels, const Params& params) noexcept
{
    return processFrameUsing<FastMath> (frame, numChannels, params);
}

// The range passed in is widened, not restarted, so one GainRange can collect several calls.
void EnvelopeShaper::processChannels (float* const* channels, int numChannels, int startSample, int numSamples,
                                      const Params& params, GainRange& gains) noexcept
{
   #if ES_WIDE_KERNEL
    // wideKernel is true only where hasWideKernel() is, which keeps AVX2 code off processors that
    // would fault on it.
    if (wideKernel)
        return processChannelsWide (*this, channels, numChannels, startSample, numSamples, params, gains);
   #endif

    processChannelsUsing<FastMath> (channels, numChannels, startSample, numSamples, params, gains);
}

// Only the audio is offset by startSample: with 64, the first frame shaped is sample 64, yet it
// uses element 0 of the ramp and writes gainsDb[0].
void EnvelopeShaper::processChannels (float* const* channels, int numChannels, int startSample, int numSamples,
                                      const ParamsRamp& ramp, float* gainsDb) noexcept
{
   #if ES_WIDE_KERNEL
    if (wideKernel)
        return processChannelsWide (*this, channels, numChannels, startSample, numSamples, ramp, gainsDb);
   #endif

    processChannelsUsing<FastMath> (channels, numChannels, startSample, numSamples, ramp, gainsDb);
}

// These emit the FastMath versions here, so callers of them need only EnvelopeShaper.h.
template float EnvelopeShaper::processFrameUsing<FastMath> (float*, int, const Params&) noexcept;
template void EnvelopeShaper::processChannelsUsing<FastMath> (float* const*, int, int, int, const Params&, GainRange&) noexcept;
template void EnvelopeShaper::processChannelsUsing<FastMath> (float* const*, int, int, int, const ParamsRamp&, float*) noexcept;

} // namespace es
