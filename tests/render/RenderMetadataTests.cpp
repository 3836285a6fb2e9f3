/** quorvane-render carries cue markers, their names and sampler loops into every output
    that can hold them, read back byte by byte and with libsndfile, and names in its
    warning whatever an output cannot hold. */

#include "RenderTestHelpers.h"

#include "AudioOutput.h"
#include "ChunkFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace render_testing;
using namespace chunk_files;

namespace
{
constexpr int fixtureFrames = 24000;

juce::AudioBuffer<float> tone()
{
    juce::AudioBuffer<float> buffer (2, fixtureFrames);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < fixtureFrames; ++i)
            buffer.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i) * std::exp (-(float) i / 8000.0f));

    return buffer;
}

enum class Input
{
    wav,
    rf64,
    w64,
    aiff
};

/** What the input holds: markers (with names or not), notes on some of them, loops. */
struct Content
{
    juce::String name;
    std::vector<Marker> markers;
    std::map<juce::uint32, juce::String> notes;
    std::vector<Loop> loops;
};

std::vector<Marker> numberedMarkers (int count)
{
    std::vector<Marker> markers;

    for (int i = 0; i < count; ++i)
        markers.push_back ({ (juce::uint32) (i + 1), (juce::uint32) (i * 4), "m" + juce::String (i + 1) });

    return markers;
}

const std::vector<Content>& contents()
{
    static const std::vector<Content> all {
        // Ids out of order and not from 1: the names follow their ids, not their places.
        { "named cues", { { 7, 1000, "Intro" }, { 3, 5000, juce::String::fromUTF8 ("Vers\xc3\xa9 1") }, { 12, 23999, "End" } }, { { 3, "take 2 only" } }, {} },
        { "1500 cues", numberedMarkers (1500), {}, {} },
        { "5000 cues", numberedMarkers (5000), {}, {} },
        { "loops", {}, {}, { { 0, 100, 9000, 0 }, { 1, 12000, 20000, 3 } } },
    };
    return all;
}

juce::MemoryBlock inputFile (Input input, const Content& content)
{
    juce::MemoryOutputStream after;

    if (input == Input::aiff)
    {
        if (! content.markers.empty())
            after << markChunk (content.markers);

        return aiffFile (tone(), {}, after.getMemoryBlock());
    }

    if (! content.markers.empty())
        after << riffChunk ("cue ", cueContent (content.markers)) << adtlChunk (content.markers, content.notes);

    if (! content.loops.empty())
        after << riffChunk ("smpl", smplContent (content.loops));

    if (input == Input::w64)
    {
        juce::MemoryOutputStream chunks;

        if (! content.markers.empty())
            chunks << w64Chunk (riffChunk ("cue ", cueContent (content.markers))) << w64Chunk (adtlChunk (content.markers, content.notes));

        if (! content.loops.empty())
            chunks << w64Chunk (riffChunk ("smpl", smplContent (content.loops)));

        return w64File (tone(), chunks.getMemoryBlock());
    }

    return input == Input::wav ? wavFile (tone(), {}, after.getMemoryBlock()) : rf64File (tone(), {}, after.getMemoryBlock());
}

juce::String inputName (Input input)
{
    return input == Input::wav ? "in.wav" : input == Input::rf64 ? "in-rf64.wav"
                                        : input == Input::w64    ? "in.w64"
                                                                 : "in.aiff";
}

