/*
    quorvane-lv2-bench: a small LV2 host that runs one stereo effect over a WAV file in
    fixed blocks and reports its speed, so different plug-ins can be compared under
    the same host, file and block size.

      quorvane-lv2-bench [options] PLUGIN_URI INPUT.wav
      quorvane-lv2-bench --make-signal OUTPUT.wav SECONDS

    Options:
      --bundle DIR           load this bundle as well as the installed ones
      --set SYMBOL=VALUE     set a control input port
      --patch PROPERTY=VALUE send a patch:Set of a float parameter before the first block
      --block N              frames per block (default 512)
      --passes N             runs over the file (default 5); the fastest is reported
      --output OUTPUT.wav    write the processed audio of the last pass
      --denormals            leave denormal numbers on (by default the host flushes
                             them to zero, as audio hosts do on their audio thread)

    The host is the one the LV2 host tests use (tests/support/Lv2Host.h). Every run() call goes
    through its runBlock(), which instruction counters (callgrind's --toggle-collect)
    can isolate from the host's own work.
*/

#include "Lv2Host.h"
#include "TestSignal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
// Where it is thrown decides the exit code: from run() the inner handler in main() prints the
// message and returns 1, from option parsing the outer one adds the usage text and returns 2.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

//==============================================================================
/** Stereo float audio read from or written to a WAV file. */
struct Audio
{
    double sampleRate = 48000.0;
    // Both channels have the same length; writeWav() takes the frame count from the left one.
    std::vector<float> left, right;
};

// Assembles little-endian bytes whatever the host's byte order: 80 BB 00 00 in hex gives 48000.
// The top byte is made unsigned before the shift, since a value of 128 or more would not fit a
// signed int.
std::uint32_t readU32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint16_t readU16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

// Loads the whole file, walks its chunks to find the format and the samples, and converts them to
// float. A mono file is copied to both channels, because the host feeds stereo plug-ins only.
Audio readWav (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        throw Failure ("cannot open '" + path + "'");

    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        throw Failure ("'" + path + "' is not a RIFF WAVE file");

    int format = 0, channels = 0, bits = 0;
    double rate = 0.0;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;

    // Fewer than 8 bytes at the end cannot hold a chunk header and are ignored.
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const auto size = (size_t) readU32 (bytes.data() + pos + 4);
        const auto* body = bytes.data() + pos + 8;

        // Checked before anything in the body is read, so the accesses below stay inside the
        // buffer.
        if (pos + 8 + size > bytes.size())
            throw Failure ("'" + path + "' is truncated");

        if (std::memcmp (bytes.data() + pos, "fmt ", 4) == 0 && size >= 16)
        {
            format = readU16 (body);
            channels = readU16 (body + 2);
            rate = readU32 (body + 4);
            bits = readU16 (body + 14);

            if (format == 0xfffe && size >= 26) // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes
                format = readU16 (body + 24);
        }
        else if (std::memcmp (bytes.data() + pos, "data", 4) == 0)
        {
            data = body;
            dataSize = size;
        }

        // RIFF pads chunks of odd length to an even one: a body of 5 bytes takes 8 + 5 + 1 = 14
        // bytes in all.
        pos += 8 + size + (size & 1);
    }

    // Checked after the walk, so the order of the two chunks does not matter. Format 1 is integer
    // PCM and 3 is float.
    const auto supported = (format == 1 && (bits == 16 || bits == 24)) || (format == 3 && bits == 32);

    if (data == nullptr || channels < 1 || channels > 2 || ! supported || rate <= 0.0)
        throw Failure ("'" + path + "' must be mono or stereo, 16/24-bit PCM or 32-bit float, with a data chunk");

    Audio audio;
    audio.sampleRate = rate;
    const auto frameBytes = (size_t) channels * (size_t) bits / 8;
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames of 4
    // bytes.
    const auto frames = dataSize / frameBytes;

    for (size_t n = 0; n < frames; ++n)
    {
        float value[2] {};

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* p = data + n * frameBytes + (size_t) ch * (size_t) bits / 8;

            // The 24-bit branch puts the three bytes at the top of a 32-bit word so that the sign
            // bit lands in the right place, then divides by 256 to scale back. Bytes 00 00 C0 in
            // hex give -1073741824, then -4194304, then -0.5. The float branch copies bytes
            // because the sample may not be aligned.
            if (format == 3)
                std::memcpy (&value[ch], p, 4);
            else if (bits == 16)
                value[ch] = (float) (std::int16_t) readU16 (p) / 32768.0f;
            else
                value[ch] = (float) ((std::int32_t) ((std::uint32_t) (p[0] << 8) | (std::uint32_t) (p[1] << 16) | ((std::uint32_t) p[2] << 24)) / 256) / 8388608.0f;
        }

        audio.left.push_back (value[0]);
        audio.right.push_back (channels == 2 ? value[1] : value[0]);
    }

    // run() later divides by the frame count, so an empty file has to stop here.
    if (audio.left.empty())
        throw Failure ("'" + path + "' holds no audio");

    return audio;
}

