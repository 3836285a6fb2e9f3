#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <map>
#include <vector>

/** Audio files written byte by byte (WAV, RF64, AIFF with whatever chunks a test needs,
    before or after the sound), and a walker that reads any of them back, W64 included:
    the tests see exactly what a file holds, not what a library makes of it. */
namespace chunk_files
{
/** A RIFF chunk: id, little-endian size, content, a pad byte after an odd size. */
inline juce::MemoryBlock riffChunk (const char* id, const juce::MemoryBlock& content)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) content.getSize());
    out << content;

    if (content.getSize() % 2 != 0)
        out.writeByte (0);

    return out.getMemoryBlock();
}

/** An AIFF chunk: the same with a big-endian size. */
inline juce::MemoryBlock aiffChunk (const char* id, const juce::MemoryBlock& content)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeIntBigEndian ((int) content.getSize());
    out << content;

    if (content.getSize() % 2 != 0)
        out.writeByte (0);

    return out.getMemoryBlock();
}

/** 16-bit samples, interleaved. */
inline juce::MemoryBlock pcm16 (const juce::AudioBuffer<float>& buffer, bool bigEndian)
{
    juce::MemoryOutputStream sound;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto value = (short) juce::roundToInt (juce::jlimit (-1.0f, 1.0f, buffer.getSample (ch, i)) * 32767.0f);
            bigEndian ? sound.writeShortBigEndian (value) : sound.writeShort (value);
        }

    return sound.getMemoryBlock();
}

inline juce::MemoryBlock formatChunk (int channels)
{
    juce::MemoryOutputStream fmt;
    fmt.writeShort (1);
    fmt.writeShort ((short) channels);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * 2 * channels);
    fmt.writeShort ((short) (2 * channels));
    fmt.writeShort (16);
    return riffChunk ("fmt ", fmt.getMemoryBlock());
}

