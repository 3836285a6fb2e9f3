/*
 * Encodes one fixed noise signal as WAV, AIFF, FLAC and Ogg Vorbis, damages the bytes in memory
 * and checks what render::openAudioInput makes of the result. The helpers find where to cut or
 * patch by walking the encoded bytes, so the expected frame counts come from the same blocks the
 * cases are made from. The cases stand in one table, with a few inputs written byte by byte beside
 * the encoded ones. A single loop opens each case and checks either that it gives no frames, or
 * its frame count, its warning and, where a whole file is at hand, its samples.
 */
#include "RenderTestHelpers.h"

#include "InputFile.h"

#include <gtest/gtest.h>

#include <limits>

#include <functional>

using namespace render_testing;

namespace
{
constexpr double rate = 48000.0;
// Two seconds. In FLAC blocks of 4096 this is 23 whole frames and a shorter one: enough for the
// cuts at frame 10, and few enough for flacFrameStarts, which takes frame numbers as one byte.
constexpr int totalFrames = 96000;

/** Deterministic noise: codecs cannot shrink it, so every compressed frame is about the
    same size and a cut lands where one expects. */
juce::AudioBuffer<float> noise (int channels, int frames)
{
    juce::Random random (1234);
    juce::AudioBuffer<float> buffer (channels, frames);

    // nextFloat gives [0, 1), which becomes [-0.5, 0.5): well inside full scale, so no sample has
    // to be clipped on its way to integers.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    return buffer;
}

// Gives an empty block when the format refuses the settings, which the size assertions in the test
// turn into a failure.
juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer, int bits, int quality)
{
    juce::MemoryBlock bytes;
    {
        // The writer owns the stream, and both must be gone before bytes is returned: closing them
        // completes the header and trims the block to what was written. The inner braces exist for
        // that.
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));

        if (writer == nullptr)
        {
            // createWriterFor takes the stream over only when it succeeds, so after a refusal it
            // is still ours to delete.
            delete stream;
            return {};
        }

        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return bytes;
}

// There is no bounds check: four bytes must remain from the offset on, which wavDataSizeField
// makes sure of with its at + 8 test.
juce::uint32 readLE32 (const juce::MemoryBlock& b, size_t at)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at);
}

// Overwrites four bytes in place, lowest first, so 0x00000100 becomes 00 01 00 00. The block does
// not grow, so the field must already exist.
void writeLE32 (juce::MemoryBlock& b, size_t at, juce::uint32 v)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = (char) (v >> (8 * i));
}

