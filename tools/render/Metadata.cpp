#include "Metadata.h"

#include <algorithm>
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
            case SF_STR_TITLE:
                return "title";
            case SF_STR_COPYRIGHT:
                return "copyright";
            case SF_STR_SOFTWARE:
                return "software";
            case SF_STR_ARTIST:
                return "artist";
            case SF_STR_COMMENT:
                return "comment";
            case SF_STR_DATE:
                return "date";
            case SF_STR_ALBUM:
                return "album";
            case SF_STR_LICENSE:
                return "licence";
            case SF_STR_TRACKNUMBER:
                return "track number";
            case SF_STR_GENRE:
                return "genre";
            default:
                return "tag " + juce::String (id);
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

    /** A smpl chunk without loops: manufacturer to sampler data, 36 bytes. */
    constexpr size_t smplHeaderSize = 36;

    /** An AIFF marker's id is a positive 16-bit number. */
    constexpr size_t maximumAiffMarkers = 32767;

    juce::uint32 le32 (const char* at) noexcept { return (juce::uint32) juce::ByteOrder::littleEndianInt (at); }

    /** W64 is not among them: libsndfile reads a W64's chunks after the sound as more
        sound, and stops reading at a chunk it does not know before the sound. */
    bool takesTrailingChunks (int type) noexcept
    {
        return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64 || type == SF_FORMAT_AIFF;
    }

    /** A RIFF cue chunk: a count, then 24 bytes a marker. A count the chunk cannot hold
        is cut to what it holds. */
    void readCueChunk (Metadata& metadata, const juce::MemoryBlock& chunk)
    {
        const auto* bytes = static_cast<const char*> (chunk.getData());
        const auto claimed = (size_t) le32 (bytes);
        const auto held = juce::jmin (claimed, (chunk.getSize() - 4) / 24);
        const auto count = juce::jmin (held, maximumCues);
        metadata.markerChunkRead = true;
        metadata.cues.reserve (count);

        for (size_t i = 0; i < count; ++i)
        {
            const auto* point = bytes + 4 + 24 * i;
            metadata.cues.push_back ({ le32 (point), le32 (point + 4), le32 (point + 20), {} });
        }

        if (held > count)
            metadata.notCarried.add ("the cue markers after the first " + juce::String ((juce::int64) count) + " (the cue chunk lists "
                                     + juce::String ((juce::int64) claimed) + ")");
    }

    /** An AIFF MARK chunk: a 16-bit count, then an id, a position and a Pascal-string
        name a marker. libsndfile reads no more than a few thousand. */
    void readMarkChunk (Metadata& metadata, const juce::MemoryBlock& chunk)
    {
        const auto* bytes = static_cast<const unsigned char*> (chunk.getData());
        const auto count = (size_t) juce::ByteOrder::bigEndianShort (bytes);
        metadata.markerChunkRead = true;

        for (size_t i = 0, at = 2; i < count && at + 7 <= chunk.getSize(); ++i)
        {
            const auto length = (size_t) bytes[at + 6];

            if (at + 7 + length > chunk.getSize())
                break;

            metadata.cues.push_back ({ (juce::uint32) juce::ByteOrder::bigEndianShort (bytes + at), (juce::uint32) juce::ByteOrder::bigEndianInt (bytes + at + 2), (juce::uint32) juce::ByteOrder::bigEndianInt (bytes + at + 2), juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + at + 7), (int) length) });
            at += 7 + length + ((length + 1) & 1);
        }
    }

    /** Markers as libsndfile reads them, with their names, from the formats whose chunks
        are not read here; libsndfile itself gives no more than a few thousand. */
    void readLibsndfileCues (Metadata& metadata, SNDFILE* file)
    {
        constexpr juce::uint32 mostRead = 65535;
        juce::uint32 count = 0;

        if (sf_command (file, SFC_GET_CUE_COUNT, &count, sizeof (count)) != SF_TRUE || count == 0)
            return;

        if (count > mostRead)
        {
            metadata.notCarried.add ("the cue markers (" + juce::String ((juce::int64) count) + ")");
            return;
        }

        const auto size = offsetof (SF_CUES, cue_points) + sizeof (SF_CUE_POINT) * (size_t) count;
        juce::HeapBlock<char> all (size, true);

        if (sf_command (file, SFC_GET_CUE, all.get(), (int) size) != SF_TRUE)
            return;

        // SF_CUES declares room for 100 points; the rest follow in the same block.
        const auto* read = reinterpret_cast<const SF_CUES*> (all.get());
        const auto* points = reinterpret_cast<const SF_CUE_POINT*> (all.get() + offsetof (SF_CUES, cue_points));

        for (juce::uint32 i = 0; i < juce::jmin (read->cue_count, count); ++i)
        {
            const auto& point = points[i];
            const auto nameLength = (int) strnlen (point.name, sizeof (point.name));
            metadata.cues.push_back ({ (juce::uint32) point.indx, point.position, point.sample_offset, juce::String::fromUTF8 (point.name, nameLength) });
        }
    }

    /** Calls `visit` with each sub-chunk of a LIST adtl's content (after its type). */
    template <typename Visit>
    void forEachCueText (const juce::MemoryBlock& texts, Visit&& visit)
    {
        const auto* bytes = static_cast<const char*> (texts.getData());

        for (size_t at = 0; at + 8 <= texts.getSize();)
        {
            const auto size = (size_t) le32 (bytes + at + 4);

            if (size > texts.getSize() - at - 8)
                break;

            visit (juce::String (bytes + at, 4), bytes + at + 8, size);
            at += 8 + size + (size & 1);
        }
    }

    /** Gives each marker the text of the labl sub-chunk that names its id. */
    void nameCues (std::vector<CueMarker>& cues, const juce::MemoryBlock& texts)
    {
        std::map<juce::uint32, size_t> byId;

        for (size_t i = 0; i < cues.size(); ++i)
            byId.emplace (cues[i].id, i);

        forEachCueText (texts, [&] (const juce::String& id, const char* content, size_t size)
                        {
            if (id != "labl" || size < 4)
                return;

            if (const auto found = byId.find (le32 (content)); found != byId.end())
                cues[found->second].name = juce::String::fromUTF8 (content + 4, (int) strnlen (content + 4, size - 4)); });
    }

    bool hasCueNotes (const juce::MemoryBlock& texts)
    {
        auto notes = false;
        forEachCueText (texts, [&] (const juce::String& id, const char*, size_t)
                        { notes = notes || id == "note" || id == "ltxt"; });
        return notes;
    }

    void writeLE32 (juce::MemoryOutputStream& out, juce::uint32 value) { out.writeInt ((int) value); }

    /** The cue chunk, the LIST adtl chunk (the input's own, or labl names made from the
        markers' names) and the smpl chunk of a RIFF output. */
    std::vector<TrailingChunk> riffTrailingChunks (const Metadata& metadata)
    {
        std::vector<TrailingChunk> chunks;

        if (! metadata.cues.empty())
        {
            juce::MemoryOutputStream cue;
            writeLE32 (cue, (juce::uint32) metadata.cues.size());

            for (auto& marker : metadata.cues)
            {
                writeLE32 (cue, marker.id);
                writeLE32 (cue, marker.position);
                cue.write ("data", 4);
                writeLE32 (cue, 0); // chunk start
                writeLE32 (cue, 0); // block start
                writeLE32 (cue, marker.sampleOffset);
            }

            chunks.push_back ({ "cue ", cue.getMemoryBlock() });

            juce::MemoryOutputStream list;
            list.write ("adtl", 4);

            if (metadata.cueTexts.getSize() > 0)
                list << metadata.cueTexts;
            else
                for (auto& marker : metadata.cues)
                {
                    if (marker.name.isEmpty())
                        continue;

                    const auto length = marker.name.getNumBytesAsUTF8() + 1;
                    list.write ("labl", 4);
                    writeLE32 (list, (juce::uint32) (4 + length));
                    writeLE32 (list, marker.id);
                    list.write (marker.name.toRawUTF8(), length);

                    if (length % 2 != 0)
                        list.writeByte (0);
                }

            if (list.getDataSize() > 4)
                chunks.push_back ({ "LIST", list.getMemoryBlock() });
        }

        if (metadata.sampler.getSize() > 0)
            chunks.push_back ({ "smpl", metadata.sampler });

        return chunks;
    }

    /** libsndfile finds no sound in a WAV whose chunks before it pass about 64 KiB. */
    constexpr size_t largestStreamedHeader = 60000;

    size_t chunksSize (const std::vector<TrailingChunk>& chunks)
    {
        size_t size = 0;

        for (auto& chunk : chunks)
            size += 8 + chunk.content.getSize() + (chunk.content.getSize() & 1);

        return size;
    }

    /** The cue, adtl and smpl chunks of a streamed WAV, whose chunks all come before the
        sound: as many markers as keep the header readable, named by labl alone when cut. */
    std::vector<TrailingChunk> streamedMarkerChunks (const Metadata& metadata, size_t headerSoFar, juce::StringArray& lost)
    {
        auto chunks = riffTrailingChunks (metadata);
        const auto room = largestStreamedHeader - juce::jmin (largestStreamedHeader, headerSoFar);

        if (chunksSize (chunks) <= room)
            return chunks;

        Metadata kept;
        kept.sampler = metadata.sampler;
        auto used = chunksSize (riffTrailingChunks (kept)) + 12 + 12; // the smpl, and the cue and LIST headers
        size_t count = 0;

        for (; count < metadata.cues.size(); ++count)
        {
            const auto name = metadata.cues[count].name.getNumBytesAsUTF8();
            const auto size = 24 + (name > 0 ? 12 + name + 1 + ((name + 1) & 1) : 0);

            if (used + size > room)
                break;

            used += size;
        }

        kept.cues.assign (metadata.cues.begin(), metadata.cues.begin() + (std::ptrdiff_t) count);
        lost.add ("the cue markers after the first " + juce::String ((juce::int64) count) + " ("
                  + juce::String ((juce::int64) metadata.cues.size()) + " in all; libsndfile reads no more before a streamed WAV's sound)");

        if (hasCueNotes (metadata.cueTexts))
            lost.add ("the cue notes (note, ltxt)");

        return riffTrailingChunks (kept);
    }

    /** An AIFF MARK chunk: ids from 1, each name a Pascal string of at most 255 bytes. */
    TrailingChunk markChunk (const std::vector<CueMarker>& cues, size_t count, bool& namesCut)
    {
        juce::MemoryOutputStream mark;
        mark.writeShortBigEndian ((short) count);

        for (size_t i = 0; i < count; ++i)
        {
            auto name = cues[i].name;

            // Cut on a character boundary.
            while (name.getNumBytesAsUTF8() > 255)
            {
                name = name.dropLastCharacters (1);
                namesCut = true;
            }

            const auto length = name.getNumBytesAsUTF8();
            mark.writeShortBigEndian ((short) (i + 1));
            mark.writeIntBigEndian ((int) cues[i].sampleOffset);
            mark.writeByte ((char) length);
            mark.write (name.toRawUTF8(), length);

            if ((length + 1) % 2 != 0)
                mark.writeByte (0);
        }

        return { "MARK", mark.getMemoryBlock() };
    }

    /** The bytes of the chunks as a file of `type` holds them, starting at `offset`:
        each chunk on an even byte. */
    juce::MemoryBlock laidOut (int type, const std::vector<TrailingChunk>& chunks, juce::int64 offset)
    {
        juce::MemoryOutputStream out;
        const auto pad = [&]
        {
            if ((offset + (juce::int64) out.getDataSize()) % 2 != 0)
                out.writeByte (0);
        };

        for (auto& chunk : chunks)
        {
            pad();
            out.write (chunk.id.toRawUTF8(), 4);

            if (type == SF_FORMAT_AIFF)
                out.writeIntBigEndian ((int) chunk.content.getSize());
            else
                out.writeInt ((int) chunk.content.getSize());

            out << chunk.content;
        }

        pad();
        return out.getMemoryBlock();
    }

    /** The LIST INFO items that libsndfile reads and writes, by its SF_STR_* number. */
    const std::map<int, const char*> infoIds { { SF_STR_TITLE, "INAM" }, { SF_STR_COPYRIGHT, "ICOP" }, { SF_STR_SOFTWARE, "ISFT" }, { SF_STR_ARTIST, "IART" }, { SF_STR_COMMENT, "ICMT" }, { SF_STR_DATE, "ICRD" }, { SF_STR_ALBUM, "IPRD" }, { SF_STR_LICENSE, "ILIC" }, { SF_STR_TRACKNUMBER, "ITRK" }, { SF_STR_GENRE, "IGNR" } };

    /** The items of a LIST INFO (content after its type) that libsndfile leaves out. */
    juce::StringArray unreadInfoItems (const juce::MemoryBlock& info)
    {
        juce::StringArray items;
        const auto* bytes = static_cast<const char*> (info.getData());

        for (size_t at = 0; at + 8 <= info.getSize();)
        {
            const juce::String id (bytes + at, 4);
            const auto size = (size_t) le32 (bytes + at + 4);
            const auto known = std::any_of (infoIds.begin(), infoIds.end(), [&] (auto& entry)
                                            { return id == entry.second; });

            if (! known)
                items.addIfNotAlreadyThere (id);

            if (size > info.getSize() - at - 8)
                break;

            at += 8 + size + (size & 1);
        }

        return items;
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
            for (auto at : { bextLayout::loudnessValue, bextLayout::loudnessRange, bextLayout::maxTruePeakLevel, bextLayout::maxMomentaryLoudness, bextLayout::maxShortTermLoudness })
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

Metadata readMetadata (SNDFILE* file, const HeldChunks& held)
{
    Metadata metadata;
    BroadcastInfo broadcast {};

    if (sf_command (file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        metadata.broadcast = broadcast;

    if (held.cue.getSize() >= 4)
        readCueChunk (metadata, held.cue);
    else if (held.mark.getSize() >= 2)
        readMarkChunk (metadata, held.mark);
    else
        readLibsndfileCues (metadata, file);

    if (held.adtl.getSize() > 0)
    {
        metadata.cueTexts = held.adtl;
        nameCues (metadata.cues, held.adtl);
    }

    if (held.smpl.getSize() >= smplHeaderSize)
        metadata.sampler = held.smpl;
    else if (SF_INSTRUMENT instrument {}; sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        metadata.instrument = instrument;

    metadata.ixml = chunkBytes (file, "iXML");
    metadata.bext = chunkBytes (file, "bext");

    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
        if (const auto* text = sf_get_string (file, id); text != nullptr && *text != 0)
            metadata.texts[id] = juce::String::fromUTF8 (text);

    if (const auto unread = unreadInfoItems (held.info); ! unread.isEmpty())
        metadata.notCarried.add ("the text tags " + unread.joinIntoString (", ") + " (LIST INFO)");

    // libsndfile reads the first of ten keys of a FLAC's Vorbis comments.
    juce::StringArray readKeys { "TITLE", "COPYRIGHT", "SOFTWARE", "ARTIST", "COMMENT", "DATE", "ALBUM", "LICENSE", "TRACKNUMBER", "GENRE" };
    juce::StringArray unreadKeys;

    for (auto& key : held.commentKeys)
    {
        if (const auto index = readKeys.indexOf (key, true); index >= 0)
            readKeys.remove (index);
        else
            unreadKeys.add (key);
    }

    if (! unreadKeys.isEmpty())
        metadata.notCarried.add ("the Vorbis comments " + unreadKeys.joinIntoString (", "));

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

    // Cue markers and loops go after the sound, written by trailingChunks.
    if (! metadata.cues.empty() && ! takesTrailingChunks (type))
        lost.add ("the cue markers");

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

    // libsndfile writes an instrument as a WAV's smpl chunk only (not as AIFF's INST, nor
    // into RF64 or W64); a smpl chunk read whole goes after the sound.
    if (metadata.sampler.isEmpty() && metadata.instrument)
    {
        auto instrument = *metadata.instrument;

        if (type != SF_FORMAT_WAV || sf_command (file, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument)) != SF_TRUE)
            lost.add ("the instrument (loops, base note)");
    }
    else if (metadata.sampler.getSize() > 0 && ! takesTrailingChunks (type))
        lost.add ("the smpl chunk");

    lost.addArray (metadata.notCarried);
    return lost;
}

juce::MemoryBlock streamedChunks (const Metadata& metadata, const juce::String& codingHistoryLine, juce::StringArray& lost)
{
    std::vector<TrailingChunk> chunks;

    if (metadata.bext.getSize() > 0)
        chunks.push_back ({ "bext", outputBext (metadata.bext, codingHistoryLine) });

    if (metadata.ixml.getSize() > 0)
        chunks.push_back ({ "iXML", metadata.ixml });

    for (auto& chunk : streamedMarkerChunks (metadata, chunksSize (chunks), lost))
        chunks.push_back (chunk);

    if (metadata.sampler.isEmpty() && metadata.instrument)
        lost.add ("the instrument (loops, base note)");

    if (! metadata.texts.empty())
    {
        std::vector<TrailingChunk> items;

        for (auto& [id, text] : metadata.texts)
            if (const auto it = infoIds.find (id); it != infoIds.end())
                items.push_back ({ it->second, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1) });

        juce::MemoryBlock list ("INFO", 4);
        const auto laid = laidOut (SF_FORMAT_WAV, items, 0);
        list.append (laid.getData(), laid.getSize());
        chunks.push_back ({ "LIST", list });
    }

    lost.addArray (metadata.notCarried);
    return laidOut (SF_FORMAT_WAV, chunks, 0);
}

std::vector<TrailingChunk> trailingChunks (int type, const Metadata& metadata, juce::StringArray& lost)
{
    if (! takesTrailingChunks (type))
        return {};

    if (type != SF_FORMAT_AIFF)
        return riffTrailingChunks (metadata);

    std::vector<TrailingChunk> chunks;

    if (! metadata.cues.empty())
    {
        const auto count = juce::jmin (metadata.cues.size(), maximumAiffMarkers);
        auto namesCut = false;
        chunks.push_back (markChunk (metadata.cues, count, namesCut));

        if (count < metadata.cues.size())
            lost.add ("the cue markers after the first " + juce::String ((juce::int64) count) + " ("
                      + juce::String ((juce::int64) metadata.cues.size()) + " in all; AIFF holds at most "
                      + juce::String ((juce::int64) maximumAiffMarkers) + ")");

        if (namesCut)
            lost.add ("the ends of cue names longer than 255 bytes");

        if (hasCueNotes (metadata.cueTexts))
            lost.add ("the cue notes (note, ltxt)");
    }

    if (metadata.sampler.getSize() > 0)
        lost.add ("the smpl chunk");

    return chunks;
}

juce::int64 trailingSize (const std::vector<TrailingChunk>& chunks)
{
    // An odd start costs one byte more.
    return (juce::int64) chunksSize (chunks) + 1;
}

bool appendTrailingChunks (const juce::File& file, int type, const std::vector<TrailingChunk>& chunks)
{
    if (chunks.empty())
        return true;

    juce::int64 length = 0;
    char head[28] {};

    {
        juce::FileInputStream in (file);

        if (in.failedToOpen() || in.read (head, (int) sizeof (head)) != (int) sizeof (head))
            return false;

        length = in.getTotalLength();
    }

    const auto bytes = laidOut (type, chunks, length);
    const auto total = length + (juce::int64) bytes.getSize();
    juce::MemoryOutputStream size;

    // Where the size of the whole file is kept, and what it counts.
    juce::int64 sizeAt = 4;

    if (type == SF_FORMAT_RF64)
    {
        if (std::memcmp (head, "RF64", 4) != 0 || std::memcmp (head + 12, "ds64", 4) != 0)
            return false;

        sizeAt = 20;
        size.writeInt64 (total - 8);
    }
    else if (type == SF_FORMAT_AIFF)
    {
        if (std::memcmp (head, "FORM", 4) != 0 || total - 8 > 0xffffffffll)
            return false;

        size.writeIntBigEndian ((int) (juce::uint32) (total - 8));
    }
    else
    {
        if (std::memcmp (head, "RIFF", 4) != 0 || total - 8 > 0xffffffffll)
            return false;

        size.writeInt ((int) (juce::uint32) (total - 8));
    }

    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! out.setPosition (length) || ! out.write (bytes.getData(), bytes.getSize()) || ! out.setPosition (sizeAt)
        || ! out.write (size.getData(), size.getDataSize()))
        return false;

    out.flush();
    return out.getStatus().wasOk();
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

juce::StringArray chunksNotCarried (const juce::StringArray& chunks, const Metadata& read)
{
    static const juce::StringArray known { "fmt ", "data", "fact", "bext", "iXML", "PEAK", "JUNK", "junk", "PAD ", "FLLR", "ds64", "COMM", "SSND", "FVER", "NAME", "AUTH", "(c) ", "ANNO", "COMT", "LIST INFO" };
    juce::StringArray names;

    for (auto& id : chunks)
    {
        if (known.contains (id))
            continue;

        // Carried when they were read; a chunk too large or damaged to read is named.
        if (id == "cue " || id == "MARK")
        {
            if (read.cues.empty() && ! read.markerChunkRead)
                names.addIfNotAlreadyThere ("the cue markers");
        }
        else if (id == "LIST adtl")
        {
            if (read.cueTexts.isEmpty() || read.cues.empty())
                names.addIfNotAlreadyThere ("the cue names (LIST adtl)");
        }
        else if (id == "smpl")
        {
            if (read.sampler.isEmpty() && ! read.instrument)
                names.addIfNotAlreadyThere ("the smpl chunk");
        }
        else if (id == "ID3")
            names.addIfNotAlreadyThere ("the ID3 tag");
        else if (id == "INST")
        {
            if (! read.instrument)
                names.addIfNotAlreadyThere ("the INST chunk");
        }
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
