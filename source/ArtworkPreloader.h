#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    Decodes the editor's artwork ahead of time, once per process, so that a window
    opens without waiting for the 47 MB knob filmstrip to be decoded.

    Every processor holds a Holder. The first processor prepared to play starts the
    decode on a background thread; a host that only scans never pays for it. The
    decoded images are kept while any Holder exists, so the image cache can never time
    them out, and are dropped when the last Holder goes, which also stops and joins a
    decode still under way. Nothing here runs on, or is waited for by, the audio thread.

    The image cache itself is touched only by prepareForEditor(), on the thread that
    builds the editor: JUCE's cache checks and fills itself in two separate steps, so
    two threads asking for the same image would both decode it.
*/
class ArtworkPreloader final
{
public:
    /** Keeps the decoded artwork alive for as long as it exists. */
    class Holder final
    {
    public:
        Holder();
        ~Holder();

    private:
        JUCE_DECLARE_NON_COPYABLE (Holder)
    };

    /** Starts the background decode unless one ran or is running while Holders have
        existed without a break. Returns at once; only for a thread that may take a
        short lock (prepareToPlay, never processBlock). */
    static void startDecoding();

    /** Before an editor asks the image cache for its images: finishes the decode (helping
        a background one, or decoding now if none ran) and puts every image in the cache
        under the key that juce::ImageCache::getFromMemory uses for its resource. */
    static void prepareForEditor();

    /** How many times this process has started decoding the artwork. */
    static int getDecodeCount() noexcept;

    /** True while a decode is started but not finished. */
    static bool isDecoding();

private:
    ArtworkPreloader() = delete;
};
