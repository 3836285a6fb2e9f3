/*
 * Reduces audio and gain changes to one low/high range per pixel column, then paints them as two
 * stacked panels over a shared time axis. A PlotTrace is sized first, then filled block by block
 * in terms of absolute sample positions, and finally handed to drawPlot, which copies its ranges
 * and fills their gaps. Each panel derives its scale from those ranges before drawing its grid,
 * and the same scale object places the grid and the data, so the two agree. Later drawing covers
 * earlier drawing, which fixes the order of the steps.
 */
#include "GainPlot.h"

#if QUORVANE_PLOT_FONT
 #include "RenderFonts.h"
#endif

#include <cmath>
#include <utility>

namespace render
{
namespace
{
    // Pixels. The left margin holds the value labels, and the 42 pixels between the panels
    // separate the waveform's bottom at 420 from the gain panel's top at 462.
    constexpr int marginLeft = 86;
    constexpr int marginRight = 34;
    constexpr int waveTop = 100;
    constexpr int waveHeight = 320;
    constexpr int gainTop = 462;
    constexpr int gainHeight = 340;

    namespace colours
    {
        // Written as alpha, red, green, blue, all opaque; where the drawing needs transparency it
        // applies withAlpha to these.
        const juce::Colour background { 0xff111418 };
        const juce::Colour panel { 0xff191d23 };
        const juce::Colour border { 0xff2d333c };
        const juce::Colour grid { 0xff262c34 };
        const juce::Colour zero { 0xff4a5360 };
        const juce::Colour text { 0xffe4e8ee };
        const juce::Colour secondary { 0xff959fab };
        const juce::Colour input { 0xff4c8ed9 };
        const juce::Colour output { 0xfff3a73b };
        const juce::Colour lift { 0xff39d98f };
        const juce::Colour cut { 0xffff5c74 };
    } // namespace colours

    const juce::String minusSign = juce::String::charToString ((juce::juce_wchar) 0x2212);

    juce::String signedText (double value, int decimals)
    {
        const auto magnitude = juce::String (std::abs (value), decimals);

        // A value that would round to zero gets no sign: with two decimals, anything under 0.005
        // prints as "0.00". Grid values reached by repeated addition can miss zero slightly, and
        // would otherwise show a stray sign.
        if (std::abs (value) < 0.5 * std::pow (10.0, -decimals))
            return juce::String (0.0, decimals);

        return (value < 0.0 ? minusSign : juce::String ("+")) + magnitude;
    }

    /** The smallest step from the list that keeps the span within `maximumTicks` steps. */
    double niceStep (double span, int maximumTicks, std::initializer_list<double> steps)
    {
        // The list must be in ascending order and not empty. A span of 8 with at most 12 ticks
        // rejects 0.5, which needs 16 steps, and takes 1.0, which needs 8.
        for (auto step : steps)
            if (span / step <= maximumTicks)
                return step;

        // Beyond the list, the last step is multiplied by a whole number: a span of 10000 with a
        // last step of 600 and 12 ticks gives 600 * ceil (1.39), so 1200.
        return *(steps.end() - 1) * std::ceil (span / (*(steps.end() - 1) * maximumTicks));
    }

    // The fewest decimals, up to four, that write the step without rounding: 0 for 5, 1 for 0.5, 2
    // for 0.25. The tolerance is there because steps such as 0.1 have no exact binary form.
    int decimalsFor (double step)
    {
        auto decimals = 0;

        while (decimals < 4 && std::abs (step * std::pow (10.0, decimals) - std::round (step * std::pow (10.0, decimals))) > 1e-6)
            ++decimals;

        return decimals;
    }

#if QUORVANE_PLOT_FONT
    /** The typefaces the program carries, so that no system's font setup changes the
        picture. Made once, on first use from any thread, and released when JUCE shuts
        down, before the leak checks of static destruction run. */
    class PlotTypefaces final : private juce::DeletedAtShutdown
    {
    public:
        // Clears the singleton's pointer, so that a later getInstance does not hand out the
        // deleted object.
        ~PlotTypefaces() override { clearSingletonInstance(); }

        const juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor (RenderFonts::DejaVuSans_ttf,
                                                                                     (size_t) RenderFonts::DejaVuSans_ttfSize);
        const juce::Typeface::Ptr bold = juce::Typeface::createSystemTypefaceFor (RenderFonts::DejaVuSansBold_ttf,
                                                                                  (size_t) RenderFonts::DejaVuSansBold_ttfSize);

