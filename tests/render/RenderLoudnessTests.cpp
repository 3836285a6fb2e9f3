/*
 * Feeds synthesised signals to the renderer's loudness and peak meters and compares the figures
 * with levels that can be worked out by hand, with a scaled copy of the signal or, for true peak,
 * with libebur128. Most tests build a signal from sine and join and pass it through measure, which
 * adds it piece by piece and then asks for the figures. Tests that need the meter's counters or
 * its dual mono setting drive a meter themselves, again adding the signal before reading results.
 * Each measurement gets a new meter, so nothing carries over between cases.
 */
#include "Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// At this rate a 1 kHz sine has 48 samples a period and one falls exactly on the crest, so its
// sample peak can be held to within 0.01 dB of the level asked for.
constexpr double rate = 48000.0;

/** A stereo sine, the same in both channels, at a peak level in dBFS. */
juce::AudioBuffer<float> sine (double frequency, double peakDb, double seconds, double phase = 0.0)
{
    // Rounded rather than truncated, so a product just under a whole number does not lose a frame.
    const auto n = (int) std::lround (seconds * rate);
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    juce::AudioBuffer<float> buffer (2, n);

    for (int i = 0; i < n; ++i)
    {
        const auto x = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate + phase));
        // A sine's mean square is 3.01 dB under its peak, and the same sine in two channels
        // doubles the power. At 1 kHz the loudness in LUFS therefore equals the peak level in
        // dBFS, which the tests below rely on.
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
    }

    return buffer;
}

render::LoudnessFigures measure (const juce::AudioBuffer<float>& buffer, double sampleRate = rate)
{
    render::LoudnessMeter meter (buffer.getNumChannels(), sampleRate);

    // In uneven pieces, as the renderer's chunks fall.
    for (int start = 0; start < buffer.getNumSamples();)
    {
        // 7777 frames do not divide the 4800 of 100 ms at 48 kHz, so pieces end inside the
        // measuring blocks; the last piece takes what is left.
        const auto n = juce::jmin (7777, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> piece (buffer.getNumChannels(), n);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            piece.copyFrom (ch, 0, buffer, ch, start, n);

        meter.add (piece, n);
        start += n;
    }

    return meter.figures();
}

// Puts b after a. The channel count comes from a, so b needs at least as many channels.
juce::AudioBuffer<float> join (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> both (a.getNumChannels(), a.getNumSamples() + b.getNumSamples());

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
    {
        both.copyFrom (ch, 0, a, ch, 0, a.getNumSamples());
        both.copyFrom (ch, a.getNumSamples(), b, ch, 0, b.getNumSamples());
    }

    return both;
}
} // namespace

//==============================================================================
TEST (RenderLoudness, EbuReferenceSinesReadTheirLevel)
{
    // EBU Tech 3341, cases 1 and 2: a 1 kHz stereo sine at -23 and -33 dBFS, 20 s.
    for (const auto level : { -23.0, -33.0 })
    {
        SCOPED_TRACE (level);
        const auto f = measure (sine (1000.0, level, 20.0));
        ASSERT_TRUE (f.integrated.has_value());
        EXPECT_NEAR (*f.integrated, level, 0.1);
        ASSERT_TRUE (f.samplePeak.has_value() && f.truePeak.has_value());
        EXPECT_NEAR (*f.samplePeak, level, 0.01);
        EXPECT_NEAR (*f.truePeak, level, 0.1);
        ASSERT_TRUE (f.peakToLoudness().has_value());
        // Peak and loudness both stand at level here, so their distance is 0; the margin covers
        // the 0.1 allowed to each of them.
        EXPECT_NEAR (*f.peakToLoudness(), 0.0, 0.2);
        // Compares text with one decimal, such as "-23.0", so the loudness must also round to the
        // level.
        EXPECT_EQ (render::figureText (f.integrated), juce::String (level, 1));
    }
}

TEST (RenderLoudness, InterSamplePeakReadsAboveTheSamplePeak)
{
    // A quarter of the sample rate at 45 degrees: every sample sits 3 dB under the crest.
    const auto f = measure (sine (rate / 4.0, -6.0, 5.0, juce::MathConstants<double>::pi / 4.0));
    ASSERT_TRUE (f.samplePeak.has_value() && f.truePeak.has_value());
    // The samples are at sin 45° = 0.707 of the crest, which is -3.01 dB. A meter that looked at
    // samples alone would read -9.01 and miss the lower bound for the true peak below.
    EXPECT_NEAR (*f.samplePeak, -6.0 - 3.01, 0.02);

    // The standard's tolerance for true peak: +0.2 / -0.4 dB.
    EXPECT_GT (*f.truePeak, -6.0 - 0.4);
    EXPECT_LT (*f.truePeak, -6.0 + 0.2);
}

