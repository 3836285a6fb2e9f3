/*
 * Synthesises a stereo drum loop from sine waves, decaying envelopes and seeded noise.
 * makeDemoDrums walks the patterns a sixteenth at a time, gives each hit its start, level and
 * seed, and has the add functions mix it into one shared buffer. They add rather than overwrite,
 * so hits ring over each other, and they stop at the buffer's end. A gain over the sum comes last.
 */
#include "DemoSignal.h"

#include <cmath>
#include <cstdint>

namespace render
{
namespace
{
    constexpr double twoPi = 6.283185307179586;

    /** A tiny deterministic noise source; std:: engines differ between libraries in how
        they map to floats, this does not. */
    class Noise final
    {
    public:
        // Shifts and XORs can never leave a state of 0, which would make next() return -1 for
        // ever, so a zero seed is replaced.
        explicit Noise (std::uint32_t seed) : state (seed != 0 ? seed : 0x9e3779b9u) {}

        /** Uniform in [-1, 1). */
        float next() noexcept
        {
            // These are xorshift32 steps: their order and amounts fix the sequence, and changing
            // one changes the noise in all the drums.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Centres the range on zero: a state of 2147483648 gives 0, and a state of 1 gives
            // almost -1.
            return (float) ((double) state / 2147483648.0 - 1.0);
        }

    private:
        std::uint32_t state;
    };

    /** One-pole high-pass with its corner at `hz`. */
    class HighPass final
    {
    public:
        // The feedback factor: 900 Hz at 48 kHz gives exp(-0.1178), about 0.889; a higher corner
        // gives a smaller factor.
        HighPass (double hz, double sampleRate) : a ((float) std::exp (-twoPi * hz / sampleRate)) {}

        float process (float x) noexcept
        {
            // Only changes of the input get in; while it holds still, the output shrinks by the
            // factor `a` per sample.
            y = a * (y + x - previousX);
            previousX = x;
            return y;
        }

    private:
        float a;
        float previousX = 0.0f, y = 0.0f;
    };

    void addKick (juce::AudioBuffer<float>& out, int start, double fs, float level, std::uint32_t seed)
    {
        Noise noise (seed);
        // Cut at the buffer's end; a start beyond it gives a negative length, and the loop does
        // not run.
        const auto length = juce::jmin (out.getNumSamples() - start, (int) (0.7 * fs));
        auto phase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / fs;
            // The pitch falls from about 150 Hz to 48 Hz within the first 40 ms.
            const auto hz = 48.0 + 105.0 * std::exp (-t / 0.035);
            // Summed sample by sample because the pitch moves: putting the current `hz` times `t`
            // into the sine would give a different sweep.
            phase += twoPi * hz / fs;
            const auto body = std::sin (phase) * std::exp (-t / 0.28);
            const auto click = 0.35 * noise.next() * std::exp (-t / 0.002);
            // Rises from 0 to 1 in half a millisecond, 24 samples at 48 kHz, so the hit does not
            // begin with a jump.
            const auto fadeIn = juce::jmin (1.0, t / 0.0005);
            const auto x = (float) (level * fadeIn * (body + click));

            out.addSample (0, start + i, x);
            out.addSample (1, start + i, x);
        }
    }

