#include "InputFile.h"

#include "OutputFiles.h"

#include "EnvelopeShaper.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <vector>

namespace render
{
namespace
{
    using StreamMaker = std::function<std::unique_ptr<juce::InputStream>()>;

    constexpr int maximumChunks = 65536;

    /** No encoding holds more frames in a byte than this: a FLAC block of 65535 samples
        of silence takes about ten bytes. */
    constexpr juce::int64 mostFramesPerByte = 8192;

    /** Read from a pipe before anything else: every header fits, and a shorter input is
        held in memory whole. */
    constexpr int pipeHeadSize = 1 << 20;

    /** What a WAV or AIFF header says about its sound, and the bytes to show replaced
        where libsndfile would read the header otherwise than we mean it. */
    struct HeaderFacts
    {
        juce::int64 dataStart = -1;
        juce::int64 announcedFrames = -1; // -1: to the end of the file, or not said
        juce::int64 declaredBytes = -1; // the sound's size in bytes as the header gives it; -1: not said
        HeaderRewrite rewrite;
        juce::StringArray chunks; // the ids of the chunks, "LIST" with its type ("LIST adtl")
        HeldChunks held;
    };

    bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int size)
    {
        return in.setPosition (position) && in.read (destination, size) == size;
    }

    /** The most bytes of a cue, LIST adtl or smpl chunk held: enough for render::maximumCues
        markers and their names; a chunk claiming more is hostile, or broken. */
    constexpr juce::int64 largestHeldChunk = 64 << 20;

    /** The first chunk of each kind, whole when it fits in the file (and is not
        absurdly large); the cue chunk cut to the markers kept. */
    void holdChunk (juce::InputStream& in, const juce::String& name, juce::int64 contentAt, juce::uint64 length, juce::int64 fileSize, HeldChunks& held)
    {
        const std::map<juce::String, juce::MemoryBlock*> kinds { { "cue ", &held.cue }, { "LIST adtl", &held.adtl }, { "LIST INFO", &held.info }, { "smpl", &held.smpl }, { "MARK", &held.mark } };
        const auto kind = kinds.find (name);
        auto* target = kind != kinds.end() ? kind->second : nullptr;

        if (target == nullptr || target->getSize() > 0 || length > (juce::uint64) (fileSize - contentAt))
            return;

        const auto isList = name.startsWith ("LIST ");
        const auto limit = name == "cue " ? 4 + 24 * (juce::int64) maximumCues + 24 : largestHeldChunk;
        const auto size = juce::jmin ((juce::int64) length - (isList ? 4 : 0), limit);

        if (size <= 0 || (name != "cue " && (juce::int64) length - (isList ? 4 : 0) > limit))
            return;

        target->setSize ((size_t) size);

        if (! readAt (in, contentAt + (isList ? 4 : 0), target->getData(), (int) size))
            target->reset();
    }

    /** A chunk's id for the list of chunks, with a LIST chunk's type. */
    juce::String chunkName (juce::InputStream& in, const char* id, juce::int64 contentAt)
    {
        juce::String name (id, 4);
        char type[4];

        if ((name == "LIST" || name == "list") && readAt (in, contentAt, type, 4))
            name << " " << juce::String (type, 4);

        return name;
    }

