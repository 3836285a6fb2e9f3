#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace render
{

/** The size of every plot, in pixels. */
inline constexpr int plotWidth = 1600;
inline constexpr int plotHeight = 900;

/** The number of pixel columns of the plot's data area: one column of the trace each. */
int plotColumns();

/**
    What the plot shows, gathered while rendering: per pixel column the lowest and highest
    sample of input and output (over all channels), and the lowest and highest gain
    change in dB as the plug-in's meter sees it.

    Column c covers the samples s with s * columns / totalSamples == c, so every sample
    falls into exactly one column.
*/
class PlotTrace final
{
public:
    PlotTrace (juce::int64 totalSamples, int numColumns);

    int getNumColumns() const noexcept { return (int) inputRange.size(); }
    juce::int64 getTotalSamples() const noexcept { return totalSamples; }

    int columnOf (juce::int64 sample) const noexcept;

    /** One past the last sample of the column that holds `sample`. */
    juce::int64 columnEnd (juce::int64 sample) const noexcept;

    void addInput (const juce::AudioBuffer<float>& buffer, juce::int64 firstSample, int numSamples);
    void addOutput (const juce::AudioBuffer<float>& buffer, juce::int64 firstSample, int numSamples);
    void addGainChange (int column, float lowestDb, float highestDb);

    struct Range
    {
        float low = 0.0f, high = 0.0f;
        bool valid = false;

        void include (float lo, float hi) noexcept;
    };

    std::vector<Range> inputRange, outputRange, gainRange;

private:
    void addSamples (std::vector<Range>& ranges, const juce::AudioBuffer<float>& buffer, juce::int64 firstSample, int numSamples);

    juce::int64 totalSamples;
};

/** What the plot writes around the data. */
struct PlotLabels
{
    juce::String title;
    juce::String settings;
    double sampleRate = 48000.0;
    juce::String figures; // the loudness report's main figures
};

/** Draws the plot: waveforms above, gain change below, a shared time axis. Uses only
    JUCE's software renderer, so it needs no display. */
juce::Image drawPlot (const PlotTrace& trace, const PlotLabels& labels);

} // namespace render
