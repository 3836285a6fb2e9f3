#include "EditorTestHelpers.h"

#include "ArtworkPreloader.h"

#include <BinaryData.h>

#include <cstring>
#include <utility>

using namespace editor_test;

namespace
{
juce::Image resourceImage (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return juce::ImageCache::getFromMemory (data, size);
}

/** The panel at half scale, with the unlit image of every LED except the centre drawn
    over it when `unlit` is true: what the window must show at each LED's place. */
juce::Image expectedPanel (bool unlit)
{
    juce::Image image (juce::Image::ARGB, 1024, 680, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (resourceImage ("panel_jpg"), juce::Rectangle<float> (0.0f, 0.0f, 1024.0f, 680.0f));

    if (unlit)
    {
        for (int i = 0; i < meterLedCount; ++i)
        {
            if (i == centreMeterLed)
                continue;

            const auto name = juce::String::formatted ("meter%02doff_png", i);
            g.drawImage (resourceImage (name.toRawUTF8()), meterLedPlace (i));
        }
    }

    return image;
}

/** Largest channel difference between two images over an area, and the mean one. */
struct Difference
{
    int largest = 0;
    double mean = 0.0;
};

Difference compare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    Difference d;
    long total = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);

            for (const auto diff : { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                     std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) })
            {
                d.largest = juce::jmax (d.largest, diff);
                total += diff;
            }
        }
    }

    d.mean = (double) total / (4.0 * area.getWidth() * area.getHeight());
    return d;
}

struct PixelCase
{
    float meterDb;
    std::vector<int> lit;   // show the panel's own (lit) art
    std::vector<int> unlit; // show the unlit LED images
};

TEST (EditorPixels, MeterLedsShowLitPanelArtOnTheActiveSideAndUnlitImagesElsewhere)
{
    const auto lit = expectedPanel (false);
    const auto unlit = expectedPanel (true);

    const PixelCase cases[] = {
        { 20.0f, { 5, 6, 7, 8, 9, 10 }, { 0, 1, 2, 3, 4 } },
        { -20.0f, { 0, 1, 2, 3, 4, 5 }, { 6, 7, 8, 9, 10 } },
        { 0.0f, { 5 }, { 0, 1, 2, 3, 4, 6, 7, 8, 9, 10 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "meter at " << c.meterDb << " dB");

        TransientShaperProcessor processor;
        OpenEditor<> editor (processor.createEditorIfNeeded());
        auto& shaper = dynamic_cast<TransientShaperEditor&> (*editor);
        shaper.stopTimer();

        // Through the handoff, as the audio thread would report it: one tick rises at once.
        publishMeter (processor, juce::jmin (0.0f, c.meterDb), juce::jmax (0.0f, c.meterDb));
        shaper.timerCallback();
        ASSERT_EQ (TransientShaperEditorProbe::displayedGainChange (shaper), c.meterDb);

        const auto window = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, 1024, 680));

        for (int led = 0; led < meterLedCount; ++led)
        {
            const auto place = meterLedPlace (led).getSmallestIntegerContainer();

            // The art must tell lit from unlit here, or this check could not fail.
            if (led != centreMeterLed)
            {
                ASSERT_GT (compare (lit, unlit, place).mean, 8.0) << "LED " << led << ": lit and unlit art look alike";
            }

            const auto isLit = std::find (c.lit.begin(), c.lit.end(), led) != c.lit.end();
            EXPECT_NE (isLit, std::find (c.unlit.begin(), c.unlit.end(), led) != c.unlit.end());

            const auto d = compare (window, isLit ? lit : unlit, place);
            EXPECT_LE (d.largest, 2) << "LED " << led << (isLit ? " should show the lit panel" : " should show its unlit image")
                                     << " (mean difference " << d.mean << ")";
        }
    }
}
//==============================================================================
/** Every pixel of a window with the knobs, switches and meter away from their defaults. */
juce::Image windowPixels (TransientShaperProcessor& processor)
{
    OpenEditor<> editor (processor.createEditorIfNeeded());
    auto& shaper = dynamic_cast<TransientShaperEditor&> (*editor);
    shaper.stopTimer();
    publishMeter (processor, -9.0f, 0.0f);
    shaper.timerCallback();
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}

std::unique_ptr<TransientShaperProcessor> preparedProcessor()
{
    auto processor = std::make_unique<TransientShaperProcessor>();
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);

    for (const auto& [id, value] : { std::pair { "attack", 0.8f }, { "sustain", 0.15f }, { "output", 0.5f }, { "limit", 0.0f } })
        processor->apvts.getParameter (id)->setValueNotifyingHost (value);

    processor->prepareToPlay (48000.0, 512);
    return processor;
}

