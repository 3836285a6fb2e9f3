#include "AudioOutput.h"

#include <cerrno>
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

    constexpr Extension extensions[] = {
        { ".wav", SF_FORMAT_WAV },
        { ".flac", SF_FORMAT_FLAC },
        { ".aiff", SF_FORMAT_AIFF },
        { ".aif", SF_FORMAT_AIFF },
        { ".w64", SF_FORMAT_W64 },
    };

    int encodingOf (const OutputFormat& format)
    {
        return format.bits == 16 ? SF_FORMAT_PCM_16 : format.bits == 24 ? SF_FORMAT_PCM_24
                                                                        : SF_FORMAT_FLOAT;
    }

    void put16 (std::vector<char>& out, int value)
    {
        out.push_back ((char) (value & 0xff));
        out.push_back ((char) ((value >> 8) & 0xff));
    }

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
        const auto append = [&] (const char* text)
        { header.insert (header.end(), text, text + 4); };
        const auto blockAlign = channels * bits / 8;
        append ("RIFF");
        put32 (header, 0xffffffffu);
        append ("WAVE");
        append ("fmt ");
        put32 (header, 16);
        put16 (header, bits == 32 ? 3 : 1);
        put16 (header, channels);
        put32 (header, (juce::uint32) sampleRate);
        put32 (header, (juce::uint32) (sampleRate * blockAlign));
        put16 (header, blockAlign);
        put16 (header, bits);
        append ("data");
        put32 (header, 0xffffffffu);
        return header;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            size -= (size_t) written;
        }

        return true;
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
        default:
            return "WAV";
    }
}

juce::String outputFormatFor (const juce::String& path, int bits, bool bitsGiven, OutputFormat& format)
{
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

        format.bits = 24;
    }

    return {};
}

//==============================================================================
AudioWriter::~AudioWriter()
{
    if (file != nullptr)
        sf_close (file);
}

juce::String AudioWriter::failed (const juce::String& reason) const
{
    const auto where = format.toStandardOutput ? juce::String ("standard output") : pending->target.getFullPathName();
    return pending->option + ": writing " + where + " failed" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
}

juce::String AudioWriter::open (PendingFile& target, double sampleRate, int numChannels, juce::int64 frames, const OutputFormat& outputFormat, bool dither, const Metadata& metadata)
{
    pending = &target;
    format = outputFormat;
    channels = numChannels;
    quantiser = Quantiser (format.bits, dither);

    if (format.toStandardOutput)
    {
        const auto header = streamHeader (sampleRate, channels, format.bits);
        return writeAll (STDOUT_FILENO, header.data(), header.size()) ? juce::String() : failed (std::strerror (errno));
    }

    // Plain WAV while the data fits its 32-bit sizes (with room for the metadata), RF64 beyond.
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) channels * (juce::uint64) (format.bits / 8);
    const auto type = format.type == SF_FORMAT_WAV && dataBytes > 0xff000000ull ? SF_FORMAT_RF64 : format.type;

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = type | encodingOf (format);
    file = sf_open (target.temporary.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (file == nullptr)
        return target.option + ": cannot write a " + formatText (format.bits) + " " + channelText (channels) + " "
               + format.name() + " at " + juce::String (sampleRate) + " Hz (" + sf_strerror (nullptr) + ")";

    // No PEAK chunk: it holds the time of writing, and a rerun must give the same bytes.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    lost = writeMetadata (file, info.format, metadata);
    return {};
}

void AudioWriter::seed (const juce::AudioBuffer<float>& firstSamples, int numSamples, juce::int64 length) noexcept
{
    quantiser.seed (firstSamples, numSamples, length);
}

juce::String AudioWriter::writeStream (int numSamples)
{
    const auto bytesPerSample = format.bits / 8;
    bytes.resize ((size_t) numSamples * (size_t) channels * (size_t) bytesPerSample);
    auto* out = bytes.data();

    for (size_t i = 0; i < (size_t) numSamples * (size_t) channels; ++i)
    {
        juce::uint32 word;

        if (format.bits == 32)
            std::memcpy (&word, &floats[i], 4);
        else
            word = (juce::uint32) integers[i] >> (32 - format.bits);

        for (int b = 0; b < bytesPerSample; ++b)
            *out++ = (char) (word >> (8 * b));
    }

    return writeAll (STDOUT_FILENO, bytes.data(), bytes.size()) ? juce::String() : failed (std::strerror (errno));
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
            const auto at = (size_t) i * (size_t) channels + (size_t) ch;

            if (isFloat)
                floats[at] = sample;
            else
                integers[at] = quantiser.quantise (sample);
        }

    if (format.toStandardOutput)
        return writeStream (numSamples);

    const auto written = isFloat ? sf_writef_float (file, floats.data(), numSamples) : sf_writef_int (file, integers.data(), numSamples);
    return written == numSamples ? juce::String() : failed (sf_strerror (file));
}

juce::String AudioWriter::finish()
{
    if (format.toStandardOutput)
        return {};

    sf_write_sync (file);
    const auto error = sf_error (file);
    const auto reason = juce::String (sf_strerror (file));
    const auto closed = sf_close (file);
    file = nullptr;
    return error == SF_ERR_NO_ERROR && closed == 0 ? juce::String() : failed (reason);
}

juce::String writeBuffer (PendingFile& pending, const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format, bool dither)
{
    AudioWriter writer;

    if (auto error = writer.open (pending, sampleRate, buffer.getNumChannels(), buffer.getNumSamples(), format, dither);
        error.isNotEmpty())
        return error;

    writer.seed (buffer, juce::jmin (buffer.getNumSamples(), 65536), buffer.getNumSamples());

    if (auto error = writer.write (buffer, buffer.getNumSamples()); error.isNotEmpty())
        return error;

    return writer.finish();
}

} // namespace render
