/*
 * Lets JUCE read audio through libsndfile from a juce::InputStream. InputBytes presents the
 * stream, its header patched or replaced, through libsndfile's callbacks; SndfileReader::open
 * connects the two, and the reader then owns both the bytes and the handle. readSamples seeks,
 * decodes interleaved frames into a reused buffer and spreads them over JUCE's channels. Both
 * classes keep a position that moves with reading, one in bytes and one in frames.
 */
#include "SndfileReader.h"

#include <cstring>

namespace render
{
namespace
{
    InputBytes& bytesOf (void* data) noexcept { return *static_cast<InputBytes*> (data); }

    // Decides which libsndfile call readSamples makes; encodings not listed are read as integers.
    bool readsAsFloat (int encoding) noexcept
    {
        switch (encoding)
        {
            case SF_FORMAT_FLOAT:
            case SF_FORMAT_DOUBLE:
            case SF_FORMAT_VORBIS:
            case SF_FORMAT_OPUS:
            case SF_FORMAT_MPEG_LAYER_I:
            case SF_FORMAT_MPEG_LAYER_II:
            case SF_FORMAT_MPEG_LAYER_III:
                return true;
            default:
                return false;
        }
    }

    // Encodings without a case of their own, 16-bit PCM and the lossy codecs among them, report
    // 16.
    unsigned int bitsOf (int encoding) noexcept
    {
        switch (encoding)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_ULAW:
            case SF_FORMAT_ALAW:
                return 8;
            case SF_FORMAT_PCM_24:
                return 24;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT:
                return 32;
            case SF_FORMAT_DOUBLE:
                return 64;
            default:
                return 16;
        }
    }

    juce::String formatNameOf (int majorFormat)
    {
        SF_FORMAT_INFO format {};
        format.format = majorFormat;

        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &format, sizeof (format)) == 0 && format.name != nullptr)
            return format.name;

        return "audio file";
    }
} // namespace

//==============================================================================
InputBytes::InputBytes (std::unique_ptr<juce::InputStream> stream, HeaderRewrite headerRewrite)
    : source (std::move (stream)), rewrite (std::move (headerRewrite))
{
}

// With the first 44 of 1000 source bytes replaced by an 80-byte header, the length is 1036. A
// negative, unknown total is passed on unchanged.
juce::int64 InputBytes::length() const
{
    const auto total = source->getTotalLength();
    return total < 0 ? total : total - rewrite.replacedLength + (juce::int64) rewrite.header.getSize();
}

juce::int64 InputBytes::read (void* destination, juce::int64 count)
{
    auto* out = static_cast<juce::uint8*> (destination);
    const auto headerSize = (juce::int64) rewrite.header.getSize();
    juce::int64 done = 0;

    if (position < headerSize)
    {
        done = juce::jmin (count, headerSize - position);
        std::memcpy (out, static_cast<const char*> (rewrite.header.getData()) + position, (size_t) done);
    }

    if (done < count)
    {
        // Maps the shown position back to the source. With an 80-byte header for 44 source bytes,
        // a read of 100 at 70 takes 10 from the header and goes on at source byte 70 + 10 - 80 +
        // 44 = 44.
        const auto from = position + done - headerSize + rewrite.replacedLength;

        if (source->getPosition() != from && ! source->setPosition (from))
            return done;

        // InputStream::read takes an int, so larger requests are cut; a negative result counts as
        // nothing read.
        const auto got = juce::jmax (0, source->read (out + done, (int) juce::jmin (count - done, (juce::int64) 1 << 30)));

        // Patches are keyed by source offset, not by shown position, so those inside the replaced
        // header have no effect.
        for (auto it = rewrite.patches.lower_bound (from); it != rewrite.patches.end() && it->first < from + got; ++it)
            out[done + it->first - from] = it->second;

        done += got;
    }

    position += done;
    return done;
}

SF_VIRTUAL_IO InputBytes::callbacks() noexcept
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = [] (void* data) -> sf_count_t
    { return bytesOf (data).length(); };
    io.seek = [] (sf_count_t offset, int whence, void* data) -> sf_count_t
    {
        auto& self = bytesOf (data);
        const auto base = whence == SEEK_CUR ? self.position : whence == SEEK_END ? self.length()
                                                                                  : 0;
        // Only the number changes here; the source itself is moved by the next read that needs it.
        self.position = juce::jmax ((juce::int64) 0, base + offset);
        return self.position;
    };
    io.read = [] (void* destination, sf_count_t count, void* data) -> sf_count_t
    { return bytesOf (data).read (destination, count); };
    io.write = [] (const void*, sf_count_t, void*) -> sf_count_t
    { return 0; };
    io.tell = [] (void* data) -> sf_count_t
    { return bytesOf (data).position; };
    return io;
}