/** Writes 32-bit float stereo, to a temporary name first so no half-written file is left. */
void writeWav (const std::string& path, const Audio& audio)
{
    const auto frames = (std::uint32_t) audio.left.size();
    // Two channels of 4 bytes make 8 bytes per frame.
    const std::uint32_t dataSize = frames * 8;
    const auto temporary = path + ".part";

    {
        // The inner scope closes the stream before the file is renamed.
        std::ofstream file (temporary, std::ios::binary | std::ios::trunc);

        if (! file)
            throw Failure ("cannot write '" + path + "'");

        // Both write the value as it lies in memory, which matches WAV's byte order on a
        // little-endian host.
        const auto u32 = [&file] (std::uint32_t v) { file.write (reinterpret_cast<const char*> (&v), 4); };
        const auto u16 = [&file] (std::uint16_t v) { file.write (reinterpret_cast<const char*> (&v), 2); };

        file.write ("RIFF", 4);
        // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format
        // chunk and 8 for the data header make 36.
        u32 (36 + dataSize);
        file.write ("WAVEfmt ", 8);
        u32 (16);
        u16 (3);
        u16 (2);
        u32 ((std::uint32_t) audio.sampleRate);
        u32 ((std::uint32_t) audio.sampleRate * 8);
        u16 (8);
        u16 (32);
        file.write ("data", 4);
        u32 (dataSize);

        for (std::uint32_t n = 0; n < frames; ++n)
        {
            file.write (reinterpret_cast<const char*> (&audio.left[n]), 4);
            file.write (reinterpret_cast<const char*> (&audio.right[n]), 4);
        }

        // A failed write leaves the stream in an error state, so this one check also covers the
        // writes above.
        if (! file.flush())
        {
            file.close();
            std::remove (temporary.c_str());
            throw Failure ("writing '" + path + "' failed");
        }
    }

    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        throw Failure ("cannot write '" + path + "'");
    }
}

struct Settings
{
    std::string pluginUri, inputPath, outputPath;
    std::vector<std::string> bundles;
    // Keyed by name, so when an option repeats a name the last value counts.
    std::map<std::string, float> controls, patches;
    int blockSize = 512;
    int passes = 5;
    bool flushDenormals = true;
};

double seconds (std::chrono::steady_clock::duration d) { return std::chrono::duration<double> (d).count(); }

// Counts only the calling thread's processor time. Time spent waiting for a core is left out, and
// so is work a plug-in does on threads of its own.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

float parseNumber (const std::string& text, const std::string& what)
{
    char* end = nullptr;
    const auto value = std::strtof (text.c_str(), &end);

    // The end pointer has to reach the terminator, so "0.5x" is refused. Infinity and NaN are
    // refused too, including a number too large for a float such as "1e99".
    if (text.empty() || *end != 0 || ! std::isfinite (value))
        throw Failure (what + ": '" + text + "' is not a number");

    return value;
}

