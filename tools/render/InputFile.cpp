#include "InputFile.h"

#if QUORVANE_SYSTEM_CODECS
    #include <FLAC/stream_decoder.h>
    #include <vorbis/vorbisfile.h>
#endif

#include <cstring>
#include <functional>
#include <limits>
#include <map>

namespace render
{
namespace
{
    using StreamMaker = std::function<std::unique_ptr<juce::InputStream>()>;

    constexpr int maximumChunks = 65536;
    constexpr juce::uint64 largest32 = 0xfffffffeu; // 0xFFFFFFFF means "unknown"

    juce::uint32 fourCC (const char* text) noexcept
    {
        return juce::ByteOrder::littleEndianInt (text);
    }

    /** A stream that shows some bytes of its source replaced: a header made to tell the truth. */
    class PatchedInputStream final : public juce::InputStream
    {
    public:
        PatchedInputStream (std::unique_ptr<juce::InputStream> sourceStream, std::map<juce::int64, juce::uint8> replacedBytes)
            : source (std::move (sourceStream)), patches (std::move (replacedBytes))
        {
        }

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

        int read (void* destination, int maxBytes) override
        {
            const auto start = source->getPosition();
            const auto got = source->read (destination, maxBytes);

            for (auto it = patches.lower_bound (start); it != patches.end() && it->first < start + got; ++it)
                static_cast<juce::uint8*> (destination)[it->first - start] = it->second;

            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        std::map<juce::int64, juce::uint8> patches;
    };

    /** Reads exactly `size` bytes at `position`, or fails. */
    bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int size)
    {
        return in.setPosition (position) && in.read (destination, size) == size;
    }

    //==============================================================================
    /** What the RIFF/RF64 header says about the data, and where the header lies. */
    struct WavLayout
    {
        bool found = false;
        juce::int64 dataStart = 0;
        juce::uint64 declaredBytes = 0;
        bool toEndOfFile = false; // 0 or 0xFFFFFFFF: a recorder that never went back to fill it in
        int channels = 0;         // the most any "fmt " chunk declares
        std::map<juce::int64, juce::uint8> patches;
    };

    void patch32 (std::map<juce::int64, juce::uint8>& patches, juce::int64 at, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            patches[at + i] = (juce::uint8) (value >> (8 * i));
    }

    void patch64 (std::map<juce::int64, juce::uint8>& patches, juce::int64 at, juce::uint64 value)
    {
        for (int i = 0; i < 8; ++i)
            patches[at + i] = (juce::uint8) (value >> (8 * i));
    }

