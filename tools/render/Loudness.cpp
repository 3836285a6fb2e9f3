/*
 * Measures loudness, loudness range and peaks of a signal as it streams in, then turns the figures
 * into text and JSON for a report. LoudnessMeter::add cleans a block of samples that are not
 * finite, counts them, and hands the cleaned copy to GatedLoudness and TruePeakMeter, which both
 * carry filter history from one call to the next, so blocks must arrive in order. GatedLoudness
 * keeps just one weighted sum per 100 ms, and the gates are applied when figures() asks for a
 * result. An absent optional stands for what could not be measured, and it passes through
 * differences, tables and JSON without becoming a number.
 */
#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render
{
namespace
{
    std::optional<double> decibels (double linear)
    {
        // Written as "not greater than" so that NaN is refused along with zero and negative
        // values. A linear 0.5 gives about -6.02 dB.
        if (! (linear > 0.0) || ! std::isfinite (linear))
            return std::nullopt;

        return 20.0 * std::log10 (linear);
    }

    std::optional<double> difference (const std::optional<double>& after, const std::optional<double>& before)
    {
        // One missing side makes the difference missing too, so a silent input never yields a
        // made-up change.
        if (! after || ! before)
            return std::nullopt;

        return *after - *before;
    }

    juce::var rounded (const std::optional<double>& value)
    {
        // A void var is written as null in JSON, which has no way to write NaN or infinity.
        if (! value || ! std::isfinite (*value))
            return {};

        const auto r = std::round (*value * 100.0) / 100.0;
        // A value of -0.004 rounds to negative zero, which compares equal to zero and is replaced
        // by the positive one.
        return r == 0.0 ? 0.0 : r; // no "-0"
    }

    /** libebur128 needs three seconds of short-term blocks for a loudness range. */
    constexpr double shortestForRange = 3.0;

    /** Huge signals are scaled by 2^-64 for the true peak: exact in float, and far from
        overflow even at the float maximum. */
    constexpr int peakScaleExponent = 64;

    /** The largest magnitude of `n` samples, through JUCE's vectorised search: the
        compiler leaves a loop of comparisons scalar. Infinities stay infinite. */
    float largestMagnitude (const float* samples, int n) noexcept
    {
        if (n <= 0)
            return 0.0f;

        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
        // The most negative sample counts by its size: samples between -0.8 and 0.5 give 0.8.
        return juce::jmax (range.getEnd(), -range.getStart());
    }

    /** libebur128's limits, kept so that the same inputs are measured. */
    constexpr int mostChannels = 64;
    constexpr double lowestRate = 16.0, highestRate = 2822400.0;

    double energyToLoudness (double energy)
    {
        // A weighted mean square of 1.0 reads -0.691 LUFS. Zero would give minus infinity, but the
        // callers pass only energies that have cleared the absolute gate.
        return 10.0 * (std::log (energy) / std::log (10.0)) - 0.691;
    }

    /** Blocks quieter than -70 LUFS are left out of both the loudness and the range. */
    const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);

    /** K-weights `n` samples of one channel and returns the sum of their squares. The
        recursion's oldest terms come first, so that each sample waits on the one before
        for a single multiply and subtract only. */
    double weighAndSquare (const std::array<double, 5>& b, const std::array<double, 5>& a, std::array<double, 4>& state, const float* x, int n) noexcept
    {
        // The state lives in local variables during the loop and goes back once at the end.
        auto v1 = state[0], v2 = state[1], v3 = state[2], v4 = state[3];
        auto sum = 0.0;

        for (int i = 0; i < n; ++i)
        {
            // v0 is the recursion's new value and y the filter's output, both built from the same
            // four past values. a[0] is not used because the constructor's product of two leading
            // ones makes it exactly 1.
            const auto v0 = (double) x[i] - a[4] * v4 - a[3] * v3 - a[2] * v2 - a[1] * v1;
            const auto y = b[0] * v0 + b[1] * v1 + b[2] * v2 + b[3] * v3 + b[4] * v4;
            sum += y * y;
            // The shift runs from the oldest value to the newest; in the other order v0 would
            // spread into all four.
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
        }

        // The next call resumes from here, so a signal cut into pieces is filtered as one.
        state = { v1, v2, v3, v4 };
        return sum;
    }

    /** The same for two channels at once, each exactly as weighAndSquare does it: the
        two recursions interleave, so that one's latency hides the other's. */
    void weighAndSquarePair (const std::array<double, 5>& b, const std::array<double, 5>& a, std::array<double, 4>& firstState, std::array<double, 4>& secondState, const float* first, const float* second, int n, double& firstSum, double& secondSum) noexcept
    {
        // The two states must be different arrays, since both are copied here and written back at
        // the end.
        auto v1 = firstState[0], v2 = firstState[1], v3 = firstState[2], v4 = firstState[3];
        auto w1 = secondState[0], w2 = secondState[1], w3 = secondState[2], w4 = secondState[3];
        auto vSum = 0.0, wSum = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const auto v0 = (double) first[i] - a[4] * v4 - a[3] * v3 - a[2] * v2 - a[1] * v1;
            const auto w0 = (double) second[i] - a[4] * w4 - a[3] * w3 - a[2] * w2 - a[1] * w1;
            const auto vy = b[0] * v0 + b[1] * v1 + b[2] * v2 + b[3] * v3 + b[4] * v4;
            const auto wy = b[0] * w0 + b[1] * w1 + b[2] * w2 + b[3] * w3 + b[4] * w4;
            vSum += vy * vy;
            wSum += wy * wy;
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
            w4 = w3;
            w3 = w2;
            w2 = w1;
            w1 = w0;
        }

        firstState = { v1, v2, v3, v4 };
        secondState = { w1, w2, w3, w4 };
        // These are added to the caller's running sums, where weighAndSquare returns its sum and
        // leaves the adding to the caller.
        firstSum += vSum;
        secondSum += wSum;
    }
} // namespace

