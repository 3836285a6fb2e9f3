/*
 * Checks that a PanelSwitch paints nothing when on, and overlays its lever and LED images at half
 * size when off, whatever the mouse state. makeSwitch builds the switch from solid colour images,
 * and paintSwitch renders it in a chosen mouse state, returning both the canvas and the recorded
 * draws. The tests compare the records with expected rectangles and then examine the canvas with
 * countPixels. The click test also needs the message queue pumped before the new state can be
 * read.
 */
#include "EditorTestHelpers.h"

using namespace editor_test;

namespace
{
const auto leverColour = juce::Colour (0xffd02020);
const auto ledColour = juce::Colour (0xff20c040);

/** A switch with small solid test images of the shipped sizes, over a 96 x 170 area. */
std::unique_ptr<PanelSwitch> makeSwitch (juce::Point<float> ledPosition, bool withLever = true, bool withLed = true)
{
    // Either image can be left null to test a switch with a missing overlay. Positions are in
    // image pixels, twice the scale of the component's bounds.
    auto sw = std::make_unique<PanelSwitch> ("Test",
                                             withLever ? solidImage (190, 248, leverColour) : juce::Image(),
                                             juce::Point<float> (0.0f, 90.0f),
                                             withLed ? solidImage (84, 84, ledColour) : juce::Image(),
                                             ledPosition);
    sw->setBounds (0, 0, 96, 170);
    return sw;
}

/** Paints the switch in a given mouse state and records the images it draws. */
struct SwitchPaint
{
    juce::Image canvas;
    std::vector<DrawnImage> drawn;
};

SwitchPaint paintSwitch (PanelSwitch& sw, juce::Button::ButtonState state)
{
    // Sets the mouse state directly, so painting needs no real mouse events. The toggle state is
    // left as the caller set it.
    sw.setState (state);
    SwitchPaint result { juce::Image (juce::Image::ARGB, sw.getWidth(), sw.getHeight(), true), {} };
    RecordingRenderer renderer (result.canvas);
    {
        juce::Graphics g (renderer);
        sw.paintEntireComponent (g, false);
    }
    result.drawn = renderer.drawn;
    return result;
}

int countPixels (const juce::Image& image, std::function<bool (int, int, juce::Colour)> wrong)
{
    // Returns how many pixels the predicate calls wrong, so 0 means the whole image passed.
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += wrong (x, y, image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

const juce::Button::ButtonState mouseStates[] = { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown };

TEST (PanelSwitch, OnDrawsNothingWhateverTheMouse)
{
    auto sw = makeSwitch ({ 54.0f, 0.0f });
    sw->setToggleState (true, juce::dontSendNotification);

    for (auto state : mouseStates)
    {
        const auto painted = paintSwitch (*sw, state);
        EXPECT_TRUE (painted.drawn.empty()) << "mouse state " << (int) state;
        EXPECT_EQ (countPixels (painted.canvas, [] (int, int, juce::Colour c) { return c.getAlpha() != 0; }), 0);
    }
}

struct OffCase
{
    const char* name;
    juce::Point<float> ledPosition;
    bool withLever, withLed;
    // Also fixes the number of draws: a null image must produce no draw call at all, not an empty
    // one.
    std::vector<juce::Rectangle<float>> expectedTargets; // lever first, then LED
};

std::ostream& operator<< (std::ostream& os, const OffCase& c) { return os << c.name; }

// The 190 x 248 lever at (0, 90), halved. An LED at x = 53 lands on 26.5 in the same way, which is
// why the targets are float rectangles.
const juce::Rectangle<float> leverTarget { 0.0f, 45.0f, 95.0f, 124.0f };

const OffCase offCases[] = {
    { "limit", { 54.0f, 0.0f }, true, true, { leverTarget, { 27.0f, 0.0f, 42.0f, 42.0f } } },
    { "smooth", { 53.0f, 0.0f }, true, true, { leverTarget, { 26.5f, 0.0f, 42.0f, 42.0f } } },
    { "null_led_draws_only_the_lever", { 54.0f, 0.0f }, true, false, { leverTarget } },
    { "null_lever_draws_only_the_led", { 53.0f, 0.0f }, false, true, { { 26.5f, 0.0f, 42.0f, 42.0f } } },
    { "both_null_draw_nothing", { 54.0f, 0.0f }, false, false, {} },
};

class PanelSwitchOff : public ::testing::TestWithParam<OffCase>
{
};

TEST_P (PanelSwitchOff, OverlaysLeverAndLedAtHalfScaleWhateverTheMouse)
{
    const auto& c = GetParam();
    auto sw = makeSwitch (c.ledPosition, c.withLever, c.withLed);
    sw->setToggleState (false, juce::dontSendNotification);

    juce::Image first;

    for (auto state : mouseStates)
    {
        const auto painted = paintSwitch (*sw, state);

        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ (painted.drawn.size(), c.expectedTargets.size()) << "mouse state " << (int) state;
        for (size_t i = 0; i < c.expectedTargets.size(); ++i)
            EXPECT_EQ (painted.drawn[i].target, c.expectedTargets[i]) << "image " << i;

        // Pixels: each target is filled with its colour; partly covered columns of a
        // fractional position are part-transparent; outside the targets nothing.
        const auto wrong = countPixels (painted.canvas, [&] (int x, int y, juce::Colour pixel)
        {
            const juce::Rectangle<float> cell ((float) x, (float) y, 1.0f, 1.0f);

            for (size_t i = 0; i < c.expectedTargets.size(); ++i)
            {
                // The lever starts at row 45 and the LED ends at row 42, so no pixel belongs to
                // both and the first target found decides the result.
                const auto overlap = c.expectedTargets[i].getIntersection (cell);

                if (overlap.isEmpty())
                    continue;

                // Without a lever, entry 0 is the LED, so the index alone can't pick the colour.
                const auto colour = (c.withLever && i == 0) ? leverColour : ledColour;
                // The covered share of the pixel sets its alpha. An LED from x = 26.5 to 68.5
                // covers half of columns 26 and 68, so about 127.5 is expected there. The colour
                // is then compared with alpha forced to 255, so partial coverage doesn't count
                // against it.
                const auto coverage = overlap.getWidth() * overlap.getHeight();
                return std::abs (pixel.getAlpha() - coverage * 255.0f) > 2.0f
                    || ! sameColour (pixel.withAlpha ((juce::uint8) 255), colour, 2);
            }

            return pixel.getAlpha() != 0;
        });

        EXPECT_EQ (wrong, 0) << "mouse state " << (int) state;

        // The first mouse state's canvas becomes the reference for the other two. Keeping the
        // handle is enough, as paintSwitch makes a new image on every call.
        if (first.isNull())
            first = painted.canvas;
        else
            EXPECT_EQ (countPixels (painted.canvas, [&] (int x, int y, juce::Colour p) { return p != first.getPixelAt (x, y); }), 0)
                << "hovering or pressing changed the picture";
    }
}

INSTANTIATE_TEST_SUITE_P (Switch, PanelSwitchOff, ::testing::ValuesIn (offCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PanelSwitch, EachClickFlipsTheStateAndTheOverlays)
{
    auto sw = makeSwitch ({ 54.0f, 0.0f });
    sw->setToggleState (false, juce::dontSendNotification);

    for (const auto expectOn : { true, false, true })
    {
        // triggerClick only posts a message; the toggle happens when pumpMessages handles it, so
        // reading the state before that would show the old one.
        sw->triggerClick();
        pumpMessages();

        EXPECT_EQ (sw->getToggleState(), expectOn);
        EXPECT_EQ (paintSwitch (*sw, juce::Button::buttonNormal).drawn.size(), expectOn ? 0u : 2u);
    }

    // The constructor's single name argument has to supply both the button text and the component
    // name.
    EXPECT_EQ (sw->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (sw->getButtonText(), "Test");
    EXPECT_EQ (sw->getName(), "Test");
}
} // namespace
