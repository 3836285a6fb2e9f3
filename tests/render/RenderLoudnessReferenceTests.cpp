#include "Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

/*
    The report's figures against libebur128, the reference implementation of EBU R128
    that the renderer's own measuring replaces: the same signal through both, every
    figure within 0.01 dB. Signals are made here, with the features that decide the
    figures: decays and bursts that fill the range, levels crossing both gates, silence,
    steps the filter rings on, and signals too short for a block or for the range.
*/

namespace
{
constexpr auto pi = juce::MathConstants<double>::pi;

/** A repeatable noise sample in [-0.5, 0.5). */
float noise (int frame, int channel)
{
    auto x = (std::uint32_t) (frame * 8 + channel + 1) * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (float) ((double) (x & 0xffffff) / 16777216.0 - 0.5);
}

/** Each channel at its own level, so that a channel weighed wrongly moves the figures. */
double channelGain (int channel)
{
    return 1.0 / (1.0 + 0.35 * channel);
}

struct Signal
{
    const char* name;
    double seconds;
    std::function<float (int frame, int channel, double rate)> sample;
};

const std::vector<Signal>& signals()
{
    static const std::vector<Signal> all {
        { "decaying sines struck every 1.3 s", 7.0, [] (int i, int ch, double rate)
          {
        const auto t = i / rate;
        const auto sinceStrike = std::fmod (t, 1.3);
        return (float) (0.7 * channelGain (ch) * std::exp (-4.0 * sinceStrike) * std::sin (2.0 * pi * (180.0 + 110.0 * ch) * t));
         } },
        { "noise bursts of changing level", 10.0, [] (int i, int ch, double rate)
          {
        const auto t = i / rate;
        const auto burst = (int) (t / 0.7);
        const auto inBurst = std::fmod (t, 0.7) < 0.25;
        return inBurst ? (float) (std::pow (10.0, -(burst % 5) * 6.0 / 20.0) * channelGain (ch)) * noise (i, ch) : 0.0f;
         } },
        { "DC steps", 5.0, [] (int i, int ch, double rate)
          {
        static constexpr float levels[] { 0.5f, -0.25f, 0.8f, 0.0f, -0.6f, 0.3f, -0.9f };
        return levels[(size_t) ((int) (i / rate / 0.37) + ch) % std::size (levels)];
         } },
        { "tone with silent gaps", 9.0, [] (int i, int ch, double rate)
          {
        const auto t = i / rate;
        return std::fmod (t, 2.0) < 1.2 ? (float) (0.1 * channelGain (ch) * std::sin (2.0 * pi * 997.0 * t + ch)) : 0.0f;
         } },
        { "tone rising from -85 to -15 dBFS, across both gates", 8.0, [] (int i, int ch, double rate)
          {
        const auto t = i / rate;
        return (float) (std::pow (10.0, (-85.0 + 70.0 * t / 8.0) / 20.0) * channelGain (ch) * std::sin (2.0 * pi * 440.0 * t + 0.5 * ch));
         } },
        { "noise with NaN and infinite samples", 4.0, [] (int i, int ch, double)
          {
        if (i % 9973 == 11 * ch)
            return std::numeric_limits<float>::quiet_NaN();

        if (i % 14009 == 5 + ch)
            return (i / 14009) % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();

        return 0.3f * noise (i, ch);
         } },
        { "shorter than the 400 ms block", 0.35, [] (int i, int ch, double)
          { return 0.5f * noise (i, ch); } },
        { "shorter than the 3 s range block", 2.5, [] (int i, int ch, double rate)
          {
        const auto t = i / rate;
        return (float) ((t < 1.0 ? 0.05 : 0.4) * channelGain (ch) * std::sin (2.0 * pi * 1000.0 * t));
         } },
        };

    return all;
}

struct Layout
{
    const char* name;
    int channels;
    bool dualMono;
};

/** Both measurements of one signal, in the report's terms. */
struct Comparison
{
    render::LoudnessFigures ours;
    double integrated, range, truePeak, samplePeak; // libebur128's, in dB; -inf where none
    double seconds;
};

Comparison measureBoth (const Signal& signal, const Layout& layout, double rate, int blockSize)
{
    const auto channels = layout.channels;
    const auto n = (int) std::lround (signal.seconds * rate);
    juce::AudioBuffer<float> planar (channels, n);
    std::vector<float> interleaved ((size_t) n * (size_t) channels);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const auto x = signal.sample (i, ch, rate);
            planar.setSample (ch, i, x);
            interleaved[(size_t) i * (size_t) channels + (size_t) ch] = std::isfinite (x) ? x : 0.0f; // silence, as the report takes it
        }

