/*
 * Encodes a short synthetic signal in memory with each audio format, then derives harder cases
 * from those results. One 16-bit stereo WAV serves as the base for patched length fields and also
 * supplies the samples for a hand-built RF64 file. Truncated copies are made last, so they cover
 * the patched and RF64 entries too. Everything gathers in one list of names and bytes, and files
 * are written only once that list is complete.
 */
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

/** Writes the seed corpus of the renderer's input fuzz target into the folder given: short
    files of every format the renderer reads, and the damaged headers it must handle. Small,
    so that mutations stay quick. */

namespace
{
juce::AudioBuffer<float> signal (int channels, int frames)
{
    // The fixed seed gives the same noise on every run. The noise adds at most 0.05 to a sine of
    // 0.5, so samples stay clear of full scale.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f * (float) (ch + 1)) + 0.1f * (random.nextFloat() - 0.5f));

    return buffer;
}

juce::MemoryBlock encode (juce::AudioFormat& format, int channels, int frames, int bits, int quality = 0)
{
    juce::MemoryBlock bytes;
    {
        // The writer owns the stream once it is created; on failure ownership stays here, hence
        // the delete below. The inner scope matters: destroying the writer completes the header
        // and flushes into bytes before they are returned.
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, 44100.0, (unsigned int) channels, bits, {}, quality));

        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        writer->writeFromAudioSampleBuffer (signal (channels, frames), 0, frames);
    }
    return bytes;
}

// Overwrites four bytes in place, lowest first: 100000 becomes A0 86 01 00. Bytes past the end of
// the block are skipped, so it never grows.
void setLE32 (juce::MemoryBlock& b, size_t at, juce::uint32 v)
{
    for (size_t i = 0; i < 4 && at + i < b.getSize(); ++i)
        b[at + i] = (char) (v >> (8 * i));
}

// Gives the offset of the first match; 0 means either a match at the very start or none.
size_t find (const juce::MemoryBlock& b, const char* tag)
{
    const auto* p = static_cast<const char*> (b.getData());

    for (size_t i = 0; i + 4 <= b.getSize(); ++i)
        if (std::memcmp (p + i, tag, 4) == 0)
            return i;

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    std::vector<std::pair<std::string, juce::MemoryBlock>> seeds {
        { "wav-16-stereo", encode (wav, 2, 200, 16) },
        { "wav-24-mono", encode (wav, 1, 150, 24) },
        { "wav-32f-stereo", encode (wav, 2, 100, 32) },
        { "wav-8-mono", encode (wav, 1, 300, 8) },
        { "aiff-16-stereo", encode (aiff, 2, 200, 16) },
        { "aiff-24-mono", encode (aiff, 1, 150, 24) },
        { "flac-16-stereo", encode (flac, 2, 5000, 16, 5) },
        { "flac-24-mono", encode (flac, 1, 3000, 24, 0) },
        { "ogg-stereo", encode (ogg, 2, 3000, 16, 0) },
        { "ogg-mono", encode (ogg, 1, 2000, 16, 0) },
    };

    // The headers of recorders that were never finalised, and files cut short.
    auto base = encode (wav, 2, 200, 16);
    // Offset of the data chunk's length field, just past the tag, not the length itself; the
    // samples begin four bytes later.
    const auto dataSize = find (base, "data") + 4;

    for (auto [name, size, riffToo] : { std::tuple { "wav-data-0", 0u, false }, std::tuple { "wav-data-ffffffff", 0xffffffffu, false }, std::tuple { "wav-riff-and-data-0", 0u, true }, std::tuple { "wav-data-past-end", 100000u, false } })
    {
        auto b = base;
        setLE32 (b, dataSize, size);

        // Offset 4 holds the RIFF chunk's own length.
        if (riffToo)
            setLE32 (b, 4, size);

        seeds.emplace_back (name, b);
    }

    {
        // An RF64 header with its ds64 sizes, as long recordings carry.
        juce::MemoryOutputStream rf64;
        // 200 frames of two 16-bit channels make 800 bytes.
        const auto pcm = juce::MemoryBlock (static_cast<const char*> (base.getData()) + dataSize + 4, 800);
        rf64.write ("RF64", 4);
        // All ones in a 32-bit length tells readers to take the real one from ds64.
        rf64.writeInt (-1);
        rf64.write ("WAVE", 4);
        rf64.write ("ds64", 4);
        rf64.writeInt (28);
        rf64.writeInt64 (36 + 36 + 16 + 8 + 800);
        rf64.writeInt64 (800);
        rf64.writeInt64 (200);
        rf64.writeInt (0);
        rf64.write ("fmt ", 4);
        rf64.writeInt (16);
        rf64.writeShort (1);
        rf64.writeShort (2);
        rf64.writeInt (44100);
        rf64.writeInt (44100 * 4);
        rf64.writeShort (4);
        rf64.writeShort (16);
        rf64.write ("data", 4);
        rf64.writeInt (-1);
        rf64 << pcm;
        seeds.emplace_back ("rf64-16-stereo", rf64.getMemoryBlock());
    }

    // The count is fixed beforehand so that cuts are not cut again, and indexing stays valid when
    // the vector reallocates. The 880-byte RF64 seed, for example, is cut to 586.
    for (size_t i = 0, n = seeds.size(); i < n; ++i)
        if (seeds[i].second.getSize() > 64)
            seeds.emplace_back (seeds[i].first + "-cut", juce::MemoryBlock (seeds[i].second.getData(), seeds[i].second.getSize() * 2 / 3));

    auto written = 0;

    for (auto& [name, bytes] : seeds)
    {
        // An empty block is how encode reports failure; files already written stay in the folder.
        if (bytes.isEmpty())
        {
            std::fprintf (stderr, "seed %s could not be made\n", name.c_str());
            return 1;
        }

        written += folder.getChildFile (name.c_str()).replaceWithData (bytes.getData(), bytes.getSize()) ? 1 : 0;
    }

    std::printf ("%d seeds in %s\n", written, folder.getFullPathName().toRawUTF8());
    return written == (int) seeds.size() ? 0 : 1;
}