/** Markers as libsndfile reads them from a file. */
std::vector<Marker> libsndfileMarkers (const juce::File& file)
{
    std::vector<Marker> markers;
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return markers;

    juce::uint32 count = 0;

    if (sf_command (sf, SFC_GET_CUE_COUNT, &count, sizeof (count)) == SF_TRUE && count > 0)
    {
        const auto size = offsetof (SF_CUES, cue_points) + sizeof (SF_CUE_POINT) * count;
        juce::HeapBlock<char> all (size, true);

        if (sf_command (sf, SFC_GET_CUE, all.get(), (int) size) == SF_TRUE)
        {
            // SF_CUES declares room for 100 points; the rest follow in the same block.
            const auto* cues = reinterpret_cast<const SF_CUES*> (all.get());
            const auto* points = reinterpret_cast<const SF_CUE_POINT*> (all.get() + offsetof (SF_CUES, cue_points));

            for (juce::uint32 i = 0; i < juce::jmin (cues->cue_count, count); ++i)
                markers.push_back ({ (juce::uint32) points[i].indx, points[i].sample_offset,
                                     juce::String::fromUTF8 (points[i].name, (int) strnlen (points[i].name, sizeof (points[i].name))) });
        }
    }

    sf_close (sf);
    return markers;
}

std::vector<std::pair<juce::uint32, juce::String>> framesAndNames (const std::vector<Marker>& markers)
{
    std::vector<std::pair<juce::uint32, juce::String>> result;

    for (auto& m : markers)
        result.emplace_back (m.frame, m.name);

    return result;
}

bool sameMarkers (const std::vector<Marker>& a, const std::vector<Marker>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].frame != b[i].frame || a[i].name != b[i].name)
            return false;

    return true;
}

/** The instrument (smpl, INST) libsndfile reads from a written file, if it finds one. */
std::optional<SF_INSTRUMENT> instrumentOf (const juce::File& file)
{
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return std::nullopt;

    SF_INSTRUMENT instrument {};
    const auto found = sf_command (sf, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE;
    sf_close (sf);
    return found ? std::optional<SF_INSTRUMENT> (instrument) : std::nullopt;
}

} // namespace

