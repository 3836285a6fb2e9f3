#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace render
{

/** The loudness and peak figures of one signal. A value that cannot be measured (silence,
    a signal shorter than the gating block) is empty, never a number. */
struct LoudnessFigures
{
    std::optional<double> integrated; // LUFS
    std::optional<double> range; // LU
    std::optional<double> truePeak; // dBTP
    std::optional<double> samplePeak; // dBFS

    /** Peak-to-loudness ratio: true peak minus integrated loudness, in dB. */
    std::optional<double> peakToLoudness() const;
};

/** The true peak of ITU-R BS.1770-4 (Annex 2): each channel oversampled 4 times below
    96 kHz and twice below 192 kHz by a polyphase 49-tap Hann-windowed sinc, the same
    interpolator libebur128 runs; from 192 kHz on, the samples themselves. libebur128
    filters frame by frame and tap by tap through a ring buffer; here each phase is a
    short FIR over a tile of 1024 samples, which the compiler vectorises and the cache
    holds, so that the report costs a fraction of what it did while the figures stay
    the same. */
class TruePeakMeter final
{
public:
    TruePeakMeter (int numChannels, double sampleRate);

    /** Adds `numSamples` finite samples of one channel. */
    void add (int channel, const float* samples, int numSamples);

    /** The largest magnitude between and at the samples (linear), over all channels. */
    double peak() const noexcept;

    /** The oversampling factor at this rate (1: none). */
    int oversampling() const noexcept { return factor; }

private:
    static constexpr int tileLength = 1024;

    int factor = 1, delay = 1;
    std::vector<std::vector<float>> phaseCoefficients; // [phase][tap], tap k delays by k samples
    std::vector<std::vector<float>> history; // per channel: the last delay - 1 samples, then room for a block
    std::vector<float> output; // one tile of one phase
    std::vector<double> peaks;
};

/** Integrated loudness (ITU-R BS.1770-4) and loudness range (EBU Tech 3342), computed
    as libebur128 computes them so that the figures stay the ones it gave: its K-weighting
    (both stages multiplied into one fourth-order filter, in double, coefficients from the
    whole-hertz rate), its channel weights, 400 ms blocks every 100 ms gated at -70 LUFS
    and 10 LU below their mean, and 3 s blocks every second for the range, gated at -70
    LUFS and 20 LU below, read at its 10th and 95th percentile indices. libebur128 sums
    every block's samples again (each sample 4 times for the blocks and 3 times for the
    range) through an interleaved ring buffer; here each sample is filtered and squared
    once into its 100 ms sub-block, and the blocks are sums of sub-blocks. */
class GatedLoudness final
{
public:
    /** `sampleRate` in whole hertz (16 or more). With `dualMono` a single channel counts
        twice, as both channels of a stereo pair. */
    GatedLoudness (int numChannels, int sampleRate, bool dualMono = false);

    /** Adds `numSamples` finite samples of every channel. */
    void add (const float* const* channels, int numSamples);

    /** In LUFS; empty when no block passed the gates (silence, or shorter than 400 ms). */
    std::optional<double> integrated() const;

    /** In LU; 0 when no 3 s block passed the absolute gate, as libebur128 says. */
    double range() const;

    /** What a channel's energy counts for, by its place: left, right and centre once,
        the surrounds 1.41 times, the LFE (the fourth of six) and channels past the
        sixth not at all; four channels are L R Ls Rs and five L R C Ls Rs. */
    static double channelWeight (int numChannels, int channel, bool dualMono) noexcept;

    int samplesPerSubBlock() const noexcept { return subBlockLength; }

private:
    /** Sums of consecutive sub-blocks, each a block's energy, that pass the absolute gate. */
    std::vector<double> blockEnergies (int subBlocksPerBlock, int hop) const;

    std::array<double, 5> b {}, a {};
    std::vector<int> measured; // the channels with a weight
    std::vector<double> weights; // per channel
    std::vector<std::array<double, 4>> states; // per channel: the filter's last four inputs to its recursion
    std::vector<double> partial; // per channel: the squares of the sub-block so far
    std::vector<double> subBlocks; // the weighted sums of squares of each complete 100 ms
    int subBlockLength = 1, filled = 0;
};

/** EBU R128 / ITU-R BS.1770 measurement: GatedLoudness, TruePeakMeter and the sample
    peak. Samples that are not finite are measured as silence, as the shaper treats
    them; they are counted. */
class LoudnessMeter final
{
public:
    /** With `measure` false only the unusual samples are counted: measuring, true peak
        above all, costs many times what the shaping does, and is skipped when nothing
        would show the figures. A mono signal counts once, as BS.1770 weighs one channel
        (a -23 dBFS sine reads -26 LUFS); with `dualMono` it counts as both channels of a
        stereo pair (-23 LUFS), as some broadcasters measure mono. Rates are taken in
        whole hertz, from 16 Hz to 2822400 Hz, and up to 64 channels. */
    LoudnessMeter (int numChannels, double sampleRate, bool measure = true, bool dualMono = false);
    ~LoudnessMeter();

    void add (const juce::AudioBuffer<float>& buffer, int numSamples);
    LoudnessFigures figures() const;

    juce::int64 nonFiniteSamples() const noexcept { return nonFinite; }
    juce::int64 hugeSamples() const noexcept { return huge; }

    /** Samples beyond this magnitude (+60 dBFS) are reported: real audio never holds them. */
    static constexpr float hugeSample = 1000.0f;

private:
    std::unique_ptr<GatedLoudness> loudness;
    std::unique_ptr<TruePeakMeter> truePeaks;

    /** True peaks of the signal scaled down by 2^-64, started at the first huge sample:
        the oversampler runs in float, which overflows near the float maximum. */
    std::unique_ptr<TruePeakMeter> scaledPeaks;
    juce::AudioBuffer<float> finite;
    std::vector<float> scaled;
    std::vector<double> samplePeaks;
    int channels;
    double rate;
    juce::int64 frames = 0, nonFinite = 0, huge = 0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};

/** The largest gain changes made, as the plug-in's meter shows them, in dB. */
struct GainExtremes
{
    std::optional<float> lowest, highest;

    void include (float lowDb, float highDb) noexcept;

    /** The deepest cut (0 or below) and the largest boost (0 or above). */
    std::optional<double> largestCut() const;
    std::optional<double> largestBoost() const;
};

/** Everything the report says about one rendered file. */
struct FileReport
{
    LoudnessFigures before, after;
    GainExtremes gain;

    /** Samples clipped at full scale by an integer output, and the largest magnitude the
        written file holds (a fraction of full scale). */
    juce::int64 clippedSamples = 0;
    double writtenPeak = 0.0;
};

/** "-23.0", "+1.8" (signed) or "n/a". */
juce::String figureText (const std::optional<double>& value, bool withSign = false);

/** The compact table printed after each file. */
juce::String reportTable (const juce::String& name, const FileReport& report);

/** The short line the plot's header shows. */
juce::String reportSummary (const FileReport& report);

/** The figures as JSON values: numbers rounded to 0.01, unmeasurable ones null. */
juce::var figuresToVar (const LoudnessFigures& figures);
juce::var changeToVar (const FileReport& report);

} // namespace render