        // The false allows the object to be made again after it was deleted, as when JUCE is shut
        // down and started again in one process.
        JUCE_DECLARE_SINGLETON (PlotTypefaces, false)
    };

    JUCE_IMPLEMENT_SINGLETON (PlotTypefaces)
#endif

    juce::Font font (float height, bool bold = false)
    {
#if QUORVANE_PLOT_FONT
        const auto* typefaces = PlotTypefaces::getInstance();
        return juce::Font (bold ? typefaces->bold : typefaces->regular).withHeight (height);
#else
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
    }

    void drawPanel (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (colours::panel);
        g.fillRect (area);
        g.setColour (colours::border);
        // The border lies one pixel outside the area, so it does not cover the first or last data
        // column.
        g.drawRect (area.expanded (1), 1);
    }

    void drawLegend (juce::Graphics& g, juce::Rectangle<int> panelArea,
                     std::initializer_list<std::pair<juce::Colour, juce::String>> entries)
    {
        g.setFont (font (14.0f));
        // Throughout the loop x is the right-hand limit of what is still to be placed. The entries
        // are taken last to first, so they read from left to right in the order given.
        auto x = panelArea.getRight() - 12;

        // Laid out from the right edge leftwards, so the legend hugs the corner.
        for (auto it = entries.end(); it != entries.begin();)
        {
            --it;
            const auto width = g.getCurrentFont().getStringWidth (it->second);
            x -= width;
            g.setColour (colours::text);
            // The two extra pixels are slack, so that a rounded text width does not make drawText
            // shorten the label.
            g.drawText (it->second, x, panelArea.getY() + 8, width + 2, 18, juce::Justification::centredLeft);
            // Of these 20 pixels the colour swatch takes 14, leaving a gap of 6 before its text;
            // the 22 below separate it from the entry to its left.
            x -= 20;
            g.setColour (it->first);
            g.fillRoundedRectangle ((float) x, (float) panelArea.getY() + 12.0f, 14.0f, 10.0f, 2.0f);
            x -= 22;
        }
    }

    void drawPanelTitle (juce::Graphics& g, juce::Rectangle<int> panelArea, const juce::String& title)
    {
        g.setFont (font (14.0f, true));
        g.setColour (colours::text);
        g.drawText (title, panelArea.getX() + 12, panelArea.getY() + 8, 600, 18, juce::Justification::centredLeft);
    }

    /** Draws one value range per column as a vertical bar of at least one pixel. */
    template <typename ToY>
    void drawBars (juce::Graphics& g, const std::vector<PlotTrace::Range>& ranges, int left, ToY toY,
                   juce::Colour colour)
    {
        // toY must map larger values to smaller y, as both scales here do, so the high value gives
        // the top edge. Silence has equal ends and would vanish without the one-pixel minimum.
        g.setColour (colour);

        for (size_t c = 0; c < ranges.size(); ++c)
        {
            if (! ranges[c].valid)
                continue;

            const auto top = toY (ranges[c].high);
            const auto bottom = toY (ranges[c].low);
            g.fillRect ((float) left + (float) c, top, 1.0f, juce::jmax (1.0f, bottom - top));
        }
    }

    /** Columns the trace could not fill (a file shorter than the plot is wide) take
        the values of the column before them. */
    std::vector<PlotTrace::Range> filled (std::vector<PlotTrace::Range> ranges)
    {
        // Going left to right lets one value run across a whole gap, since a column just filled
        // serves the next. Three samples over nine columns land in 0, 3 and 6, and the columns
        // between repeat them. Columns before the first valid one stay empty. The vector is a
        // copy, so the trace itself is not changed.
        for (size_t c = 1; c < ranges.size(); ++c)
            if (! ranges[c].valid && ranges[c - 1].valid)
                ranges[c] = ranges[c - 1];

        return ranges;
    }

    // The three lines end at y = 95, just above the waveform panel at 100; text wider than the
    // panels is shortened.
    void drawHeader (juce::Graphics& g, const PlotLabels& labels, int columns)
    {
        g.setColour (colours::text);
        g.setFont (font (22.0f, true));
        g.drawText (labels.title, marginLeft, 18, columns, 28, juce::Justification::centredLeft);
        g.setColour (colours::secondary);
        g.setFont (font (15.0f));
        g.drawText (labels.settings, marginLeft, 50, columns, 22, juce::Justification::centredLeft);
        g.drawText (labels.figures, marginLeft, 73, columns, 22, juce::Justification::centredLeft);
    }