    /** True when a RIFF chunk header (four printable characters and a size that fits the
        file) starts at `position`. */
    bool startsChunk (juce::InputStream& in, juce::int64 position, juce::int64 fileSize)
    {
        char header[8];

        if (position + 8 > fileSize || ! readAt (in, position, header, 8))
            return false;

        for (int i = 0; i < 4; ++i)
            if (header[i] < 0x20 || header[i] > 0x7e)
                return false;

        return position + 8 + (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (header + 4) <= fileSize;
    }

    /** The chunk containers walked here, each with its own header layout. */
    enum class Container
    {
        riff, // RIFF and RF64: 4-byte id, 32-bit little-endian size, padded to even
        aiff, // FORM: 4-byte id, 32-bit big-endian size, padded to even
        w64, // Wave64: 16-byte GUID, 64-bit little-endian size counting the header, padded to 8
        caf // Apple CAF: 4-byte id, 64-bit big-endian size (-1: to the end), unpadded
    };

    /** One chunk header as the walk finds it. */
    struct ChunkAt
    {
        const char* header; // its first four bytes are the id
        juce::int64 position, contentAt;
        juce::int64 length; // of the content, as the header gives it; negative: not a size
    };

    /** Calls `visit (chunk, next)` on each chunk from the first, until the file ends, after
        `maximumChunks`, or when `visit` returns false. `next` is where the following chunk
        starts by the chunk's own size; `visit` may move it (past sound whose size another
        chunk gives). */
    template <typename Visit>
    void walkChunks (juce::InputStream& in, Container container, Visit&& visit)
    {
        const auto fileSize = in.getTotalLength();
        const juce::int64 first = container == Container::w64 ? 40 : container == Container::caf ? 8 : 12;
        const int headerSize = container == Container::w64 ? 24 : container == Container::caf ? 12 : 8;
        char header[24];

        for (juce::int64 position = first, chunk = 0; chunk < maximumChunks && position + headerSize <= fileSize; ++chunk)
        {
            if (! readAt (in, position, header, headerSize))
                break;

            ChunkAt at { header, position, position + headerSize, 0 };
            int alignment = 2;

            switch (container)
            {
                case Container::riff:
                    at.length = (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (header + 4);
                    break;
                case Container::aiff:
                    at.length = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (header + 4);
                    break;
                case Container::w64:
                {
                    const auto size = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 16);
                    at.length = size < headerSize ? -1 : size - headerSize;
                    alignment = 8;
                    break;
                }
                case Container::caf:
                    at.length = (juce::int64) juce::ByteOrder::bigEndianInt64 (header + 4);
                    alignment = 1;
                    break;
            }

            // A size past the end (or none) ends the walk after this chunk, without
            // arithmetic on sizes a hostile file makes as large as it likes.
            auto next = fileSize;

            if (at.length >= 0 && at.length <= fileSize - at.contentAt)
            {
                const auto end = at.contentAt + at.length - first;
                next = first + (end + alignment - 1) / alignment * alignment;
            }

            if (! visit (at, next))
                break;

            position = next;
        }
    }

    void patchLE (HeaderFacts& facts, juce::int64 at, juce::uint64 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            facts.rewrite.patches[at + i] = (juce::uint8) (value >> (8 * i));
    }

    void putLE (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) (value >> (8 * i)));
    }

    /** A RIFF WAV whose sound runs past what its 32-bit sizes can say, shown as the RF64
        it would have to be: a ds64 chunk with the real size, then the chunks that come
        before the sound as they are. */
    HeaderRewrite asRF64 (juce::InputStream& in, juce::int64 dataChunkAt, juce::uint64 dataBytes, int blockAlign)
    {
        HeaderRewrite rewrite;
        juce::MemoryBlock chunksBefore;

        if (! in.setPosition (12) || in.readIntoMemoryBlock (chunksBefore, dataChunkAt - 12) != (size_t) (dataChunkAt - 12))
            return rewrite;

        juce::MemoryOutputStream header (rewrite.header, false);
        const auto headerSize = (juce::uint64) (12 + 8 + 28 + chunksBefore.getSize() + 8);
        header.write ("RF64", 4);
        putLE (header, 0xffffffffu, 4);
        header.write ("WAVEds64", 8);
        putLE (header, 28, 4);
        putLE (header, headerSize - 8 + dataBytes, 8);
        putLE (header, dataBytes, 8);
        putLE (header, blockAlign > 0 ? dataBytes / (juce::uint64) blockAlign : 0, 8);
        putLE (header, 0, 4);
        header << chunksBefore;
        header.write ("data", 4);
        putLE (header, 0xffffffffu, 4);
        header.flush();
        rewrite.replacedLength = dataChunkAt + 8;
        return rewrite;
    }

    /** Walks a RIFF or RF64 WAV to its data chunk. A data size of 0 or 0xFFFFFFFF means "to
        the end of the file" (a recorder never finalised, a stream); libsndfile takes 0 as
        no frames, so the header is shown with the bytes that are there. */
    HeaderFacts inspectWav (juce::InputStream& in, bool fromPipe)
    {
        HeaderFacts facts;
        const auto fileSize = in.getTotalLength();
        char head[12];

        if (! readAt (in, 0, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
            return facts;

        const auto isRF64 = std::memcmp (head, "RF64", 4) == 0;

        if (! isRF64 && std::memcmp (head, "RIFF", 4) != 0)
            return facts;

        juce::int64 ds64At = -1;
        juce::uint64 dataSize64 = 0;
        int blockAlign = 0, formatTag = 0;

        walkChunks (in, Container::riff, [&] (const ChunkAt& chunk, juce::int64& next)
        {
            const auto position = chunk.position;
            const auto length = (juce::uint64) chunk.length;
            char field[8];
            facts.chunks.add (chunkName (in, chunk.header, chunk.contentAt));
            holdChunk (in, facts.chunks[facts.chunks.size() - 1], chunk.contentAt, length, fileSize, facts.held);

            if (std::memcmp (chunk.header, "ds64", 4) == 0 && readAt (in, position + 16, field, 8))
            {
                ds64At = position + 16;
                dataSize64 = (juce::uint64) juce::ByteOrder::littleEndianInt64 (field);
            }
            else if (std::memcmp (chunk.header, "fmt ", 4) == 0 && readAt (in, position + 8, field, 2) && readAt (in, position + 8 + 12, field + 2, 2))
            {
                formatTag = (int) (juce::uint16) juce::ByteOrder::littleEndianShort (field);
                blockAlign = juce::ByteOrder::littleEndianShort (field + 2);
            }
            else if (std::memcmp (chunk.header, "data", 4) == 0 && facts.dataStart < 0)
            {
                facts.dataStart = chunk.contentAt;
                const auto remaining = (juce::uint64) (fileSize - facts.dataStart);
                const auto declared = isRF64 && ds64At >= 0 ? dataSize64 : length;
                // An empty data chunk with a chunk after it holds no frames; an empty one
                // at the end is a recorder that never wrote its sizes.
                const auto chunkFollows = declared == 0 && startsChunk (in, facts.dataStart, fileSize);
                // sox writes 0x7FFFF000 when it streams to a pipe: a placeholder as well,
                // unless the file really holds that much.
                const auto placeholder = declared == 0 || (! isRF64 && declared == 0xffffffffu)
                                         || (! isRF64 && declared == 0x7ffff000u && (fromPipe || remaining < declared));
                const auto toEnd = placeholder && ! chunkFollows;

                if (chunkFollows)
                {
                    facts.announcedFrames = 0;
                    return false;
                }

                if (toEnd && isRF64 && ds64At >= 0)
                    patchLE (facts, ds64At, remaining, 8);
                else if (toEnd && remaining > 0xfffffffeu)
                    facts.rewrite = asRF64 (in, position, remaining, blockAlign);
                else if (toEnd)
                    patchLE (facts, position + 4, remaining, 4);

                if (! toEnd)
                    facts.declaredBytes = (juce::int64) juce::jmin (declared, (juce::uint64) std::numeric_limits<juce::int64>::max() / 2);

                // Frames of PCM and float data; compressed data (ADPCM, GSM) is held to its
                // size only, as its block holds many frames.
                if (! toEnd && blockAlign > 0 && (formatTag == 1 || formatTag == 3 || formatTag == 6 || formatTag == 7 || formatTag == 0xfffe))
                    facts.announcedFrames = (juce::int64) (declared / (juce::uint64) blockAlign);

                // Sound to the end leaves no room for chunks after it; else they are listed too.
                if (toEnd || declared > (juce::uint64) fileSize)
                    return false;

                next = facts.dataStart + (juce::int64) declared + (juce::int64) (declared & 1);
            }

            return true;
        });

        return facts;
    }

    /** Walks an AIFF or AIFC file for the frame count its COMM chunk gives and where its
        sound starts. */
    HeaderFacts inspectAiff (juce::InputStream& in)
    {
        HeaderFacts facts;
        const auto fileSize = in.getTotalLength();
        char head[12];

        if (! readAt (in, 0, head, 12) || std::memcmp (head, "FORM", 4) != 0)
            return facts;

        walkChunks (in, Container::aiff, [&] (const ChunkAt& chunk, juce::int64&)
        {
            char field[6];
            facts.chunks.add (juce::String (chunk.header, 4));
            holdChunk (in, facts.chunks[facts.chunks.size() - 1], chunk.contentAt, (juce::uint64) chunk.length, fileSize, facts.held);

            if (std::memcmp (chunk.header, "COMM", 4) == 0 && readAt (in, chunk.contentAt, field, 6))
                facts.announcedFrames = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (field + 2);

            if (std::memcmp (chunk.header, "SSND", 4) == 0 && facts.dataStart < 0 && readAt (in, chunk.contentAt, field, 4))
                facts.dataStart = chunk.contentAt + 8 + (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (field);

            return true;
        });

        return facts;
    }

    /** Wave64: GUID-named chunks with 64-bit sizes that count their own 24-byte header. */
    HeaderFacts inspectW64 (juce::InputStream& in)
    {
        HeaderFacts facts;
        const auto fileSize = in.getTotalLength();
        char head[40];

        if (! readAt (in, 0, head, 40) || std::memcmp (head, "riff", 4) != 0 || std::memcmp (head + 24, "wave", 4) != 0)
            return facts;

        walkChunks (in, Container::w64, [&] (const ChunkAt& chunk, juce::int64&)
        {
            // A chunk's GUID begins with RIFF's four characters, the list chunk's in lower case.
            const auto name = std::memcmp (chunk.header, "list", 4) == 0 ? chunkName (in, "LIST", chunk.contentAt) : juce::String (chunk.header, 4);

            if (std::memcmp (chunk.header, "data", 4) == 0 && facts.dataStart < 0)
            {
                facts.dataStart = chunk.contentAt;

                if (chunk.length > 0)
                    facts.declaredBytes = chunk.length;

                // Sound to the end of the file, or past it, leaves no chunks after it.
                if (chunk.length <= 0 || chunk.contentAt + chunk.length >= fileSize)
                    return false;
            }

            if (chunk.length < 0)
                return false;

            facts.chunks.add (name);
            holdChunk (in, name, chunk.contentAt, (juce::uint64) chunk.length, fileSize, facts.held);
            return true;
        });

        return facts;
    }

    /** Sun/NeXT AU: the data offset and size (0xFFFFFFFF: unknown) in the header. */
    HeaderFacts inspectAu (juce::InputStream& in)
    {
        HeaderFacts facts;
        char head[12];

        if (! readAt (in, 0, head, 12) || std::memcmp (head, ".snd", 4) != 0)
            return facts;

        facts.dataStart = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (head + 4);
        const auto size = (juce::uint32) juce::ByteOrder::bigEndianInt (head + 8);

        if (size != 0xffffffffu)
            facts.declaredBytes = (juce::int64) size;

        return facts;
    }

    /** Apple CAF: chunks with big-endian 64-bit sizes; the data chunk begins with a
        4-byte edit count, and a size of -1 means "to the end". */
    HeaderFacts inspectCaf (juce::InputStream& in)
    {
        HeaderFacts facts;
        char head[8];

        if (! readAt (in, 0, head, 8) || std::memcmp (head, "caff", 4) != 0)
            return facts;

        walkChunks (in, Container::caf, [&] (const ChunkAt& chunk, juce::int64&)
        {
            if (std::memcmp (chunk.header, "data", 4) == 0)
            {
                facts.dataStart = chunk.contentAt + 4;

                if (chunk.length >= 4)
                    facts.declaredBytes = chunk.length - 4;

                return false;
            }

            return chunk.length >= 0;
        });

        return facts;
    }

    /** An ID3v2 tag before the sound (which libsndfile skips) and the keys of a FLAC's
        Vorbis comments (of which libsndfile reads ten). */
    void inspectTags (juce::InputStream& in, HeaderFacts& facts)
    {
        const auto fileSize = in.getTotalLength();
        unsigned char head[10];
        juce::int64 at = 0;

        if (readAt (in, 0, head, 10) && std::memcmp (head, "ID3", 3) == 0)
        {
            facts.chunks.add ("ID3");
            at = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f)) + ((head[5] & 0x10) != 0 ? 10 : 0);
        }

        if (! readAt (in, at, head, 4) || std::memcmp (head, "fLaC", 4) != 0)
            return;

        for (at += 4; readAt (in, at, head, 4);)
        {
            const auto length = (juce::int64) (head[1] << 16 | head[2] << 8 | head[3]);

            if ((head[0] & 0x7f) == 4 && at + 4 + length <= fileSize)
            {
                juce::MemoryBlock block ((size_t) length);

                if (! readAt (in, at + 4, block.getData(), (int) length))
                    return;

                const auto* b = static_cast<const char*> (block.getData());
                const auto le = [&] (juce::int64 p)
                { return p + 4 <= length ? (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (b + p) : length; };
                auto p = 4 + le (0); // past the vendor string
                const auto count = le (p);
                p += 4;

                for (juce::int64 i = 0; i < count && p + 4 <= length; ++i)
                {
                    const auto size = le (p);

                    if (p + 4 + size > length)
                        break;

                    const juce::String entry (juce::CharPointer_UTF8 (b + p + 4), juce::CharPointer_UTF8 (b + p + 4 + size));
                    facts.held.commentKeys.add (entry.upToFirstOccurrenceOf ("=", false, false));
                    p += 4 + size;
                }
            }

            if ((head[0] & 0x80) != 0)
                return;

            at += 4 + length;
        }
    }

    juce::String framesText (juce::int64 frames)
    {
        return juce::String (frames) + (frames == 1 ? " frame" : " frames");
    }

    /** The frames that are there: whole frames of uncompressed data, or what decodes. */
    juce::int64 presentFrames (SndfileReader& reader, const HeaderFacts& facts, juce::int64 fileSize, const StreamMaker& makeStream)
    {
        if (! reader.isUncompressed())
        {
            auto stream = makeStream();
            auto counter = stream != nullptr ? SndfileReader::open (std::make_unique<InputBytes> (std::move (stream), facts.rewrite)) : nullptr;
            return counter != nullptr ? counter->countFrames() : -1;
        }

        auto present = reader.announcedFrames();
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;

        if (facts.dataStart >= 0 && bytesPerFrame > 0)
            present = juce::jmin (present, juce::jmax ((juce::int64) 0, fileSize - facts.dataStart) / bytesPerFrame);

        // libsndfile reads a W64's chunks after the sound as more sound.
        if (facts.declaredBytes >= 0 && bytesPerFrame > 0)
            present = juce::jmin (present, facts.declaredBytes / bytesPerFrame);

        return present;
    }

    juce::String open (const StreamMaker& makeStream, const juce::String& name, InputAudio& input, bool fromPipe = false)
    {
        auto stream = makeStream();

        if (stream == nullptr)
            return name + ": cannot be read";

        const auto fileSize = stream->getTotalLength();
        auto facts = inspectWav (*stream, fromPipe);

        for (auto* inspect : { inspectAiff, inspectW64, inspectAu, inspectCaf })
            if (facts.dataStart < 0)
                facts = inspect (*stream);

        if (facts.dataStart < 0)
            inspectTags (*stream, facts);

        stream->setPosition (0);
        input.reader = SndfileReader::open (std::make_unique<InputBytes> (std::move (stream), facts.rewrite));

        if (input.reader == nullptr)
            return name + ": not an audio file that can be read, or damaged (" + juce::String (sf_strerror (nullptr)) + ")";

        auto& reader = *input.reader;

        if (reader.numChannels < 1 || reader.numChannels > 2)
            return name + ": has " + juce::String ((int) reader.numChannels) + " channels; only mono and stereo are supported";

        if (! (reader.sampleRate >= 1.0 && reader.sampleRate <= 10000000.0))
            return name + ": has an invalid sample rate (" + juce::String (reader.sampleRate) + ")";

        if (reader.sampleRate < lowestStableSampleRate())
            return name + ": has a sample rate of " + juce::String (reader.sampleRate) + " Hz, at which the plug-in's filters are not stable; the lowest rate that works is "
                   + juce::String (lowestStableSampleRate()) + " Hz";

        // Compressed data is decoded once, while it renders: its length is the one its
        // header gives, and a decoder that stops short ends it there, with the warning.
        // A length no encoding of the file's bytes could hold is no promise: such a file
        // is decoded first to count what it holds.
        const auto lengthKnown = reader.announcedFrames() > 0 && reader.announcedFrames() < SF_COUNT_MAX / 2
                                 && reader.announcedFrames() <= fileSize * mostFramesPerByte;
        input.decodedWhileRendering = ! reader.isUncompressed() && lengthKnown;
        const auto present = input.decodedWhileRendering ? reader.announcedFrames() : presentFrames (reader, facts, fileSize, makeStream);
        // Ogg gives no length it could be held to; an unknown length is no promise either.
        auto promised = reader.majorFormat() != SF_FORMAT_OGG && reader.announcedFrames() < SF_COUNT_MAX / 2 ? reader.announcedFrames() : present;

        // No more than the sound's size in the header, whatever libsndfile counts after it.
        if (const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
            reader.isUncompressed() && facts.declaredBytes >= 0 && bytesPerFrame > 0)
            promised = juce::jmin (promised, facts.declaredBytes / bytesPerFrame);
        auto announced = facts.announcedFrames >= 0 ? facts.announcedFrames : juce::jmax (present, promised);

        // A header that gives more bytes of sound than the file holds promises more frames
        // than come out, whatever libsndfile makes of it: as many as those bytes hold.
        if (const auto held = fileSize - facts.dataStart; facts.declaredBytes > held && facts.dataStart >= 0 && held > 0 && present > 0)
            announced = juce::jmax (announced, (juce::int64) std::ceil ((double) present * (double) facts.declaredBytes / (double) held));

        if (present < 0)
            return name + ": has an invalid length";

        reader.lengthInSamples = present;
        input.frames = present;
        input.chunks = facts.chunks;
        input.held = facts.held;

        if (present == 0)
            return name + ": holds no audio frames";

        if (present < announced)
            input.warning = endsEarlyText (name, announced, present);

        return {};
    }
} // namespace

int lowestStableSampleRate()
{
    // The engine's DC blockers are one-pole filters whose pole, 1 - c / rate, leaves the
    // unit circle at low rates; everything else it runs is stable at any rate. The pole
    // grows with the rate, so the first whole rate at which it lies inside is the lowest.
    static const int lowest = []
    {
        es::EnvelopeShaper shaper;

        for (int rate = 1;; ++rate)
        {
            shaper.prepare (rate, 1);

            if (std::abs (shaper.getDcPole()) < 1.0f)
                return rate;
        }
    }();

    return lowest;
}

juce::String damagedText (const juce::String& name, juce::int64 announced, juce::int64 decoded)
{
    return name + ": the decoder stopped at damaged data after " + framesText (decoded) + " of the " + juce::String (announced)
           + " the file holds; rendering the " + framesText (decoded) + " decoded";
}

juce::String endsEarlyText (const juce::String& name, juce::int64 announced, juce::int64 present)
{
    return name + ": the file ends before its header says (" + framesText (announced) + "); rendering the "
           + framesText (present) + " read";
}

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
    auto held = std::make_shared<const juce::MemoryBlock> (bytes);
    input.heldBytes = held;
    return open ([held]
                 { return std::make_unique<juce::MemoryInputStream> (*held, false); },
                 name,
                 input);
}

