/*
 * Picks an output's format from its name and writes audio either through libsndfile into a pending
 * file's temporary or as a WAV stream on standard output. An AudioWriter needs its calls in order:
 * open, seed, write as often as needed, finish; writeBuffer makes them for a single buffer. open
 * settles the container and places the metadata that goes before the sound. finish closes the file
 * and then edits it by path: the fmt chunk, the loudness fields and the chunks after the sound.
 * The temporary is not moved to its target here.
 */
#include "AudioOutput.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace render
{
namespace
{
    struct Extension
    {
        const char* suffix;
        int type;
    };

    // The order of the entries does not matter, since no name ends in two of these: "a.aiff" does
    // not end in ".aif".
    constexpr Extension extensions[] = {
        { ".wav", SF_FORMAT_WAV },
        { ".flac", SF_FORMAT_FLAC },
        { ".aiff", SF_FORMAT_AIFF },
        { ".aif", SF_FORMAT_AIFF },
        { ".w64", SF_FORMAT_W64 },
    };

    // A depth other than 16 or 24 becomes float, so 32 never means 32-bit integers.
    int encodingOf (const OutputFormat& format)
    {
        return format.bits == 16 ? SF_FORMAT_PCM_16 : format.bits == 24 ? SF_FORMAT_PCM_24
                                                                        : SF_FORMAT_FLOAT;
    }

    // Low byte first whatever the machine's own order, as RIFF files need it; bits above the
    // lowest 16 are dropped.
    void put16 (std::vector<char>& out, int value)
    {
        out.push_back ((char) (value & 0xff));
        out.push_back ((char) ((value >> 8) & 0xff));
    }

    // Low half first: 0x12345678 comes out as 78 56 34 12.
    void put32 (std::vector<char>& out, juce::uint32 value)
    {
        put16 (out, (int) (value & 0xffff));
        put16 (out, (int) (value >> 16));
    }

    /** The header of a WAV whose length is not known yet, as streaming writers give it:
        the RIFF and data sizes are 0xFFFFFFFF. */
    std::vector<char> streamHeader (double sampleRate, int channels, int bits)
    {
        std::vector<char> header;
        // Copies exactly four characters and no terminator, so `text` must be a four-character
        // chunk name.
        const auto append = [&] (const char* text)
        { header.insert (header.end(), text, text + 4); };
        // Bytes in one frame: stereo at 24 bits gives 2 * 24 / 8 = 6, and so 288000 bytes per
        // second at 48 kHz.
        const auto blockAlign = channels * bits / 8;
        append ("RIFF");
        put32 (header, 0xffffffffu);
        append ("WAVE");
        const auto isFloat = bits == 32;
        append ("fmt ");
        // Float is not PCM: its fmt chunk carries the (empty) extension size, and a fact
        // chunk gives the length, here unknown as the data size is.
        put32 (header, isFloat ? 18 : 16);
        // The WAVE format tag: 3 for IEEE float, 1 for PCM.
        put16 (header, isFloat ? 3 : 1);
        put16 (header, channels);
        put32 (header, (juce::uint32) sampleRate);
        put32 (header, (juce::uint32) (sampleRate * blockAlign));
        put16 (header, blockAlign);
        put16 (header, bits);

        if (isFloat)
        {
            put16 (header, 0);
            append ("fact");
            put32 (header, 4);
            put32 (header, 0xffffffffu);
        }

        append ("data");
        put32 (header, 0xffffffffu);
        return header;
    }

    /** Data that is not PCM needs the 18-byte fmt chunk, whose last field is the size of
        its extension (0 for float), and readers such as sox warn without it; libsndfile
        writes 16 bytes. The chunks between the fmt chunk and the JUNK chunk reserved before
        the sound move up by two bytes, the JUNK chunk gives them up, and the sound stays
        where it is. */
    bool widenFloatFormatChunk (const juce::File& file)
    {
        juce::MemoryBlock head;

        {
            // The inner scope closes this stream before the same file is opened for writing. Only
            // the first MiB is read, so the JUNK chunk must begin within it to be found.
            juce::FileInputStream in (file);

            if (in.failedToOpen() || in.readIntoMemoryBlock (head, 1 << 20) < 44)
                return false;
        }

        const auto* bytes = static_cast<const char*> (head.getData());
        // Takes the offset where a chunk starts; its size field follows the four-character name.
        const auto sizeAt = [&] (size_t at)
        { return (size_t) juce::ByteOrder::littleEndianInt (bytes + at + 4); };

        // The copying below uses fixed offsets, so fmt must be the first chunk, with its fields at
        // bytes 20 to 35.
        if (std::memcmp (bytes + 12, "fmt ", 4) != 0 || sizeAt (12) != 16)
            return false;

        size_t junk = 0;

        // A step covers the 8-byte chunk header, the data and the pad byte after an odd size: a
        // chunk of 5 bytes takes 14. The walk stops at the sound, and the last JUNK chunk with two
        // bytes to give is used.
        for (size_t at = 36; at + 8 <= head.getSize() && std::memcmp (bytes + at, "data", 4) != 0; at += 8 + sizeAt (at) + (sizeAt (at) & 1))
            if (std::memcmp (bytes + at, "JUNK", 4) == 0 && sizeAt (at) >= 2)
                junk = at;

        if (junk == 0)
            return false;

        // With 4 bytes of JUNK, the chunk now starts two bytes later and holds 2, so it ends at
        // the same offset as before. The file's length does not change either, which is why the
        // RIFF size is copied as it is.
        const auto junkSize = sizeAt (junk);
        juce::MemoryOutputStream widened;
        widened.write (bytes, 16);
        widened.writeInt (18);
        widened.write (bytes + 20, 16);
        widened.writeShort (0); // no extension
        widened.write (bytes + 36, junk - 36);
        widened.write ("JUNK", 4);
        widened.writeInt ((int) (junkSize - 2));
        widened.writeRepeatedByte (0, junkSize - 2);
        jassert (widened.getDataSize() == junk + 8 + junkSize);

        // JUCE opens an existing file at its end without emptying it, so going back to 0
        // overwrites just the headers and keeps the sound. The flush comes before the status so
        // that a delayed write error is counted.
        juce::FileOutputStream out (file);
        return out.openedOk() && out.setPosition (0) && out.write (widened.getData(), widened.getDataSize())
               && (out.flush(), out.getStatus().wasOk());
    }
} // namespace

juce::String channelText (int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo"
                                                  : juce::String (channels) + " channels";
}

juce::String formatText (int bits)
{
    return bits == 32 ? "32-bit float" : juce::String (bits) + "-bit";
}

juce::String OutputFormat::name() const
{
    switch (type)
    {
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_AIFF:
            return "AIFF";
        case SF_FORMAT_W64:
            return "W64";
        // A file that open turns into RF64 is still called WAV, because only `outputType` records
        // that change.
        default:
            return "WAV";
    }
}

juce::String outputFormatFor (const juce::String& path, int bits, bool bitsGiven, OutputFormat& format)
{
    // Starts from the defaults, so nothing of an earlier format stays, and "-" keeps the default
    // type, WAV.
    format = {};
    format.bits = bits;

    if (path == "-")
    {
        format.toStandardOutput = true;
        return {};
    }

    const auto* match = std::find_if (std::begin (extensions), std::end (extensions), [&] (const Extension& e)
                                      { return path.endsWithIgnoreCase (e.suffix); });

    if (match == std::end (extensions))
        return path + ": the output's name must end in .wav, .flac, .aiff, .aif or .w64 (its format follows the name)";

    format.type = match->type;

    if (format.type == SF_FORMAT_FLAC && bits == 32)
    {
        if (bitsGiven)
            return path + ": FLAC holds 16 or 24 bits, not 32-bit float";

        // An unasked-for 32 falls back to the deepest size offered for FLAC: "a.flac" with bits 32
        // and `bitsGiven` false becomes 24-bit.
        format.bits = 24;
    }

    return {};
}

//==============================================================================
AudioWriter::~AudioWriter()
{
    // Still open only when finish was not reached, for instance after a failed write; finish
    // clears the pointer, so the handle is not closed twice.
    if (file != nullptr)
        sf_close (file);
}

juce::String AudioWriter::failed (const juce::String& reason) const
{
    // Reads `pending`, which open sets first, so this may be called only from open onwards.
    const auto where = format.toStandardOutput ? juce::String ("standard output") : pending->target.getFullPathName();
    return pending->option + ": writing " + where + " failed" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
}

juce::String AudioWriter::open (PendingFile& target, double sampleRate, int numChannels, juce::int64 frames, const OutputFormat& outputFormat, bool dither, const Metadata& metadata)
{
    pending = &target;
    format = outputFormat;
    channels = numChannels;
    quantiser = Quantiser (format.bits, dither);

    // EBU R 98: the coding-history line of this step names this program and the format written.
    const auto codingLine = "A=PCM,F=" + juce::String (juce::roundToInt (sampleRate)) + ",W=" + juce::String (format.bits) + ",M="
                            + (channels == 1 ? "mono" : "stereo") + ",T=quorvane-render " + QUORVANE_VERSION + "; "
                            + formatText (format.bits) + " " + format.name();

    if (format.toStandardOutput)
    {
        // A stream cannot be revisited, so its metadata goes out ahead of the sound, and finish
        // has nothing left to do for it.
        const auto chunks = streamedChunks (metadata, codingLine, lost);
        auto header = streamHeader (sampleRate, channels, format.bits);
        // The metadata goes before the data chunk, whose header ends the stream header.
        header.insert (header.end() - 8, static_cast<const char*> (chunks.getData()), static_cast<const char*> (chunks.getData()) + chunks.getSize());
        return writeAllTo (STDOUT_FILENO, header.data(), header.size()) ? juce::String() : failed (std::strerror (errno));
    }

    // Plain WAV while the data fits its 32-bit sizes (with room for the metadata before
    // the sound and the chunks after it), RF64 beyond.
    juce::StringArray trailingLost;
    // Built now although finish appends them, because their size counts in the choice between WAV
    // and RF64. Their losses are gathered separately, since `lost` is assigned afresh further
    // down.
    trailing = trailingChunks (format.type, metadata, trailingLost);
    // Widened to 64 bits before multiplying, or a long file's size would wrap and look small.
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) channels * (juce::uint64) (format.bits / 8)
                           + (juce::uint64) trailingSize (trailing);
    // The limit lies 16 MiB below 4 GiB. Stereo float at 48 kHz takes 384000 bytes per second and
    // passes it after about 3 hours 5 minutes.
    const auto type = format.type == SF_FORMAT_WAV && dataBytes > 0xff000000ull ? SF_FORMAT_RF64 : format.type;
    outputType = type;

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = type | encodingOf (format);
    file = sf_open (target.temporary.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    // There is no handle to ask after a failed open, so the reason comes from sf_strerror with a
    // null pointer.
    if (file == nullptr)
        return target.option + ": cannot write a " + formatText (format.bits) + " " + channelText (channels) + " "
               + format.name() + " at " + juce::String (sampleRate) + " Hz (" + sf_strerror (nullptr) + ")";

    // No PEAK chunk: it holds the time of writing, and a rerun must give the same bytes.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    lost = writeMetadata (file, info.format, metadata, codingLine);
    lost.addArray (trailingLost);

    // Room for the fmt chunk's extension size, which libsndfile leaves out of a float WAV:
    // a JUNK chunk before the sound gives it two bytes when the file is closed.
    if (type == SF_FORMAT_WAV && format.bits == 32)
    {
        char room[4] {};
        SF_CHUNK_INFO junk {};
        std::memcpy (junk.id, "JUNK", 5);
        junk.id_size = 4;
        junk.datalen = sizeof (room);
        junk.data = room;
        // If libsndfile refuses the chunk, the flag stays false and finish leaves the fmt chunk as
        // it was written. RF64 files do not get here.
        widenFormatChunk = sf_set_chunk (file, &junk) == SF_ERR_NO_ERROR;
    }
    // A loss message containing "Broadcast Wave" counts as a dropped bext chunk, so this test
    // depends on that wording. It keeps finish from patching loudness into a chunk that was not
    // kept.
    keepsBroadcast = metadata.bext.getSize() > 0 && ! lost.joinIntoString (",").contains ("Broadcast Wave");
    return {};
}

// Must come after open, which replaces the quantiser and would discard the seed.
void AudioWriter::seed (const juce::AudioBuffer<float>& firstSamples, int numSamples, juce::int64 length) noexcept
{
    quantiser.seed (firstSamples, numSamples, length);
}

// Sends the interleaved samples that write has just put into `floats` or `integers`, so it relies
// on the same `numSamples`.
juce::String AudioWriter::writeStream (int numSamples)
{
    const auto bytesPerSample = format.bits / 8;
    bytes.resize ((size_t) numSamples * (size_t) channels * (size_t) bytesPerSample);
    auto* out = bytes.data();

    for (size_t i = 0; i < (size_t) numSamples * (size_t) channels; ++i)
    {
        juce::uint32 word;

        // A float is sent as its bit pattern. Integers use the top bits of 32 and are shifted
        // down: at 16 bits 0x12340000 becomes 0x1234, sent as 34 12.
        if (format.bits == 32)
            std::memcpy (&word, &floats[i], 4);
        else
            word = (juce::uint32) integers[i] >> (32 - format.bits);

        for (int b = 0; b < bytesPerSample; ++b)
            *out++ = (char) (word >> (8 * b));
    }

    return writeAllTo (STDOUT_FILENO, bytes.data(), bytes.size()) ? juce::String() : failed (std::strerror (errno));
}

juce::String AudioWriter::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto count = (size_t) numSamples * (size_t) channels;
    const auto isFloat = format.bits == 32;
    (isFloat ? floats.resize (count) : integers.resize (count));

    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto sample = buffer.getSample (ch, i);
            // Interleaved place: in stereo, channel 1 of frame 3 goes to 3 * 2 + 1 = 7.
            const auto at = (size_t) i * (size_t) channels + (size_t) ch;

            if (isFloat)
            {
                floats[at] = sample;
                // NaN and infinity are written as they are but left out of the peak, so a single
                // one does not spoil the figure.
                floatPeak = std::isfinite (sample) ? juce::jmax (floatPeak, std::abs (sample)) : floatPeak;
            }
            else
                integers[at] = quantiser.quantise (sample);
        }

    if (format.toStandardOutput)
        return writeStream (numSamples);

    // libsndfile's writef calls count frames, not single samples, so the result is compared with
    // `numSamples`.
    const auto written = isFloat ? sf_writef_float (file, floats.data(), numSamples) : sf_writef_int (file, integers.data(), numSamples);
    return written == numSamples ? juce::String() : failed (sf_strerror (file));
}