    /** One time grid for both panels, labelled below the lower one. */
    void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> waveArea, juce::Rectangle<int> gainArea, double seconds)
    {
        const auto columns = gainArea.getWidth();
        const auto timeStep = niceStep (seconds, 12, { 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 });
        const auto timeDecimals = decimalsFor (timeStep);
        g.setFont (font (13.0f));

        // With no duration nothing is drawn, which also avoids dividing by zero below. The small
        // allowance keeps the last tick when repeated addition has carried t slightly past the
        // end.
        for (auto t = 0.0; seconds > 0.0 && t <= seconds + 1e-9; t += timeStep)
        {
            const auto x = marginLeft + (int) std::round (t / seconds * columns);

            // Ticks at the panel's edges get a label but no line, as the border is already there.
            if (x > marginLeft && x < marginLeft + columns)
            {
                g.setColour (colours::grid);
                g.drawVerticalLine (x, (float) waveArea.getY(), (float) waveArea.getBottom());
                g.drawVerticalLine (x, (float) gainArea.getY(), (float) gainArea.getBottom());
            }

            g.setColour (colours::secondary);
            g.drawText (juce::String (t, timeDecimals), x - 40, gainArea.getBottom() + 8, 80, 18, juce::Justification::centred);
        }

        g.setColour (colours::secondary);
        g.setFont (font (14.0f));
        g.drawText ("Time (s)", gainArea.getX(), gainArea.getBottom() + 30, columns, 20, juce::Justification::centred);
    }

    /** Sample value to y in the waveform panel; values beyond the scale stay at its edge. */
    struct WaveScale
    {
        // Filled by position in waveScaleFor, so the order of these members matters. At amplitude
        // 1 the middle is y = 260 and a unit is 160 pixels, which puts 0.5 at y = 180.
        float amplitude, mid, pixelsPerUnit;

        float operator() (float v) const noexcept { return mid - juce::jlimit (-amplitude, amplitude, v) * pixelsPerUnit; }
    };

    /** At least +-1, widened in quarters to the highest peak of either trace. */
    WaveScale waveScaleFor (const std::vector<PlotTrace::Range>& inputRanges,
                            const std::vector<PlotTrace::Range>& outputRanges,
                            juce::Rectangle<int> waveArea)
    {
        // Both traces share one scale, so that their heights can be compared directly.
        auto peak = 1.0f;

        for (auto* ranges : { &inputRanges, &outputRanges })
            for (auto& r : *ranges)
                if (r.valid)
                    peak = juce::jmax (peak, std::abs (r.low), std::abs (r.high));

        // A peak of 1.1 becomes ceil (4.4) / 4, so 1.25, and a unit then takes 160 / 1.25 = 128
        // pixels.
        const auto amplitude = std::ceil (peak * 4.0f) / 4.0f;
        return { amplitude, (float) waveArea.getCentreY(), (float) waveHeight * 0.5f / amplitude };
    }

    void drawAmplitudeGrid (juce::Graphics& g, const WaveScale& waveY, juce::Rectangle<int> waveArea)
    {
        const auto amplitude = waveY.amplitude;
        const auto ampStep = amplitude > 1.0f ? 0.5f : 0.25f;
        g.setFont (font (13.0f));

        // The allowance keeps the top line if the additions overshoot. At amplitude 1 the steps of
        // 0.25 give nine values from -1 to +1.
        for (auto v = -amplitude; v <= amplitude + 1e-6f; v += ampStep)
        {
            const auto y = juce::roundToInt (waveY (v));
            g.setColour (std::abs (v) < 1e-6f ? colours::zero : colours::grid);

            if (y > waveArea.getY() && y < waveArea.getBottom())
                g.drawHorizontalLine (y, (float) waveArea.getX(), (float) waveArea.getRight());

            g.setColour (colours::secondary);
            g.drawText (signedText (v, 2), 0, y - 9, marginLeft - 10, 18, juce::Justification::centredRight);
        }
    }