    auto* reference = ebur128_init ((unsigned int) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);

    if (reference == nullptr)
    {
        ADD_FAILURE() << "libebur128 refused the signal";
        return {};
    }

    if (layout.dualMono)
        ebur128_set_channel (reference, 0, EBUR128_DUAL_MONO);

    ebur128_add_frames_float (reference, interleaved.data(), (size_t) n);
    Comparison c {};
    c.seconds = n / rate;
    ebur128_loudness_global (reference, &c.integrated);
    ebur128_loudness_range (reference, &c.range);
    auto truePeak = 0.0, samplePeak = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        double value = 0.0;
        ebur128_true_peak (reference, (unsigned int) ch, &value);
        truePeak = std::max (truePeak, value);
        ebur128_sample_peak (reference, (unsigned int) ch, &value);
        samplePeak = std::max (samplePeak, value);
    }

    ebur128_destroy (&reference);
    c.truePeak = 20.0 * std::log10 (truePeak);
    c.samplePeak = 20.0 * std::log10 (samplePeak);

    render::LoudnessMeter meter (channels, rate, true, layout.dualMono);

    for (int start = 0; start < n; start += blockSize)
    {
        const auto length = std::min (blockSize, n - start);
        juce::AudioBuffer<float> block (planar.getArrayOfWritePointers(), channels, start, length);
        meter.add (block, length);
    }

    c.ours = meter.figures();
    return c;
}

/** The largest differences seen, in dB, for the test's record. */
struct LargestDifferences
{
    double loudness = 0.0, range = 0.0, truePeak = 0.0;

    void record (const char* testName) const
    {
        ::testing::Test::RecordProperty (std::string (testName) + "IntegratedDb", juce::String (loudness, 9).toStdString());
        ::testing::Test::RecordProperty (std::string (testName) + "RangeDb", juce::String (range, 9).toStdString());
        ::testing::Test::RecordProperty (std::string (testName) + "TruePeakDb", juce::String (truePeak, 9).toStdString());
    }
};

/** Checks every figure against libebur128's within 0.01 dB. */
void expectAgreement (const Comparison& c, LargestDifferences& largest)
{
    constexpr auto tolerance = 0.01;

    const auto agree = [&] (const char* what, const std::optional<double>& ours, double reference, double& largestSoFar)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (ours.has_value());
        EXPECT_NEAR (*ours, reference, tolerance);
        largestSoFar = std::max (largestSoFar, std::abs (*ours - reference));
    };

    // No 400 ms block above the gates: libebur128 says -inf, the report says nothing.
    if (std::isfinite (c.integrated))
        agree ("integrated", c.ours.integrated, c.integrated, largest.loudness);
    else
        EXPECT_FALSE (c.ours.integrated.has_value()) << *c.ours.integrated;

    // The range is shown from 3 s on, and only with a loudness.
    if (std::isfinite (c.integrated) && c.seconds >= 3.0)
        agree ("loudness range", c.ours.range, c.range, largest.range);
    else
        EXPECT_FALSE (c.ours.range.has_value()) << *c.ours.range;

    agree ("true peak", c.ours.truePeak, c.truePeak, largest.truePeak);

    // The same samples' largest magnitude: exactly the same number.
    EXPECT_TRUE (c.ours.samplePeak.has_value());
    EXPECT_EQ (c.ours.samplePeak.value_or (0.0), c.samplePeak);
}

constexpr int blockSizes[] { 997, 4801, 12345, 65537 };

class LoudnessAgreesWithLibebur128 : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (LoudnessAgreesWithLibebur128, EverySignalLayoutAndBlockSize)
{
    // Mono (one channel counted once, and as dual mono), stereo and 5.1, in blocks that
    // never divide 100 ms, so that sub-blocks end inside the renderer's chunks. 11025 Hz
    // has no whole number of samples in 100 ms: libebur128 rounds to 1103.
    const std::vector<Layout> layouts {
        { "mono", 1, false },
        { "dual mono", 1, true },
        { "stereo", 2, false },
        { "5.1", 6, false },
    };

    const auto rate = GetParam();
    LargestDifferences largest;
    size_t index = 0;