void AudioWriter::limitToWrittenRange (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept
{
    if (format.bits == 32)
        return;

    // Signed integers reach one step further down than up: at 16 bits the top is 1 - 1/32768,
    // about 0.99997, while -1 itself fits.
    const auto top = 1.0f - 1.0f / (float) (1 << (format.bits - 1));

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clip (buffer.getWritePointer (ch), buffer.getReadPointer (ch), -1.0f, top, numSamples);
}

juce::String AudioWriter::finish (const LoudnessFigures* measured)
{
    if (format.toStandardOutput)
        return {};

    // Synchronised first so that late write errors show in sf_error. The text is copied before
    // sf_close, after which the handle can no longer be asked.
    sf_write_sync (file);
    const auto error = sf_error (file);
    const auto reason = juce::String (sf_strerror (file));
    const auto closed = sf_close (file);
    file = nullptr;

    if (error != SF_ERR_NO_ERROR || closed != 0)
        return failed (reason);

    // This step and the two after it open the temporary by its path, so they must follow the
    // close.
    if (widenFormatChunk && ! widenFloatFormatChunk (pending->temporary))
        return failed ("its fmt chunk could not be completed");

    // The input's loudness claims no longer hold: the bext says what was measured.
    if (keepsBroadcast && measured != nullptr
        && ! patchBroadcastLoudness (pending->temporary, measured->integrated, measured->range, measured->truePeak))
        return failed ("its Broadcast Wave loudness could not be written");

    // Takes `outputType` rather than format.type, since only the former tells RF64 from plain WAV.
    if (! appendTrailingChunks (pending->temporary, outputType, trailing))
        return failed ("its cue markers and loops could not be written");

    return {};
}

juce::String writeBuffer (PendingFile& pending, const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format, bool dither)
{
    // On an early return its destructor closes the temporary.
    AudioWriter writer;

    if (auto error = writer.open (pending, sampleRate, buffer.getNumChannels(), buffer.getNumSamples(), format, dither);
        error.isNotEmpty())
        return error;

    // At most the first 65536 frames go into the seed, but the full length is passed too.
    writer.seed (buffer, juce::jmin (buffer.getNumSamples(), 65536), buffer.getNumSamples());

    if (auto error = writer.write (buffer, buffer.getNumSamples()); error.isNotEmpty())
        return error;

    return writer.finish();
}

} // namespace render
