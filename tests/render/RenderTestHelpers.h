#pragma once

#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>
#include <sys/wait.h>

namespace render_testing
{
/** A fresh, empty folder, removed with everything in it at the end of the test. */
class TempFolder final
{
public:
    /** A unique name: ctest runs test processes in parallel. */
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quorvane-render-test-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }

    /** The names of everything in the folder, hidden files included, sorted. */
    juce::StringArray names() const
    {
        juce::StringArray result;

        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            result.add (f.getFileName());

        result.sort (false);
        return result;
    }

    const juce::File folder;
};

/** Drum-like hits on the left and a DC step with impulses on the right: transients,
    decays and a level change the shaper has to follow. */
inline juce::AudioBuffer<float> makeFixture (int channels, double sampleRate, double seconds)
{
    const auto n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, n);

    for (int i = 0; i < n; ++i)
    {
        buffer.setSample (0, i, testing_helpers::drumHit (i, sampleRate, (int) (0.25 * sampleRate)));

        if (channels > 1)
        {
            const auto step = i >= n / 3 ? 0.3f : 0.0f;
            const auto impulse = (i % (int) (0.2 * sampleRate)) == 100 ? 0.7f : 0.0f;
            buffer.setSample (1, i, step + impulse);
        }
    }

    return buffer;
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 32)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    jassert (writer != nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    bool ok = false;
};

inline Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Audio audio;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return audio;

    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    audio.ok = true;
    return audio;
}

/** Settings as the renderer's flags. */
inline juce::StringArray flagsOf (const Settings& s)
{
    juce::StringArray f { "--attack", juce::String (s.attack), "--sustain", juce::String (s.sustain), "--output", juce::String (s.output) };

    if (s.limit)
        f.add ("--limit");

    if (s.smooth)
        f.add ("--smooth");

    return f;
}

/** The reference: the processor driven directly, as a host drives it, in blocks of
    `blockSize`. Uses the plug-in tests' own parameter helper, not the renderer's code. */
inline juce::AudioBuffer<float> renderDirectly (const juce::AudioBuffer<float>& input, double sampleRate,
                                                int blockSize, const Settings& s)
{
    TransientShaperProcessor p;
    for (const auto& info : Parameters::all)
        testing_helpers::setParameter (p, info.id, s.valueOf (info));

    const auto channels = input.getNumChannels();
    p.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> all (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < all.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), channels, start,
                                        juce::jmin (blockSize, all.getNumSamples() - start));
        p.processBlock (block, midi);
    }

    return all;
}

/** Number of samples (over all channels) that differ; -1 if the shapes differ. */
inline int countDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return -1;

    auto differences = 0;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) <= tolerance))
                ++differences;

    return differences;
}

/** Writes `buffer` with libsndfile in `format` (SF_FORMAT_*), calling `prepare` before the
    audio (for metadata); false if libsndfile cannot. */
inline bool writeWithSndfile (const juce::File& file, const juce::AudioBuffer<float>& buffer, int format,
                              const std::function<void (SNDFILE*)>& prepare = {}, double sampleRate = 48000.0)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = buffer.getNumChannels();
    info.format = format;
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (sf == nullptr)
        return false;

    if (prepare)
        prepare (sf);

    std::vector<float> interleaved ((size_t) buffer.getNumSamples() * (size_t) info.channels);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            interleaved[(size_t) (i * info.channels + ch)] = buffer.getSample (ch, i);

    const auto written = sf_writef_float (sf, interleaved.data(), buffer.getNumSamples());
    sf_close (sf);
    return written == buffer.getNumSamples();
}

/** What a run of the built program gave. */
struct RunResult
{
    int exitCode = -1;
    juce::String out, err;
};

inline juce::String shellQuote (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''") + "'";
}

/** Runs a shell command and collects its exit code, stdout and stderr. */
inline RunResult runShell (const juce::String& commandLine)
{
    const auto errFile = juce::File::createTempFile ("stderr");
    const auto command = commandLine + " 2>" + shellQuote (errFile.getFullPathName());

    RunResult result;
    auto* pipe = ::popen (command.toRawUTF8(), "r");

    if (pipe == nullptr)
        return result;

    char chunk[4096];
    juce::MemoryOutputStream out;

    for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
        out.write (chunk, n);

    const auto status = ::pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = out.toString();
    result.err = errFile.loadFileAsString();
    errFile.deleteFile();
    return result;
}

/** Runs the built quorvane-render in `folder` without a display, as a user would from
    a shell. */
inline RunResult runProgram (const juce::File& folder, const juce::StringArray& args)
{
    juce::String command ("cd " + shellQuote (folder.getFullPathName()) + " && env -u DISPLAY "
                          + shellQuote (QUORVANE_RENDER_PATH));

    for (auto& a : args)
        command << " " << shellQuote (a);

    return runShell (command);
}
/** A folder holding in.wav: half a second of the stereo fixture at 48 kHz. */
struct FolderWithInput
{
    static constexpr double rate = 48000.0;

    FolderWithInput() { writeWav (folder["in.wav"], makeFixture (2, rate, 0.5), rate); }

    TempFolder folder;
};
} // namespace render_testing