std::optional<double> LoudnessFigures::peakToLoudness() const
{
    // A true peak of -1.0 dBTP at -23.0 LUFS gives 22.0 dB.
    return difference (truePeak, integrated);
}

TruePeakMeter::TruePeakMeter (int numChannels, double sampleRate)
    : peaks ((size_t) juce::jmax (0, numChannels), 0.0)
{
    // 48 kHz is oversampled 4 times, 96 kHz twice, and 192 kHz not at all. With a factor of 1 the
    // filter tables and histories stay empty, so add() must not reach for them.
    factor = sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1);

    if (factor == 1)
        return;

    constexpr int taps = 49;
    // Rounded up, so that the longest phase fits: 13 taps per phase at factor 4, 25 at factor 2.
    delay = (taps + factor - 1) / factor;
    phaseCoefficients.assign ((size_t) factor, std::vector<float> ((size_t) delay, 0.0f));

    for (int j = 0; j < taps; ++j)
    {
        // Distance from the centre tap, from -24 to 24; the sinc there would be 0 / 0 and is set
        // to 1 instead.
        const auto m = j - (taps - 1) / 2.0;
        const auto x = m * juce::MathConstants<double>::pi / factor;
        const auto sinc = std::abs (m) < 1e-9 ? 1.0 : std::sin (x) / x;
        const auto hann = 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * j / (taps - 1)));
        // The sinc's zeros are kept out (as libebur128 does): every factor-th tap but the
        // centre one, so that the first phase is the delayed sample itself.
        const auto c = sinc * hann;
        // Tap j belongs to phase j % factor and looks back j / factor samples. At factor 4 the
        // centre tap, 24, lands in phase 0 with a delay of 6. The sinc's zeros come out of
        // std::sin as tiny residues, so anything below 1e-9 is stored as an exact zero, which
        // add() can skip.
        phaseCoefficients[(size_t) (j % factor)][(size_t) (j / factor)] = std::abs (c) > 1e-9 ? (float) c : 0.0f;
    }

    // The signal is taken to follow silence: 12 zeros per channel at factor 4.
    history.assign (peaks.size(), std::vector<float> ((size_t) (delay - 1), 0.0f));
    // One tile of scratch space serves all channels and phases, as its contents are not needed
    // after each search for the peak.
    output.resize ((size_t) tileLength);
}