    /** The input's peak outline over the output: the output reaching past it is a lifted
        attack, the output staying inside it a lowered tail. The outline holds each
        column's peak over a few neighbours (about the period of a low kick at common
        lengths), so that it follows the envelope rather than every cycle. */
    void drawInputOutline (juce::Graphics& g, const std::vector<PlotTrace::Range>& inputRanges, const WaveScale& waveY, juce::Rectangle<int> waveArea)
    {
        // Columns on each side, so the window is nine wide, and narrower at the ends of the plot.
        constexpr int holdColumns = 4;
        juce::Path upper, lower;
        auto started = false;

        for (int c = 0; c < (int) inputRanges.size(); ++c)
        {
            PlotTrace::Range held;

            for (int k = juce::jmax (0, c - holdColumns); k <= juce::jmin ((int) inputRanges.size() - 1, c + holdColumns); ++k)
                if (inputRanges[(size_t) k].valid)
                    held.include (inputRanges[(size_t) k].low, inputRanges[(size_t) k].high);

            if (! held.valid)
                continue;

            // The half pixel puts the point in the middle of its column, in line with the bars,
            // which are one pixel wide from the column's left edge.
            const auto x = (float) waveArea.getX() + (float) c + 0.5f;

            // True just for the first column with data, which has to open both paths: a lineTo on
            // an empty path would start from the origin.
            if (! std::exchange (started, true))
            {
                upper.startNewSubPath (x, waveY (held.high));
                lower.startNewSubPath (x, waveY (held.low));
            }
            else
            {
                upper.lineTo (x, waveY (held.high));
                lower.lineTo (x, waveY (held.low));
            }
        }

        g.setColour (colours::input.brighter (0.4f));
        g.strokePath (upper, juce::PathStrokeType (1.5f));
        g.strokePath (lower, juce::PathStrokeType (1.5f));
    }

    /** The input behind, the output over it, so that cut tails show the input around the
        output and lifted attacks show the output beyond the input. */
    void drawWaveformPanel (juce::Graphics& g, const std::vector<PlotTrace::Range>& inputRanges, const std::vector<PlotTrace::Range>& outputRanges, juce::Rectangle<int> waveArea)
    {
        // The scale comes first because the grid, bars and outline all use it. The grid goes under
        // the bars, and the title and legend come last so that loud passages do not hide them.
        const auto waveY = waveScaleFor (inputRanges, outputRanges, waveArea);
        drawAmplitudeGrid (g, waveY, waveArea);

        drawBars (g, inputRanges, waveArea.getX(), waveY, colours::input.withAlpha (0.35f));
        drawBars (g, outputRanges, waveArea.getX(), waveY, colours::output.withAlpha (0.85f));
        drawInputOutline (g, inputRanges, waveY, waveArea);

        drawPanelTitle (g, waveArea, "Waveform (all channels, min/max per pixel)");
        drawLegend (g, waveArea, { { colours::input.brighter (0.4f), "Input (peak outline)" }, { colours::output, "Output" } });
    }

    /** Decibels to y in the gain-change panel, over whole grid steps that take in every value. */
    struct DbScale
    {
        // Filled by position in dbScaleFor, so the order matters here too. With a range of -6 to
        // +6, 0 dB falls at 802 - 6 / 12 * 340, which is y = 632.
        float step, low, high, bottom;

        float operator() (float db) const noexcept
        {
            return bottom - (juce::jlimit (low, high, db) - low) / (high - low) * (float) gainHeight;
        }
    };

    /** At least +-6 dB, widened to the lowest and highest gain change. */
    DbScale dbScaleFor (const std::vector<PlotTrace::Range>& gainRanges, juce::Rectangle<int> gainArea)
    {
        // Starting from these limits keeps the span at 12 dB or more, so DbScale never divides by
        // zero and 0 dB is always inside the range.
        auto lowest = -6.0f, highest = 6.0f;

        for (auto& r : gainRanges)
            if (r.valid)
            {
                lowest = juce::jmin (lowest, r.low);
                highest = juce::jmax (highest, r.high);
            }

        // Both ends are rounded outwards to multiples of the step, so 0 dB always falls on a grid
        // line. Values from -7.3 to 6 span 13.3, which gives a step of 2 and a range of -8 to 6.
        const auto dbStep = (float) niceStep (highest - lowest, 8, { 1.0, 2.0, 3.0, 6.0, 12.0, 24.0, 48.0 });
        return { dbStep, std::floor (lowest / dbStep) * dbStep, std::ceil (highest / dbStep) * dbStep, (float) gainArea.getBottom() };
    }

