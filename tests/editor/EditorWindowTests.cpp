/*
 * Opens the plug-in's editor on a real processor and checks its layout, its drawing, the movement
 * of its gain meter and the two-way link between controls and parameters. Meter data takes one
 * path throughout: extremes are stored in the processor with a pending flag, a timer tick takes
 * them and moves the displayed value, and paint turns that value into lit and unlit LEDs. A
 * recording renderer lists the images drawn, and a repaint recorder lists the areas invalidated.
 * Tests that need exact ticks stop the timer and call the callback by hand; the others must pump
 * the message loop, or no timer tick or posted click arrives.
 */
#include "EditorTestHelpers.h"

#include <BinaryData.h>

#include <array>
#include <atomic>
#include <thread>

using namespace editor_test;

namespace
{
/** A processor with its editor, opened the way a host opens it. */
struct EditorFixture : public ::testing::Test
{
    void SetUp() override
    {
        // The processor hands back the general editor type, so the cast gives the fixture the
        // concrete class that the probe and timerCallback need. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so the tests may use the editor without a null check.
        editor.reset (dynamic_cast<TransientShaperEditor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        // JUCE drops repaint requests of an invisible component, so without this the repaint
        // recorder would stay empty.
        editor->setVisible (true);
    }

    // The editor is closed here rather than by the member destructors: `repaints` is declared last
    // and would be destroyed first, while a recorder still installed in the editor holds a
    // reference to it.
    void TearDown() override
    {
        editor.reset();
    }

    /** Records the areas the editor repaints, until its cached image is reset. */
    std::vector<juce::Rectangle<int>>& recordRepaints()
    {
        // The editor takes ownership of the recorder. Its invalidate methods return false, which
        // stops JUCE from passing the request on, so the areas end up in the list alone.
        editor->setCachedComponentImage (new RepaintRecorder (repaints));
        repaints.clear(); // installing it repaints everything once
        return repaints;
    }

    /** Each knob with its parameter and a value away from its default. */
    struct KnobCase
    {
        // Refers into the open editor, so a KnobCase must not outlive it.
        FilmstripKnob& knob;
        const char* id;
        float value;
    };

    // The values lie on both sides of zero, so a link that lost the sign would show.
    std::array<KnobCase, 3> knobsAndValues()
    {
        using P = TransientShaperEditorProbe;
        return { { { P::attackKnob (*editor), ParamIDs::attack, 60.0f },
                   { P::sustainKnob (*editor), ParamIDs::sustain, -40.0f },
                   { P::outputKnob (*editor), ParamIDs::output, -12.0f } } };
    }

    // Declared before the editor, so that it is destroyed after it: closing the editor calls back
    // into the processor.
    TransientShaperProcessor processor;
    OpenEditor<TransientShaperEditor> editor;
    std::vector<juce::Rectangle<int>> repaints;
};

//==============================================================================
TEST_F (EditorFixture, HasTheFixedSizeAndChildBounds)
{
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1024, 680));
    EXPECT_FALSE (editor->isResizable());
    EXPECT_FALSE (editor->isOpaque());

    using P = TransientShaperEditorProbe;
    namespace G = PanelGeometry;

    // Each control covers its printed part of the panel at half scale, in the fewest
    // whole pixels: a knob its scale (exactly, or the frames would not sit on it), a
    // switch its lever and LED (where its overlays land and where clicks must count).
    const struct
    {
        juce::Component& child;
        std::vector<G::Rect> covers;
        // When true, the half-scale area must already fall on whole pixels, so that rounding it
        // outwards changes nothing.
        bool exactly;
    } children[] = {
        { P::attackKnob (*editor), { G::attackKnob }, true },
        { P::sustainKnob (*editor), { G::sustainKnob }, true },
        { P::outputKnob (*editor), { G::outputKnob }, true },
        { P::limitSwitch (*editor), { G::limitSwitch.lever, G::limitSwitch.led }, false },
        { P::smoothSwitch (*editor), { G::smoothSwitch.lever, G::smoothSwitch.led }, false },
    };