int parseCount (const std::string& text, const std::string& what, int low, int high)
{
    char* end = nullptr;
    const auto value = std::strtol (text.c_str(), &end, 10);

    // strtol clamps a number too large for it to the limits of long, which the range check then
    // rejects.
    if (text.empty() || *end != 0 || value < low || value > high)
        throw Failure (what + " must be a whole number from " + std::to_string (low) + " to " + std::to_string (high) + ", not '" + text + "'");

    return (int) value;
}

void splitAssignment (const std::string& text, const std::string& option, std::map<std::string, float>& into)
{
    // Splits at the first equals sign. A missing name is refused here and a missing value by
    // parseNumber(), which does not accept empty text.
    const auto equals = text.find ('=');

    if (equals == std::string::npos || equals == 0)
        throw Failure (option + " takes NAME=VALUE, not '" + text + "'");

    into[text.substr (0, equals)] = parseNumber (text.substr (equals + 1), option + " " + text.substr (0, equals));
}

//==============================================================================
int run (const Settings& settings)
{
    auto audio = readWav (settings.inputPath);
    const auto rate = audio.sampleRate;
    const auto numFrames = (int) audio.left.size();

    // Declared before the instance so that it is destroyed after it.
    lv2host::World world (settings.bundles, true);
    const auto* plugin = world.findPlugin (settings.pluginUri);

    if (plugin == nullptr)
        throw Failure ("no LV2 plug-in with URI " + settings.pluginUri + " (give its bundle with --bundle)");

    lv2host::Instance instance (world, *plugin, rate, settings.blockSize);

    if (instance.numAudioInputs() != 2 || instance.numAudioOutputs() != 2)
        throw Failure ("the plug-in must have two audio inputs and two audio outputs");

    for (const auto& [symbol, value] : settings.controls)
        if (! instance.setControl (symbol, value))
            throw Failure ("the plug-in has no control input '" + symbol + "'");

    Audio output;
    output.sampleRate = rate;
    // Sized in full beforehand, because the plug-in writes straight into these buffers through
    // pointers.
    output.left.resize ((size_t) numFrames);
    output.right.resize ((size_t) numFrames);

    instance.activate();

   #if defined(__SSE__)
    // The mode belongs to the current thread, so it covers the run() calls made from here. The
    // saved value is put back after the last pass.
    const auto savedMode = _mm_getcsr();

    if (settings.flushDenormals)
        _mm_setcsr (savedMode | 0x8040); // flush-to-zero and denormals-are-zero
   #endif

    // Larger than any real time, so the first pass always replaces them.
    double bestWall = 1e300, bestCpu = 1e300;

    // The parameters travel with the first block only.
    for (const auto& [property, value] : settings.patches)
        instance.setProperty (property, value);

    // The plug-in is not reset between passes, so each later pass starts from the state the
    // previous one left. Every pass overwrites the output, and the last one remains.
    for (int pass = 0; pass < settings.passes; ++pass)
    {
        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = threadCpuSeconds();

        for (int start = 0; start < numFrames; start += settings.blockSize)
        {
            // The last block may be shorter: 1000 frames at a block size of 512 run as 512 and
            // 488.
            const auto frames = std::min (settings.blockSize, numFrames - start);
            const float* inputs[] = { audio.left.data() + start, audio.right.data() + start };
            float* outputs[] = { output.left.data() + start, output.right.data() + start };
            instance.run (inputs, outputs, (uint32_t) frames);
        }

        // Interruptions only add time, so the smallest value comes closest to the true cost. The
        // two minima may come from different passes.
        bestWall = std::min (bestWall, seconds (std::chrono::steady_clock::now() - wallStart));
        bestCpu = std::min (bestCpu, threadCpuSeconds() - cpuStart);
    }

   #if defined(__SSE__)
    _mm_setcsr (savedMode);
   #endif

    instance.deactivate();

    // Measures how far the left output departs from the left input, to show whether the plug-in
    // did anything. An output at half the input's level leaves a quarter of the energy as
    // difference, about -6 dB. The samples are compared without shifting, so a delay in the
    // plug-in counts as change.
    double inputEnergy = 0.0, difference = 0.0;

    for (int n = 0; n < numFrames; ++n)
    {
        inputEnergy += (double) audio.left[(size_t) n] * audio.left[(size_t) n];
        difference += std::pow ((double) output.left[(size_t) n] - audio.left[(size_t) n], 2.0);
    }

    if (! settings.outputPath.empty())
        writeWav (settings.outputPath, output);

    // Both speed figures use processor time, not wall time: 480000 frames at 48 kHz in 0.048 s
    // give 100 ns per frame and about 208 times real time. The tiny constants in the last figure
    // avoid a division by zero and a logarithm of 0, so silence in and out reads 0 dB.
    const auto audioSeconds = numFrames / rate;
    std::printf ("plugin %s\nframes %d\nblock %d\nbest_wall_s %.6f\nbest_cpu_s %.6f\nns_per_frame %.2f\nx_realtime %.1f\nchange_db %.1f\n",
                 settings.pluginUri.c_str(), numFrames, settings.blockSize, bestWall, bestCpu, bestCpu / numFrames * 1e9,
                 audioSeconds / bestCpu, 10.0 * std::log10 ((difference + 1e-30) / (inputEnergy + 1e-30)));
    return 0;
}

