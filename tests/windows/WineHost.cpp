/*
    A small VST3 host for the Windows module, run under Wine by scripts/test-windows.

      quorvane-vst3-wine-host render IN.wav OUT.wav STATE BLOCK [EXPECTED.wav]
          Restores STATE (a state block written by quorvane-render --save-state on
          Linux) into the module, checks that the module saves the same bytes, renders
          IN in blocks of BLOCK samples into OUT (32-bit float) and, given EXPECTED,
          compares every sample with it. Exit status 0 when state and audio match.

      quorvane-vst3-wine-host editor SCALE OUT.bmp
          Opens the editor in a window at content scale SCALE and saves what the screen
          shows of it.

    Only the VST3 interfaces speak to the module; JUCE here reads and writes the WAV files.
*/
#include <juce_audio_formats/juce_audio_formats.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include "Vst3HostObjects.h"
#include "Vst3Module.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg
{
// Defines the static iid members that the SDK headers declare for these two interfaces. Without
// the definitions, code that refers to the IDs does not link.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugViewContentScaleSupport)
} // namespace Steinberg

using namespace Steinberg;
using vst3_host::Instance;
using vst3_host::MemoryStream;
using vst3_host::queryFrom;

namespace
{
// Prints the message and gives back 1, so a caller can either leave with "return fail (...)" or
// keep the 1 in its status and go on to its cleanup.
int fail (const std::string& message)
{
    std::cerr << "quorvane-vst3-wine-host: " << message << "\n";
    return 1;
}

// Binary mode keeps the bytes as they are on disk, with no line-end translation. A file that
// cannot be opened gives an empty vector, the same as an empty file.
std::vector<char> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::unique_ptr<juce::AudioFormatReader> openWav (const std::string& path)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileInputStream> (juce::File (path));

    if (! stream->openedOk())
        return nullptr;

    // The stream is released into createReaderFor(), which takes ownership at once. The true makes
    // it delete the stream even when the data is no WAV, so nothing is left for this function to
    // free; the result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream.release(), true));
}

// Fills audio and sampleRate from the file, with integer samples converted to float. On false
// neither has been touched, because the format and channel checks come before setSize(). More than
// two channels are refused since render() knows just a mono and a stereo arrangement.
bool readAll (const std::string& path, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    auto reader = openWav (path);

    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2)
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

