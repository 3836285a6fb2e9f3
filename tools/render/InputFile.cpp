#include "InputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace render
{
namespace
{
    using StreamMaker = std::function<std::unique_ptr<juce::InputStream>()>;

    constexpr int maximumChunks = 65536;

    /** What a WAV or AIFF header says about its sound, and the bytes to show replaced
        where libsndfile would read the header otherwise than we mean it. */
    struct HeaderFacts
    {
        juce::int64 dataStart = -1;
        juce::int64 announcedFrames = -1; // -1: to the end of the file, or not said
        std::map<juce::int64, juce::uint8> patches;
    };

    bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int size)
    {
        return in.setPosition (position) && in.read (destination, size) == size;
    }

    void patchLE (HeaderFacts& facts, juce::int64 at, juce::uint64 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            facts.patches[at + i] = (juce::uint8) (value >> (8 * i));
    }

    /** Walks a RIFF or RF64 WAV to its data chunk. A data size of 0 or 0xFFFFFFFF means "to
        the end of the file" (a recorder never finalised, a stream); libsndfile takes 0 as
        no frames, so the header is shown with the bytes that are there. */
    HeaderFacts inspectWav (juce::InputStream& in)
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
        int blockAlign = 0;

        for (juce::int64 position = 12, chunk = 0; chunk < maximumChunks && position + 8 <= fileSize; ++chunk)
        {
            char header[16];

            if (! readAt (in, position, header, 8))
                break;

            const auto length = (juce::uint64) juce::ByteOrder::littleEndianInt (header + 4);

            if (std::memcmp (header, "ds64", 4) == 0 && readAt (in, position + 16, header + 8, 8))
            {
                ds64At = position + 16;
                dataSize64 = (juce::uint64) juce::ByteOrder::littleEndianInt64 (header + 8);
            }
            else if (std::memcmp (header, "fmt ", 4) == 0 && readAt (in, position + 8 + 12, header + 8, 2))
            {
                blockAlign = juce::ByteOrder::littleEndianShort (header + 8);
            }
            else if (std::memcmp (header, "data", 4) == 0)
            {
                facts.dataStart = position + 8;
                const auto remaining = (juce::uint64) (fileSize - facts.dataStart);
                const auto declared = isRF64 && ds64At >= 0 ? dataSize64 : length;
                const auto toEnd = declared == 0 || (! isRF64 && declared == 0xffffffffu);

                if (toEnd && isRF64 && ds64At >= 0)
                    patchLE (facts, ds64At, remaining, 8);
                else if (toEnd)
                    patchLE (facts, position + 4, juce::jmin (remaining, (juce::uint64) 0xfffffffeu), 4);

                if (! toEnd && blockAlign > 0)
                    facts.announcedFrames = (juce::int64) (declared / (juce::uint64) blockAlign);

                return facts;
            }

            position += 8 + (juce::int64) length + (juce::int64) (length & 1);
        }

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

        for (juce::int64 position = 12, chunk = 0; chunk < maximumChunks && position + 8 <= fileSize; ++chunk)
        {
            char header[16];

            if (! readAt (in, position, header, 8))
                break;

            const auto length = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (header + 4);

            if (std::memcmp (header, "COMM", 4) == 0 && readAt (in, position + 8, header + 8, 6))
                facts.announcedFrames = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (header + 10);

            if (std::memcmp (header, "SSND", 4) == 0 && facts.dataStart < 0 && readAt (in, position + 8, header + 8, 4))
                facts.dataStart = position + 16 + (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (header + 8);

            position += 8 + length + (length & 1);
        }

        return facts;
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
            auto counter = stream != nullptr ? SndfileReader::open (std::make_unique<InputBytes> (std::move (stream), facts.patches)) : nullptr;
            return counter != nullptr ? counter->countFrames() : -1;
        }

        auto present = reader.announcedFrames();
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;

        if (facts.dataStart >= 0 && bytesPerFrame > 0)
            present = juce::jmin (present, juce::jmax ((juce::int64) 0, fileSize - facts.dataStart) / bytesPerFrame);

        return present;
    }

    juce::String open (const StreamMaker& makeStream, const juce::String& name, InputAudio& input)
    {
        auto stream = makeStream();

        if (stream == nullptr)
            return name + ": cannot be read";

        const auto fileSize = stream->getTotalLength();
        auto facts = inspectWav (*stream);

        if (facts.dataStart < 0)
            facts = inspectAiff (*stream);

        stream->setPosition (0);
        input.reader = SndfileReader::open (std::make_unique<InputBytes> (std::move (stream), facts.patches));

        if (input.reader == nullptr)
            return name + ": not an audio file that can be read, or damaged (" + juce::String (sf_strerror (nullptr)) + ")";

        auto& reader = *input.reader;

        if (reader.numChannels < 1 || reader.numChannels > 2)
            return name + ": has " + juce::String ((int) reader.numChannels) + " channels; only mono and stereo are supported";

        if (! (reader.sampleRate >= 1.0 && reader.sampleRate <= 10000000.0))
            return name + ": has an invalid sample rate (" + juce::String (reader.sampleRate) + ")";

        const auto present = presentFrames (reader, facts, fileSize, makeStream);
        // Ogg gives no length it could be held to; an unknown length is no promise either.
        const auto promised = reader.majorFormat() != SF_FORMAT_OGG && reader.announcedFrames() < SF_COUNT_MAX / 2 ? reader.announcedFrames() : present;
        const auto announced = facts.announcedFrames >= 0 ? facts.announcedFrames : juce::jmax (present, promised);

        if (present < 0)
            return name + ": has an invalid length";

        reader.lengthInSamples = present;
        input.frames = present;

        if (present == 0)
            return name + ": holds no audio frames";

        if (present < announced)
            input.warning = endsEarlyText (name, announced, present);

        return {};
    }
} // namespace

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
    auto bytes = std::make_shared<juce::MemoryBlock>();
    char chunk[65536];

    for (;;)
    {
        const auto got = ::read (STDIN_FILENO, chunk, sizeof (chunk));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return name + ": standard input cannot be read (" + juce::String (std::strerror (errno)) + ")";

        if (got == 0)
            break;

        bytes->append (chunk, (size_t) got);
    }

    input.heldBytes = bytes;
    return open ([bytes]
                 { return std::make_unique<juce::MemoryInputStream> (*bytes, false); },
                 name,
                 input);
}

} // namespace render