//==============================================================================
std::unique_ptr<SndfileReader> SndfileReader::open (std::unique_ptr<InputBytes> bytes)
{
    auto io = InputBytes::callbacks();
    SF_INFO info {};
    // libsndfile keeps the raw pointer to the bytes; moving the unique_ptr into the reader leaves
    // the object where it is.
    auto* file = sf_open_virtual (&io, SFM_READ, &info, bytes.get());

    if (file == nullptr)
        return nullptr;

    return std::unique_ptr<SndfileReader> (new SndfileReader (std::move (bytes), file, info));
}

// The base class gets no stream, as `bytes` owns it and JUCE would otherwise delete it as well.
SndfileReader::SndfileReader (std::unique_ptr<InputBytes> source, SNDFILE* handle, const SF_INFO& fileInfo)
    : juce::AudioFormatReader (nullptr, formatNameOf (fileInfo.format & SF_FORMAT_TYPEMASK)), bytes (std::move (source)), file (handle), info (fileInfo)
{
    sampleRate = info.samplerate;
    numChannels = (unsigned int) juce::jmax (0, info.channels);
    lengthInSamples = juce::jmax ((juce::int64) 0, (juce::int64) info.frames);
    usesFloatingPointData = readsAsFloat (encoding());
    bitsPerSample = bitsOf (encoding());

    // Integers left-justified in 32 bits, as JUCE's readers give them; floats as they are.
    sf_command (file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

// Closing in the body comes before the members are destroyed, so the callbacks still have their
// bytes.
SndfileReader::~SndfileReader() { sf_close (file); }

bool SndfileReader::isUncompressed() const noexcept
{
    switch (encoding())
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            // FLAC files carry PCM encodings too, so the container has to be checked as well.
            return majorFormat() != SF_FORMAT_FLAC && majorFormat() != SF_FORMAT_OGG;
        default:
            return false;
    }
}

bool SndfileReader::seekTo (juce::int64 frame)
{
    // Reading straight on never calls sf_seek, which not every encoding supports.
    if (frame == position)
        return true;

    if (sf_seek (file, (sf_count_t) frame, SEEK_SET) != (sf_count_t) frame)
        return false;

    position = frame;
    return true;
}

juce::int64 SndfileReader::countFrames()
{
    // Counting starts where the decoder stands, so the result is the file's total only on a reader
    // that has not read yet.
    juce::int64 frames = 0;
    std::vector<float> scratch ((size_t) 4096 * numChannels);

    for (sf_count_t got; (got = sf_readf_float (file, scratch.data(), 4096)) > 0;)
        frames += got;

    position = frames;
    return frames;
}

bool SndfileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples)
{
    const auto channels = (int) numChannels;
    juce::int64 got = 0;

    // Once a read has come up short, later ones starting past that point skip the decoder and
    // succeed with silence. If 200 of 512 frames come at 1000, shortEnd becomes 1200 and a read at
    // 1512 decodes nothing.
    if (shortEnd < 0 || startSampleInFile < shortEnd)
    {
        if (! seekTo (startSampleInFile))
            return false;

        interleaved.resize ((size_t) numSamples * (size_t) channels);
        // The int buffer also holds floats, 32 bits each; JUCE expects their bits in the int
        // channels when usesFloatingPointData is set.
        got = usesFloatingPointData ? sf_readf_float (file, reinterpret_cast<float*> (interleaved.data()), numSamples)
                                    : sf_readf_int (file, interleaved.data(), numSamples);
        got = juce::jmax ((juce::int64) 0, got);
        position += got;

        if (got < numSamples)
            shortEnd = startSampleInFile + got;
    }

    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (auto* dest = destChannels[ch])
        {
            dest += startOffsetInDestBuffer;
            const auto copied = ch < channels ? got : 0;

            for (juce::int64 i = 0; i < copied; ++i)
                dest[i] = interleaved[(size_t) (i * channels + ch)];

            // Zero bits are silence for integers and floats alike. Channels the file lacks have
            // `copied` at 0 and are cleared whole.
            std::memset (dest + copied, 0, sizeof (int) * (size_t) (numSamples - copied));
        }
    }

    return true;
}

} // namespace render