    void drawDbGrid (juce::Graphics& g, const DbScale& dbY, juce::Rectangle<int> gainArea)
    {
        g.setFont (font (14.0f));

        // Adding whole-number steps to a whole-number low end keeps the values whole, so labels
        // without decimals are exact.
        for (auto db = dbY.low; db <= dbY.high + 1e-3f; db += dbY.step)
        {
            const auto y = juce::roundToInt (dbY (db));
            g.setColour (std::abs (db) < 1e-3f ? colours::zero : colours::grid);

            if (y > gainArea.getY() && y < gainArea.getBottom())
                g.drawHorizontalLine (y, (float) gainArea.getX(), (float) gainArea.getRight());

            g.setColour (colours::secondary);
            g.drawText (signedText (db, 0) + " dB", 0, y - 9, marginLeft - 10, 18, juce::Justification::centredRight);
        }
    }

    /** One column's band between its lowest and highest value, with the area between it
        and 0 dB shaded: green where the level is lifted, red where it is lowered. */
    void drawGainColumn (juce::Graphics& g, const PlotTrace::Range& r, float x, const DbScale& dbY)
    {
        const auto zeroY = dbY (0.0f);

        // The shading reaches from 0 dB to the far end of the range, and is painted first so that
        // the solid band lies over it.
        if (r.high > 0.0f)
        {
            g.setColour (colours::lift.withAlpha (0.22f));
            g.fillRect (x, dbY (r.high), 1.0f, zeroY - dbY (r.high));
        }

        if (r.low < 0.0f)
        {
            g.setColour (colours::cut.withAlpha (0.22f));
            g.fillRect (x, zeroY, 1.0f, dbY (r.low) - zeroY);
        }

        const auto top = dbY (r.high);
        // A steady gain has equal ends, so the band is given a height of at least 1.5 pixels to
        // stay visible.
        const auto bottom = juce::jmax (dbY (r.low), top + 1.5f);

        // Changes under 0.05 dB either way count as none, and get a neutral line on 0 dB instead
        // of green or red.
        if (std::abs (r.high) < 0.05f && std::abs (r.low) < 0.05f)
        {
            g.setColour (colours::secondary);
            g.fillRect (x, zeroY - 0.75f, 1.0f, 1.5f);
            return;
        }

        // The band itself, split at 0 dB where it crosses.
        if (top < zeroY)
        {
            // On a scale of -6 to +6, a range of -2 to +3 runs from y = 547 to about 689. It is
            // green down to 632, where 0 dB lies, and red below.
            g.setColour (colours::lift);
            g.fillRect (x, top, 1.0f, juce::jmin (bottom, zeroY) - top);
        }

        if (bottom > zeroY)
        {
            g.setColour (colours::cut);
            g.fillRect (x, juce::jmax (top, zeroY), 1.0f, bottom - juce::jmax (top, zeroY));
        }
    }

    void drawGainPanel (juce::Graphics& g, const std::vector<PlotTrace::Range>& gainRanges, juce::Rectangle<int> gainArea)
    {
        // As in the waveform panel, the scale is needed first, and the grid is drawn before the
        // columns so that it stays behind them.
        const auto dbY = dbScaleFor (gainRanges, gainArea);
        drawDbGrid (g, dbY, gainArea);

        for (size_t c = 0; c < gainRanges.size(); ++c)
            if (gainRanges[c].valid)
                drawGainColumn (g, gainRanges[c], (float) gainArea.getX() + (float) c, dbY);

        drawPanelTitle (g, gainArea, "Gain change (dB), as the plug-in's meter shows it");
        drawLegend (g, gainArea, { { colours::lift, "Lifted" }, { colours::cut, "Lowered" } });
    }

    void drawFooter (juce::Graphics& g, int columns)
    {
        g.setColour (colours::secondary);
        g.setFont (font (12.0f));
        g.drawText ("Gain change = the shaper's gain minus the Output gain: what Attack and Sustain do.", marginLeft, plotHeight - 26, columns, 18, juce::Justification::centredLeft);
    }
} // namespace

// The column count that makes a trace fill the image between its margins. drawPlot takes the panel
// width from the trace itself, so another count gives narrower or wider panels, not a stretched
// picture.
int plotColumns()
{
    return plotWidth - marginLeft - marginRight;
}

//==============================================================================
void PlotTrace::Range::include (float lo, float hi) noexcept
{
    // The first pair replaces whatever low and high held. Merging it instead would let the unset
    // values count as data.
    if (! valid)
    {
        low = lo;
        high = hi;
        valid = true;
        return;
    }

    low = juce::jmin (low, lo);
    high = juce::jmax (high, hi);
}