TEST (RenderLoudness, TwoLevelsGiveTheirLoudnessRange)
{
    // EBU Tech 3342, case 1: 20 s at -20 then 20 s at -30 gives 10 LU (+/- 1).
    const auto f = measure (join (sine (1000.0, -20.0, 20.0), sine (1000.0, -30.0, 20.0)));
    // The mean power of the two halves is about -22.6 dB, so a gate 20 below it keeps both levels,
    // and the range runs from -30 to -20.
    ASSERT_TRUE (f.range.has_value());
    EXPECT_NEAR (*f.range, 10.0, 1.0);

    // A steady tone has none.
    const auto steady = measure (sine (1000.0, -20.0, 10.0));
    // A range of 0 is a measured value and must be present, unlike the missing ones in the next
    // test.
    ASSERT_TRUE (steady.range.has_value());
    EXPECT_NEAR (*steady.range, 0.0, 0.1);
}

TEST (RenderLoudness, UnmeasurableValuesAreMissingNeverNumbers)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> signal;
        // Peaks need no gating block, so a signal can have them while its loudness is missing.
        bool hasPeak;
        double sampleRate = rate;
    };

    // Five seconds is long enough for both loudness and range, so it is the silence that makes
    // them missing, not the length.
    juce::AudioBuffer<float> silence (2, (int) rate * 5);
    // A new AudioBuffer has undefined contents, so the silence has to be written.
    silence.clear();

    // Six seconds at a rate far below the K-weighting's corner frequencies, whose filter
    // then grows without bound: no loudness is a number there.
    juce::AudioBuffer<float> lowRate (2, 1032);

    for (int i = 0; i < lowRate.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            lowRate.setSample (ch, i, (i % 2 == 0 ? 0.5f : -0.5f));

    const std::vector<Case> cases {
        { "silence", silence, false },
        { "shorter than the 400 ms gating block", sine (1000.0, -10.0, 0.3), true },
        { "a rate of 172 Hz, where the K-weighting is unstable", lowRate, true, 172.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = measure (c.signal, c.sampleRate);
        // Range and peak-to-loudness need an integrated loudness, so all three go missing
        // together.
        EXPECT_FALSE (f.integrated.has_value());
        EXPECT_FALSE (f.range.has_value());
        EXPECT_FALSE (f.peakToLoudness().has_value());
        EXPECT_EQ (f.truePeak.has_value(), c.hasPeak);
        EXPECT_EQ (f.samplePeak.has_value(), c.hasPeak);
        EXPECT_EQ (render::figureText (f.integrated), "n/a");

        const auto json = render::figuresToVar (f);
        // void is what a property reads as whether it is absent or null, so either form passes.
        EXPECT_TRUE (json["integratedLufs"].isVoid());
        EXPECT_TRUE (json["loudnessRangeLu"].isVoid());
        EXPECT_EQ (json["truePeakDbtp"].isDouble(), c.hasPeak);
        // The search covers the whole text, key names included, and ignores case: a key such as
        // "info" would fail the next check.
        EXPECT_FALSE (juce::JSON::toString (json).containsIgnoreCase ("nan"));
        EXPECT_FALSE (juce::JSON::toString (json).containsIgnoreCase ("inf"));
    }
}

TEST (RenderLoudness, NonFiniteSamplesAreCountedAndMeasuredAsSilence)
{
    auto signal = sine (1000.0, -23.0, 20.0);
    // Measured before the bad samples go in, as signal itself is changed below.
    const auto clean = measure (signal);

    // A handful of bad samples change nothing measurable when taken as silence.
    signal.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    signal.setSample (1, 2000, std::numeric_limits<float>::infinity());
    signal.setSample (0, 3000, -std::numeric_limits<float>::infinity());

    // The meter is used directly because measure returns only the figures, not the counts.
    render::LoudnessMeter meter (2, rate);
    meter.add (signal, signal.getNumSamples());
    EXPECT_EQ (meter.nonFiniteSamples(), 3);
    EXPECT_EQ (meter.hugeSamples(), 0);

    const auto f = meter.figures();
    ASSERT_TRUE (f.integrated.has_value() && clean.integrated.has_value());
    EXPECT_NEAR (*f.integrated, *clean.integrated, 0.01);
    EXPECT_NEAR (*f.samplePeak, *clean.samplePeak, 0.001);

    // A huge sample is counted and measured as it is: the figures say what was there.
    signal.setSample (1, 4000, 1.0e30f);
    render::LoudnessMeter hugeMeter (2, rate);
    hugeMeter.add (signal, signal.getNumSamples());
    // The three non-finite samples are still in the signal; the huge one is finite and is counted
    // apart.
    EXPECT_EQ (hugeMeter.nonFiniteSamples(), 3);
    EXPECT_EQ (hugeMeter.hugeSamples(), 1);
    const auto h = hugeMeter.figures();
    ASSERT_TRUE (h.samplePeak.has_value() && h.integrated.has_value());
    // 20 * log10(1e30) = 600.
    EXPECT_NEAR (*h.samplePeak, 600.0, 0.01);
    // One such sample spread over a 400 ms block of 19200 loses about 43 dB, leaving some 557
    // before weighting, and the relative gate drops the blocks without it.
    EXPECT_GT (*h.integrated, 500.0);
}

TEST (RenderLoudness, GainExtremesAreTheDeepestCutAndLargestBoost)
{
    render::GainExtremes none;
    // With nothing included there is no extreme to report, which is not the same as a cut of 0 dB.
    EXPECT_FALSE (none.largestCut().has_value());
    EXPECT_FALSE (none.largestBoost().has_value());

    render::GainExtremes g;
    g.include (-2.0f, 1.0f);
    g.include (-7.5f, 0.5f);
    // The two arguments are judged separately: the NaN must leave the cut at -7.5, while the 4.25
    // beside it still becomes the largest boost.
    g.include (std::numeric_limits<float>::quiet_NaN(), 4.25f);
    EXPECT_DOUBLE_EQ (*g.largestCut(), -7.5);
    EXPECT_DOUBLE_EQ (*g.largestBoost(), 4.25);

    // Boost only: no cut was made.
    render::GainExtremes up;
    up.include (1.0f, 3.0f);
    // The lowest gain was +1, which is not a cut, so the figure stops at 0.
    EXPECT_DOUBLE_EQ (*up.largestCut(), 0.0);
}

TEST (RenderLoudness, MonoCountsOneChannelUnlessDualMono)
{
    struct Case
    {
        const char* name;
        int channels;
        bool dualMono;
        // Half the power is 10 * log10(2) = 3.01 dB less, hence -26.01 for plain mono; dual mono
        // counts the channel twice and gets back to -23.
        double expectedLufs;
    };

    // BS.1770 weighs each channel once: a mono sine at -23 dBFS is half the power of the
    // same sine on both channels of a pair.
    const std::vector<Case> cases {
        { "mono", 1, false, -26.01 },
        { "mono, dual mono", 1, true, -23.0 },
        { "stereo", 2, false, -23.0 },
        { "stereo, dual mono has no effect", 2, true, -23.0 },
    };

    const auto stereo = sine (1000.0, -23.0, 10.0);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> signal (c.channels, stereo.getNumSamples());

        for (int ch = 0; ch < c.channels; ++ch)
            signal.copyFrom (ch, 0, stereo, ch, 0, stereo.getNumSamples());

        render::LoudnessMeter meter (c.channels, rate, true, c.dualMono);
        meter.add (signal, signal.getNumSamples());
        const auto f = meter.figures();
        ASSERT_TRUE (f.integrated.has_value());
        EXPECT_NEAR (*f.integrated, c.expectedLufs, 0.03);
        // Channel weights apply to the loudness only, so the peak is the same in all four cases.
        EXPECT_NEAR (*f.samplePeak, -23.0, 0.01);
    }
}