// Writes to stderr, which keeps stdout for the results, and returns the exit code so that callers
// can return it directly.
int usage (const std::string& problem)
{
    std::fprintf (stderr,
                  "quorvane-lv2-bench: %s\n"
                  "usage: quorvane-lv2-bench [--bundle DIR] [--set SYMBOL=VALUE] [--patch PROPERTY=VALUE] [--block N]\n"
                  "                          [--passes N] [--output OUTPUT.wav] [--denormals] PLUGIN_URI INPUT.wav\n"
                  "       quorvane-lv2-bench --make-signal OUTPUT.wav SECONDS\n",
                  problem.c_str());
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        std::vector<std::string> args (argv + 1, argv + argc);

        if (! args.empty() && args[0] == "--make-signal")
        {
            if (args.size() != 3)
                return usage ("--make-signal takes OUTPUT.wav and SECONDS");

            // At the limit of 3600 seconds there are 172800000 frames, which fit an int, and their
            // 1382400000 bytes fit the 32-bit size in the WAV header.
            const auto seconds = parseCount (args[2], "SECONDS", 1, 3600);
            auto signal = benchmark_signal::make (48000.0, seconds * 48000);
            Audio audio;
            audio.left = std::move (signal.left);
            audio.right = std::move (signal.right);
            writeWav (args[1], audio);
            return 0;
        }

        Settings settings;
        std::vector<std::string> positional;

        for (size_t i = 0; i < args.size(); ++i)
        {
            const auto& a = args[i];
            // Takes the next argument and advances the loop's own index, so the value is not read
            // again as an option.
            const auto value = [&]
            {
                if (i + 1 >= args.size())
                    throw Failure (a + " needs a value");

                return args[++i];
            };

            // The test for a leading "--" comes after all known options, so it catches only
            // unknown ones. Anything else counts as positional, even with a single dash.
            if (a == "--bundle")
                settings.bundles.push_back (value());
            else if (a == "--set")
                splitAssignment (value(), a, settings.controls);
            else if (a == "--patch")
                splitAssignment (value(), a, settings.patches);
            else if (a == "--block")
                settings.blockSize = parseCount (value(), "--block", 1, 65536);
            else if (a == "--passes")
                settings.passes = parseCount (value(), "--passes", 1, 1000);
            else if (a == "--output")
                settings.outputPath = value();
            else if (a == "--denormals")
                settings.flushDenormals = false;
            else if (a.rfind ("--", 0) == 0)
                return usage ("unknown option '" + a + "'");
            else
                positional.push_back (a);
        }

        if (positional.size() != 2)
            return usage ("give the plug-in's URI and the input file");

        settings.pluginUri = positional[0];
        settings.inputPath = positional[1];

        // An inner handler, so that a failure while running prints its message alone; the usage
        // text would not help there.
        try
        {
            return run (settings);
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "quorvane-lv2-bench: %s\n", e.what());
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        return usage (e.what());
    }
}
