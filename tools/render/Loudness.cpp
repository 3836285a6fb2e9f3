#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace render
{
namespace
{
    std::optional<double> decibels (double linear)
    {
        if (! (linear > 0.0) || ! std::isfinite (linear))
            return std::nullopt;

        return 20.0 * std::log10 (linear);
    }

    std::optional<double> difference (const std::optional<double>& after, const std::optional<double>& before)
    {
        if (! after || ! before)
            return std::nullopt;

        return *after - *before;
    }

    juce::var rounded (const std::optional<double>& value)
    {
        if (! value || ! std::isfinite (*value))
            return {};

        const auto r = std::round (*value * 100.0) / 100.0;
        return r == 0.0 ? 0.0 : r; // no "-0"
    }

    /** libebur128 needs three seconds of short-term blocks for a loudness range. */
    constexpr double shortestForRange = 3.0;

    /** Huge signals are scaled by 2^-64 for the true peak: exact in float, and far from
        overflow even at the float maximum. */
    constexpr int peakScaleExponent = 64;
} // namespace

std::optional<double> LoudnessFigures::peakToLoudness() const
{
    return difference (truePeak, integrated);
}

TruePeakMeter::TruePeakMeter (int numChannels, double sampleRate)
    : peaks ((size_t) juce::jmax (0, numChannels), 0.0)
{
    factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;

    if (factor == 1)
        return;

    constexpr int taps = 49;
    delay = (taps + factor - 1) / factor;
    phaseCoefficients.assign ((size_t) factor, std::vector<float> ((size_t) delay, 0.0f));

    for (int j = 0; j < taps; ++j)
    {
        const auto m = j - (taps - 1) / 2.0;
        const auto x = m * juce::MathConstants<double>::pi / factor;
        const auto sinc = std::abs (m) < 1e-9 ? 1.0 : std::sin (x) / x;
        const auto hann = 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * j / (taps - 1)));
        // The sinc's zeros are kept out (as libebur128 does): every factor-th tap but the
        // centre one, so that the first phase is the delayed sample itself.
        const auto c = sinc * hann;
        phaseCoefficients[(size_t) (j % factor)][(size_t) (j / factor)] = std::abs (c) > 1e-9 ? (float) c : 0.0f;
    }

    history.assign (peaks.size(), std::vector<float> ((size_t) (delay - 1), 0.0f));
}

void TruePeakMeter::add (int channel, const float* samples, int numSamples)
{
    auto& peak = peaks[(size_t) channel];

    if (factor == 1)
    {
        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, (double) std::abs (samples[i]));

        return;
    }

    // x[i] for i >= 0 is this block; the delay - 1 samples before it are the history.
    auto& buffer = history[(size_t) channel];
    const auto past = (size_t) (delay - 1);
    buffer.resize (past + (size_t) numSamples);
    std::copy (samples, samples + numSamples, buffer.begin() + (std::ptrdiff_t) past);
    output.resize ((size_t) numSamples);
    const auto* x = buffer.data() + past;
    auto* y = output.data();
    auto largest = 0.0f;

    for (const auto& phase : phaseCoefficients)
    {
        std::fill (output.begin(), output.end(), 0.0f);

        for (int k = 0; k < delay; ++k)
        {
            const auto c = phase[(size_t) k];

            if (c == 0.0f)
                continue;

            const auto* in = x - k;

            for (int i = 0; i < numSamples; ++i)
                y[i] += c * in[i];
        }

        for (int i = 0; i < numSamples; ++i)
            largest = juce::jmax (largest, std::abs (y[i]));
    }

    peak = juce::jmax (peak, (double) largest);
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