juce::String openStandardInput (const juce::String& name, InputAudio& input)
{
    return openPipe (STDIN_FILENO, name, input);
}

juce::String openPipe (int fd, const juce::String& name, InputAudio& input)
{
    const auto readSome = [fd] (char* destination, size_t size) -> ssize_t
    {
        for (;;)
        {
            const auto got = ::read (fd, destination, size);

            if (got >= 0 || errno != EINTR)
                return got;
        }
    };
    const auto readFailed = [&]
    { return name + ": cannot be read (" + juce::String (std::strerror (errno)) + ")"; };

    // The head first: enough for any header, and all of a short input.
    auto head = std::make_shared<juce::MemoryBlock> ((size_t) pipeHeadSize);
    size_t inHead = 0;

    while (inHead < (size_t) pipeHeadSize)
    {
        const auto got = readSome (static_cast<char*> (head->getData()) + inHead, (size_t) pipeHeadSize - inHead);

        if (got < 0)
            return readFailed();

        if (got == 0)
            break;

        inHead += (size_t) got;
    }

    head->setSize (inHead);

    if (inHead < (size_t) pipeHeadSize)
    {
        input.heldBytes = head;
        return open ([head]
                     { return std::make_unique<juce::MemoryInputStream> (*head, false); },
                     name,
                     input,
                     true);
    }

    // A long input: what is not audio is refused now, before another byte is read.
    {
        InputAudio probe;
        const auto error = openAudioInput (*head, name, probe);

        if (error.contains ("not an audio file") || error.contains ("channels; only") || error.contains ("sample rate"))
            return error;
    }

#if JUCE_LINUX
    // The rest goes into a temporary file that no folder names, so memory stays flat
    // however long the input is, every format can be read, and nothing is left behind
    // whatever ends the program.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto pattern = (folder.getFullPathName() + "/quorvane-render-input-XXXXXX").toStdString();
    const auto spool = ::mkstemp (pattern.data());

    if (spool < 0)
        return name + ": cannot be held in a temporary file in " + folder.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";

    ::unlink (pattern.c_str());
    input.heldFile = std::shared_ptr<void> (nullptr, [spool] (void*) { ::close (spool); });

    const auto spoolFailed = [&]
    { return name + ": cannot be held in a temporary file in " + folder.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")"; };

    if (! writeAllTo (spool, static_cast<const char*> (head->getData()), head->getSize()))
        return spoolFailed();

    head.reset();
    std::vector<char> chunk ((size_t) pipeHeadSize);

    for (;;)
    {
        const auto got = readSome (chunk.data(), chunk.size());

        if (got < 0)
            return readFailed();

        if (got == 0)
            break;

        if (! writeAllTo (spool, chunk.data(), (size_t) got))
            return spoolFailed();
    }

    const juce::File spooled ("/proc/self/fd/" + juce::String (spool));
    return open ([spooled]() -> std::unique_ptr<juce::InputStream>
                 {
                     auto stream = std::make_unique<juce::FileInputStream> (spooled);
                     return stream->openedOk() ? std::move (stream) : nullptr; },
                 name,
                 input,
                 true);
#else
    // Elsewhere the input is held in memory.
    juce::MemoryOutputStream rest (*head, true);
    std::vector<char> chunk ((size_t) pipeHeadSize);

    for (ssize_t got; (got = readSome (chunk.data(), chunk.size())) != 0;)
    {
        if (got < 0)
            return readFailed();

        rest.write (chunk.data(), (size_t) got);
    }

    rest.flush();
    input.heldBytes = head;
    return open ([head]
                 { return std::make_unique<juce::MemoryInputStream> (*head, false); },
                 name,
                 input,
                 true);
#endif
}

} // namespace render