//==============================================================================
namespace
{
/** Where an output can put what the input holds: RIFF chunks (a WAV file or stream),
    AIFF markers, or nowhere (W64: libsndfile reads a W64's chunks after the sound as
    more sound, and stops at an unknown chunk before it; FLAC). */
enum class Holds
{
    riff,
    aiff,
    nothing
};

struct Output
{
    juce::String name; // "-" streams to standard output
    Holds holds;
};

bool containsBytes (const juce::MemoryBlock& block, const juce::String& text)
{
    const auto* begin = static_cast<const char*> (block.getData());
    const auto* end = begin + block.getSize();
    return std::search (begin, end, text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8()) != end;
}

/** libsndfile reads no more than a few thousand markers of a WAV or an AIFF: past that
    it gives none. */
constexpr size_t markersLibsndfileReads = 1500;

void checkOutput (const TempFolder& f, Input input, const Content& content, const Output& output)
{
    const auto target = output.name == "-" ? f["piped.wav"] : f[output.name];
    const auto run = output.name == "-" ? runShell ("cd " + shellQuote (f.folder.getFullPathName()) + " && " + shellQuote (QUORVANE_RENDER_PATH)
                                                    + " " + inputName (input) + " -o - -q > piped.wav")
                                        : runProgram (f.folder, { inputName (input), "-o", output.name, "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto& warning = run.err;
    const auto hasNotes = input != Input::aiff && ! content.notes.empty();

    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    const auto chunks = walk (written);

    if (output.name != "-" && ! output.name.endsWith (".flac"))
    {
        EXPECT_TRUE (chunks.sizesAgree) << "the file's size fields count all its chunks";
    }

    // The markers: all of them, in their frames, with their names.
    if (! content.markers.empty())
    {
        if (output.name == "-" && content.markers.size() > 1000)
        {
            // Before the sound of a stream, only as many as libsndfile still reads the
            // stream with (about 60 000 bytes of them): the first ones, and the rest named.
            auto read = riffMarkers (chunks);
            ASSERT_GT (read.size(), 1000u);
            ASSERT_LT (read.size(), content.markers.size());
            EXPECT_TRUE (sameMarkers (read, std::vector<Marker> (content.markers.begin(), content.markers.begin() + (std::ptrdiff_t) read.size())));
            EXPECT_TRUE (warning.contains ("the cue markers after the first " + juce::String ((int) read.size()) + " (" + juce::String ((int) content.markers.size()) + " in all"))
                << warning;
        }
        else if (output.holds == Holds::riff)
        {
            const auto read = riffMarkers (chunks);

            // An AIFF's marker ids are its own; a WAV's ids are kept, the names follow them.
            if (input == Input::aiff)
            {
                EXPECT_EQ (framesAndNames (read), framesAndNames (content.markers));
            }
            else
            {
                EXPECT_TRUE (sameMarkers (read, content.markers)) << read.size() << " markers";
            }

            EXPECT_EQ (chunks.count ("cue "), 1);
            EXPECT_FALSE (warning.contains ("cue")) << warning;
        }
        else if (output.holds == Holds::aiff)
        {
            EXPECT_EQ (framesAndNames (aiffMarkers (chunks)), framesAndNames (content.markers));
            if (content.markers.size() <= markersLibsndfileReads)
            {
                EXPECT_EQ (framesAndNames (libsndfileMarkers (target)), framesAndNames (content.markers));
            }
            EXPECT_FALSE (warning.contains ("cue markers")) << warning;
        }
        else
        {
            EXPECT_TRUE (warning.contains (output.name + " cannot keep") && warning.contains ("the cue markers")) << warning;
            EXPECT_EQ (chunks.find ("cue "), nullptr);
        }

        // libsndfile reads a WAV's markers too (not their names: it does not read adtl).
        if (output.name == "out.wav" && content.markers.size() <= markersLibsndfileReads)
        {
            const auto read = libsndfileMarkers (target);
            ASSERT_EQ (read.size(), content.markers.size());
            EXPECT_EQ (read.front().frame, content.markers.front().frame);
            EXPECT_EQ (read.back().frame, content.markers.back().frame);
        }
    }

    // Notes stay in RIFF outputs; AIFF has no place for them, and says so.
    if (hasNotes && output.holds == Holds::riff)
    {
        ASSERT_NE (chunks.find ("LIST adtl"), nullptr);
        EXPECT_TRUE (containsBytes (chunks.find ("LIST adtl")->content, "take 2 only"));
    }

    EXPECT_EQ (warning.contains ("the cue notes (note, ltxt)"), hasNotes && output.holds == Holds::aiff) << warning;

    // The loops: the smpl chunk as the input has it, sampler data included.
    if (! content.loops.empty())
    {
        if (output.holds == Holds::riff)
        {
            ASSERT_NE (chunks.find ("smpl"), nullptr);
            EXPECT_TRUE (chunks.find ("smpl")->content == smplContent (content.loops));
            EXPECT_FALSE (warning.contains ("smpl")) << warning;
        }
        else
        {
            EXPECT_TRUE (warning.contains (output.name + " cannot keep") && warning.contains ("the smpl chunk")) << warning;
        }

        if (output.name == "out.wav")
        {
            const auto found = instrumentOf (target);
            ASSERT_TRUE (found.has_value());
            const auto& instrument = *found;
            ASSERT_EQ (instrument.loop_count, 2);
            EXPECT_EQ (instrument.basenote, 60);
            EXPECT_EQ (instrument.loops[0].mode, SF_LOOP_FORWARD);
            EXPECT_EQ (instrument.loops[1].mode, SF_LOOP_ALTERNATING);
            EXPECT_EQ (instrument.loops[1].start, 12000u);
            EXPECT_EQ (instrument.loops[1].end, content.loops[1].end + 1) << "libsndfile's loop ends are one past the smpl chunk's";
            EXPECT_EQ (instrument.loops[1].count, 3u);
        }
    }

    // And the sound is all there, whatever came after it.
    SF_INFO info {};
    auto* sf = sf_open (target.getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    EXPECT_EQ (info.frames, fixtureFrames);
    sf_close (sf);
}
} // namespace

TEST (RenderMetadata, CuesTheirNamesAndLoopsReachEveryOutputThatHoldsThem)
{
    const std::vector<Output> outputs { { "out.wav", Holds::riff }, { "-", Holds::riff }, { "out.aiff", Holds::aiff }, { "out.w64", Holds::nothing }, { "out.flac", Holds::nothing } };
    TempFolder f;

    for (const auto input : { Input::wav, Input::rf64, Input::w64, Input::aiff })
    {
        for (auto& content : contents())
        {
            // An AIFF's loops live in INST and MARK together; not made here.
            if (input == Input::aiff && ! content.loops.empty())
                continue;

            const auto bytes = inputFile (input, content);
            ASSERT_TRUE (f[inputName (input)].replaceWithData (bytes.getData(), bytes.getSize()));

            for (auto& output : outputs)
            {
                SCOPED_TRACE (inputName (input) + " -> " + output.name + ": " + content.name);
                checkOutput (f, input, content, output);
            }
        }
    }
}

TEST (RenderMetadata, HostileCueChunksAreBoundedByTheFile)
{
    struct Case
    {
        const char* name;
        juce::uint32 claimedCount;
        int markersHeld;
        int expectedCarried;
    };

    // A count far beyond what the chunk holds, and a chunk that claims more bytes than the file.
    for (auto& c : std::vector<Case> { { "count beyond the chunk", 0x7fffffffu, 3, 3 }, { "count of zero", 0u, 3, 0 } })
    {
        SCOPED_TRACE (c.name);
        TempFolder f;
        auto cue = cueContent (numberedMarkers (c.markersHeld));
        *static_cast<juce::uint32*> (cue.getData()) = juce::ByteOrder::swapIfBigEndian (c.claimedCount);
        const auto bytes = wavFile (tone(), {}, riffChunk ("cue ", cue));
        f["in.wav"].replaceWithData (bytes.getData(), bytes.getSize());

        // Every marker the chunk lists is carried, so nothing is named as left out.
        const auto run = runProgram (f.folder, { "in.wav", "-o", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_FALSE (run.err.contains ("cue markers")) << run.err;
        juce::MemoryBlock written;
        ASSERT_TRUE (f["out.wav"].loadFileAsData (written));
        EXPECT_EQ ((int) riffMarkers (walk (written)).size(), c.expectedCarried);
        EXPECT_TRUE (walk (written).sizesAgree);
    }

    {
        SCOPED_TRACE ("a cue chunk claiming 4 GB");
        TempFolder f;
        juce::MemoryOutputStream after;
        after.write ("cue ", 4);
        after.writeInt (-2);
        after << cueContent (numberedMarkers (2));
        const auto bytes = wavFile (tone(), {}, after.getMemoryBlock());
        f["in.wav"].replaceWithData (bytes.getData(), bytes.getSize());

        // The markers the file does hold are read (by libsndfile), and nothing past its end.
        const auto run = runProgram (f.folder, { "in.wav", "-o", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        juce::MemoryBlock written;
        ASSERT_TRUE (f["out.wav"].loadFileAsData (written));
        EXPECT_EQ (riffMarkers (walk (written)).size(), 2u);
        EXPECT_TRUE (walk (written).sizesAgree);
    }
}

TEST (RenderMetadata, AnRf64OutputGetsThemAfterItsSoundWithItsSizesCorrected)
{
    // A WAV whose sound would pass 4 GiB is written as RF64: announced as that long, here
    // given only a few frames, which is all the writer needs to choose RF64.
    TempFolder f;
    const auto markers = numberedMarkers (1500);
    const std::vector<Loop> loops { { 0, 10, 900, 0 } };
    render::Metadata metadata;

    for (auto& m : markers)
        metadata.cues.push_back ({ m.id, m.frame, m.frame, m.name });

    metadata.sampler = smplContent (loops);

    render::PendingFile pending (f["out.wav"], "-o");
    ASSERT_EQ (pending.create(), "");
    render::AudioWriter writer;
    render::OutputFormat format;
    format.bits = 24;
    ASSERT_EQ (writer.open (pending, 48000.0, 1, 2000000000, format, false, metadata), "");
    EXPECT_TRUE (writer.lostMetadata().isEmpty()) << writer.lostMetadata().joinIntoString (", ");
    const auto sound = tone();
    ASSERT_EQ (writer.write (sound, 1001), ""); // 3003 bytes of sound: the chunks after it start on a pad byte
    ASSERT_EQ (writer.finish(), "");

    juce::MemoryBlock written;
    ASSERT_TRUE (pending.temporary.loadFileAsData (written));
    ASSERT_EQ (std::memcmp (written.getData(), "RF64", 4), 0);
    const auto chunks = walk (written);
    EXPECT_TRUE (chunks.sizesAgree) << "the ds64 chunk's RIFF size counts the chunks after the sound";
    EXPECT_TRUE (sameMarkers (riffMarkers (chunks), markers));
    ASSERT_NE (chunks.find ("smpl"), nullptr);
    EXPECT_TRUE (chunks.find ("smpl")->content == smplContent (loops));

    SF_INFO info {};
    auto* sf = sf_open (pending.temporary.getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    EXPECT_EQ (info.frames, 1001);
    EXPECT_EQ (info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    sf_close (sf);
}

//==============================================================================
namespace
{
/** `flac` with its Vorbis comment block replaced by one holding `comments`. */
juce::MemoryBlock withVorbisComments (const juce::MemoryBlock& flac, const juce::StringArray& comments)
{
    juce::MemoryOutputStream block;
    const juce::String vendor ("test");
    block.writeInt (vendor.length());
    block << vendor;
    block.writeInt (comments.size());

    for (auto& c : comments)
    {
        block.writeInt ((int) c.getNumBytesAsUTF8());
        block << c;
    }

    const auto* d = static_cast<const unsigned char*> (flac.getData());
    juce::MemoryOutputStream out;
    out.write (d, 4); // fLaC

    for (size_t at = 4;;)
    {
        const auto length = (size_t) (d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
        const auto last = (d[at] & 0x80) != 0;
        const auto type = d[at] & 0x7f;

        if (type == 4)
        {
            out.writeByte ((char) d[at]);
            out.writeByte ((char) (block.getDataSize() >> 16));
            out.writeByte ((char) (block.getDataSize() >> 8));
            out.writeByte ((char) block.getDataSize());
            out << block.getMemoryBlock();
        }
        else
            out.write (d + at, 4 + length);

        at += 4 + length;

        if (last)
        {
            out.write (d + at, flac.getSize() - at);
            break;
        }
    }

    return out.getMemoryBlock();
}

/** A 16-bit FLAC of the tone, titled, as libsndfile writes it. */
juce::MemoryBlock titledFlac (const juce::File& file)
{
    juce::MemoryBlock bytes;
    writeWithSndfile (file, tone(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, [] (SNDFILE* sf)
                      { sf_set_string (sf, SF_STR_TITLE, "Take five"); });
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST (RenderMetadata, TextTagsLibsndfileDoesNotReadAreNamed)
{
    TempFolder f;
    const auto item = [] (const char* id, const juce::String& text)
    { return riffChunk (id, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1)); };
    juce::MemoryOutputStream info;
    info.write ("INFO", 4);
    info << item ("INAM", "Take five") << item ("IENG", "Sam") << item ("ISBJ", "Drums");
    const auto flac = titledFlac (f["plain.flac"]);

    struct Case
    {
        const char* name;
        const char* input;
        juce::MemoryBlock bytes;
        const char* output;
        juce::String named; // empty: no warning at all
        bool titled = true;
    };

    juce::MemoryOutputStream id3;
    id3.write ("ID3\x03\x00\x00\x00\x00\x00\x0a", 10);
    id3.writeRepeatedByte (0, 10); // padding only
    id3 << flac;

    const std::vector<Case> cases {
        { "LIST INFO items beyond libsndfile's ten", "in.wav", wavFile (tone(), riffChunk ("LIST", info.getMemoryBlock())), "out.wav", "out.wav cannot keep the text tags IENG, ISBJ (LIST INFO)" },
        { "Vorbis comments beyond libsndfile's ten, and a second title", "in.flac", withVorbisComments (flac, { "TITLE=Take five", "ENGINEER=Sam", "title=Take six", "REPLAYGAIN_TRACK_GAIN=-3 dB" }), "out.flac", "out.flac cannot keep the Vorbis comments ENGINEER, title, REPLAYGAIN_TRACK_GAIN" },
        { "Vorbis comments libsndfile reads", "in.flac", withVorbisComments (flac, { "TITLE=Take five", "ARTIST=The band" }), "out.flac", {} },
        { "an ID3 tag before a FLAC", "in.flac", id3.getMemoryBlock(), "out.wav", "out.wav cannot keep the ID3 tag" },
        { "an id3 chunk in a WAV", "in.wav", wavFile (tone(), riffChunk ("id3 ", juce::MemoryBlock (20, true))), "out.wav", "out.wav cannot keep the id3 chunk", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (f[c.input].replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto run = runProgram (f.folder, { c.input, "-o", c.output, "-q" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        if (c.named.isEmpty())
            EXPECT_EQ (run.err, "");
        else
            EXPECT_TRUE (run.err.contains ("warning: " + juce::String (c.input) + ": " + c.named)) << run.err;

        // What libsndfile does read is carried.
        SF_INFO sfInfo {};
        auto* sf = sf_open (f[c.output].getFullPathName().toRawUTF8(), SFM_READ, &sfInfo);
        ASSERT_NE (sf, nullptr);
        const auto* title = sf_get_string (sf, SF_STR_TITLE);

        EXPECT_EQ (juce::String (title != nullptr ? title : ""), c.titled ? "Take five" : "");
        sf_close (sf);
    }
}

TEST (RenderMetadata, AnAiffInstrumentBecomesAWavsSmplChunk)
{
    // A sustain loop between two markers, base note 60: libsndfile reads it as an
    // instrument, and writes that as a WAV's smpl chunk only.
    TempFolder f;
    const std::vector<Marker> markers { { 1, 100, "loop start" }, { 2, 9000, "loop end" } };
    juce::MemoryOutputStream inst;

    for (auto value : { 60, 0, 0, 127, 1, 127 })
        inst.writeByte ((char) value); // base note, detune, notes, velocities

    inst.writeShortBigEndian (0); // gain
    for (auto value : { 1, 1, 2, 0, 0, 0 })
        inst.writeShortBigEndian ((short) value); // sustain loop: forward, markers 1 to 2; no release loop

    juce::MemoryOutputStream before;
    before << markChunk (markers) << aiffChunk ("INST", inst.getMemoryBlock());
    const auto bytes = aiffFile (tone(), before.getMemoryBlock());
    ASSERT_TRUE (f["in.aiff"].replaceWithData (bytes.getData(), bytes.getSize()));

    const auto run = runProgram (f.folder, { "in.aiff", "-o", "out.wav", "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
    juce::MemoryBlock written;
    ASSERT_TRUE (f["out.wav"].loadFileAsData (written));
    EXPECT_EQ (framesAndNames (riffMarkers (walk (written))), framesAndNames (markers));
    EXPECT_EQ (walk (written).count ("smpl"), 1);

    const auto found = instrumentOf (f["out.wav"]);
    ASSERT_TRUE (found.has_value());
    const auto& instrument = *found;
    EXPECT_EQ (instrument.basenote, 60);
    ASSERT_EQ (instrument.loop_count, 1);
    EXPECT_EQ (instrument.loops[0].mode, SF_LOOP_FORWARD);
    EXPECT_EQ (instrument.loops[0].start, 100u);
    EXPECT_EQ (instrument.loops[0].end, 9000u);

    // Nowhere else to put it: named.
    for (auto* output : { "out.aiff", "out.flac" })
    {
        SCOPED_TRACE (output);
        const auto other = runProgram (f.folder, { "in.aiff", "-o", output, "-q" });
        ASSERT_EQ (other.exitCode, 0) << other.err;
        EXPECT_TRUE (other.err.contains (juce::String (output) + " cannot keep") && other.err.contains ("the instrument (loops, base note)")) << other.err;
    }
}
