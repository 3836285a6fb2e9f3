#pragma once

#include "EditorProbe.h"
#include "PanelGeometry.h"
#include "PluginEditor.h"
#include "ProcessorSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace juce
{
/** One step of JUCE's message loop (juce_events); returns false when nothing was pending. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace juce
{
template <typename T>
void PrintTo (const Rectangle<T>& r, std::ostream* os) { *os << "(" << r.toString() << ")"; }
} // namespace juce

namespace editor_test
{
/** A part of the panel where the window shows it: at half scale. */
inline juce::Rectangle<float> inWindow (PanelGeometry::Rect panelPart)
{
    return { panelPart.x * 0.5f, panelPart.y * 0.5f, panelPart.width * 0.5f, panelPart.height * 0.5f };
}

/** Where meter LED `i` of the panel shows in the window. */
inline juce::Rectangle<float> meterLedPlace (int i) { return inWindow (PanelGeometry::meterLeds[i]); }

constexpr int meterLedCount = PanelGeometry::meterLedCount;
constexpr int centreMeterLed = meterLedCount / 2;

/** An opaque image of one colour. */
inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

/** A vertical strip of `frames` square frames, `width` wide, frame i in frameColour (i). */
inline juce::Colour frameColour (int i)
{
    return juce::Colour ((juce::uint8) (20 + (i * 7) % 230), (juce::uint8) (250 - (i * 2) % 240), (juce::uint8) ((i * 53) % 256));
}

inline juce::Image filmstrip (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, frameColour (y / juce::jmax (1, width)));

    return image;
}

/** Paints a component with its children into a transparent image of its size. */
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 1)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** One image drawn through a graphics context: the image and where it landed, in the
    coordinates of the image being rendered to. */
struct DrawnImage
{
    juce::Image image;
    juce::Rectangle<float> target;
};

/** A software renderer that also records every image drawn and every change of the
    resampling quality. */
class RecordingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit RecordingRenderer (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target) {}

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        const auto toDevice = stack->transform.getTransformWith (t);
        drawn.push_back ({ image, image.getBounds().toFloat().transformedBy (toDevice) });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    void setInterpolationQuality (juce::Graphics::ResamplingQuality quality) override
    {
        qualities.push_back (quality);
        juce::LowLevelGraphicsSoftwareRenderer::setInterpolationQuality (quality);
    }

    std::vector<DrawnImage> drawn;
    std::vector<juce::Graphics::ResamplingQuality> qualities;
};

/** Records the areas a component asks to repaint, instead of passing them to a peer. */
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (std::vector<juce::Rectangle<int>>& areasToFill) : areas (areasToFill) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { areas.push_back ({ -1, -1, -1, -1 }); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
    void releaseResources() override {}

private:
    std::vector<juce::Rectangle<int>>& areas;
};

/** Deletes an editor the way a plug-in wrapper closes its window: the processor is
    told first, then the editor goes. */
struct CloseEditor
{
    template <typename Editor>
    void operator() (Editor* editor) const
    {
        editor->processor.editorBeingDeleted (editor);
        delete editor;
    }
};

template <typename Editor = juce::AudioProcessorEditor>
using OpenEditor = std::unique_ptr<Editor, CloseEditor>;

/** Runs the message loop for a while, so that asynchronous updates and timer ticks
    arrive. The plug-in is built without modal loops, so there is no
    MessageManager::runDispatchLoopUntil; this drives JUCE's own dispatch step instead. */
inline void pumpMessages (int milliseconds = 50)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

using ::setParameter; // as a host would: ProcessorSettings.h

inline float parameterValue (TransientShaperProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Hands one block's extremes to the meter, as the audio thread would. */
inline void publishMeter (TransientShaperProcessor& p, float lowest, float highest)
{
    p.meterMin.store (lowest);
    p.meterMax.store (highest);
    p.meterPending.store (true);
}
} // namespace editor_test