    /** Finds the data chunk and works out the sizes that make the header agree with the
        file: "to the end" and "past the end" both become the bytes that are there. */
    WavLayout inspectWav (juce::InputStream& in)
    {
        WavLayout layout;
        const auto fileSize = in.getTotalLength();
        char head[12];

        if (fileSize < 12 || ! readAt (in, 0, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
            return layout;

        const auto isRF64 = std::memcmp (head, "RF64", 4) == 0;

        if (! isRF64 && std::memcmp (head, "RIFF", 4) != 0)
            return layout;

        const auto riffSize = juce::ByteOrder::littleEndianInt (head + 4);
        juce::int64 ds64At = -1;
        juce::uint64 riffSize64 = 0, dataSize64 = 0;
        juce::int64 position = 12;

        for (int chunk = 0; chunk < maximumChunks && position + 8 <= fileSize; ++chunk)
        {
            char header[8];

            if (! readAt (in, position, header, 8))
                break;

            const auto type = juce::ByteOrder::littleEndianInt (header);
            const auto length = juce::ByteOrder::littleEndianInt (header + 4);

            if (isRF64 && chunk == 0 && type == fourCC ("ds64") && length >= 28)
            {
                char sizes[16];

                if (! readAt (in, position + 8, sizes, 16))
                    break;

                ds64At = position + 8;
                riffSize64 = juce::ByteOrder::littleEndianInt64 (sizes);
                dataSize64 = juce::ByteOrder::littleEndianInt64 (sizes + 8);
            }

            const auto remaining = (juce::uint64) (fileSize - position - 8);

            if (type == fourCC ("fmt ") && length >= 4)
            {
                char format[4];

                if (readAt (in, position + 8, format, 4))
                    layout.channels = juce::jmax (layout.channels, (int) juce::ByteOrder::littleEndianShort (format + 2));
            }

            if (type == fourCC ("data"))
            {
                // The reader takes the last data chunk it meets; so does this.
                layout.found = true;
                layout.dataStart = position + 8;
                auto bytes = (juce::uint64) length;

                if (isRF64 && ds64At >= 0)
                {
                    layout.declaredBytes = dataSize64;
                    layout.toEndOfFile = dataSize64 == 0;
                    bytes = layout.toEndOfFile ? remaining : juce::jmin (dataSize64, remaining);

                    if (bytes != dataSize64)
                        patch64 (layout.patches, ds64At + 8, bytes);

                    if (riffSize64 < (juce::uint64) fileSize - 8)
                        patch64 (layout.patches, ds64At, (juce::uint64) fileSize - 8);
                }
                else if (! isRF64)
                {
                    layout.declaredBytes = length;
                    layout.toEndOfFile = length == 0 || length == 0xffffffffu;
                    bytes = juce::jmin (layout.toEndOfFile ? remaining : (juce::uint64) length, remaining, largest32);

                    if (bytes != length)
                        patch32 (layout.patches, position + 4, (juce::uint32) bytes);

                    // A RIFF size that ends before the data would hide the data chunk.
                    if (riffSize == 0 || riffSize == 0xffffffffu || (juce::uint64) riffSize + 8 < (juce::uint64) layout.dataStart + bytes)
                        patch32 (layout.patches, 4, (juce::uint32) juce::jmin ((juce::uint64) fileSize - 8, largest32));
                }

                position = layout.dataStart + (juce::int64) (bytes + (bytes & 1));
                continue;
            }

            // Any other chunk that claims more than the file holds is cut at its end too:
            // the reader allocates some chunks whole, and walks others to their end.
            if (length > remaining)
            {
                patch32 (layout.patches, position + 4, (juce::uint32) juce::jmin (remaining, largest32));
                break;
            }

            position += 8 + (juce::int64) length + (length & 1);
        }

        return layout;
    }

    void patchBigEndian (std::map<juce::int64, juce::uint8>& patches, juce::int64 at, juce::uint32 value, int bytes)
    {
        for (int k = 0; k < bytes; ++k)
            patches[at + k] = (juce::uint8) (value >> (8 * (bytes - 1 - k)));
    }

    /** Where an AIFF file's sound starts (or -1), and the sizes and counts that make its
        header agree with the file. */
    struct AiffLayout
    {
        juce::int64 dataStart = -1;
        std::map<juce::int64, juce::uint8> patches;
        bool damaged = false;
    };

    AiffLayout inspectAiff (juce::InputStream& in)
    {
        AiffLayout layout;
        const auto fileSize = in.getTotalLength();
        char head[12];

        if (fileSize < 12 || ! readAt (in, 0, head, 12) || std::memcmp (head, "FORM", 4) != 0)
            return layout;

        juce::int64 position = 12;

        for (int chunk = 0; chunk < maximumChunks && position + 8 <= fileSize; ++chunk)
        {
            char header[12];

            if (! readAt (in, position, header, 8))
                break;

            const auto length = (juce::uint64) juce::ByteOrder::bigEndianInt (header + 4);
            const auto remaining = (juce::uint64) (fileSize - position - 8);
            const auto bytes = juce::jmin (length, remaining);

            if (length > remaining)
                patchBigEndian (layout.patches, position + 4, (juce::uint32) bytes, 4);

            // Marker and comment lists: the reader loops over the count they give, however
            // few bytes follow, and 65535 entries of nothing cost it seconds.
            const auto isMarkers = std::memcmp (header, "MARK", 4) == 0;

            const auto isList = isMarkers || std::memcmp (header, "COMT", 4) == 0;

            if (isList && bytes < 2)
            {
                // The reader would take its count from whatever follows.
                layout.damaged = true;
                return layout;
            }

            if (isList && readAt (in, position + 8, header + 8, 2))
            {
                const auto count = (juce::uint64) juce::ByteOrder::bigEndianShort (header + 8);
                const auto fits = (bytes - 2) / (isMarkers ? 7u : 8u); // the smallest entry of each

                if (count > fits)
                    patchBigEndian (layout.patches, position + 8, (juce::uint32) fits, 2);
            }

            if (std::memcmp (header, "SSND", 4) == 0 && layout.dataStart < 0 && readAt (in, position + 8, header + 8, 4))
                layout.dataStart = position + 16 + (juce::int64) juce::ByteOrder::bigEndianInt (header + 8);

            const auto chunkEnd = position + 8 + (juce::int64) bytes;
            position = chunkEnd + (chunkEnd & 1);
        }

        return layout;
    }

    //==============================================================================
#if QUORVANE_SYSTEM_CODECS
    /** Frames a FLAC stream really decodes to: a cut-off file announces its full length. */
    juce::int64 countFlacFrames (juce::InputStream& in)
    {
        struct Context
        {
            juce::InputStream& stream;
            juce::int64 frames = 0;
        } context { in };

        const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
        {
            auto& c = *static_cast<Context*> (data);
            const auto got = c.stream.read (buffer, (int) juce::jmin (*bytes, (size_t) 1 << 20));
            *bytes = (size_t) juce::jmax (0, got);
            return got <= 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        };
        const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
        {
            return static_cast<Context*> (data)->stream.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                           : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        };
        const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
        {
            *offset = (FLAC__uint64) static_cast<Context*> (data)->stream.getPosition();
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        };
        const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data)
        {
            *bytes = (FLAC__uint64) static_cast<Context*> (data)->stream.getTotalLength();
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        };
        const auto eof = [] (const FLAC__StreamDecoder*, void* data) -> FLAC__bool
        {
            return static_cast<Context*> (data)->stream.isExhausted();
        };
        const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
        {
            static_cast<Context*> (data)->frames += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

        auto* decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr)
            return -1;

        in.setPosition (0);
        auto ok = FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, eof, write, nullptr, error, &context)
                  == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        ok = ok && FLAC__stream_decoder_process_until_end_of_stream (decoder);
        FLAC__stream_decoder_delete (decoder);
        return context.frames;
    }