    // Must agree with the length of `children`, because the loops below index both with the same
    // number.
    ASSERT_EQ (editor->getNumChildComponents(), 5);
    std::vector<juce::Rectangle<int>> firstBounds;

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (testing::Message() << "child " << i);
        auto& c = children[i];
        firstBounds.push_back (c.child.getBounds());

        // Children are added in this order: the three knobs, then the two switches.
        EXPECT_EQ (editor->getChildComponent (i), &c.child);
        EXPECT_TRUE (c.child.isVisible());
        EXPECT_TRUE (editor->getLocalBounds().contains (c.child.getBounds()));

        const auto bounds = c.child.getBounds().toFloat();
        // Starts from a real part rather than an empty rectangle; the loop unites that part with
        // itself once, which changes nothing.
        auto covered = inWindow (c.covers.front());

        for (const auto& part : c.covers)
        {
            EXPECT_TRUE (bounds.contains (inWindow (part))) << inWindow (part).toString() << " outside " << bounds.toString();
            covered = covered.getUnion (inWindow (part));
        }

        // The containment checks alone would pass for a child that is far too large. Comparing
        // with the smallest whole-pixel container of the union also limits the size from above.
        EXPECT_EQ (c.child.getBounds(), covered.getSmallestIntegerContainer());

        if (c.exactly)
        {
            EXPECT_EQ (bounds, covered);
        }

        // Comparing with earlier children only is enough: overlap is symmetric, so each pair is
        // tested once.
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE (c.child.getBounds().intersects (children[j].child.getBounds())) << "overlaps child " << j;
    }

    // A later resize changes nothing: the bounds are fixed.
    editor->resized();
    // Compares with the bounds saved before the extra resized() call, which shows that the layout
    // does not build on its own previous result.
    for (size_t i = 0; i < firstBounds.size(); ++i)
        EXPECT_EQ (children[i].child.getBounds(), firstBounds[i]);

    // The meter's repaint holds every LED, inside the window and clear of the controls.
    const auto meter = TransientShaperEditor::getMeterBounds();
    EXPECT_TRUE (editor->getLocalBounds().contains (meter));

    for (int led = 0; led < meterLedCount; ++led)
        EXPECT_TRUE (meter.toFloat().contains (meterLedPlace (led))) << "LED " << led;

    // The meter is repainted from timer ticks, so a control reaching into its area would be
    // redrawn along with it.
    for (auto& c : children)
        EXPECT_FALSE (meter.intersects (c.child.getBounds())) << c.child.getName();
}

// The image cache is keyed by the address of the embedded data. While the entry is alive, a second
// request returns an image sharing the same pixel data, and that is what makes the `==`
// comparisons below meaningful.
juce::Image resourceImage (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return juce::ImageCache::getFromMemory (data, size);
}