void LoudnessMeter::StateDeleter::operator() (ebur128_state* s) const noexcept
{
    ebur128_destroy (&s);
}

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool measure, bool dualMono)
    : channels (numChannels), rate (sampleRate)
{
    if (measure && numChannels > 0 && sampleRate >= 1.0 && sampleRate <= 2822400.0)
    {
        // The true peak is ours (TruePeakMeter): the same figure at a fraction of the cost.
        state.reset (ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK));

        if (state != nullptr)
            truePeaks = std::make_unique<TruePeakMeter> (numChannels, sampleRate);

        if (state != nullptr && dualMono && numChannels == 1)
            ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO);
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (numSamples <= 0)
        return;

    if (state == nullptr)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* in = buffer.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (in[i]))
                    ++nonFinite;
                else if (std::abs (in[i]) > hugeSample)
                    ++huge;
            }
        }

        frames += numSamples;
        return;
    }

    interleaved.resize ((size_t) numSamples * (size_t) channels);
    finite.resize ((size_t) numSamples);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* in = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            auto x = in[i];

            if (! std::isfinite (x))
            {
                ++nonFinite;
                x = 0.0f;
            }
            else if (std::abs (x) > hugeSample)
            {
                ++huge;
            }

            interleaved[(size_t) i * (size_t) channels + (size_t) ch] = x;
            finite[(size_t) i] = x;
        }

        truePeaks->add (ch, finite.data(), numSamples);
    }

    frames += numSamples;
    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) numSamples);

    if (huge > 0)
    {
        if (scaledPeaks == nullptr)
            scaledPeaks.reset (ebur128_init ((unsigned int) channels, (unsigned long) std::lround (rate), EBUR128_MODE_TRUE_PEAK));

        if (scaledPeaks != nullptr)
        {
            for (auto& x : interleaved)
                x = std::ldexp (x, -peakScaleExponent);

            ebur128_add_frames_float (scaledPeaks.get(), interleaved.data(), (size_t) numSamples);
        }
    }
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f;

    if (state == nullptr || frames == 0)
        return f;

    double value = 0.0;

    // Silence and signals shorter than one 400 ms block give -HUGE_VAL here.
    if (ebur128_loudness_global (state.get(), &value) == EBUR128_SUCCESS && std::isfinite (value))
        f.integrated = value;

    if (f.integrated && (double) frames / rate >= shortestForRange
        && ebur128_loudness_range (state.get(), &value) == EBUR128_SUCCESS && std::isfinite (value))
        f.range = value;

    auto samplePeak = 0.0;

    for (int ch = 0; ch < channels; ++ch)
        if (ebur128_sample_peak (state.get(), (unsigned int) ch, &value) == EBUR128_SUCCESS)
            samplePeak = juce::jmax (samplePeak, value);

    // Never below the samples themselves, as libebur128 reports it. Near the float
    // maximum the oversampling overflows; the copy scaled by 2^-64 then says it.
    const auto oversampled = truePeaks->peak();
    auto truePeak = juce::jmax (std::isfinite (oversampled) ? oversampled : 0.0, samplePeak);

    if (scaledPeaks != nullptr)
        for (int ch = 0; ch < channels; ++ch)
            if (ebur128_true_peak (scaledPeaks.get(), (unsigned int) ch, &value) == EBUR128_SUCCESS)
                truePeak = juce::jmax (truePeak, std::ldexp (value, peakScaleExponent));

    f.truePeak = decibels (truePeak);
    f.samplePeak = decibels (samplePeak);
    return f;
}

//==============================================================================
void GainExtremes::include (float lowDb, float highDb) noexcept
{
    if (std::isfinite (lowDb))
        lowest = lowest ? juce::jmin (*lowest, lowDb) : lowDb;

    if (std::isfinite (highDb))
        highest = highest ? juce::jmax (*highest, highDb) : highDb;
}

std::optional<double> GainExtremes::largestCut() const
{
    return lowest ? std::optional<double> (juce::jmin (0.0, (double) *lowest)) : std::nullopt;
}

std::optional<double> GainExtremes::largestBoost() const
{
    return highest ? std::optional<double> (juce::jmax (0.0, (double) *highest)) : std::nullopt;
}

//==============================================================================
juce::String figureText (const std::optional<double>& value, bool withSign)
{
    if (! value || ! std::isfinite (*value))
        return "n/a";

    auto v = std::round (*value * 10.0) / 10.0;

    if (v == 0.0)
        v = 0.0; // no "-0.0"

    return (withSign && v >= 0.0 ? "+" : "") + juce::String (v, 1);
}

juce::String reportTable (const juce::String& name, const FileReport& r)
{
    const auto row = [] (const char* label, const std::optional<double>& before, const std::optional<double>& after, bool signedValues)
    {
        return "  " + juce::String (label).paddedRight (' ', 22) + figureText (before, signedValues).paddedLeft (' ', 8)
               + figureText (after, signedValues).paddedLeft (' ', 8) + figureText (difference (after, before), true).paddedLeft (' ', 8)
               + "\n";
    };

    juce::String table;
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
    const auto arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
    const auto pair = [&] (const std::optional<double>& before, const std::optional<double>& after)
    { return figureText (before) + arrow + figureText (after); };

    return "Integrated " + pair (r.before.integrated, r.after.integrated) + " LUFS   |   True peak "
           + pair (r.before.truePeak, r.after.truePeak) + " dBTP   |   PLR " + pair (r.before.peakToLoudness(), r.after.peakToLoudness())
           + " dB   |   Largest cut " + figureText (r.gain.largestCut(), true) + " dB, boost " + figureText (r.gain.largestBoost(), true) + " dB";
}

juce::var figuresToVar (const LoudnessFigures& f)
{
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
