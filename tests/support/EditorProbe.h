#pragma once

#include "PluginEditor.h"

#include <algorithm>

/** Reaches the editor's private children, artwork and meter state, and a knob's frame
    count: what the tests look at and the plug-in never needs to show. */
struct TransientShaperEditorProbe
{
    static int frameCount (const FilmstripKnob& k) { return k.frameCount; }
    static float displayedGainChange (const TransientShaperEditor& e) { return e.displayedGainChange; }
    static void setDisplayedGainChange (TransientShaperEditor& e, float db) { e.displayedGainChange = db; }
    static FilmstripKnob& attackKnob (TransientShaperEditor& e) { return e.attackKnob; }
    static FilmstripKnob& sustainKnob (TransientShaperEditor& e) { return e.sustainKnob; }
    static FilmstripKnob& outputKnob (TransientShaperEditor& e) { return e.outputKnob; }
    static PanelSwitch& limitSwitch (TransientShaperEditor& e) { return *e.limitSwitch; }
    static PanelSwitch& smoothSwitch (TransientShaperEditor& e) { return *e.smoothSwitch; }
    static const juce::Image& panelImage (TransientShaperEditor& e) { return e.panelImage; }
    static const juce::Image& meterLedOff (TransientShaperEditor& e, int i) { return e.meterLedOff[(size_t) i]; }

    /** True once the panel, the knob filmstrip (101 square frames) and every meter LED are decoded. */
    static bool hasArtwork (TransientShaperEditor& e)
    {
        return e.panelImage.isValid() && e.knobFilmstrip.getHeight() == e.knobFilmstrip.getWidth() * 101
               && std::all_of (e.meterLedOff.begin(), e.meterLedOff.end(), [] (const auto& i) { return i.isValid(); });
    }
};