void TruePeakMeter::add (int channel, const float* samples, int numSamples)
{
    // The channel is not range-checked; it must be below the count given to the constructor.
    auto& peak = peaks[(size_t) channel];

    if (factor == 1)
    {
        peak = juce::jmax (peak, (double) largestMagnitude (samples, numSamples));
        return;
    }

    // x[i] for i >= 0 is this block; the delay - 1 samples before it are the history.
    auto& buffer = history[(size_t) channel];
    const auto past = (size_t) (delay - 1);
    // Between calls the buffer holds exactly `past` samples, so the new block always starts at
    // that offset.
    buffer.resize (past + (size_t) numSamples);
    std::copy (samples, samples + numSamples, buffer.begin() + (std::ptrdiff_t) past);
    auto* y = output.data();
    auto largest = 0.0f;

    // A tile at a time, so that the phase being summed stays in the first-level cache.
    for (int start = 0; start < numSamples; start += tileLength)
    {
        // The last tile may be short: 2500 samples run as 1024, 1024 and 452.
        const auto n = juce::jmin (tileLength, numSamples - start);
        // Points at the tile's first new sample. The furthest look back is delay - 1 samples,
        // which at the first tile reaches exactly the start of the history.
        const auto* x = buffer.data() + past + start;

        for (const auto& phase : phaseCoefficients)
        {
            std::fill (y, y + n, 0.0f);

            for (int k = 0; k < delay; ++k)
            {
                const auto c = phase[(size_t) k];

                // In phase 0 only the centre tap is left, with a value of 1, so that phase costs a
                // single pass.
                if (c == 0.0f)
                    continue;

                // Taps are the outer loop and samples the inner one, so each pass is a plain
                // multiply-and-add over contiguous floats.
                const auto* in = x - k;

                for (int i = 0; i < n; ++i)
                    y[i] += c * in[i];
            }

            largest = juce::jmax (largest, largestMagnitude (y, n));
        }
    }

    peak = juce::jmax (peak, (double) largest);
    // Keeps the newest `past` samples for the next call. A block shorter than that overlaps its
    // destination, which a forward copy handles because it moves data towards the front: with 12
    // past samples and a block of 5, the last 7 old ones and the 5 new ones remain.
    std::copy (buffer.end() - (std::ptrdiff_t) past, buffer.end(), buffer.begin());
    buffer.resize (past);
}

double TruePeakMeter::peak() const noexcept
{
    auto largest = 0.0;

    for (auto p : peaks)
        largest = juce::jmax (largest, p);

    return largest;
}

//==============================================================================
GatedLoudness::GatedLoudness (int numChannels, int sampleRate, bool dualMono)
    : weights ((size_t) juce::jmax (0, numChannels)), states (weights.size(), std::array<double, 4> {}), partial (weights.size(), 0.0), subBlockLength (juce::jmax (1, (sampleRate + 5) / 10))
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        weights[(size_t) ch] = channelWeight (numChannels, ch, dualMono);

        // Channels without weight, such as the LFE, are never filtered, so they cost nothing and
        // leave their states at zero.
        if (weights[(size_t) ch] > 0.0)
            measured.push_back (ch);
    }

    // Pre-filter (a high shelf for the head) and RLB high-pass, each designed for the
    // rate from its centre frequency and Q, then multiplied into one fourth-order filter.
    const auto pi = juce::MathConstants<double>::pi;
    const auto fs = (double) sampleRate;

    auto f0 = 1681.974450955533;
    const auto gain = 3.999843853973347;
    auto q = 0.7071752369554196;
    // The tangent maps the analogue centre frequency to the digital one, so the curve keeps its
    // place at any sample rate.
    auto k = std::tan (pi * f0 / fs);
    const auto vh = std::pow (10.0, gain / 20.0);
    const auto vb = std::pow (vh, 0.4996667741545416);
    // Dividing by a0 makes the shelf's leading recursion coefficient 1, as the filter loops
    // expect.
    const auto a0 = 1.0 + k / q + k * k;
    const std::array<double, 3> shelfB { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0 };
    const std::array<double, 3> shelfA { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / fs);
    // These sum to zero, so a constant offset in the signal adds no loudness once the filter has
    // settled.
    const std::array<double, 3> highPassB { 1.0, -2.0, 1.0 };
    const std::array<double, 3> highPassA { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
        {
            // Multiplying two polynomials: terms i and j meet at power i + j, so three
            // coefficients by three give five. Both arrays must start at zero, as their member
            // initialisers ensure.
            b[i + j] += shelfB[i] * highPassB[j];
            a[i + j] += shelfA[i] * highPassA[j];
        }
}