TEST (RenderLoudness, TruePeakOfSignalsNearTheFloatMaximumIsMeasured)
{
    // constexpr, so that the lambdas below can use it without capturing it.
    constexpr auto biggest = std::numeric_limits<float>::max();
    const auto n = (int) rate;

    struct Case
    {
        const char* name;
        std::function<float (int)> sample;
    };

    const std::vector<Case> cases {
        { "every sample at the maximum", [] (int)
          { return biggest; } },
        { "alternating signs at the maximum", [] (int i)
          { return i % 2 == 0 ? biggest : -biggest; } },
        { "sine at the maximum", [] (int i)
          { return (float) (biggest * std::sin (0.05 * i)); } },
        { "huge but far from overflow", [] (int i)
          { return (float) (1.0e30 * std::sin (0.05 * i)); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> signal (2, n), scaled (2, n);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                signal.setSample (ch, i, c.sample (i));
                // Scaling by a power of two changes only the exponent, so both signals have the
                // same shape to the last bit and the figures may differ by the gain alone.
                scaled.setSample (ch, i, std::ldexp (c.sample (i), -64));
            }

        const auto f = measure (signal);
        ASSERT_TRUE (f.samplePeak.has_value());
        ASSERT_TRUE (f.truePeak.has_value()) << "the true peak went missing";
        // Interpolation between samples at the float maximum can go beyond it; the result must
        // still be a figure, and not one below the samples themselves.
        EXPECT_GE (*f.truePeak, *f.samplePeak - 0.01);

        // The same signal 2^64 quieter, measured as any signal is, plus 64 * 6.02 dB.
        const auto reference = measure (scaled);
        EXPECT_NEAR (*f.truePeak, *reference.truePeak + 64.0 * 20.0 * std::log10 (2.0), 0.01);
        EXPECT_NEAR (*f.samplePeak, *reference.samplePeak + 64.0 * 20.0 * std::log10 (2.0), 0.01);
    }
}

TEST (RenderLoudness, TruePeakAgreesWithLibebur128)
{
    // Our oversampler against libebur128's true peak, which it replaces for speed: sines
    // that peak between samples, noise, single impulses and steps, at every oversampling
    // the rates call for, mono and stereo, fed in uneven blocks.
    struct Signal
    {
        const char* name;
        std::function<float (int, int, double)> sample; // (frame, channel, rate)
    };

    // The second sine is at 0.45 of whichever rate is used, since r cancels out, and is twice as
    // loud in the second channel. Impulses fall at frames 17, 5020 and 10023, one frame later in
    // the second channel, so each also differs between channels.
    const std::vector<Signal> signals {
        { "sine at a quarter of the rate, 45 degrees off the samples",
          [] (int i, int, double) { return (float) (0.5 * std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4)); } },
        { "sine near the top of the band", [] (int i, int ch, double r) { return (float) ((ch + 1) * 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.45 * r * i / r + 0.3)); } },
        { "noise", [] (int i, int ch, double)
          {
              // Unsigned arithmetic wraps by definition, so the noise repeats exactly; the low 16
              // bits become a value in [-0.5, 0.5).
              auto x = (std::uint32_t) (i * 2 + ch) * 2654435761u;
              x ^= x >> 15;
              return (float) ((double) (x & 0xffff) / 65536.0 - 0.5);
          } },
        { "impulses", [] (int i, int ch, double) { return i % 5003 == 17 + ch ? (ch == 0 ? 0.9f : -0.7f) : 0.0f; } },
        { "steps", [] (int i, int, double) { return (i / 331) % 2 == 0 ? 0.6f : -0.6f; } },
    };

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto channels : { 1, 2 })
            for (auto& signal : signals)
            {
                SCOPED_TRACE (juce::String (sampleRate) + " Hz, " + juce::String (channels) + " channels, " + signal.name);
                const auto n = (int) (sampleRate * 0.3);
                std::vector<float> interleaved ((size_t) (n * channels));
                std::vector<std::vector<float>> planar ((size_t) channels, std::vector<float> ((size_t) n));

                // Both layouts are filled from one call, so the two meters get identical samples:
                // interleaved for libebur128, one array per channel for ours.
                for (int i = 0; i < n; ++i)
                    for (int ch = 0; ch < channels; ++ch)
                        interleaved[(size_t) (i * channels + ch)] = planar[(size_t) ch][(size_t) i] = signal.sample (i, ch, sampleRate);

                auto* reference = ebur128_init ((unsigned int) channels, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
                ASSERT_NE (reference, nullptr);
                ebur128_add_frames_float (reference, interleaved.data(), (size_t) n);
                auto expected = 0.0;

                for (int ch = 0; ch < channels; ++ch)
                {
                    double value = 0.0;
                    ebur128_true_peak (reference, (unsigned int) ch, &value);
                    // Values are linear until the comparison, and the loudest channel decides.
                    expected = std::max (expected, value);
                }

                ebur128_destroy (&reference);

                render::TruePeakMeter meter (channels, sampleRate);
                auto samplePeak = 0.0;

                // The channels take turns, so the meter has to keep each one's filter history
                // apart across calls. At 48 kHz the last of twelve pieces has 14400 - 11 * 1237 =
                // 793 frames.
                for (int start = 0; start < n; start += 1237)
                    for (int ch = 0; ch < channels; ++ch)
                        meter.add (ch, planar[(size_t) ch].data() + start, std::min (1237, n - start));

                for (auto& channel : planar)
                    for (auto x : channel)
                        samplePeak = std::max (samplePeak, (double) std::abs (x));

                // libebur128's true peak is never below its sample peak, so ours is joined with
                // the sample peak before comparing.
                const auto ours = std::max (meter.peak(), samplePeak);
                EXPECT_NEAR (20.0 * std::log10 (ours), 20.0 * std::log10 (expected), 0.01);
                // A rate exactly on a limit belongs to the higher band: the four rates give 4, 4,
                // 2 and 1.
                EXPECT_EQ (meter.oversampling(), sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1);
            }
}
