/*
 * Checks which frame of a vertical film strip a FilmstripKnob paints for a slider value, and that
 * it remains a plain rotary slider. Each table row sets up a knob, paints it through a
 * RecordingRenderer onto a clear canvas, and is judged twice: by the recorded draw call and by the
 * canvas pixels. The range has to be set before the value, and the painting has to be finished
 * before either result is read.
 */
#include "EditorTestHelpers.h"

using namespace editor_test;

namespace
{
struct KnobCase
{
    // Becomes the generated test's name, so it has to be unique and use only letters, digits and
    // underscores.
    const char* name;
    int stripWidth, stripHeight; // 0 x 0 is a null image
    int knobWidth, knobHeight;
    double value;                // on a -100 ... 100 range
    // Whole squares of the strip's width that fit its height: 404 / 4 = 101, and 10 / 4 = 2 with
    // two rows left over. A strip wider than tall, or a null one, still counts as 1.
    int expectedFrameCount;
    // The value's proportion p of the range times (frames - 1), with halves going to the even
    // frame: -75 gives p = 0.125, so 12.5 becomes 12, while -25 gives 37.5, which becomes 38.
    int expectedFrame;           // -1: nothing drawn
    int coveredRows;             // rows of the knob the frame covers
};

std::ostream& operator<< (std::ostream& os, const KnobCase& c) { return os << c.name; }

// Test strips give every frame its own colour, so the frame drawn can be read back.
const KnobCase knobCases[] = {
    { "minimum_draws_top_frame",            4, 404, 180, 181, -100.0, 101,   0, 181 },
    { "maximum_draws_bottom_frame",         4, 404, 180, 181,  100.0, 101, 100, 181 },
    { "beyond_maximum_is_limited",          4, 404, 180, 181,  500.0, 101, 100, 181 },
    { "p_0_125_half_goes_down_to_12",       4, 404, 180, 181,  -75.0, 101,  12, 181 },
    { "p_0_375_half_goes_up_to_38",         4, 404, 180, 181,  -25.0, 101,  38, 181 },
    { "p_0_625_half_goes_down_to_62",       4, 404, 181, 181,   25.0, 101,  62, 181 },
    { "centre",                             4, 404, 181, 181,    0.0, 101,  50, 181 },
    { "one_pixel_wide_strip_min",           1,   5,  20,  20, -100.0,   5,   0,  20 },
    { "one_pixel_wide_strip_middle",        1,   5,  20,  20,    0.0,   5,   2,  20 },
    { "one_pixel_wide_strip_max",           1,   5,  20,  21,  100.0,   5,   4,  21 },
    { "strip_shorter_than_wide_is_one_frame", 8,   4,  40,  40,  100.0,   1,   0,  20 },
    { "remainder_rows_never_shown",         4,  10,  40,  40,  100.0,   2,   1,  40 },
    { "null_strip_draws_nothing",           0,   0,  40,  40,   50.0,   1,  -1,   0 },
};

class FilmstripKnobFrames : public ::testing::TestWithParam<KnobCase>
{
};

TEST_P (FilmstripKnobFrames, DrawsTheFrameOfTheValueOverTheWholeKnob)
{
    const auto& c = GetParam();
    const auto strip = c.stripWidth > 0 ? filmstrip (c.stripWidth, c.stripHeight) : juce::Image();

    FilmstripKnob knob (strip);
    // setValue limits the value to the current range, so the range must already be in place; that
    // limiting turns 500 into 100.
    knob.setRange (-100.0, 100.0);
    knob.setValue (c.value, juce::dontSendNotification);
    knob.setBounds (0, 0, c.knobWidth, c.knobHeight);

    EXPECT_EQ (TransientShaperEditorProbe::frameCount (knob), c.expectedFrameCount);

    juce::Image canvas (juce::Image::ARGB, c.knobWidth, c.knobHeight, true);
    RecordingRenderer renderer (canvas);
    {
        juce::Graphics g (renderer);
        knob.paintEntireComponent (g, false);
    }

    // High quality is chosen on every paint, also when there is nothing to draw.
    ASSERT_FALSE (renderer.qualities.empty());
    EXPECT_EQ (renderer.qualities.back(), juce::Graphics::highResamplingQuality);

    if (c.expectedFrame < 0)
    {
        EXPECT_TRUE (renderer.drawn.empty());
    }
    else
    {
        // Stops the test here on a mismatch, since the next line indexes the first record.
        ASSERT_EQ (renderer.drawn.size(), 1u);
        EXPECT_EQ (renderer.drawn[0].target, (juce::Rectangle<float> (0.0f, 0.0f, (float) c.knobWidth, (float) c.coveredRows)));
    }

    // Every pixel of the covered rows shows the frame, opaque; the rest stays clear.
    const auto wanted = c.expectedFrame >= 0 ? frameColour (c.expectedFrame) : juce::Colours::transparentBlack;
    // Mismatches are counted rather than reported one by one, and only the first is described.
    // With no frame expected, coveredRows is 0, so the whole canvas must stay transparent.
    int wrongCovered = 0, wrongUncovered = 0;
    juce::String firstWrong;

    for (int y = 0; y < c.knobHeight; ++y)
    {
        for (int x = 0; x < c.knobWidth; ++x)
        {
            const auto pixel = canvas.getPixelAt (x, y);
            // The resampler leaves the last column a shade short of opaque (253).
            const auto ok = y < c.coveredRows ? sameColour (pixel, wanted, 3) : pixel.getAlpha() == 0;

            if (! ok && firstWrong.isEmpty())
                firstWrong << "(" << x << ", " << y << ") is " << pixel.toDisplayString (true);

            (y < c.coveredRows ? wrongCovered : wrongUncovered) += ok ? 0 : 1;
        }
    }

    EXPECT_EQ (wrongCovered, 0) << firstWrong << ", wanted " << wanted.toDisplayString (true);
    EXPECT_EQ (wrongUncovered, 0) << firstWrong;
}

INSTANTIATE_TEST_SUITE_P (Knob, FilmstripKnobFrames, ::testing::ValuesIn (knobCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (FilmstripKnob, KeepsTheSliderBehaviourWithoutATextBox)
{
    FilmstripKnob knob (filmstrip (4, 404));

    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    // A slider's text box would be a child component, so a count of 0 confirms there is none.
    EXPECT_EQ (knob.getNumChildComponents(), 0);
    EXPECT_FALSE (knob.getVelocityBasedMode());
    EXPECT_TRUE (knob.getTooltip().isEmpty());
}
} // namespace