/** Offset of the data chunk's size field in a RIFF WAV. */
size_t wavDataSizeField (const juce::MemoryBlock& b)
{
    // Chunks begin at byte 12, after "RIFF", its size and "WAVE". The condition keeps a whole
    // eight-byte chunk header inside the block before its id and length are read.
    for (size_t at = 12; at + 8 <= b.getSize();)
    {
        if (std::memcmp (static_cast<const char*> (b.getData()) + at, "data", 4) == 0)
            return at + 4;

        const auto length = readLE32 (b, at + 4);
        // Chunk bodies are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }

    // Zero can stand for "no data chunk", since the first possible size field is at byte 16.
    return 0;
}

// Returns a copy, so the encoded original stays whole for the other cases; a size past the end
// gives the whole block.
juce::MemoryBlock cut (const juce::MemoryBlock& b, size_t size)
{
    return juce::MemoryBlock (b.getData(), juce::jmin (size, b.getSize()));
}

/** The start of every FLAC frame, found by its sync code and its frame number (fixed
    block size, fewer than 128 frames: the number is one byte), and the block size. */
std::vector<size_t> flacFrameStarts (const juce::MemoryBlock& b, int& blockSize)
{
    std::vector<size_t> starts;
    const auto* p = static_cast<const juce::uint8*> (b.getData());

    for (size_t at = 4; at + 5 <= b.getSize(); ++at)
    {
        // Compressed data can contain the sync bytes by chance. Asking also that the fifth byte be
        // the next frame number in sequence, which is the count of frames found so far, turns most
        // of those away.
        if (p[at] == 0xff && p[at + 1] == 0xf8 && p[at + 4] == (juce::uint8) starts.size())
        {
            // The high nibble of the third byte codes the block size: 12 gives 256 << 4 = 4096,
            // and 3 gives 576 << 1 = 1152. Codes outside both series leave 0.
            const auto code = p[at + 2] >> 4;

            if (starts.empty()) // the last frame may be shorter
                blockSize = code >= 8 ? 256 << (code - 8) : code >= 2 && code <= 5 ? 576 << (code - 2)
                                                                                   : 0;
            starts.push_back (at);
        }
    }

    return starts;
}

/** Ogg pages: where each ends and the granule position it carries. */
struct OggPage
{
    // One past the page's last byte, counted from the start of the block, so it is also where the
    // next page begins.
    size_t end;
    juce::int64 granule;
};

std::vector<OggPage> oggPages (const juce::MemoryBlock& b)
{
    std::vector<OggPage> pages;
    const auto* p = static_cast<const juce::uint8*> (b.getData());

    // Stops at the first place without a page signature, or where no whole 27-byte header is left.
    for (size_t at = 0; at + 27 <= b.getSize() && std::memcmp (p + at, "OggS", 4) == 0;)
    {
        const auto segments = p[at + 26];
        // A page is its header, a table with one length byte per segment, and the segments. With
        // lengths 255, 255 and 10 that is 27 + 3 + 520 = 550 bytes.
        size_t size = 27 + segments;

        for (int s = 0; s < segments; ++s)
            size += p[at + 27 + (size_t) s];

        pages.push_back ({ at + size, (juce::int64) juce::ByteOrder::littleEndianInt64 (p + at + 6) });
        at += size;
    }

    return pages;
}

// Sizes the buffer by the frames the input promises, which can be more than it delivers. The test
// asks framesAvailable only after this read, since compressed data shows its end by being decoded.
juce::AudioBuffer<float> decodeAll (render::InputAudio& input)
{
    juce::AudioBuffer<float> buffer ((int) input.reader->numChannels, (int) input.frames);
    input.reader->read (&buffer, 0, (int) input.frames, 0, true, true);
    return buffer;
}

// One row of the table. The blocks are built by functions, so each is made only when the loop
// reaches its row; several of these refer to the test's local variables and must not outlive them.
struct DamagedCase
{
    const char* name;
    // Passed to openAudioInput, whose errors and warnings must begin with it.
    const char* fileName;
    std::function<juce::MemoryBlock()> make;
    juce::int64 expectedFrames; // 0: must be refused
    // Met by a warning on opening or by fewer decoded frames than promised; not looked at when
    // expectedFrames is 0.
    bool expectWarning;
    std::function<juce::MemoryBlock()> wellFormed = {}; // its first frames must come out the same
};
} // namespace