/** A 16-bit 48 kHz WAV of `buffer` with chunks before and after the sound. */
inline juce::MemoryBlock wavFile (const juce::AudioBuffer<float>& buffer, const juce::MemoryBlock& before = {}, const juce::MemoryBlock& after = {})
{
    const auto sound = pcm16 (buffer, false);
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body << formatChunk (buffer.getNumChannels()) << before << riffChunk ("data", sound) << after;

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    file.writeInt ((int) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** The same as RF64: the sizes in a ds64 chunk, 0xFFFFFFFF in the RIFF and data headers. */
inline juce::MemoryBlock rf64File (const juce::AudioBuffer<float>& buffer, const juce::MemoryBlock& before = {}, const juce::MemoryBlock& after = {})
{
    const auto sound = pcm16 (buffer, false);
    const auto total = 12 + 36 + formatChunk (buffer.getNumChannels()).getSize() + before.getSize() + 8 + sound.getSize()
                       + (sound.getSize() & 1) + after.getSize();
    juce::MemoryOutputStream file;
    file.write ("RF64", 4);
    file.writeInt (-1);
    file.write ("WAVEds64", 8);
    file.writeInt (28);
    file.writeInt64 ((juce::int64) total - 8);
    file.writeInt64 ((juce::int64) sound.getSize());
    file.writeInt64 (buffer.getNumSamples());
    file.writeInt (0);
    file << formatChunk (buffer.getNumChannels()) << before;
    file.write ("data", 4);
    file.writeInt (-1);
    file << sound;

    if (sound.getSize() % 2 != 0)
        file.writeByte (0);

    file << after;
    jassert (file.getDataSize() == total);
    return file.getMemoryBlock();
}

/** A W64 chunk: a GUID that begins with RIFF's four characters (the list chunk's is
    RIFF's own list GUID), a 64-bit size that counts the 24-byte header, and padding to
    8 bytes. A RIFF chunk's bytes (riffChunk) are turned into one. */
inline juce::MemoryBlock w64Chunk (const juce::MemoryBlock& riff)
{
    static const unsigned char waveTail[12] = { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    static const unsigned char listTail[12] = { 0x2f, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
    const auto* d = static_cast<const char*> (riff.getData());
    const auto size = (size_t) juce::ByteOrder::littleEndianInt (d + 4);
    const auto isList = std::memcmp (d, "LIST", 4) == 0;
    juce::MemoryOutputStream out;
    out.write (isList ? "list" : d, 4);
    out.write (isList ? listTail : waveTail, 12);
    out.writeInt64 ((juce::int64) size + 24);
    out.write (d + 8, size);
    out.writeRepeatedByte (0, (8 - (size % 8)) % 8);
    return out.getMemoryBlock();
}

/** A 16-bit 48 kHz W64 of `buffer` with chunks (each made by w64Chunk) after the sound. */
inline juce::MemoryBlock w64File (const juce::AudioBuffer<float>& buffer, const juce::MemoryBlock& after = {})
{
    juce::MemoryOutputStream body;
    body << w64Chunk (formatChunk (buffer.getNumChannels())) << w64Chunk (riffChunk ("data", pcm16 (buffer, false))) << after;

    static const unsigned char riffTail[12] = { 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
    static const unsigned char waveTail[12] = { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    juce::MemoryOutputStream file;
    file.write ("riff", 4);
    file.write (riffTail, 12);
    file.writeInt64 ((juce::int64) body.getDataSize() + 40);
    file.write ("wave", 4);
    file.write (waveTail, 12);
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** A 16-bit 48 kHz AIFF of `buffer` with chunks before and after the sound. */
inline juce::MemoryBlock aiffFile (const juce::AudioBuffer<float>& buffer, const juce::MemoryBlock& before = {}, const juce::MemoryBlock& after = {})
{
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian ((short) buffer.getNumChannels());
    comm.writeIntBigEndian (buffer.getNumSamples());
    comm.writeShortBigEndian (16);
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 80-bit extended
    comm.write (rate48k, sizeof (rate48k));

    juce::MemoryOutputStream ssnd;
    ssnd.writeInt (0); // offset
    ssnd.writeInt (0); // block size
    ssnd << pcm16 (buffer, true);

    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    body << aiffChunk ("COMM", comm.getMemoryBlock()) << before << aiffChunk ("SSND", ssnd.getMemoryBlock()) << after;

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    file.writeIntBigEndian ((int) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

//==============================================================================
/** A cue marker as a test makes it. */
struct Marker
{
    juce::uint32 id;
    juce::uint32 frame;
    juce::String name;
};

/** The content of a RIFF cue chunk. */
inline juce::MemoryBlock cueContent (const std::vector<Marker>& markers)
{
    juce::MemoryOutputStream cue;
    cue.writeInt ((int) markers.size());

    for (auto& m : markers)
    {
        cue.writeInt ((int) m.id);
        cue.writeInt ((int) m.frame);
        cue.write ("data", 4);
        cue.writeInt (0);
        cue.writeInt (0);
        cue.writeInt ((int) m.frame);
    }

    return cue.getMemoryBlock();
}

/** A LIST adtl chunk: a labl for each named marker, and a note for each of `notes`. */
inline juce::MemoryBlock adtlChunk (const std::vector<Marker>& markers, const std::map<juce::uint32, juce::String>& notes = {})
{
    juce::MemoryOutputStream list;
    list.write ("adtl", 4);
    const auto text = [&] (const char* id, juce::uint32 cue, const juce::String& s)
    {
        juce::MemoryOutputStream content;
        content.writeInt ((int) cue);
        content.write (s.toRawUTF8(), s.getNumBytesAsUTF8() + 1);
        list << riffChunk (id, content.getMemoryBlock());
    };

    for (auto& m : markers)
        if (m.name.isNotEmpty())
            text ("labl", m.id, m.name);

    for (auto& [cue, note] : notes)
        text ("note", cue, note);

    return riffChunk ("LIST", list.getMemoryBlock());
}

/** An AIFF MARK chunk (ids as given, names as Pascal strings). */
inline juce::MemoryBlock markChunk (const std::vector<Marker>& markers)
{
    juce::MemoryOutputStream mark;
    mark.writeShortBigEndian ((short) markers.size());

    for (auto& m : markers)
    {
        mark.writeShortBigEndian ((short) m.id);
        mark.writeIntBigEndian ((int) m.frame);
        const auto length = m.name.getNumBytesAsUTF8();
        mark.writeByte ((char) length);
        mark.write (m.name.toRawUTF8(), length);

        if ((length + 1) % 2 != 0)
            mark.writeByte (0);
    }

    return aiffChunk ("MARK", mark.getMemoryBlock());
}

/** A sampler loop: SF_LOOP-independent numbers as the smpl chunk has them (0 forward,
    1 alternating, 2 backward). */
struct Loop
{
    juce::uint32 type, start, end, playCount;
};

/** The content of a smpl chunk: MIDI unity note 60, with the loops and 4 bytes of
    sampler data that only a verbatim copy keeps. */
inline juce::MemoryBlock smplContent (const std::vector<Loop>& loops)
{
    juce::MemoryOutputStream smpl;

    for (auto value : { 0x01000047u, 0x1234u, 20833u, 60u, 0x40000000u, 25u, 0x01020304u })
        smpl.writeInt ((int) value); // manufacturer, product, period, note, pitch fraction, SMPTE format, offset

    smpl.writeInt ((int) loops.size());
    smpl.writeInt (4); // sampler data

    for (size_t i = 0; i < loops.size(); ++i)
        for (auto value : { (juce::uint32) i, loops[i].type, loops[i].start, loops[i].end, 0u, loops[i].playCount })
            smpl.writeInt ((int) value);

    smpl.write ("QVSD", 4);
    return smpl.getMemoryBlock();
}

//==============================================================================
/** One chunk of a file as it lies there: a LIST's id carries its type ("LIST adtl"), and
    its content starts after the type. W64 chunks are named by their GUID's first four
    characters ("LIST" for its list GUID). */
struct Chunk
{
    juce::String id;
    juce::MemoryBlock content;
};

/** Every chunk of a RIFF, RF64, W64 or AIFF file, and whether the file's own size field
    and every chunk agree with its length. */
struct Walk
{
    std::vector<Chunk> chunks;
    bool sizesAgree = false;

    const Chunk* find (const juce::String& id) const
    {
        for (auto& c : chunks)
            if (c.id == id)
                return &c;

        return nullptr;
    }

    int count (const juce::String& id) const
    {
        int n = 0;

        for (auto& c : chunks)
            n += c.id == id ? 1 : 0;

        return n;
    }
};

inline Walk walk (const juce::MemoryBlock& file)
{
    Walk result;
    const auto* d = static_cast<const char*> (file.getData());
    const auto length = (juce::int64) file.getSize();

    if (length < 12)
        return result;

    const auto isAiff = std::memcmp (d, "FORM", 4) == 0;
    const auto isW64 = std::memcmp (d, "riff", 4) == 0;
    const auto isRf64 = std::memcmp (d, "RF64", 4) == 0;
    juce::int64 rf64Data = -1, declared = -1;

    if (isW64)
        declared = length >= 24 ? (juce::int64) juce::ByteOrder::littleEndianInt64 (d + 16) : -1;
    else if (isRf64)
        declared = length >= 28 ? (juce::int64) juce::ByteOrder::littleEndianInt64 (d + 20) + 8 : -1;
    else if (isAiff)
        declared = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (d + 4) + 8;
    else
        declared = (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (d + 4) + 8;

    if (isRf64 && length >= 36)
        rf64Data = (juce::int64) juce::ByteOrder::littleEndianInt64 (d + 28);

    const auto headerSize = isW64 ? 24 : 8;
    auto at = (juce::int64) (isW64 ? 40 : 12);
    auto fits = true;

    while (at + headerSize <= length)
    {
        juce::String id (d + at, 4);
        juce::int64 size;

        if (isW64)
            size = (juce::int64) juce::ByteOrder::littleEndianInt64 (d + at + 16) - 24;
        else if (isAiff)
            size = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (d + at + 4);
        else
            size = (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (d + at + 4);

        if (isRf64 && id == "data" && size == 0xffffffff)
            size = rf64Data;

        if (isW64 && id == "list")
            id = "LIST";

        const auto contentAt = at + headerSize;

        if (size < 0 || contentAt + size > length)
        {
            fits = false;
            break;
        }

        Chunk chunk { id, {} };
        auto skip = 0;

        if (id == "LIST" && size >= 4)
        {
            chunk.id << " " << juce::String (d + contentAt, 4);
            skip = 4;
        }

        if (id != "data" && id != "SSND")
            chunk.content = juce::MemoryBlock (d + contentAt + skip, (size_t) (size - skip));

        result.chunks.push_back (chunk);
        at = contentAt + size;
        at += isW64 ? (8 - at % 8) % 8 : (at & 1);
    }

    result.sizesAgree = fits && declared == length && at == length;
    return result;
}

/** The markers of a RIFF cue chunk's content, named from a LIST adtl's labl texts. */
inline std::vector<Marker> riffMarkers (const Walk& w)
{
    std::vector<Marker> markers;
    const auto* cue = w.find ("cue ");

    if (cue == nullptr || cue->content.getSize() < 4)
        return markers;

    const auto* c = static_cast<const char*> (cue->content.getData());
    const auto count = (juce::uint32) juce::ByteOrder::littleEndianInt (c);

    for (juce::uint32 i = 0; i < count && 4 + 24 * (size_t) (i + 1) <= cue->content.getSize(); ++i)
        markers.push_back ({ (juce::uint32) juce::ByteOrder::littleEndianInt (c + 4 + 24 * i),
                             (juce::uint32) juce::ByteOrder::littleEndianInt (c + 4 + 24 * i + 20),
                             {} });

    if (const auto* list = w.find ("LIST adtl"))
    {
        const auto* l = static_cast<const char*> (list->content.getData());

        for (size_t at = 0; at + 12 <= list->content.getSize();)
        {
            const auto size = (size_t) juce::ByteOrder::littleEndianInt (l + at + 4);

            if (std::memcmp (l + at, "labl", 4) == 0)
                for (auto& m : markers)
                    if (m.id == (juce::uint32) juce::ByteOrder::littleEndianInt (l + at + 8))
                        m.name = juce::String::fromUTF8 (l + at + 12, (int) strnlen (l + at + 12, size - 4));

            at += 8 + size + (size & 1);
        }
    }

    return markers;
}

/** The markers of an AIFF MARK chunk. */
inline std::vector<Marker> aiffMarkers (const Walk& w)
{
    std::vector<Marker> markers;
    const auto* mark = w.find ("MARK");

    if (mark == nullptr || mark->content.getSize() < 2)
        return markers;

    const auto* m = static_cast<const char*> (mark->content.getData());
    const auto count = (juce::uint16) juce::ByteOrder::bigEndianShort (m);
    size_t at = 2;

    for (int i = 0; i < count && at + 7 <= mark->content.getSize(); ++i)
    {
        const auto length = (size_t) (juce::uint8) m[at + 6];
        markers.push_back ({ (juce::uint32) (juce::uint16) juce::ByteOrder::bigEndianShort (m + at),
                             (juce::uint32) juce::ByteOrder::bigEndianInt (m + at + 2),
                             juce::String::fromUTF8 (m + at + 7, (int) length) });
        at += 7 + length + ((length + 1) % 2);
    }

    return markers;
}
} // namespace chunk_files
