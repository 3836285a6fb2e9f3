#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <map>
#include <memory>
#include <vector>

namespace render
{

/** How the bytes of an input are shown to libsndfile so that its header tells the truth:
    single bytes replaced, or the whole header up to the sound replaced by another (a
    WAV whose sizes cannot say how long it is, shown as the RF64 it would have to be). */
struct HeaderRewrite
{
    std::map<juce::int64, juce::uint8> patches;

    /** When not empty: shown instead of the source's first `replacedLength` bytes. */
    juce::MemoryBlock header;
    juce::int64 replacedLength = 0;
};

/** The bytes of an input as libsndfile sees them: a stream, with its header rewritten. */
class InputBytes final
{
public:
    InputBytes (std::unique_ptr<juce::InputStream> source, HeaderRewrite rewrite = {});

    juce::InputStream& stream() noexcept { return *source; }

    /** libsndfile's callbacks over this object. */
    static SF_VIRTUAL_IO callbacks() noexcept;

    /** Where libsndfile reads, and the length it sees (-1 when unknown). */
    juce::int64 readPosition() const noexcept { return position; }
    juce::int64 length() const;

private:
    juce::int64 read (void* destination, juce::int64 count);

    std::unique_ptr<juce::InputStream> source;
    HeaderRewrite rewrite;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (InputBytes)
};

/** A JUCE reader over libsndfile. Integer encodings come in as left-justified 32-bit
    integers and are scaled to floats by JUCE, exactly as JUCE's own readers gave them;
    float encodings come in as floats. A read that finds fewer frames than expected (a file
    that shrank while being read) gives silence past that point and remembers where the
    sound really ended. */
class SndfileReader final : public juce::AudioFormatReader
{
public:
    /** Opens the bytes; returns null when libsndfile cannot read them. */
    static std::unique_ptr<SndfileReader> open (std::unique_ptr<InputBytes> bytes);
    ~SndfileReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override;

    /** Decodes to the end and returns the frames there. Not every encoding seeks back,
        so count with a reader of its own. */
    juce::int64 countFrames();

    /** The frames that really came, once a read has come up short; else lengthInSamples. */
    juce::int64 framesAvailable() const noexcept { return shortEnd >= 0 ? shortEnd : lengthInSamples; }

    /** libsndfile's SF_FORMAT_* type and encoding. */
    int majorFormat() const noexcept { return info.format & SF_FORMAT_TYPEMASK; }
    int encoding() const noexcept { return info.format & SF_FORMAT_SUBMASK; }

    /** Frames libsndfile announces (already cut to what uncompressed data fits). */
    juce::int64 announcedFrames() const noexcept { return (juce::int64) info.frames; }

    /** True when the decoder has stopped well before the end of the bytes: damaged data,
        not a file cut short. */
    bool stoppedBeforeTheEnd() const noexcept
    {
        const auto total = bytes->length();
        return total > 0 && bytes->readPosition() + 65536 < total;
    }

    /** True for PCM and float encodings, whose frames take a fixed number of bytes. */
    bool isUncompressed() const noexcept;

    SNDFILE* handle() const noexcept { return file; }

private:
    SndfileReader (std::unique_ptr<InputBytes> bytes, SNDFILE* file, const SF_INFO& info);
    bool seekTo (juce::int64 frame);

    std::unique_ptr<InputBytes> bytes;
    SNDFILE* file = nullptr;
    SF_INFO info {};
    juce::int64 position = 0;
    juce::int64 shortEnd = -1;
    std::vector<int> interleaved;

    JUCE_DECLARE_NON_COPYABLE (SndfileReader)
};

} // namespace render