TEST_F (EditorFixture, ControlsCarryTheirNamesTooltipsAndArt)
{
    using P = TransientShaperEditorProbe;
    namespace G = PanelGeometry;
    const struct
    {
        PanelSwitch& sw;
        const char* name;
        const char* tooltip;
        const char* lever;
        const char* led;
        // Supplies the lever, the LED and the enclosing area in full-size panel coordinates; the
        // expected targets are worked out from it.
        const G::Switch& place;
    } switches[] = {
        { P::limitSwitch (*editor), "Limit", "Limit: clip the output at 0 dBFS", "togglelimitdown_png", "ledlimitoff_png", G::limitSwitch },
        { P::smoothSwitch (*editor), "Smooth", "Smooth: rounder, gentler attack detection", "togglesmoothdown_png", "ledsmoothoff_png", G::smoothSwitch },
    };

    for (auto& s : switches)
    {
        SCOPED_TRACE (s.name);
        EXPECT_EQ (s.sw.getName(), s.name);
        EXPECT_EQ (s.sw.getButtonText(), s.name);
        EXPECT_EQ (s.sw.getTooltip(), s.tooltip);
        EXPECT_TRUE (s.sw.getClickingTogglesState());

        // OFF (the default): the lever, then the LED, from the shipped art at half scale.
        ASSERT_FALSE (s.sw.getToggleState());
        juce::Image canvas (juce::Image::ARGB, s.sw.getWidth(), s.sw.getHeight(), true);
        // Painting the switch by itself puts its top left corner at (0, 0) of the canvas, so the
        // recorded targets are relative to the switch and not to the window.
        RecordingRenderer renderer (canvas);
        {
            juce::Graphics g (renderer);
            s.sw.paintEntireComponent (g, false);
        }

        // Must be fatal, since the code below reads entries 0 and 1 without a further check.
        ASSERT_EQ (renderer.drawn.size(), 2u);
        // Image equality in JUCE compares the shared pixel data object, not the colours. This
        // passes only if the switch uses the cached resource itself; a rescaled or separately
        // decoded copy would fail.
        EXPECT_EQ (renderer.drawn[0].image, resourceImage (s.lever));
        EXPECT_EQ (renderer.drawn[1].image, resourceImage (s.led));

        // Each image is the size of its part and goes to the part's place in the
        // switch's area, at half scale, whole inside the switch.
        const G::Rect parts[] = { s.place.lever, s.place.led };

        for (size_t k = 0; k < 2; ++k)
        {
            SCOPED_TRACE (k == 0 ? "lever" : "LED");
            const auto& part = parts[k];
            const auto& drawn = renderer.drawn[k];
            EXPECT_EQ (drawn.image.getWidth(), (int) part.width);
            EXPECT_EQ (drawn.image.getHeight(), (int) part.height);

            // The area's origin is subtracted at full scale and the result is halved afterwards.
            // That works with inWindow because it only scales and adds no offset.
            const G::Rect inArea { part.x - s.place.area.x, part.y - s.place.area.y, part.width, part.height };
            EXPECT_EQ (drawn.target, inWindow (inArea));
            EXPECT_TRUE (s.sw.getLocalBounds().toFloat().contains (drawn.target));
        }
    }

    for (auto* knob : { &P::attackKnob (*editor), &P::sustainKnob (*editor), &P::outputKnob (*editor) })
    {
        EXPECT_TRUE (knob->getTooltip().isEmpty());
        EXPECT_EQ (P::frameCount (*knob), 101);
    }

    // A stopped timer reports 0, so this also shows that the editor has started it. The interval
    // sets the speed of the meter's fall too, since the release is applied per tick: the 23
    // updates tested below take about 0.76 s.
    EXPECT_EQ (editor->getTimerInterval(), 33);
}

//==============================================================================
struct CountCase
{
    float db;
    int count;
};