    for (auto& layout : layouts)
        for (auto& signal : signals())
        {
            const auto blockSize = blockSizes[index++ % std::size (blockSizes)];
            SCOPED_TRACE (juce::String (rate) + " Hz, " + layout.name + ", " + signal.name + ", blocks of " + juce::String (blockSize));
            expectAgreement (measureBoth (signal, layout, rate, blockSize), largest);
        }

    largest.record ("largestDifference");
}

INSTANTIATE_TEST_SUITE_P (RenderLoudness, LoudnessAgreesWithLibebur128, ::testing::Values (8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0), [] (const ::testing::TestParamInfo<double>& info)
                          { return std::to_string ((int) info.param) + "Hz"; });

TEST (RenderLoudness, EveryChannelCountWeighsItsChannelsAsLibebur128)
{
    // Three to eight channels: four are L R Ls Rs and five L R C Ls Rs; otherwise the
    // fourth is the LFE, left out, as is everything past the sixth. One channel of each
    // layout carries a louder signal in turn, so that any weight wrong shows.
    const Signal& decays = signals().front();
    LargestDifferences largest;

    for (int channels = 3; channels <= 8; ++channels)
        for (int loud = 0; loud < channels; ++loud)
        {
            const Signal louder { "", decays.seconds, [&] (int i, int ch, double rate)
                                  { return decays.sample (i, ch, rate) * (ch == loud ? 1.0f : 0.1f); } };
            SCOPED_TRACE (juce::String (channels) + " channels, channel " + juce::String (loud) + " louder");
            expectAgreement (measureBoth (louder, { "", channels, false }, 48000.0, 4801), largest);
        }

    largest.record ("largestDifference");

    // The weights as they stand, for the layouts a listener knows.
    EXPECT_EQ (render::GatedLoudness::channelWeight (1, 0, true), 2.0);
    EXPECT_EQ (render::GatedLoudness::channelWeight (2, 1, true), 1.0);
    EXPECT_EQ (render::GatedLoudness::channelWeight (6, 3, false), 0.0);
    EXPECT_EQ (render::GatedLoudness::channelWeight (6, 5, false), 1.41);
    EXPECT_EQ (render::GatedLoudness::channelWeight (5, 2, false), 1.0);
    EXPECT_EQ (render::GatedLoudness::channelWeight (4, 2, false), 1.41);
}

TEST (RenderLoudness, GatedLoudnessOfReferenceSignals)
{
    // Figures worked out by hand, independent of any library, for a 1 kHz stereo sine
    // (0 dB of K-weighting there, so a -23 dBFS sine reads -23 LUFS): EBU Tech 3341's
    // tone; EBU Tech 3342's 20 s at -20 dBFS then 20 s at -30 (the relative gate at
    // -32.6 keeps both, so the loudness is their mean energy, and the range 10 LU); and
    // a tone followed by silence, which the absolute gate leaves out. Of its 3 s blocks
    // eight hold the whole tone and the two that end 1 and 2 s after it 2/3 and 1/3 of
    // its energy; sorted, the 10th percentile of the ten (index 1) is the 2/3 block and
    // the 95th (index 9) a whole one: a range of 10 log10 (3/2) LU.
    constexpr auto rate = 48000;

    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> parts; // (seconds, peak dBFS; -inf for silence)
        double integrated, range;
    };

    const std::vector<Case> cases {
        { "-23 dBFS sine", { { 20.0, -23.0 } }, -23.0, 0.0 },
        { "-20 then -30 dBFS", { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0 * std::log10 ((0.01 + 0.001) / 2.0), 10.0 },
        { "tone then silence", { { 10.0, -23.0 }, { 20.0, -HUGE_VAL } }, -23.0, 10.0 * std::log10 (1.5) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> samples;

        for (auto [seconds, level] : c.parts)
            for (int i = 0; i < (int) (seconds * rate); ++i)
                samples.push_back ((float) (std::pow (10.0, level / 20.0) * std::sin (2.0 * pi * 1000.0 * (double) samples.size() / rate)));

        render::GatedLoudness loudness (2, rate);
        const float* both[] { samples.data(), samples.data() };
        loudness.add (both, (int) samples.size());

        ASSERT_TRUE (loudness.integrated().has_value());
        EXPECT_NEAR (*loudness.integrated(), c.integrated, 0.1);
        EXPECT_NEAR (loudness.range(), c.range, 0.05);
    }
}