    /** Frames an Ogg Vorbis stream really decodes to. */
    juce::int64 countOggFrames (juce::InputStream& in)
    {
        ov_callbacks callbacks {};
        callbacks.read_func = [] (void* buffer, size_t size, size_t count, void* data) -> size_t
        {
            const auto got = static_cast<juce::InputStream*> (data)->read (buffer, (int) juce::jmin (size * count, (size_t) 1 << 20));
            return size > 0 ? (size_t) juce::jmax (0, got) / size : 0;
        };
        callbacks.seek_func = [] (void* data, ogg_int64_t offset, int whence) -> int
        {
            auto& stream = *static_cast<juce::InputStream*> (data);
            const auto base = whence == SEEK_CUR ? stream.getPosition() : whence == SEEK_END ? stream.getTotalLength()
                                                                                             : 0;
            return stream.setPosition (base + offset) ? 0 : -1;
        };
        callbacks.tell_func = [] (void* data) -> long
        { return (long) static_cast<juce::InputStream*> (data)->getPosition(); };

        in.setPosition (0);
        OggVorbis_File file;

        if (ov_open_callbacks (&in, &file, nullptr, 0, callbacks) != 0)
            return -1;

        juce::int64 frames = 0;

        for (int holes = 0; holes < 1000;)
        {
            float** pcm = nullptr;
            int stream = 0;
            const auto got = ov_read_float (&file, &pcm, 4096, &stream);

            if (got == OV_HOLE)
                ++holes;
            else if (got <= 0)
                break;
            else
                frames += got;
        }

        ov_clear (&file);
        return frames;
    }
#else
    // Without the system codecs the header's length is all there is.
    juce::int64 countFlacFrames (juce::InputStream&) { return std::numeric_limits<juce::int64>::max(); }
    juce::int64 countOggFrames (juce::InputStream&) { return std::numeric_limits<juce::int64>::max(); }
#endif

