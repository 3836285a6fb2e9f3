/*
 * Builds the plug-in window from ready-made pictures laid out in panel pixels and drawn at half
 * size. Construction runs in a fixed order: the image cache is filled, the pictures are fetched
 * from it, and the controls are created and then bound to the processor's parameters. After that
 * the attachments keep controls and parameters in step, while a timer takes gain-change extremes
 * from the processor, eases them into one displayed value and repaints the meter when that value
 * has moved enough.
 */
#include "PluginEditor.h"

#include "ArtworkPreloader.h"
#include "PanelGeometry.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
    juce::Rectangle<float> toRectangle (PanelGeometry::Rect r) noexcept
    {
        return { r.x, r.y, r.width, r.height };
    }

    /** Half-scale container rule: panel pixels to the smallest window rectangle that
        holds them. */
    juce::Rectangle<int> toWindow (PanelGeometry::Rect panelArea)
    {
        // Rounds outward, so halving an odd coordinate never cuts off an edge: x 101 with width 51
        // becomes 50.5 to 76, and the result spans 50 to 76.
        return (toRectangle (panelArea) * 0.5f).getSmallestIntegerContainer();
    }

    /** The panel's centre meter LED shows no gain change; it is part of the panel and
        never drawn. */
    constexpr int centreLed = PanelGeometry::meterLedCount / 2;

    /** A switch's overlay, placed in panel pixels from the top left of its area. */
    juce::Point<float> placeInArea (PanelGeometry::Rect part, PanelGeometry::Rect area) noexcept
    {
        return { part.x - area.x, part.y - area.y };
    }

    /** The processor, once the decoded artwork is in the image cache (usually decoded in
        the background since the processor was prepared). */
    TransientShaperProcessor& withArtworkReady (TransientShaperProcessor& p)
    {
        // Called from the base-class initialiser, which runs before the initialisers of the
        // editor's own members. Called any later, panelImage and knobFilmstrip would look for
        // their pictures in a cache not yet filled.
        ArtworkPreloader::prepareForEditor();
        return p;
    }

    juce::Image imageOfResource (const char* resourceName)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (resourceName, size);
        // The cache key is the address of the embedded data, the same key prepareForEditor()
        // stores under. On a miss, JUCE decodes the picture here, on the calling thread.
        return juce::ImageCache::getFromMemory (data, size);
    }
} // namespace

//==============================================================================
FilmstripKnob::FilmstripKnob (const juce::Image& filmstripImage)
    : filmstrip (filmstripImage)
{
    const auto width = filmstrip.getWidth();
    const auto height = filmstrip.getHeight();
    // Frames are square, so height over width counts them: a strip 100 wide and 10100 high has
    // 101. Both limits matter for a null image, whose width of 0 would otherwise be a divisor; it
    // yields one frame.
    frameCount = juce::jmax (1, height / juce::jmax (1, width));

    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Dragging 220 pixels covers the whole range; with velocity mode off below, the speed of the
    // drag does not matter.
    setMouseDragSensitivity (220);
    setVelocityBasedMode (false);
}

FilmstripKnob::~FilmstripKnob() = default;

int FilmstripKnob::getFrameIndex()
{
    // With 101 frames, 0 in a range of -100 to 100 is proportion 0.5 and gives frame 50; 0 in -24
    // to 6 is 0.8 and gives frame 80.
    const auto proportion = valueToProportionOfLength (getValue());

    // nearbyint rounds a half to the even neighbour in the default rounding mode.
    const auto index = static_cast<int> (std::nearbyint (proportion * (double) (frameCount - 1)));
    return juce::jlimit (0, frameCount - 1, index);
}

void FilmstripKnob::paint (juce::Graphics& g)
{
    const auto index = getFrameIndex();
    const auto frameSize = filmstrip.getWidth();

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    if (filmstrip.isNull())
        return;

    // The source square starts index * frameSize rows down the strip: at a frame size of 100,
    // frame 3 begins at row 300.
    g.drawImage (filmstrip, 0, 0, getWidth(), getHeight(), 0, index * frameSize, frameSize, frameSize, false);
}