//==============================================================================
int render (const std::string& inPath, const std::string& outPath, const std::string& statePath, int blockSize, const std::string& expectedPath)
{
    // Declared before the Instance further down, so an early return destroys the instance first
    // and unloads the library after it. The other order would run the module's code once it was
    // gone.
    LoadedVst3Module module (QUORVANE_VST3_MODULE);

    if (! module.isLoaded())
        return fail (module.error);

    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;

    if (! readAll (inPath, audio, sampleRate))
        return fail (inPath + ": not a mono or stereo WAV file");

    const auto state = readBytes (statePath);

    // A missing file and an empty one both end here.
    if (state.empty())
        return fail (statePath + ": no state");

    auto status = 0;
    {
        // The braces around the instance end its life before module.unload(), which needs the
        // module's objects to be gone when the library closes.
        Instance instance (module.factory);

        if (! instance.isComplete())
            return fail ("no instance from " + module.path);

        const auto channels = audio.getNumChannels();
        // Input and output get the same layout, each in a variable of its own because
        // setBusArrangements() takes non-const pointers. The layout has to be agreed before the
        // component is made active.
        auto arrangement = channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
        auto outArrangement = arrangement;

        if (instance.processor->setBusArrangements (&arrangement, 1, &outArrangement, 1) != kResultTrue)
            return fail ("the module refused the bus layout");

        // The settings arrive as a project's state does, before processing starts, which
        // is when quorvane-render applies its settings too.
        MemoryStream restored;
        restored.bytes = state;

        if (instance.component->setState (&restored) != kResultOk)
            return fail ("setState failed");

        MemoryStream saved;
        instance.component->getState (&saved);
        // Compares just the first state.size() bytes. The module may append data of its own, as
        // the plug-in wrapper does with the bypass state, so with 100 bytes restored and 120 saved
        // the first 100 decide. The size check comes first so that std::equal cannot read past the
        // saved bytes.
        const auto sameState = saved.bytes.size() >= state.size() && std::equal (state.begin(), state.end(), saved.bytes.begin());
        std::cout << "state: " << state.size() << " bytes from Linux, "
                  << (sameState ? "saved again unchanged" : "saved DIFFERENTLY") << "\n";

        // Remembered rather than returned, so that the audio is still rendered and compared and
        // one run reports both results.
        if (! sameState)
            status = 1;

        // VST3 fixes this order: processing is set up while the component is inactive, then the
        // buses are switched on, then the component, then processing. blockSize is the largest
        // block announced, and the loop below never passes more.
        Vst::ProcessSetup setup { Vst::kOffline, Vst::kSample32, blockSize, sampleRate };
        instance.processor->setupProcessing (setup);
        instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        instance.component->setActive (true);
        instance.processor->setProcessing (true);

        // The input is a copy because the loop writes each rendered block back into audio, which
        // ends up holding the whole output. output is a scratch buffer one block long, used again
        // for each block.
        juce::AudioBuffer<float> input (audio), output (channels, blockSize);
        std::vector<float*> in ((size_t) channels), out ((size_t) channels);

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            // The last block may be short: 1000 samples in blocks of 512 give 512 and then 488.
            const auto n = juce::jmin (blockSize, audio.getNumSamples() - start);

            for (int ch = 0; ch < channels; ++ch)
            {
                in[(size_t) ch] = input.getWritePointer (ch, start);
                out[(size_t) ch] = output.getWritePointer (ch);
            }

            if (vst3_host::processBlock (*instance.processor, Vst::kOffline, in.data(), out.data(), channels, n) != kResultOk)
                return fail ("process failed at sample " + std::to_string (start));

            for (int ch = 0; ch < channels; ++ch)
                audio.copyFrom (ch, start, output, ch, 0, n);
        }

        // Stopped in the reverse order of starting, before the instance goes out of scope.
        instance.processor->setProcessing (false);
        instance.component->setActive (false);
    }

    // Called here rather than left to the destructor, because the result of the module's exit
    // function and of closing the library counts towards the test.
    if (! module.unload())
        return fail ("the module did not unload cleanly");

    {
        juce::File outFile (outPath);
        // A JUCE output stream opens an existing file at its end, so an old file has to go first
        // or the new WAV would be appended to it.
        outFile.deleteFile();
        auto stream = outFile.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream == nullptr ? nullptr
                              : wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

        if (writer == nullptr)
            return fail (outPath + ": cannot write");

        // Once a writer exists it owns the stream, so the unique_ptr must let go or the stream
        // would be deleted twice. Before the null check it has to keep it, since a failed
        // createWriterFor() takes no ownership.
        stream.release();

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return fail (outPath + ": write failed");
    }

    // Without a file to compare with, the result rests on the state check.
    if (expectedPath.empty())
        return status;

    juce::AudioBuffer<float> expected;
    double expectedRate = 0.0;

    if (! readAll (expectedPath, expected, expectedRate) || expected.getNumChannels() != audio.getNumChannels()
        || expected.getNumSamples() != audio.getNumSamples())
        return fail (expectedPath + ": not a file of the same channels and length");

    long differing = 0;
    auto largest = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto a = audio.getSample (ch, i), b = expected.getSample (ch, i);

            // Compares bits, not values: 0.0 and -0.0 count as different although their distance
            // is 0, and two NaNs with the same bits count as equal.
            if (std::memcmp (&a, &b, sizeof (float)) != 0)
            {
                ++differing;
                largest = std::max (largest, std::abs ((double) a - (double) b));
            }
        }

    std::cout << "audio: " << audio.getNumChannels() << " x " << audio.getNumSamples() << " samples in blocks of " << blockSize
              << ", " << differing << " differ from Linux";

    // A largest difference of 0.001 prints as -60 dBFS. One of exactly 0, as from differing zero
    // signs, prints the floor of -400.
    if (differing > 0)
        std::cout << " (largest difference " << largest << ", " << juce::Decibels::gainToDecibels (largest, -400.0) << " dBFS)";

    std::cout << "\n";
    // Matching audio does not clear an earlier state mismatch.
    return differing == 0 ? status : 1;
}

//==============================================================================
LRESULT CALLBACK windowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW (window, message, wParam, lParam);
}

// Runs the thread's message loop for a fixed time, so that the editor's timers, repaints and
// posted calls get their turn. The null window in PeekMessageW takes in messages for child windows
// too.
void pumpMessages (DWORD milliseconds)
{
    const auto end = GetTickCount() + milliseconds;

    while (GetTickCount() < end)
    {
        MSG message;

        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }

        // Gives up the processor between rounds instead of spinning until the time is over.
        Sleep (10);
    }
}