    juce::String framesText (juce::int64 frames)
    {
        return juce::String (frames) + (frames == 1 ? " frame" : " frames");
    }

    juce::String open (const StreamMaker& makeStream, const juce::String& name, InputAudio& input)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        auto stream = makeStream();

        if (stream == nullptr)
            return name + ": cannot be read";

        const auto fileSize = stream->getTotalLength();
        const auto wav = inspectWav (*stream);
        const auto aiff = inspectAiff (*stream);
        stream->setPosition (0);

        if (aiff.damaged)
            return name + ": not a WAV, AIFF, FLAC or Ogg Vorbis file, or damaged";

        // Refused before the reader sees it: JUCE 7.0.5 builds the channel layout of a file
        // with thousands of channels from values outside its channel type.
        if (wav.channels > 2)
            return name + ": has " + juce::String (wav.channels) + " channels; only mono and stereo are supported";

        if (! wav.patches.empty() || ! aiff.patches.empty())
            stream = std::make_unique<PatchedInputStream> (std::move (stream), wav.patches.empty() ? aiff.patches : wav.patches);

        input.reader.reset (formats.createReaderFor (std::move (stream)));

        if (input.reader == nullptr)
            return name + ": not a WAV, AIFF, FLAC or Ogg Vorbis file, or damaged";

        auto& reader = *input.reader;

        if (reader.numChannels < 1 || reader.numChannels > 2)
            return name + ": has " + juce::String ((int) reader.numChannels) + " channels; only mono and stereo are supported";

        if (! (reader.sampleRate >= 1.0 && reader.sampleRate <= 10000000.0))
            return name + ": has an invalid sample rate (" + juce::String (reader.sampleRate) + ")";

        const auto format = reader.getFormatName();
        const auto bytesPerFrame = (juce::int64) (reader.numChannels * reader.bitsPerSample / 8);
        auto announced = reader.lengthInSamples;
        auto present = announced;

        if (format == juce::WavAudioFormat().getFormatName() && wav.found && bytesPerFrame > 0)
        {
            // The reader saw the corrected sizes; the warning needs what the header said.
            announced = wav.toEndOfFile ? present : (juce::int64) (wav.declaredBytes / (juce::uint64) bytesPerFrame);
            present = juce::jmin (present, (fileSize - wav.dataStart) / bytesPerFrame);
        }
        else if (format == juce::AiffAudioFormat().getFormatName() && bytesPerFrame > 0)
        {
            const auto start = aiff.dataStart;
            present = start < 0 ? 0 : juce::jmin (present, juce::jmax ((juce::int64) 0, fileSize - start) / bytesPerFrame);
        }
        else if (format == juce::FlacAudioFormat().getFormatName() || format == juce::OggVorbisAudioFormat().getFormatName())
        {
            auto probe = makeStream();
            const auto decoded = probe == nullptr                                    ? -1
                                 : format == juce::FlacAudioFormat().getFormatName() ? countFlacFrames (*probe)
                                                                                     : countOggFrames (*probe);
            present = juce::jmax ((juce::int64) 0, juce::jmin (present, decoded));
        }

        if (announced < 0 || present < 0)
            return name + ": has an invalid length";

        reader.lengthInSamples = present;
        input.frames = present;

        if (present == 0)
            return name + ": holds no audio frames";

        if (present < announced)
            input.warning = name + ": the file ends before its header says (" + framesText (announced) + "); rendering the "
                            + framesText (present) + " read";

        return {};
    }
} // namespace

juce::String openAudioInput (const juce::File& file, const juce::String& name, InputAudio& input)
{
    return open ([file]() -> std::unique_ptr<juce::InputStream>
                 {
                     auto stream = std::make_unique<juce::FileInputStream> (file);
                     return stream->openedOk() ? std::move (stream) : nullptr; },
                 name,
                 input);
}

juce::String openAudioInput (const juce::MemoryBlock& bytes, const juce::String& name, InputAudio& input)
{
    return open ([&bytes]
                 { return std::make_unique<juce::MemoryInputStream> (bytes, false); },
                 name,
                 input);
}

} // namespace render