//==============================================================================
TEST (RenderInput, DamagedFilesGiveTheFramesTheyHold)
{
    const auto signal = noise (2, totalFrames);
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;

    const auto wav = encode (wavFormat, signal, 16, 0);
    // 24-bit stereo takes 6 bytes a frame, the figure by which the AIFF case is cut.
    const auto aiff = encode (aiffFormat, signal, 24, 0);
    const auto flac = encode (flacFormat, signal, 16, 5);
    const auto ogg = encode (oggFormat, signal, 16, 4);
    ASSERT_GT (wav.getSize(), 0u);
    ASSERT_GT (flac.getSize(), 0u);
    ASSERT_GT (ogg.getSize(), 0u);

    const auto sizeField = wavDataSizeField (wav);
    ASSERT_GT (sizeField, 0u);
    const auto dataStart = sizeField + 4;
    constexpr int bytesPerFrame = 4; // 16-bit stereo

    // Makes a function that patches a fresh copy of the WAV. With riffToo the same value also goes
    // to byte 4, the RIFF size. The inner lambda captures by copy because size and riffToo are
    // gone by the time the loop calls it.
    const auto withDataSize = [&] (juce::uint32 size, bool riffToo = false)
    {
        return [=]
        {
            auto b = wav;
            writeLE32 (b, sizeField, size);

            if (riffToo)
                writeLE32 (b, 4, size);

            return b;
            };
    };

    // A chunk after the sound that claims far more than the file holds: the reader would
    // allocate it whole (bext) or walk past the end of the file (LIST).
    const auto withTrailingChunk = [&] (const char* type)
    {
        return [=]
        {
            auto b = wav;
            // Opened to append, so the WAV stays in front of the new chunk.
            juce::MemoryOutputStream tail (b, true);
            tail.write (type, 4);
            tail.writeInt ((int) 0xfffffff0u);
            tail.write ("INFOjunk", 8);
            // Trims b to the bytes written; without it the block could end in spare space that the
            // stream set aside for growth.
            tail.flush();
            return b;
        };
    };

    // FLAC cut in the middle of frame 10: frames 0 to 9 are whole.
    auto flacBlock = 0;
    const auto flacStarts = flacFrameStarts (flac, flacBlock);
    ASSERT_GE (flacStarts.size(), 20u);
    // The expected 10 * 4096 = 40960 frames of the cut FLAC cases hold only for this block size.
    ASSERT_EQ (flacBlock, 4096);
    const auto flacCut = (flacStarts[10] + flacStarts[11]) / 2;

    // Ogg cut in the middle of a page: the last whole page's granule is what can be decoded.
    const auto pages = oggPages (ogg);
    ASSERT_GE (pages.size(), 6u);
    // With 6 pages this is index 3: the cut falls halfway through that page, and the granule of
    // page 2 is expected.
    const auto oggCutPage = pages.size() / 2;
    const auto oggCut = (pages[oggCutPage - 1].end + pages[oggCutPage].end) / 2;
    const auto oggExpected = pages[oggCutPage - 1].granule;
    // Pages that hold only Vorbis headers have granule 0, and an expected count of 0 would turn
    // the case into one that must give no sound.
    ASSERT_GT (oggExpected, 0);

    // The returned function keeps its own copy, as some callers pass a temporary block.
    const auto same = [] (const juce::MemoryBlock& b)
    { return [b]
      { return b; }; };
    // Found by the input fuzzer: an extensible RF64 whose "fmt " claims 65276 channels
    // made JUCE's reader build a channel layout from invalid channel types.
    const unsigned char manyChannels[] = {
        0x52, 0x46, 0x36, 0x34, 0xff, 0xff, 0xff, 0xff, 0x57, 0x41, 0x56, 0x45, 0x64, 0x73, 0x36, 0x34, 0x1c, 0x00, 0x00, 0x00,
        0x80, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc8, 0x00, 0x00, 0x00,
        0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0xfc, 0xfe, 0xff, 0xfd, 0x00,
        0x00, 0x00, 0x00, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0xfc, 0xfe, 0xff, 0xfd, 0xff, 0xbb, 0x53, 0xff, 0x00, 0x10,
        0x52, 0x49, 0x46, 0x46, 0xff, 0xbb, 0x53, 0xff, 0x00, 0x10, 0x52, 0x49, 0x46, 0x46, 0x80, 0x03, 0x00, 0x00, 0x57, 0x41,
        0x56, 0x45, 0x00, 0x00, 0x80, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xc8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc1, 0x9e, 0x39, 0xd3, 0xc6, 0x71, 0x2e, 0x8b, 0xc0, 0x2f
    };
    const juce::int64 half = totalFrames / 2;
    // A CAF whose chunk after its description claims nearly 2^63 bytes: adding that to
    // where the chunk starts overflows, which a header walk must never do.
    const auto hugeCafChunk = []
    {
        juce::MemoryOutputStream caf;
        caf.write ("caff", 4);
        caf.writeShortBigEndian (1);
        caf.writeShortBigEndian (0);
        caf.write ("desc", 4);
        // The description's length: an 8-byte rate, the 4-byte format id and five 4-byte fields,
        // 32 in all.
        caf.writeInt64BigEndian (32);
        caf.writeDoubleBigEndian (48000.0);
        caf.write ("lpcm", 4);
        for (auto field : { 0, 4, 1, 2, 16 })
            caf.writeIntBigEndian (field);
        caf.write ("free", 4);
        // The body starts at byte 8 + 44 + 12 = 64, and 64 + (2^63 - 9) is beyond the largest
        // int64.
        caf.writeInt64BigEndian (std::numeric_limits<juce::int64>::max() - 8);
        caf.writeInt64BigEndian (0);
        return caf.getMemoryBlock();
    };

    // Sizes 0 and 0xFFFFFFFF are expected to pass without a warning, while 2 * 96000 * 4 = 768000,
    // twice the sound present, must warn. Cuts count whole frames only: half * 4 + 3 bytes of
    // sound are 48000 frames, and the three bytes left over are dropped.
    const std::vector<DamagedCase> cases {
        { "well-formed WAV", "a.wav", same (wav), totalFrames, false },
        { "WAV data size 0 (never finalised)", "a.wav", withDataSize (0), totalFrames, false, same (wav) },
        { "WAV data and RIFF sizes 0", "a.wav", withDataSize (0, true), totalFrames, false, same (wav) },
        { "WAV data size 0xFFFFFFFF (streamed)", "a.wav", withDataSize (0xffffffffu), totalFrames, false, same (wav) },
        { "WAV data and RIFF sizes 0xFFFFFFFF", "a.wav", withDataSize (0xffffffffu, true), totalFrames, false, same (wav) },
        { "WAV data size past the end of the file", "a.wav", withDataSize (2 * totalFrames * bytesPerFrame), totalFrames, true, same (wav) },
        { "WAV cut off half-way, in the middle of a frame", "a.wav", [&]
          { return cut (wav, dataStart + (size_t) half * bytesPerFrame + 3); },
          half,
          true,
          same (wav) },
        { "WAV with a bext chunk claiming 4 GB", "a.wav", withTrailingChunk ("bext"), totalFrames, false, same (wav) },
        { "WAV with a LIST chunk claiming 4 GB", "a.wav", withTrailingChunk ("LIST"), totalFrames, false, same (wav) },
        { "WAV with a data size 0 and no sound", "a.wav", [&]
          { auto b = cut (wav, dataStart); writeLE32 (b, sizeField, 0); return b; },
          0,
          false },
        { "WAV cut inside its first frame", "a.wav", [&]
          { return cut (wav, dataStart + 2); },
          0,
          false },
        { "RF64 claiming 65276 channels", "a.wav", same (juce::MemoryBlock (manyChannels, sizeof (manyChannels))), 0, false },
        { "AIFF of 24 bytes announcing 43929 comments (found by the fuzzer: seconds of parsing)", "a.aiff",
          same (juce::MemoryBlock ("FORM@\x00\x03NAIFFCOMT\x00\x00\xab\x99\xc9ld\x13", 24)), 0, false },
        { "AIFF with an empty comment chunk followed by a large count", "a.aiff",
          same (juce::MemoryBlock ("FORM@\x00\x03NAIFFCOMT\x00\x00\x00\x00\xaf\xbe\xa9\xba\xff\xfd\x00\x93\x00\xc8\x00\x10@\x04""C\x0a\x00\x00\x00ld\x13", 42)), 0, false },
        { "CAF with a chunk claiming nearly 2^63 bytes", "a.caf", hugeCafChunk, 0, false },
        { "well-formed AIFF", "a.aiff", same (aiff), totalFrames, false },
        { "AIFF cut off half-way", "a.aiff", [&]
          { return cut (aiff, aiff.getSize() - (size_t) half * 6); },
          half,
          true,
          same (aiff) },
        { "well-formed FLAC", "a.flac", same (flac), totalFrames, false },
        { "FLAC cut in the middle of a frame", "a.flac", [&]
          { return cut (flac, flacCut); },
          10 * 4096,
          true,
          same (flac) },
        { "FLAC cut at a frame's start", "a.flac", [&]
          { return cut (flac, flacStarts[10]); },
          10 * 4096,
          true,
          same (flac) },
        { "FLAC whose header promises 2^36 - 1 samples", "a.flac", [&]
          {
              // STREAMINFO's 36-bit sample count: the low nibble of byte 21 and bytes 22 to 25.
              auto b = flac;
              auto* d = static_cast<unsigned char*> (b.getData());
              // Only the low nibble is set, since the high one belongs to the bit depth, and
              // changing that would damage more than the sample count.
              d[21] |= 0x0f;
              std::fill (d + 22, d + 26, (unsigned char) 0xff);
              return b;
          },
          totalFrames,
          true,
          same (flac) },
        { "FLAC with its header only", "a.flac", [&]
          { return cut (flac, flacStarts[0]); },
          0,
          false },
        { "well-formed Ogg Vorbis", "a.ogg", same (ogg), totalFrames, false },
        { "Ogg Vorbis cut in the middle of a page", "a.ogg", [&]
          { return cut (ogg, oggCut); },
          oggExpected,
          false,
          same (ogg) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = c.make();
        render::InputAudio input;
        const auto error = render::openAudioInput (bytes, c.fileName, input);

        // Two outcomes satisfy an expected count of 0: data decoded while rendering may open and
        // then yield nothing, and anything else must be refused with one of the messages below.
        if (c.expectedFrames == 0 && error.isEmpty())
        {
            // Compressed data is decoded once, while rendering: it comes up empty then.
            EXPECT_TRUE (input.decodedWhileRendering);
            decodeAll (input);
            EXPECT_EQ (input.reader->framesAvailable(), 0);
            continue;
        }

        if (c.expectedFrames == 0)
        {
            EXPECT_TRUE (error.startsWith (juce::String (c.fileName) + ": ")) << error;
            EXPECT_TRUE (error.contains ("no audio frames") || error.contains ("not an audio file that can be read") || error.contains ("channels; only mono and stereo"))
                << error;
            continue;
        }

        // A failure here ends the whole test, not just this case, because nothing below can be
        // checked without an open input.
        ASSERT_TRUE (error.isEmpty()) << error;
        // Uncompressed data is held to its bytes when opened; compressed data ends where
        // its decoder does, found while it is read (and warned about by the renderer).
        auto got = decodeAll (input);
        const auto frames = input.reader->framesAvailable();
        EXPECT_EQ (frames, c.expectedFrames);
        EXPECT_EQ (input.decodedWhileRendering ? input.frames >= frames : input.frames == frames, true);
        // A shortfall counts as a warning, as compressed data can open without one. The cut Ogg
        // file expects none, so with the check above its promised count must equal the decoded
        // count.
        EXPECT_EQ (input.warning.isNotEmpty() || frames < input.frames, c.expectWarning) << input.warning;

        if (input.warning.isNotEmpty())
        {
            EXPECT_TRUE (input.warning.startsWith (juce::String (c.fileName) + ": ")) << input.warning;
            EXPECT_TRUE (input.warning.contains (juce::String (c.expectedFrames) + " frames read")) << input.warning;
        }

        // Cases without a whole file to compare with leave this function empty, which tests as
        // false.
        if (c.wellFormed)
        {
            const auto full = c.wellFormed();
            render::InputAudio reference;
            ASSERT_TRUE (render::openAudioInput (full, c.fileName, reference).isEmpty());
            // Both buffers are trimmed to the expected length, keeping their contents, so that
            // only frames the damaged file holds are compared. For a cut FLAC the reference goes
            // from 96000 frames to 40960.
            got.setSize (got.getNumChannels(), (int) c.expectedFrames, true);
            auto expected = decodeAll (reference);
            expected.setSize (expected.getNumChannels(), (int) c.expectedFrames, true);
            EXPECT_EQ (countDifferences (got, expected), 0);
        }
    }
}