double GatedLoudness::channelWeight (int numChannels, int channel, bool dualMono) noexcept
{
    constexpr auto surround = 1.41;

    // Doubling the energy raises the reading by about 3.01 LU.
    if (numChannels == 1 && dualMono)
        return 2.0;

    // Four and five channels have no LFE, so they need their own rules: in the table below, index
    // 3 counts for nothing and a surround there would be lost.
    if (numChannels == 4)
        return channel < 2 ? 1.0 : surround;

    if (numChannels == 5)
        return channel < 3 ? 1.0 : surround;

    switch (channel)
    {
        case 0:
        case 1:
        case 2:
            return 1.0;
        case 4:
        case 5:
            return surround;
        default:
            return 0.0;
    }
}

// Cuts the input at sub-block boundaries, wherever the caller's blocks end. At 48 kHz a sub-block
// is 4800 samples, so a first call with 10000 completes two and leaves 400 in `partial` for the
// next call.
void GatedLoudness::add (const float* const* channelData, int numSamples)
{
    // A filter ringing out into silence would otherwise crawl through denormals; libebur128
    // flushes them too.
    const juce::ScopedNoDenormals noDenormals;

    for (int done = 0; done < numSamples;)
    {
        // At least 1, because `filled` returns to 0 as soon as it reaches the sub-block length;
        // the loop therefore always advances.
        const auto n = juce::jmin (numSamples - done, subBlockLength - filled);

        size_t m = 0;

        // Written as m + 1 < size because size() - 1 would wrap around when no channel is
        // measured.
        for (; m + 1 < measured.size(); m += 2)
        {
            const auto first = (size_t) measured[m], second = (size_t) measured[m + 1];
            weighAndSquarePair (b, a, states[first], states[second], channelData[first] + done, channelData[second] + done, n, partial[first], partial[second]);
        }

        // With an odd number of measured channels, the last one has no partner.
        if (m < measured.size())
        {
            const auto ch = (size_t) measured[m];
            partial[ch] += weighAndSquare (b, a, states[ch], channelData[ch] + done, n);
        }

        done += n;
        filled += n;

        if (filled == subBlockLength)
        {
            auto sum = 0.0;

            for (auto ch : measured)
            {
                sum += weights[(size_t) ch] * partial[(size_t) ch];
                // Only the sums restart; the filter states run on, since the signal does not stop
                // at a sub-block boundary.
                partial[(size_t) ch] = 0.0;
            }

            // A plain sum, not yet a mean: blockEnergies divides by the block's length in samples.
            subBlocks.push_back (sum);
            filled = 0;
        }
    }
}

// Slides a window over the complete sub-blocks; one still being filled is left out. With 4 per
// block and a hop of 1, six sub-blocks give three blocks, ending at 4, 5 and 6. With fewer than
// one block's worth the result is empty.
std::vector<double> GatedLoudness::blockEnergies (int subBlocksPerBlock, int hop) const
{
    std::vector<double> energies;
    // Multiplied as doubles, so that long blocks at high rates cannot overflow an int.
    const auto length = (double) subBlocksPerBlock * (double) subBlockLength;

    for (auto end = (size_t) subBlocksPerBlock; end <= subBlocks.size(); end += (size_t) hop)
    {
        auto sum = 0.0;

        for (auto i = end - (size_t) subBlocksPerBlock; i < end; ++i)
            sum += subBlocks[i];

        // A NaN energy fails this comparison and drops out; an infinite one passes, and the
        // callers deal with it.
        if (const auto energy = sum / length; energy >= absoluteGate)
            energies.push_back (energy);
    }

    return energies;
}

