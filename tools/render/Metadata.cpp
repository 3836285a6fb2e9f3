#include "Metadata.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace render
{
namespace
{
    juce::String textTagName (int id)
    {
        switch (id)
        {
            case SF_STR_TITLE: return "title";
            case SF_STR_COPYRIGHT: return "copyright";
            case SF_STR_SOFTWARE: return "software";
            case SF_STR_ARTIST: return "artist";
            case SF_STR_COMMENT: return "comment";
            case SF_STR_DATE: return "date";
            case SF_STR_ALBUM: return "album";
            case SF_STR_LICENSE: return "licence";
            case SF_STR_TRACKNUMBER: return "track number";
            case SF_STR_GENRE: return "genre";
            default: return "tag " + juce::String (id);
        }
    }

    /** The bytes of a chunk read whole through libsndfile's chunk iterator, or nothing. */
    juce::MemoryBlock chunkBytes (SNDFILE* file, const char* id)
    {
        juce::MemoryBlock bytes;
        SF_CHUNK_INFO chunk {};
        std::memcpy (chunk.id, id, 4); // ids are four characters
        chunk.id_size = 4;

        if (auto* it = sf_get_chunk_iterator (file, &chunk))
        {
            if (sf_get_chunk_size (it, &chunk) == SF_ERR_NO_ERROR && chunk.datalen > 0 && chunk.datalen < (1u << 24))
            {
                bytes.setSize (chunk.datalen);
                chunk.data = bytes.getData();

                if (sf_get_chunk_data (it, &chunk) != SF_ERR_NO_ERROR)
                    bytes.reset();
            }
        }

        return bytes;
    }

    void putInt16 (juce::MemoryBlock& block, size_t at, juce::int16 value)
    {
        static_cast<char*> (block.getData())[at] = (char) (value & 0xff);
        static_cast<char*> (block.getData())[at + 1] = (char) ((value >> 8) & 0xff);
    }

    /** The bext chunk of the output: the input's, version kept, loudness not measured yet,
        and one more line of coding history. */
    juce::MemoryBlock outputBext (const juce::MemoryBlock& input, const juce::String& line)
    {
        juce::MemoryBlock bext (input.getData(), bextLayout::codingHistory);
        const auto version = juce::ByteOrder::littleEndianShort (static_cast<const char*> (bext.getData()) + bextLayout::version);

        if (version >= 2)
            for (auto at : { bextLayout::loudnessValue, bextLayout::loudnessRange, bextLayout::maxTruePeakLevel,
                             bextLayout::maxMomentaryLoudness, bextLayout::maxShortTermLoudness })
                putInt16 (bext, at, bextLayout::notMeasured);

        // The history as written, without the padding some writers leave after it.
        const auto* history = static_cast<const char*> (input.getData()) + bextLayout::codingHistory;
        auto length = input.getSize() - bextLayout::codingHistory;

        while (length > 0 && history[length - 1] == 0)
            --length;

        bext.append (history, length);

        if (length > 0 && history[length - 1] != '\n')
            bext.append ("\r\n", 2);

        if (line.isNotEmpty())
        {
            const auto text = line + "\r\n";
            bext.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        return bext;
    }
} // namespace

Metadata readMetadata (SNDFILE* file)
{
    Metadata metadata;
    BroadcastInfo broadcast {};

    if (sf_command (file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        metadata.broadcast = broadcast;

    // libsndfile gives no cue at all when they do not all fit, so read them all and keep
    // as many as an output can be given.
    juce::uint32 cueCount = 0;

    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0 && cueCount < (1u << 20))
    {
        const auto size = offsetof (SF_CUES, cue_points) + sizeof (SF_CUE_POINT) * (size_t) cueCount;
        juce::HeapBlock<char> all (size, true);

        if (sf_command (file, SFC_GET_CUE, all.get(), (int) size) == SF_TRUE)
        {
            const auto* read = reinterpret_cast<const SF_CUES*> (all.get());
            CuePoints cues {};
            cues.cue_count = juce::jmin (read->cue_count, (juce::uint32) (sizeof (cues.cue_points) / sizeof (cues.cue_points[0])));
            std::memcpy (cues.cue_points, read->cue_points, sizeof (SF_CUE_POINT) * cues.cue_count);

            if (cues.cue_count > 0)
                metadata.cues = cues;

            if (read->cue_count > cues.cue_count)
                metadata.notCarried.add ("the cue markers after the first " + juce::String (cues.cue_count) + " ("
                                         + juce::String (read->cue_count) + " in all)");
        }
    }

    metadata.ixml = chunkBytes (file, "iXML");
    metadata.bext = chunkBytes (file, "bext");

    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
        if (const auto* text = sf_get_string (file, id); text != nullptr && *text != 0)
            metadata.texts[id] = juce::String::fromUTF8 (text);


    // libsndfile does not read the cue chunk of every format (RF64's, for one).
    if (! metadata.cues && chunkBytes (file, "cue ").getSize() > 4)
        metadata.notCarried.add ("the cue markers");

    if (metadata.bext.getSize() < bextLayout::codingHistory)
        metadata.bext.reset();

    return metadata;
}

juce::StringArray writeMetadata (SNDFILE* file, int format, const Metadata& metadata, const juce::String& codingHistoryLine)
{
    constexpr size_t largestChunk = 51200;
    juce::StringArray lost;
    const auto type = format & SF_FORMAT_TYPEMASK;
    // libsndfile writes bext and iXML into WAV (plain or extensible) and RF64 only, and cue markers into those
    // and AIFF; elsewhere it accepts them and drops them.
    const auto isWave = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
    const auto keepsCues = isWave || type == SF_FORMAT_AIFF;

    // Written as the chunk it is: libsndfile's own bext writing would turn a version 1
    // into 2, keep loudness claims the processing made untrue and add a line of its own.
    if (metadata.bext.getSize() > 0)
    {
        auto bext = outputBext (metadata.bext, codingHistoryLine);
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, "bext", sizeof (chunk.id));
        chunk.id_size = 4;
        chunk.datalen = (unsigned int) bext.getSize();
        chunk.data = bext.getData();

        if (bext.getSize() > largestChunk)
            lost.add ("the Broadcast Wave information (" + juce::String ((juce::int64) bext.getSize()) + " bytes; at most "
                      + juce::String (largestChunk) + " can be written)");
        else if (! isWave || sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
            lost.add ("the Broadcast Wave information");
    }

    if (metadata.cues)
    {
        auto cues = *metadata.cues;

        if (! keepsCues || sf_command (file, SFC_SET_CUE, &cues, sizeof (cues)) != SF_TRUE)
            lost.add ("the cue markers");
    }

    if (metadata.ixml.getSize() > 0)
    {
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
        chunk.id_size = 4;
        chunk.datalen = (unsigned int) metadata.ixml.getSize();
        chunk.data = const_cast<void*> (metadata.ixml.getData());

        // libsndfile writes a chunk's header but not its bytes beyond this size.
        if (metadata.ixml.getSize() > largestChunk)
            lost.add ("the iXML chunk (" + juce::String ((juce::int64) metadata.ixml.getSize()) + " bytes; at most "
                      + juce::String (largestChunk) + " can be written)");
        else if (! isWave || sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
            lost.add ("the iXML chunk");
    }

    // Text tags: libsndfile writes them as LIST INFO in a WAV, as Vorbis comments in FLAC,
    // as name and annotation chunks in AIFF.
    juce::StringArray textsLost;

    for (auto& [id, text] : metadata.texts)
        if (sf_set_string (file, id, text.toRawUTF8()) != 0)
            textsLost.add (textTagName (id));

    if (! textsLost.isEmpty())
        lost.add ("the text tags (" + textsLost.joinIntoString (", ") + ")");

    lost.addArray (metadata.notCarried);
    return lost;
}

juce::MemoryBlock streamedChunks (const Metadata& metadata, const juce::String& codingHistoryLine, juce::StringArray& lost)
{
    juce::MemoryOutputStream out;
    const auto addChunk = [&out] (const char* id, const void* data, size_t size)
    {
        out.write (id, 4);
        out.writeInt ((int) size);
        out.write (data, size);

        if (size % 2 != 0)
            out.writeByte (0);
    };

    if (metadata.bext.getSize() > 0)
    {
        const auto bext = outputBext (metadata.bext, codingHistoryLine);
        addChunk ("bext", bext.getData(), bext.getSize());
    }

    if (metadata.ixml.getSize() > 0)
        addChunk ("iXML", metadata.ixml.getData(), metadata.ixml.getSize());

    if (metadata.cues)
    {
        juce::MemoryOutputStream cue;
        cue.writeInt ((int) metadata.cues->cue_count);

        for (juce::uint32 i = 0; i < metadata.cues->cue_count; ++i)
        {
            const auto& point = metadata.cues->cue_points[i];
            cue.writeInt (point.indx);
            cue.writeInt ((int) point.position);
            cue.writeInt (point.fcc_chunk);
            cue.writeInt (point.chunk_start);
            cue.writeInt (point.block_start);
            cue.writeInt ((int) point.sample_offset);
        }

        addChunk ("cue ", cue.getData(), cue.getDataSize());
    }

    if (! metadata.texts.empty())
    {
        static const std::map<int, const char*> infoIds { { SF_STR_TITLE, "INAM" }, { SF_STR_COPYRIGHT, "ICOP" }, { SF_STR_SOFTWARE, "ISFT" },
                                                          { SF_STR_ARTIST, "IART" }, { SF_STR_COMMENT, "ICMT" }, { SF_STR_DATE, "ICRD" },
                                                          { SF_STR_ALBUM, "IPRD" }, { SF_STR_LICENSE, "ILIC" }, { SF_STR_TRACKNUMBER, "ITRK" },
                                                          { SF_STR_GENRE, "IGNR" } };
        juce::MemoryOutputStream list;
        list.write ("INFO", 4);

        for (auto& [id, text] : metadata.texts)
        {
            if (const auto it = infoIds.find (id); it != infoIds.end())
            {
                list.write (it->second, 4);
                list.writeInt ((int) text.getNumBytesAsUTF8() + 1);
                list.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

                if ((text.getNumBytesAsUTF8() + 1) % 2 != 0)
                    list.writeByte (0);
            }
        }

        addChunk ("LIST", list.getData(), list.getDataSize());
    }

    lost.addArray (metadata.notCarried);
    return out.getMemoryBlock();
}

/** Where the bext chunk's fields begin in a WAV or RF64 file and its version, or -1. */
static juce::int64 findBext (const juce::File& file, int& version)
{
    juce::FileInputStream in (file);
    char header[12];

    if (in.failedToOpen() || in.read (header, 12) != 12 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return -1;

    // The chunks before the sound, where the bext chunk is written.
    for (juce::int64 position = 12; position + 8 <= in.getTotalLength();)
    {
        char chunk[8];

        if (! in.setPosition (position) || in.read (chunk, 8) != 8 || std::memcmp (chunk, "data", 4) == 0)
            return -1;

        const auto size = (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (chunk + 4);
        char fields[bextLayout::codingHistory];

        if (std::memcmp (chunk, "bext", 4) == 0)
        {
            if (size < (juce::int64) sizeof (fields) || in.read (fields, (int) sizeof (fields)) != (int) sizeof (fields))
                return -1;

            version = juce::ByteOrder::littleEndianShort (fields + bextLayout::version);
            return position + 8;
        }

        position += 8 + size + (size & 1);
    }

    return -1;
}

juce::StringArray chunksNotCarried (const juce::StringArray& chunks)
{
    static const juce::StringArray known { "fmt ", "data", "fact", "bext", "iXML", "cue ", "PEAK", "JUNK", "junk", "PAD ", "FLLR",
                                           "ds64", "COMM", "SSND", "FVER", "MARK", "NAME", "AUTH", "(c) ", "ANNO", "COMT",
                                           "LIST INFO" };
    juce::StringArray names;

    for (auto& id : chunks)
    {
        if (known.contains (id))
            continue;

        if (id == "LIST adtl")
            names.addIfNotAlreadyThere ("the cue names (LIST adtl)");
        else if (id.startsWith ("LIST "))
            names.addIfNotAlreadyThere ("the " + id + " chunk");
        else
            names.addIfNotAlreadyThere ("the " + id.trimEnd() + " chunk");
    }

    return names;
}

bool patchBroadcastLoudness (const juce::File& file, std::optional<double> integrated, std::optional<double> range, std::optional<double> truePeak)
{
    auto version = 0;
    const auto fields = findBext (file, version);

    if (fields < 0)
        return false;

    if (version < 2)
        return true;

    const auto hundredths = [] (std::optional<double> v)
    {
        return v && std::isfinite (*v) && std::abs (*v) < 327.0 ? (juce::int16) std::lround (*v * 100.0) : bextLayout::notMeasured;
    };

    juce::MemoryBlock loudness (6, true);
    putInt16 (loudness, 0, hundredths (integrated));
    putInt16 (loudness, 2, hundredths (range));
    putInt16 (loudness, 4, hundredths (truePeak));

    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! out.setPosition (fields + (juce::int64) bextLayout::loudnessValue) || ! out.write (loudness.getData(), loudness.getSize()))
        return false;

    out.flush();
    return out.getStatus().wasOk();
}

} // namespace render