void waitForArtwork()
{
    while (ArtworkPreloader::isDecoding())
        juce::Thread::sleep (1);
}

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    return compare (a, b, a.getBounds()).largest;
}

TEST (EditorPixels, WindowBuiltWhileTheArtworkDecodesEqualsOneBuiltAfterIt)
{
    juce::ImageCache::releaseUnusedImages();

    // Built while the background decode runs: the editor must finish it, not draw
    // what is there so far, and must not start a second one.
    juce::Image during;
    {
        const auto decodesBefore = ArtworkPreloader::getDecodeCount();
        const auto processor = preparedProcessor();
        juce::Thread::sleep (30); // the background thread is into the filmstrip by now
        ASSERT_TRUE (ArtworkPreloader::isDecoding()) << "the decode ended before the editor could be built during it";
        during = windowPixels (*processor);
        EXPECT_EQ (ArtworkPreloader::getDecodeCount() - decodesBefore, 1);
    }

    // Built once the decode has finished.
    juce::Image after;
    {
        const auto processor = preparedProcessor();
        waitForArtwork();
        after = windowPixels (*processor);
    }

    // Built from images that JUCE's image cache decoded on its own, as before there was
    // any decoding ahead.
    juce::Image plain;
    {
        juce::ImageCache::releaseUnusedImages();
        std::vector<juce::Image> decodedByCache;

        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            decodedByCache.push_back (resourceImage (BinaryData::namedResourceList[i]));

        const auto processor = preparedProcessor();
        plain = windowPixels (*processor);
        waitForArtwork();
    }

    ASSERT_EQ (during.getBounds(), juce::Rectangle<int> (0, 0, 1024, 680));
    EXPECT_EQ (largestDifference (during, after), 0);
    EXPECT_EQ (largestDifference (plain, after), 0);

    // Guards the check itself: the settings above show in the pixels.
    const auto processor = preparedProcessor();
    processor->apvts.getParameter ("attack")->setValueNotifyingHost (0.2f);
    EXPECT_GT (largestDifference (windowPixels (*processor), after), 10);
}
/** The images decoded ahead are bit for bit what JUCE's own readers make of the data. */
TEST (EditorPixels, ImagesDecodedAheadEqualJuceDecodes)
{
    juce::ImageCache::releaseUnusedImages();
    const auto processor = preparedProcessor();
    ArtworkPreloader::prepareForEditor();

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto* name = BinaryData::namedResourceList[i];
        SCOPED_TRACE (name);
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        const auto ahead = juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) data);
        const auto juceOwn = juce::ImageFileFormat::loadFrom (data, (size_t) size);

        ASSERT_TRUE (ahead.isValid()) << "not in the cache after prepareForEditor";
        ASSERT_EQ (ahead.getFormat(), juceOwn.getFormat());
        ASSERT_EQ (ahead.getBounds(), juceOwn.getBounds());

        const juce::Image::BitmapData a (ahead, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (juceOwn, juce::Image::BitmapData::readOnly);
        auto differingRows = 0;

        for (int y = 0; y < a.height; ++y)
            if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0)
                ++differingRows;

        EXPECT_EQ (differingRows, 0);
    }
}
/** The cache's own time-out never costs a decode while an instance lives: the window
    reopened after it shows the very pixel data it showed before. */
TEST (EditorPixels, WindowReopenedAfterTheCacheTimeOutDecodesNothing)
{
    juce::ImageCache::releaseUnusedImages();
    const auto processor = preparedProcessor();
    waitForArtwork();
    const auto decodes = ArtworkPreloader::getDecodeCount();

    const juce::ImagePixelData* firstPanel = nullptr;
    {
        OpenEditor<> editor (processor->createEditorIfNeeded());
        firstPanel = TransientShaperEditorProbe::panelImage (dynamic_cast<TransientShaperEditor&> (*editor)).getPixelData();
    }

    // An image only the cache holds, which its timer (every 2 s) must drop meanwhile.
    const juce::int64 unheldKey = 0x51525354;
    juce::ImageCache::addImageToCache (solidImage (4, 4, juce::Colours::red), unheldKey);
    juce::ImageCache::setCacheTimeout (10);
    pumpMessages (2600);
    juce::ImageCache::setCacheTimeout (5000);
    ASSERT_TRUE (juce::ImageCache::getFromHashCode (unheldKey).isNull()) << "the cache's time-out never ran";

    OpenEditor<> editor (processor->createEditorIfNeeded());
    EXPECT_EQ (TransientShaperEditorProbe::panelImage (dynamic_cast<TransientShaperEditor&> (*editor)).getPixelData(), firstPanel);
    EXPECT_EQ (ArtworkPreloader::getDecodeCount(), decodes);
}
} // namespace