std::optional<double> GatedLoudness::integrated() const
{
    // 400 ms blocks every 100 ms; those 10 LU below their mean are left out.
    const auto blocks = blockEnergies (4, 1);

    if (blocks.empty())
        return std::nullopt;

    auto mean = 0.0;

    for (auto z : blocks)
        mean += z;

    // The gate is a tenth of the mean energy. Energies of 1.0, 1.0 and 0.01 have a mean of 0.67
    // and a gate of 0.067, so the quiet block goes and the final mean is 1.0.
    const auto relativeGate = mean / (double) blocks.size() * std::pow (10.0, -10.0 / 10.0);
    auto gated = 0.0;
    size_t count = 0;

    for (auto z : blocks)
    {
        if (z >= relativeGate)
        {
            gated += z;
            ++count;
        }
    }

    // The largest block normally clears a tenth of the mean, so this happens only when finite
    // energies add up to infinity.
    if (count == 0)
        return std::nullopt;

    // A filter that grew without bound (a rate far below its corner frequencies) measures nothing.
    if (const auto loudness = energyToLoudness (gated / (double) count); std::isfinite (loudness))
        return loudness;

    return std::nullopt;
}

double GatedLoudness::range() const
{
    // 3 s blocks every second; those 20 LU below their mean are left out, and the range
    // runs from the 10th to the 95th percentile of the rest.
    auto blocks = blockEnergies (30, 10);

    if (blocks.empty())
        return 0.0;

    // Both the search for the gate and the percentile indices below rely on this order.
    std::sort (blocks.begin(), blocks.end());
    auto power = 0.0;

    for (auto z : blocks)
        power += z;

    // 20 LU down is a hundredth of the mean energy.
    const auto relativeGate = power / (double) blocks.size() * std::pow (10.0, -20.0 / 10.0);
    const auto first = std::lower_bound (blocks.begin(), blocks.end(), relativeGate);
    const auto count = (size_t) std::distance (first, blocks.end());

    if (count == 0)
        return 0.0;

    // Adding 0.5 before truncating picks the nearest index: 21 blocks give index 19 here and 2 for
    // the low end. A single block gives index 0 twice, and so a range of 0.
    const auto high = first[(std::ptrdiff_t) ((double) (count - 1) * 0.95 + 0.5)];
    const auto low = first[(std::ptrdiff_t) ((double) (count - 1) * 0.1 + 0.5)];
    // The -0.691 offset cancels out. Two infinite energies would give NaN, which figures() filters
    // out.
    return energyToLoudness (high) - energyToLoudness (low);
}

//==============================================================================
LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool measure, bool dualMono)
    : channels (numChannels), rate (sampleRate)
{
    // NaN fails these comparisons, and std::lround is reached only with a value in range. A rate
    // of 15.6 Hz is accepted because it rounds to 16.
    if (measure && numChannels > 0 && numChannels <= mostChannels && sampleRate >= 1.0 && sampleRate <= highestRate
        && (double) std::lround (sampleRate) >= lowestRate)
    {
        // The three measuring members are set up together, so a non-null `loudness` vouches for
        // the others. The gated measurement takes the rounded rate, the peak meter the rate as
        // given.
        loudness = std::make_unique<GatedLoudness> (numChannels, (int) std::lround (sampleRate), dualMono);
        truePeaks = std::make_unique<TruePeakMeter> (numChannels, sampleRate);
        samplePeaks.assign ((size_t) numChannels, 0.0);
    }
}

LoudnessMeter::~LoudnessMeter() = default;