//==============================================================================
PanelSwitch::PanelSwitch (const juce::String& name,
                          juce::Image toggle,
                          juce::Point<float> togglePos,
                          juce::Image led,
                          juce::Point<float> ledPos)
    : juce::Button (name),
      toggleImage (std::move (toggle)),
      ledImage (std::move (led)),
      togglePosition (togglePos),
      ledPosition (ledPos)
{
    // A click flips the toggle state by itself, and the ButtonAttachment passes that state on to
    // the parameter.
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

PanelSwitch::~PanelSwitch() = default;

void PanelSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    if (getToggleState())
        return;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto drawHalfScale = [&g] (const juce::Image& image, juce::Point<float> position)
    {
        if (image.isNull())
            return;

        // Positions count from the switch's own top left corner. A 60 by 80 image at (30, 12)
        // lands at (15, 6), 30 by 40 in size.
        const juce::Rectangle<float> target { position.x * 0.5f,
                                              position.y * 0.5f,
                                              (float) image.getWidth() * 0.5f,
                                              (float) image.getHeight() * 0.5f };
        g.drawImage (image, target, juce::RectanglePlacement::stretchToFit, false);
    };

    drawHalfScale (toggleImage, togglePosition);
    drawHalfScale (ledImage, ledPosition);
}

//==============================================================================
TransientShaperEditor::TransientShaperEditor (TransientShaperProcessor& p)
    : AudioProcessorEditor (withArtworkReady (p)),
      processorRef (p),
      panelImage (imageOfResource ("panel_jpg")),
      knobFilmstrip (imageOfResource ("knobfilmstrip_png")),
      attackKnob (knobFilmstrip),
      sustainKnob (knobFilmstrip),
      outputKnob (knobFilmstrip)
{
    static_assert (std::tuple_size<decltype (meterLedOff)>::value == (size_t) PanelGeometry::meterLedCount,
                   "one unlit image for each meter LED of the panel");

    // Picture i must belong to PanelGeometry::meterLeds[i], because paint() pairs the two by
    // index.
    for (int i = 0; i < (int) meterLedOff.size(); ++i)
        meterLedOff[(size_t) i] = imageOfResource (juce::String::formatted ("meter%02doff_png", i).toRawUTF8());

    for (auto* knob : { &attackKnob, &sustainKnob, &outputKnob })
    {
        // Shows the value while dragging and while hovering, for 2000 ms. With the editor as
        // parent, the bubble is a child of this window, not a desktop window of its own.
        knob->setPopupDisplayEnabled (true, true, this, 2000);
        addAndMakeVisible (*knob);
    }

    // Zero is the default of all three parameters, so a double click resets the knob.
    for (auto* knob : { &attackKnob, &sustainKnob, &outputKnob })
        knob->setDoubleClickReturnValue (true, 0.0);

    // Each attachment gives its knob the parameter's range and current value. They are declared
    // after the controls they refer to, so they are destroyed before them.
    attackAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, ParamIDs::attack, attackKnob);
    sustainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, ParamIDs::sustain, sustainKnob);
    outputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, ParamIDs::output, outputKnob);

    {
        // resized() places the switch by this same area, so the offsets of lever and LED must be
        // taken from it too.
        constexpr auto& place = PanelGeometry::limitSwitch;
        auto toggle = imageOfResource ("togglelimitdown_png");
        auto led = imageOfResource ("ledlimitoff_png");
        limitSwitch = std::make_unique<PanelSwitch> ("Limit",
                                                     std::move (toggle),
                                                     placeInArea (place.lever, place.area),
                                                     std::move (led),
                                                     placeInArea (place.led, place.area));
    }

    {
        constexpr auto& place = PanelGeometry::smoothSwitch;
        auto toggle = imageOfResource ("togglesmoothdown_png");
        auto led = imageOfResource ("ledsmoothoff_png");
        smoothSwitch = std::make_unique<PanelSwitch> ("Smooth",
                                                      std::move (toggle),
                                                      placeInArea (place.lever, place.area),
                                                      std::move (led),
                                                      placeInArea (place.led, place.area));
    }

    limitSwitch->setTooltip ("Limit: clip the output at 0 dBFS");
    smoothSwitch->setTooltip ("Smooth: rounder, gentler attack detection");

    addAndMakeVisible (*limitSwitch);
    addAndMakeVisible (*smoothSwitch);

    limitAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, ParamIDs::limit, *limitSwitch);
    smoothAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, ParamIDs::smooth, *smoothSwitch);

    // Calls resized() at once, which dereferences both switches, so they must exist by now.
    setSize (PanelGeometry::panelWidth / 2, PanelGeometry::panelHeight / 2);
    // The release in timerCallback() is counted in ticks, so this rate also sets its speed: the
    // distance halves in a little over four ticks, about 0.14 s.
    startTimerHz (30);
}