    void addSnare (juce::AudioBuffer<float>& out, int start, double fs, float level, std::uint32_t seed)
    {
        // Two seeds make the rattle differ between left and right, while the tone is the same in
        // both and stays in the middle. Each side needs its own filter, since a filter remembers
        // its last sample.
        Noise left (seed), right (seed * 7919u + 13u);
        HighPass hpLeft (900.0, fs), hpRight (900.0, fs);
        const auto length = juce::jmin (out.getNumSamples() - start, (int) (0.6 * fs));

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / fs;
            const auto tone = (0.55 * std::sin (twoPi * 185.0 * t) + 0.3 * std::sin (twoPi * 332.0 * t))
                              * std::exp (-t / 0.07);
            const auto rattle = std::exp (-t / 0.14);
            const auto fadeIn = juce::jmin (1.0, t / 0.0005);
            const auto l = level * fadeIn * (tone + 0.75 * rattle * hpLeft.process (left.next()));
            const auto r = level * fadeIn * (tone + 0.75 * rattle * hpRight.process (right.next()));

            out.addSample (0, start + i, (float) l);
            out.addSample (1, start + i, (float) r);
        }
    }

    void addHat (juce::AudioBuffer<float>& out, int start, double fs, float level, double decay, std::uint32_t seed)
    {
        Noise noise (seed);
        // Two filters in series cut the lows twice as steeply as one.
        HighPass first (6500.0, fs), second (6500.0, fs);
        // After eight decay times the level is exp(-8), about -69 dB, so the cut is not heard. A
        // decay of 0.022 lasts 0.176 s.
        const auto length = juce::jmin (out.getNumSamples() - start, (int) (decay * 8.0 * fs));

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / fs;
            const auto x = level * std::exp (-t / decay) * second.process (first.process (noise.next()));

            // A little right of centre, as a drummer hears it.
            out.addSample (0, start + i, (float) (0.7 * x));
            out.addSample (1, start + i, (float) x);
        }
    }
} // namespace

juce::AudioBuffer<float> makeDemoDrums (double sampleRate)
{
    const auto stepSeconds = 60.0 / demoTempo / 4.0;
    const auto stepsPerBar = 16;
    // Seconds kept after the last bar for its final hits to fade.
    const auto ringOut = 0.6;
    const auto totalSamples = (int) std::ceil ((demoBars * stepsPerBar * stepSeconds + ringOut) * sampleRate);

    juce::AudioBuffer<float> out (2, totalSamples);
    out.clear();

    // One character per sixteenth: K kick, S snare, s ghost snare, h closed hat,
    // o open hat, . rest. Kick and snare share a step with hats where they fall on eighths.
    static const char* const kicks[] = { "K.......K.K.....", "K......K..K.....", "K.......K.K.....", "K..K....K..K..K." };
    static const char* const snares[] = { "....S.......S...", "....S.......S..s", "....S.......S...", "....S..s....S.SS" };
    static const char* const hats[] = { "h.h.h.h.h.h.h.h.", "h.h.h.h.h.h.o.h.", "h.h.h.h.h.hhh.h.", "h.h.h.h.h.h.o..." };

    std::uint32_t seed = 20240611u;

    // The patterns have four rows of 16 steps, so demoBars must not exceed 4.
    for (int bar = 0; bar < demoBars; ++bar)
    {
        for (int step = 0; step < stepsPerBar; ++step)
        {
            // Worked out from the step's number instead of adding rounded step lengths, so
            // rounding never builds up over the loop.
            const auto start = (int) std::lround ((bar * stepsPerBar + step) * stepSeconds * sampleRate);
            // Heard only in the closed hats: 0.16 on the beat and 0.128 between beats.
            const auto accent = (step % 4 == 0) ? 1.0f : 0.8f;
            // Moves on at rests too, so editing one hit leaves the noise of the others unchanged.
            // The different multipliers below keep drums on the same step from sharing a seed.
            ++seed;

            if (kicks[bar][step] == 'K')
                addKick (out, start, sampleRate, 0.42f, seed * 31u);

            if (snares[bar][step] == 'S')
                addSnare (out, start, sampleRate, 0.33f, seed * 37u);
            else if (snares[bar][step] == 's')
                addSnare (out, start, sampleRate, 0.09f, seed * 41u);

            if (hats[bar][step] == 'h')
                addHat (out, start, sampleRate, 0.16f * accent, 0.022, seed * 43u);
            else if (hats[bar][step] == 'o')
                addHat (out, start, sampleRate, 0.15f, 0.14, seed * 47u);
        }
    }

    // Peaks near -7 dBFS leave room for the attacks that the demo's settings lift.
    out.applyGain (0.55f);
    return out;
}

} // namespace render