// The buffer must hold at least the constructor's channel count and `numSamples` samples in each
// channel.
void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (numSamples <= 0)
        return;

    // Unusual samples are counted whether or not anything is measured; what is measured
    // is the copy with silence in place of samples that are not finite.
    finite.setSize (channels, numSamples, false, false, true);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* in = buffer.getReadPointer (ch);
        auto* out = finite.getWritePointer (ch);
        int notFinite = 0, beyondHuge = 0;

        // Without branches, so that the compiler vectorises it: NaN fails every
        // comparison, and an infinity counts as not finite but not as huge.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = in[i];
            const auto magnitude = std::abs (x);
            const auto isFinite = magnitude <= std::numeric_limits<float>::max();
            out[i] = isFinite ? x : 0.0f;
            notFinite += isFinite ? 0 : 1;
            // A sample of 2000 counts 1 - 0, an infinity 1 - 1 and NaN 0 - 0, so no sample is
            // counted as both huge and not finite. Exactly 1000 is not huge.
            beyondHuge += (magnitude > hugeSample ? 1 : 0) - (magnitude > std::numeric_limits<float>::max() ? 1 : 0);
        }

        nonFinite += notFinite;
        huge += beyondHuge;

        if (loudness != nullptr)
        {
            // Taken from the cleaned copy, so an infinity cannot become the peak.
            samplePeaks[(size_t) ch] = juce::jmax (samplePeaks[(size_t) ch], (double) largestMagnitude (out, numSamples));
            truePeaks->add (ch, out, numSamples);
        }
    }

    frames += numSamples;

    if (loudness == nullptr)
        return;

    loudness->add (finite.getArrayOfReadPointers(), numSamples);

    // `huge` never goes down, so from the first huge sample on, every later block is fed too and
    // the scaled meter's history stays continuous. Earlier blocks are covered by the ordinary
    // meter.
    if (huge > 0)
    {
        if (scaledPeaks == nullptr)
            scaledPeaks = std::make_unique<TruePeakMeter> (channels, rate);

        scaled.resize ((size_t) numSamples);

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* in = finite.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
                scaled[(size_t) i] = std::ldexp (in[i], -peakScaleExponent);

            scaledPeaks->add (ch, scaled.data(), numSamples);
        }
    }
}

// Changes nothing in the meters, so it may be called midway and again later.
LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f;

    if (loudness == nullptr || frames == 0)
        return f;

    // Silence and signals shorter than one 400 ms block have none.
    f.integrated = loudness->integrated();

    // range() returns 0 both for a steady signal and for one with no block above the gate.
    // Requiring an integrated figure and three seconds keeps silence and short signals from being
    // reported as a range of 0.
    if (f.integrated && (double) frames / rate >= shortestForRange)
        if (const auto range = loudness->range(); std::isfinite (range))
            f.range = range;

    auto samplePeak = 0.0;

    for (auto p : samplePeaks)
        samplePeak = juce::jmax (samplePeak, p);

    // Never below the samples themselves, as libebur128 reports it. Near the float
    // maximum the oversampling overflows; the copy scaled by 2^-64 then says it.
    const auto oversampled = truePeaks->peak();
    // An overflowed result is replaced by 0 so that it cannot win; the sample peak then sets the
    // floor. Samples up to 0.9 with 1.05 between them give 1.05.
    auto truePeak = juce::jmax (std::isfinite (oversampled) ? oversampled : 0.0, samplePeak);

    // Scaling back up is done in double, which has ample room above the float maximum.
    if (scaledPeaks != nullptr)
        truePeak = juce::jmax (truePeak, std::ldexp (scaledPeaks->peak(), peakScaleExponent));

    f.truePeak = decibels (truePeak);
    f.samplePeak = decibels (samplePeak);
    return f;
}

//==============================================================================
void GainExtremes::include (float lowDb, float highDb) noexcept
{
    // The first finite value starts the extreme and later ones can only widen it; others are
    // ignored. After (-6, 0) and (-3, 2) the extremes are -6 and 2.
    if (std::isfinite (lowDb))
        lowest = lowest ? juce::jmin (*lowest, lowDb) : lowDb;

    if (std::isfinite (highDb))
        highest = highest ? juce::jmax (*highest, highDb) : highDb;
}

std::optional<double> GainExtremes::largestCut() const
{
    // If the gain never went below +1.5 dB there was no cut, and the answer is 0 rather than 1.5.
    return lowest ? std::optional<double> (juce::jmin (0.0, (double) *lowest)) : std::nullopt;
}

std::optional<double> GainExtremes::largestBoost() const
{
    // Likewise, a gain that stayed at or below -2 dB gives a boost of 0.
    return highest ? std::optional<double> (juce::jmax (0.0, (double) *highest)) : std::nullopt;
}

//==============================================================================
juce::String figureText (const std::optional<double>& value, bool withSign)
{
    if (! value || ! std::isfinite (*value))
        return "n/a";

    // Rounded before the sign is chosen, so that -0.04 prints as "+0.0" with a sign and "0.0"
    // without.
    auto v = std::round (*value * 10.0) / 10.0;

    if (v == 0.0)
        v = 0.0; // no "-0.0"

    return (withSign && v >= 0.0 ? "+" : "") + juce::String (v, 1);
}