TEST (EditorMeter, LitLedCountFollowsTheSinglePrecisionFormula)
{
    // One LED stands for 3.6 dB and the count is rounded to the nearest: 3.6 gives 1, and 5.39 /
    // 3.6 = 1.497 still gives 1. The values halfway between two counts are the delicate ones: 1.8,
    // 9.0 and 16.2 go down to 0, 2 and 4, while 5.4 and 12.6 go up to 2 and 4, so each tie lands
    // on an even count. From 16.21 dB on the count stays at 5, the number of LEDs on one side.
    const CountCase cases[] = {
        { 0.0f, 0 },  { 1.0f, 0 },   { 1.8f, 0 },  { 1.81f, 1 }, { 3.6f, 1 },   { 5.39f, 1 },
        { 5.4f, 2 },  { 7.2f, 2 },   { 9.0f, 2 },  { 9.01f, 3 }, { 10.8f, 3 },  { 12.59f, 3 },
        { 12.6f, 4 }, { 14.4f, 4 },  { 16.2f, 4 }, { 16.21f, 5 }, { 18.0f, 5 }, { 20.0f, 5 },
        { 96.0f, 5 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (TransientShaperEditor::litLedCount (c.db), c.count) << c.db << " dB";
        // The count depends on the magnitude alone; the side is chosen when painting.
        EXPECT_EQ (TransientShaperEditor::litLedCount (-c.db), c.count) << -c.db << " dB";
    }
}

struct MeterPaintCase
{
    float displayed;
    // The order matters, because entry k is compared with the image drawn at position k + 1, after
    // the panel.
    std::vector<int> unlit; // in the order drawn
};

TEST_F (EditorFixture, PaintDrawsThePanelThenOnlyTheUnlitLeds)
{
    const std::vector<int> allButCentre { 0, 1, 2, 3, 4, 6, 7, 8, 9, 10 };
    // LED 5 is the centre and is never covered. For 5.4 dB the count is 2, so LEDs 6 and 7 keep
    // the panel's lit art and 8 to 10 are covered, as are 0 to 4 on the other side. For -9.0 dB
    // the count is again 2, now leaving 3 and 4 lit.
    const MeterPaintCase cases[] = {
        { 0.0f, allButCentre },
        { 1.0f, allButCentre },
        { 3.6f, { 0, 1, 2, 3, 4, 7, 8, 9, 10 } },   // a boost lights to the right
        { -3.6f, { 0, 1, 2, 3, 6, 7, 8, 9, 10 } },  // a cut lights to the left
        { 5.4f, { 0, 1, 2, 3, 4, 8, 9, 10 } },
        { -9.0f, { 0, 1, 2, 6, 7, 8, 9, 10 } },
        { 12.6f, { 0, 1, 2, 3, 4, 10 } },
        { -16.2f, { 0, 6, 7, 8, 9, 10 } },
        { 20.0f, { 0, 1, 2, 3, 4 } },
        { -20.0f, { 6, 7, 8, 9, 10 } },
        { 60.0f, { 0, 1, 2, 3, 4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "displayed " << c.displayed << " dB");
        // Sets the value directly, past the ballistics. The timer is still running, but this test
        // never pumps messages, so no tick can change the value before it is painted.
        TransientShaperEditorProbe::setDisplayedGainChange (*editor, c.displayed);

        juce::Image canvas (juce::Image::ARGB, 1024, 680, true);
        RecordingRenderer renderer (canvas);
        {
            juce::Graphics g (renderer);
            // Calls paint alone and not the children, so the images of the knobs and switches do
            // not enter the record.
            editor->paint (g);
        }

        ASSERT_FALSE (renderer.qualities.empty());
        EXPECT_EQ (renderer.qualities.front(), juce::Graphics::highResamplingQuality);

        // The extra one is the panel. The exact count also rules out an unlit image drawn over the
        // centre or over a lit LED.
        ASSERT_EQ (renderer.drawn.size(), c.unlit.size() + 1);
        EXPECT_EQ (renderer.drawn[0].image, TransientShaperEditorProbe::panelImage (*editor));
        EXPECT_EQ (renderer.drawn[0].target, (juce::Rectangle<float> (0.0f, 0.0f, 1024.0f, 680.0f)));

        for (size_t k = 0; k < c.unlit.size(); ++k)
        {
            const auto led = c.unlit[k];
            const auto& drawn = renderer.drawn[k + 1];
            EXPECT_EQ (drawn.image, TransientShaperEditorProbe::meterLedOff (*editor, led)) << "LED " << led;
            EXPECT_EQ (drawn.target, meterLedPlace (led)) << "LED " << led;
            // A tick invalidates only the meter bounds, so an LED image reaching outside them
            // would leave stale pixels behind.
            EXPECT_TRUE (TransientShaperEditor::getMeterBounds().toFloat().contains (drawn.target)) << "LED " << led;
        }
    }
}

//==============================================================================
struct TickCase
{
    const char* what;
    float displayed;
    // Whether a block has reported since the last tick. When false, the stored extremes are stale
    // and must be ignored.
    bool pending;
    float lowest, highest;
    float expected;
    bool repaints;
};

TEST_F (EditorFixture, TimerTickAppliesTheBallistics)
{
    // With the timer stopped, each explicit call below is exactly one tick.
    editor->stopTimer();

    // The target is whichever extreme has the larger magnitude, or 0 without a pending block. A
    // target at least as large in magnitude as the displayed value is taken at once; a smaller one
    // is approached by 0.85 * displayed + 0.15 * target, so -5 with target 1 becomes -4.25 + 0.15
    // = -4.1. Changes of 0.05 dB or less are dropped: from 0.3 the release would reach 0.255, a
    // step of 0.045, so 0.3 stays. Leaving zero is exempt from that limit.
    const TickCase cases[] = {
        { "larger magnitude wins: the cut", 0.0f, true, -3.0f, 3.0f, -3.0f, true },
        { "larger magnitude wins: the boost", 0.0f, true, -2.0f, 5.0f, 5.0f, true },
        { "equal magnitudes take the minimum", 0.5f, true, -1.0f, 1.0f, -1.0f, true },
        { "release towards a smaller value", -5.0f, true, 1.0f, 1.0f, 0.85f * -5.0f + 0.15f * 1.0f, true },
        { "a larger value of the other sign jumps", 2.0f, true, -3.0f, -3.0f, -3.0f, true },
        { "an equal magnitude counts as a rise", -4.0f, true, 4.0f, 4.0f, 4.0f, true },
        { "leaving zero repaints however small", 0.0f, true, 0.01f, 0.01f, 0.01f, true },
        { "a rise of 0.05 dB or less is ignored", 5.0f, true, 5.04f, 5.04f, 5.0f, false },
        { "no block counts as zero: release", 6.0f, false, 9.0f, 9.0f, 0.85f * 6.0f, true },
        { "the release stops below a 0.05 dB step", 0.3f, false, 0.0f, 0.0f, 0.3f, false },
        { "zero stays zero without a repaint", 0.0f, false, 0.0f, 0.0f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TransientShaperEditorProbe::setDisplayedGainChange (*editor, c.displayed);
        // Stored one by one instead of through publishMeter, which would always set the pending
        // flag.
        processor.meterMin.store (c.lowest);
        processor.meterMax.store (c.highest);
        processor.meterPending.store (c.pending);

        auto& areas = recordRepaints();
        editor->timerCallback();

        EXPECT_FLOAT_EQ (TransientShaperEditorProbe::displayedGainChange (*editor), c.expected);
        // Holds for cases with and without a pending block: a tick leaves no report behind to be
        // counted twice.
        EXPECT_FALSE (processor.meterPending.load());

        if (c.repaints)
            EXPECT_EQ (areas, std::vector<juce::Rectangle<int>> { TransientShaperEditor::getMeterBounds() });
        else
            EXPECT_TRUE (areas.empty());

        // Removed in every round so that the next one installs a fresh recorder and starts with an
        // empty list.
        editor->setCachedComponentImage (nullptr);
    }
}

TEST_F (EditorFixture, ReleaseFromTwelveDecibelsStopsAfterTwentyThreeUpdates)
{
    editor->stopTimer();
    TransientShaperEditorProbe::setDisplayedGainChange (*editor, 12.0f);
    // Without a pending block each tick aims at 0, which leaves a pure decay by the factor 0.85.
    processor.meterPending.store (false);

    auto& areas = recordRepaints();
    std::vector<float> shown;

    // Far more ticks than the release needs, so that any update after the expected end would be
    // counted as well.
    for (int tick = 0; tick < 60; ++tick)
    {
        const auto before = areas.size();
        editor->timerCallback();

        // A grown list means that this tick repainted; ticks that change nothing add no value to
        // `shown`.
        if (areas.size() != before)
            shown.push_back (TransientShaperEditorProbe::displayedGainChange (*editor));
    }

    // A release step is 0.15 times the displayed value, so it exceeds 0.05 dB only above about
    // 0.333 dB. After 22 updates 12 * 0.85^22 is about 0.336 and one more step is allowed; after
    // 23 it is about 0.286, where the step would be 0.043 and the meter stops.
    ASSERT_EQ (shown.size(), 23u);
    EXPECT_NEAR (shown.back(), 0.2857f, 0.001f);
    EXPECT_NEAR (shown.front(), 10.2f, 1.0e-5f);

    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_NEAR (shown[i], shown[i - 1] * 0.85f, 1.0e-5f);

    for (const auto& a : areas)
        EXPECT_EQ (a, TransientShaperEditor::getMeterBounds());

    // The value left over lies far below the first LED's threshold of 1.8 dB, so stopping short of
    // zero cannot be seen.
    EXPECT_EQ (TransientShaperEditor::litLedCount (TransientShaperEditorProbe::displayedGainChange (*editor)), 0);
    editor->setCachedComponentImage (nullptr);
}

TEST_F (EditorFixture, RunningTimerTakesTheHandoffAndRepaintsOnlyTheMeter)
{
    auto& areas = recordRepaints();

    publishMeter (processor, -1.0f, 7.5f);

    // A generous limit: a slow machine only waits longer for the 30 Hz tick.
    for (const auto giveUp = juce::Time::getMillisecondCounter() + 5000;
         processor.meterPending.load() && juce::Time::getMillisecondCounter() < giveUp;)
        pumpMessages (10);

    // Leaves time for a few more ticks, which find no new block and release from the value just
    // taken.
    pumpMessages (100);

    EXPECT_FALSE (processor.meterPending.load());
    // Only a range can be checked, because the number of ticks that have run depends on the
    // machine. 7.5 is the upper limit, since it is the larger of the two magnitudes published and
    // later ticks only lower it.
    EXPECT_GT (TransientShaperEditorProbe::displayedGainChange (*editor), 0.0f);
    EXPECT_LE (TransientShaperEditorProbe::displayedGainChange (*editor), 7.5f);
    ASSERT_FALSE (areas.empty());

    for (const auto& a : areas)
        EXPECT_EQ (a, TransientShaperEditor::getMeterBounds());

    editor->setCachedComponentImage (nullptr);
}

//==============================================================================
TEST_F (EditorFixture, SwitchClicksAndParameterChangesStayInStep)
{
    using P = TransientShaperEditorProbe;
    const struct
    {
        PanelSwitch& sw;
        const char* id;
    } switches[] = { { P::limitSwitch (*editor), ParamIDs::limit }, { P::smoothSwitch (*editor), ParamIDs::smooth } };

    for (auto& s : switches)
    {
        SCOPED_TRACE (s.id);
        ASSERT_FALSE (s.sw.getToggleState());

        // A click sets the parameter.
        for (const auto on : { true, false })
        {
            // triggerClick only posts a message, so the switch changes while the loop is pumped
            // and not before.
            s.sw.triggerClick();
            pumpMessages();
            EXPECT_EQ (s.sw.getToggleState(), on);
            EXPECT_EQ (parameterValue (processor, s.id), on ? 1.0f : 0.0f);
        }

        // A parameter change moves the switch, on the message thread at once...
        setParameter (processor, s.id, 1.0f);
        EXPECT_TRUE (s.sw.getToggleState());

        // ...and from another thread (host automation) once the message loop runs.
        std::thread automation ([&] { setParameter (processor, s.id, 0.0f); });
        // Joining first makes sure the parameter has been written; the pump then delivers the
        // update that was posted to the message thread.
        automation.join();
        pumpMessages();
        EXPECT_FALSE (s.sw.getToggleState());
    }
}

TEST_F (EditorFixture, KnobsFollowTheirParameters)
{
    const auto knobs = knobsAndValues();

    for (auto& k : knobs)
    {
        setParameter (processor, k.id, k.value);
        EXPECT_NEAR (k.knob.getValue(), k.value, 1.0e-4) << k.id;

        const auto* param = processor.apvts.getParameter (k.id);
        // The limits are read from the parameter rather than written out, so a changed range needs
        // no change here.
        EXPECT_NEAR (k.knob.getMinimum(), param->getNormalisableRange().start, 1.0e-6) << k.id;
        EXPECT_NEAR (k.knob.getMaximum(), param->getNormalisableRange().end, 1.0e-6) << k.id;
    }
}

// Builds a mouse event by hand, with positions in the component's own coordinates. It counts as
// dragged exactly when the position differs from where the button went down, so a plain click
// passes the same point twice.
juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods, int clicks,
                               juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPosition, now, clicks, position != downPosition);
}

TEST_F (EditorFixture, DoubleClickOrAltClickReturnsAKnobToZero)
{
    const auto knobs = knobsAndValues();

    for (auto& k : knobs)
    {
        SCOPED_TRACE (k.id);
        EXPECT_TRUE (k.knob.isDoubleClickReturnEnabled());
        EXPECT_EQ (k.knob.getDoubleClickReturnValue(), 0.0);

        // Moves the knob off zero first; otherwise a gesture that did nothing would pass.
        setParameter (processor, k.id, k.value);
        ASSERT_NEAR (parameterValue (processor, k.id), k.value, 1.0e-4f);

        const juce::Point<float> centre { 90.0f, 90.0f };
        k.knob.mouseDoubleClick (mouseEventOn (k.knob, centre, juce::ModifierKeys::leftButtonModifier, 2, centre));
        EXPECT_EQ (parameterValue (processor, k.id), 0.0f);

        // Needed again because the double click has just put the parameter back to 0.
        setParameter (processor, k.id, k.value);
        const juce::ModifierKeys altClick (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
        k.knob.mouseDown (mouseEventOn (k.knob, centre, altClick, 1, centre));
        // Completes the press before the parameter is read and before the next knob gets its
        // events.
        k.knob.mouseUp (mouseEventOn (k.knob, centre, altClick, 1, centre));
        EXPECT_EQ (parameterValue (processor, k.id), 0.0f);
    }
}

TEST_F (EditorFixture, DragMovesTheWholeRangeIn220PixelsAndShowsTheBubble)
{
    auto& knob = TransientShaperEditorProbe::attackKnob (*editor);
    const juce::Point<float> down { 90.0f, 90.0f };
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // The range of 200 spans 220 pixels, and movement to the right and upwards is added. So 22
    // pixels to the right give 22 / 220 * 200 = 20, from -100 to -80, and 55 right plus 55 up
    // equal 110 in one direction. The last two rows would leave the range and must stop at its
    // ends.
    const struct
    {
        juce::Point<float> move;
        float expected; // attack, from -100
    } drags[] = {
        { { 110.0f, 0.0f }, 0.0f },     // half the range to the right
        { { 0.0f, -110.0f }, 0.0f },    // or upwards
        { { 55.0f, -55.0f }, 0.0f },    // both add up
        { { 22.0f, 0.0f }, -80.0f },
        { { 400.0f, -400.0f }, 100.0f },  // limited to the range
        { { -50.0f, 50.0f }, -100.0f },
    };

    for (const auto& d : drags)
    {
        // Every drag starts from the lower end, so the rows do not depend on one another.
        setParameter (processor, ParamIDs::attack, -100.0f);
        knob.mouseDown (mouseEventOn (knob, down, left, 1, down));

        // Fetched after each press, because the bubble belongs to the drag in progress.
        auto* bubble = knob.getCurrentPopupDisplay();
        ASSERT_NE (bubble, nullptr);
        // As a child of the editor the bubble is drawn inside the plug-in window instead of
        // opening a desktop window of its own.
        EXPECT_EQ (bubble->getParentComponent(), editor.get());
        EXPECT_TRUE (bubble->isVisible());

        knob.mouseDrag (mouseEventOn (knob, down + d.move, left, 1, down));
        EXPECT_NEAR (parameterValue (processor, ParamIDs::attack), d.expected, 0.01f)
            << "moved " << d.move.toString();
        // Ends this drag before the next row sets the parameter and presses again.
        knob.mouseUp (mouseEventOn (knob, down + d.move, {}, 1, down));
    }

    // The bubble shows the parameter's own value text.
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), processor.apvts.getParameter (ParamIDs::attack)->getCurrentValueAsText());
}