/** What the screen shows of the window's client area, as a 32-bit top-down BMP. */
bool saveScreenshot (HWND window, const std::string& path)
{
    // The client rectangle starts at 0, 0 in the window's own coordinates. The copy reads from the
    // screen, so its origin has to be converted.
    RECT client {};
    GetClientRect (window, &client);
    POINT origin { 0, 0 };
    ClientToScreen (window, &origin);
    const auto width = (int) (client.right - client.left), height = (int) (client.bottom - client.top);

    if (width <= 0 || height <= 0)
        return false;

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from top to bottom.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);
    void* pixels = nullptr;
    auto* bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    auto* previous = SelectObject (memory, bitmap);
    const auto copied = BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
    // GDI may batch its drawing. The flush makes sure that the copy has finished before the pixels
    // are read directly from memory.
    GdiFlush();

    auto written = false;

    if (copied)
    {
        // At 4 bytes a pixel a row always ends on the 4-byte boundary BMP asks for, so there is no
        // padding to count. An image of 100 x 50 takes 20000 bytes; with headers of 14 and 40
        // bytes the pixels start at 54 and the file has 20054.
        const auto imageBytes = (DWORD) width * (DWORD) height * 4;
        BITMAPFILEHEADER file {};
        file.bfType = 0x4d42;
        file.bfOffBits = sizeof (BITMAPFILEHEADER) + sizeof (BITMAPINFOHEADER);
        file.bfSize = file.bfOffBits + imageBytes;

        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (&file), sizeof (file));
        out.write (reinterpret_cast<const char*> (&info.bmiHeader), sizeof (info.bmiHeader));
        out.write (static_cast<const char*> (pixels), imageBytes);
        written = out.good();
    }

    // The old bitmap goes back in first, because a bitmap still selected into a device context
    // cannot be deleted.
    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return written;
}

int editor (float scale, const std::string& outPath)
{
    LoadedVst3Module module (QUORVANE_VST3_MODULE);

    if (! module.isLoaded())
        return fail (module.error);

    auto status = 0;
    {
        Instance instance (module.factory);

        if (! instance.isComplete())
            return fail ("no instance from " + module.path);

        auto* view = instance.controller->createView (Vst::ViewType::kEditor);

        if (view == nullptr)
            return fail ("the controller made no editor");

        if (view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
            return fail ("the editor does not take an HWND");

        // Null when the editor has no scale support; the test then goes on without it and the size
        // line says so. Otherwise the query gives a reference that is released further down.
        auto* scaling = queryFrom<IPlugViewContentScaleSupport> (view);

        if (scaling != nullptr)
            scaling->setContentScaleFactor (scale);

        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.lpszClassName = L"QuorvaneWineHost";
        RegisterClassW (&windowClass);

        ViewRect size {};
        view->getSize (&size);
        // A popup has no frame or title bar, so its client area is the size asked for and the
        // screenshot covers just the editor.
        auto* window = CreateWindowExW (0, windowClass.lpszClassName, L"Quorvane", WS_POPUP | WS_VISIBLE, 0, 0, size.getWidth(), size.getHeight(), nullptr, nullptr, windowClass.hInstance, nullptr);

        // From here on a failure is kept in status instead of returned, so that the view is still
        // removed and released and the window destroyed.
        if (view->attached (window, kPlatformTypeHWND) != kResultOk)
            status = fail ("attached() failed");

        // Hosts announce the scale again once the view sits in its window.
        if (scaling != nullptr)
            scaling->setContentScaleFactor (scale);

        // The size at that scale; a host fits its window to it and confirms with onSize.
        view->getSize (&size);
        SetWindowPos (window, HWND_TOP, 0, 0, size.getWidth(), size.getHeight(), SWP_SHOWWINDOW);

        if (view->onSize (&size) != kResultTrue)
            status = fail ("onSize() refused the editor's own size");
        std::cout << "editor: " << size.getWidth() << " x " << size.getHeight() << " at scale " << scale
                  << (scaling != nullptr ? "" : " (no content scale support)") << "\n";

        // Time for the artwork's background decode and a few repaints.
        pumpMessages (4000);

        if (status == 0 && ! saveScreenshot (window, outPath))
            status = fail (outPath + ": no screenshot");

        // The view leaves its window while that window still exists. Then the references are
        // dropped, and DestroyWindow() comes last.
        view->removed();

        if (scaling != nullptr)
            scaling->release();

        view->release();
        DestroyWindow (window);
        // Lets messages still queued after the teardown run while the module's code is loaded.
        pumpMessages (200);
    }

    if (! module.unload())
        return fail ("the module did not unload cleanly");

    return status;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);

    if ((args.size() == 5 || args.size() == 6) && args[0] == "render")
    {
        // atoi() gives 0 for text that is no number, which the range check then refuses.
        const auto blockSize = std::atoi (args[4].c_str());

        if (blockSize < 1 || blockSize > 65536)
            return fail ("BLOCK must be between 1 and 65536");

        return render (args[1], args[2], args[3], blockSize, args.size() == 6 ? args[5] : std::string());
    }

    if (args.size() == 3 && args[0] == "editor")
    {
        const auto scale = std::atof (args[1].c_str());

        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (! (scale >= 1.0 && scale <= 4.0))
            return fail ("SCALE must be between 1 and 4");

        return editor ((float) scale, args[2]);
    }

    std::cerr << "usage: quorvane-vst3-wine-host render IN.wav OUT.wav STATE BLOCK [EXPECTED.wav]\n"
                 "       quorvane-vst3-wine-host editor SCALE OUT.bmp\n";
    // Status 2 marks a wrong call, apart from the 1 of a failed run.
    return 2;
}