juce::String reportTable (const juce::String& name, const FileReport& r)
{
    // The change comes from the unrounded figures, so it can differ from the printed columns by a
    // tenth: -23.04 and -20.96 print as -23.0 and -21.0 with a change of +2.1.
    const auto row = [] (const char* label, const std::optional<double>& before, const std::optional<double>& after, bool signedValues)
    {
        return "  " + juce::String (label).paddedRight (' ', 22) + figureText (before, signedValues).paddedLeft (' ', 8)
               + figureText (after, signedValues).paddedLeft (' ', 8) + figureText (difference (after, before), true).paddedLeft (' ', 8)
               + "\n";
    };

    juce::String table;
    // The last row has no input or output value, so 16 blanks fill those two columns. Padding
    // never shortens text, so its longer entry runs past the change column.
    table << name << "\n"
          << "  " << juce::String().paddedRight (' ', 22) << juce::String ("input").paddedLeft (' ', 8)
          << juce::String ("output").paddedLeft (' ', 8) << juce::String ("change").paddedLeft (' ', 8) << "\n"
          << row ("integrated (LUFS)", r.before.integrated, r.after.integrated, false)
          << row ("loudness range (LU)", r.before.range, r.after.range, false)
          << row ("true peak (dBTP)", r.before.truePeak, r.after.truePeak, false)
          << row ("sample peak (dBFS)", r.before.samplePeak, r.after.samplePeak, false)
          << row ("PLR (dB)", r.before.peakToLoudness(), r.after.peakToLoudness(), false)
          << "  " << juce::String ("largest cut / boost").paddedRight (' ', 22) << juce::String().paddedLeft (' ', 16)
          << (figureText (r.gain.largestCut(), true) + " / " + figureText (r.gain.largestBoost(), true) + " dB").paddedLeft (' ', 8)
          << "\n";
    return table;
}

juce::String reportSummary (const FileReport& r)
{
    // The arrow is written as UTF-8 bytes, which must be decoded as such and not read as plain
    // ASCII.
    const auto arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
    const auto pair = [&] (const std::optional<double>& before, const std::optional<double>& after)
    { return figureText (before) + arrow + figureText (after); };

    return "Integrated " + pair (r.before.integrated, r.after.integrated) + " LUFS   |   True peak "
           + pair (r.before.truePeak, r.after.truePeak) + " dBTP   |   PLR " + pair (r.before.peakToLoudness(), r.after.peakToLoudness())
           + " dB   |   Largest cut " + figureText (r.gain.largestCut(), true) + " dB, boost " + figureText (r.gain.largestBoost(), true) + " dB";
}

juce::var figuresToVar (const LoudnessFigures& f)
{
    // The object is reference-counted, and the var returned at the end takes hold of it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("integratedLufs", rounded (f.integrated));
    object->setProperty ("loudnessRangeLu", rounded (f.range));
    object->setProperty ("truePeakDbtp", rounded (f.truePeak));
    object->setProperty ("samplePeakDbfs", rounded (f.samplePeak));
    object->setProperty ("peakToLoudnessDb", rounded (f.peakToLoudness()));
    return juce::var (object);
}

juce::var changeToVar (const FileReport& r)
{
    auto* object = new juce::DynamicObject();
    // Subtracted first and rounded last, so it may differ by 0.01 from the difference of the two
    // rounded figures. A figure missing on either side makes the change null.
    object->setProperty ("integratedLu", rounded (difference (r.after.integrated, r.before.integrated)));
    object->setProperty ("loudnessRangeLu", rounded (difference (r.after.range, r.before.range)));
    object->setProperty ("truePeakDb", rounded (difference (r.after.truePeak, r.before.truePeak)));
    object->setProperty ("samplePeakDb", rounded (difference (r.after.samplePeak, r.before.samplePeak)));
    object->setProperty ("peakToLoudnessDb", rounded (difference (r.after.peakToLoudness(), r.before.peakToLoudness())));
    object->setProperty ("largestCutDb", rounded (r.gain.largestCut()));
    object->setProperty ("largestBoostDb", rounded (r.gain.largestBoost()));
    return juce::var (object);
}

} // namespace render