// At least one column and no negative length, so the column arithmetic never divides by zero
// columns and the last index is never below 0.
PlotTrace::PlotTrace (juce::int64 numSamples, int numColumns)
    : inputRange ((size_t) juce::jmax (1, numColumns)),
      outputRange ((size_t) juce::jmax (1, numColumns)),
      gainRange ((size_t) juce::jmax (1, numColumns)),
      totalSamples (juce::jmax ((juce::int64) 0, numSamples))
{
}

int PlotTrace::columnOf (juce::int64 sample) const noexcept
{
    if (totalSamples <= 0)
        return 0;

    // Multiplying before dividing keeps the columns even in whole numbers: 10 samples over 4
    // columns fall 3, 2, 3, 2. Positions outside the length go to the nearest end column.
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) getNumColumns() - 1,
                               sample * getNumColumns() / totalSamples);
}

juce::int64 PlotTrace::columnEnd (juce::int64 sample) const noexcept
{
    const auto next = (juce::int64) columnOf (sample) + 1;
    const auto columns = (juce::int64) getNumColumns();
    // The first sample past this column, found by rounding up so that it matches columnOf. With 10
    // samples and 4 columns the ends are 3, 5, 8 and 10.
    return juce::jmin (totalSamples, (next * totalSamples + columns - 1) / columns);
}

// Cuts the block into runs that lie within one column, so each run needs one search per channel.
// Index 0 of the buffer is firstSample on the time line. With 10 samples in 4 columns, a block of
// 4 from sample 4 splits into 1 sample for column 1 and 3 for column 2. Blocks may end inside a
// column, as include merges the parts.
void PlotTrace::addSamples (std::vector<Range>& ranges, const juce::AudioBuffer<float>& buffer,
                            juce::int64 firstSample, int numSamples)
{
    for (int i = 0; i < numSamples;)
    {
        const auto column = columnOf (firstSample + i);
        const auto end = (int) juce::jmin ((juce::int64) numSamples, columnEnd (firstSample + i) - firstSample);
        // Past the declared length columnEnd no longer moves forward, so the run would be empty
        // and the loop would never end. One sample at a time then goes into the last column.
        const auto count = juce::jmax (1, end - i);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto extremes = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch, i), count);
            // The channels share one range, so the plot shows the widest extent of them all.
            ranges[(size_t) column].include (extremes.getStart(), extremes.getEnd());
        }

        i += count;
    }
}

void PlotTrace::addInput (const juce::AudioBuffer<float>& buffer, juce::int64 firstSample, int numSamples)
{
    addSamples (inputRange, buffer, firstSample, numSamples);
}

// Positions must count from the same start as those given to addInput, or the two waveforms will
// not line up.
void PlotTrace::addOutput (const juce::AudioBuffer<float>& buffer, juce::int64 firstSample, int numSamples)
{
    addSamples (outputRange, buffer, firstSample, numSamples);
}

void PlotTrace::addGainChange (int column, float lowestDb, float highestDb)
{
    // Takes a column, not a sample position. Unlike columnOf, which clamps, it drops a column
    // outside the plot; repeated calls for one column widen its range.
    if (juce::isPositiveAndBelow (column, getNumColumns()))
        gainRange[(size_t) column].include (lowestDb, highestDb);
}

//==============================================================================
juce::Image drawPlot (const PlotTrace& trace, const PlotLabels& labels)
{
    // The software type keeps the pixels in plain memory and uses JUCE's own renderer in place of
    // the platform's native image type.
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (colours::background);

    const auto columns = trace.getNumColumns();
    const auto waveArea = juce::Rectangle<int> (marginLeft, waveTop, columns, waveHeight);
    const auto gainArea = juce::Rectangle<int> (marginLeft, gainTop, columns, gainHeight);

    drawHeader (g, labels, columns);
    drawPanel (g, waveArea);
    drawPanel (g, gainArea);

    // An unknown rate gives zero seconds, and the time axis then has a title but no ticks.
    const auto seconds = labels.sampleRate > 0.0 ? (double) trace.getTotalSamples() / labels.sampleRate : 0.0;
    // Comes after the panels, whose fill would cover the grid lines, and before the traces, which
    // have to lie over them.
    drawTimeAxis (g, waveArea, gainArea, seconds);

    drawWaveformPanel (g, filled (trace.inputRange), filled (trace.outputRange), waveArea);
    drawGainPanel (g, filled (trace.gainRange), gainArea);
    drawFooter (g, columns);

    return image;
}

} // namespace render