//==============================================================================
TEST (EditorLifecycle, OpensClosesAndReopensWhileAudioRuns)
{
    TransientShaperProcessor processor;
    // Full attack makes the hits below produce a positive gain change, which is what the meter has
    // to show.
    setParameter (processor, ParamIDs::attack, 100.0f);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    // Preparation has to be finished before the audio thread starts calling processBlock.
    processor.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // Runs on across blocks, because a hit of 6000 samples is longer than a block of 256.
        int n = 0;

        while (running.load())
        {
            // A decaying 200 Hz hit every 0.125 s.
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const auto t = (double) (n % 6000) / sampleRate;
                // By the end of its 0.125 s a hit has decayed to exp(-2.5), about 8 % of its
                // start, so the next one stands out as a clear attack.
                const auto x = (float) (0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * t) * std::exp (-t / 0.05));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x * 0.5f);
            }

            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The processor and its audio thread run on through all rounds; only the editor comes and
    // goes.
    for (int round = 0; round < 3; ++round)
    {
        OpenEditor<> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);

        // A plain view of the editor owned by `editor`, valid only until the reset at the end of
        // the round.
        auto* shaper = dynamic_cast<TransientShaperEditor*> (editor.get());
        ASSERT_NE (shaper, nullptr);
        // Read before any message is pumped, so no tick can have moved the meter yet.
        EXPECT_EQ (TransientShaperEditorProbe::displayedGainChange (*shaper), 0.0f) << "every new editor starts at 0";

        // Ticks and paints while audio runs, until the meter has shown a boosted attack
        // (a generous limit, so that a slow machine only waits longer).
        auto loudest = 0.0f;
        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;

        // Runs at least 10 frames even if the meter rises at once, so that painting also overlaps
        // with audio. After that it goes on until the meter has exceeded 1 dB or the time is up.
        for (int frames = 0; frames < 10 || (loudest <= 1.0f && juce::Time::getMillisecondCounter() < giveUp); ++frames)
        {
            pumpMessages (30);
            // Keeps the highest value seen, since a peak may already have been released by the
            // next look. Negative readings never raise it, so only a boost counts.
            loudest = juce::jmax (loudest, TransientShaperEditorProbe::displayedGainChange (*shaper));

            juce::Image canvas (juce::Image::ARGB, 1024, 680, true);
            juce::Graphics g (canvas);
            editor->paintEntireComponent (g, false);
        }

        EXPECT_GT (loudest, 1.0f) << "round " << round << ": the meter did not follow the boosted attacks; last handoff "
                                  << processor.meterMin.load() << " ... " << processor.meterMax.load()
                                  << " after " << blocks.load() << " blocks";

        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        // Delivers messages still queued from the closed editor while audio goes on, so that a
        // late one would act within this round.
        pumpMessages (20);
    }

    running = false;
    // The join has to come before releaseResources, or a last processBlock could run while the
    // resources are being released.
    audio.join();
    processor.releaseResources();

    // No editor part still holds the shared images: only the cache, the decoded artwork
    // kept for the living processor, and this test do.
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("knobfilmstrip_png", size);
    const auto strip = juce::ImageCache::getFromMemory (data, size);
    EXPECT_EQ (strip.getReferenceCount(), 3);
    // Counts the components placed directly on the desktop, so a window left open by an editor
    // would show up here.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
}
} // namespace