TransientShaperEditor::~TransientShaperEditor()
{
    stopTimer();
}

juce::Rectangle<int> TransientShaperEditor::getMeterBounds()
{
    return toWindow (PanelGeometry::meterArea);
}

void TransientShaperEditor::resized()
{
    attackKnob.setBounds (toWindow (PanelGeometry::attackKnob));
    sustainKnob.setBounds (toWindow (PanelGeometry::sustainKnob));
    outputKnob.setBounds (toWindow (PanelGeometry::outputKnob));
    limitSwitch->setBounds (toWindow (PanelGeometry::limitSwitch.area));
    smoothSwitch->setBounds (toWindow (PanelGeometry::smoothSwitch.area));
}

// One LED stands for 3.6 dB, and from 18 dB upwards the count stays at five, all there are on one
// side.
int TransientShaperEditor::litLedCount (float displayedDb) noexcept
{
    // Single precision and round-half-to-even: 5.4 dB lights two LEDs, 1.8 dB none.
    return juce::jlimit (0, 5, juce::roundToInt (std::abs (displayedDb) / 18.0f * 5.0f));
}

void TransientShaperEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (panelImage, getLocalBounds().toFloat());

    const auto count = litLedCount (displayedGainChange);
    // Cuts light to the left of the centre, boosts to the right. At -5.4 dB the count is 2, so lo
    // is 3, hi is 5 and LEDs 3 to 5 are left lit. At zero both ends are the centre, which is
    // therefore skipped in every case.
    const auto lo = displayedGainChange < 0.0f ? centreLed - count : centreLed;
    const auto hi = displayedGainChange > 0.0f ? centreLed + count : centreLed;

    // The panel shows every LED lit; only the unlit ones are drawn over it.
    for (int i = 0; i < (int) meterLedOff.size(); ++i)
    {
        if (i >= lo && i <= hi)
            continue;

        g.drawImage (meterLedOff[(size_t) i], toRectangle (PanelGeometry::meterLeds[i]) * 0.5f);
    }
}

void TransientShaperEditor::timerCallback()
{
    auto value = 0.0f;

    // Tests and clears the flag in one step, before the extremes are read, so a flag raised during
    // the reading is kept for the next tick. With nothing pending, value stays 0 and the meter
    // falls.
    if (processorRef.meterPending.exchange (false))
    {
        const auto lowest = processorRef.meterMin.load();
        const auto highest = processorRef.meterMax.load();
        // Keeps the sign of the stronger extreme: -6 and 2 give -6. A tie goes to the lowest.
        value = std::abs (lowest) < std::abs (highest) ? highest : lowest;
    }

    // Rise at once, release by 15 % of the distance per tick.
    const auto candidate = std::abs (displayedGainChange) <= std::abs (value)
                               ? value
                               : 0.85f * displayedGainChange + 0.15f * value;

    const auto leavesOrReachesZero = (candidate == 0.0f) != (displayedGainChange == 0.0f);

    // Smaller steps are not stored either, so a release towards 0 comes to rest near 0.33 dB, too
    // little to light an LED. The zero test lets even a tiny step through when it starts from or
    // lands on exactly 0.
    if (std::abs (candidate - displayedGainChange) > 0.05f || leavesOrReachesZero)
    {
        displayedGainChange = candidate;
        repaint (getMeterBounds().getIntersection (getLocalBounds()));
    }
}
