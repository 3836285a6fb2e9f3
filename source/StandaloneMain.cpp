/*
    The Standalone app's entry point on Linux. JUCE's own application class and window
    run unchanged; this only answers --help and --version on the terminal, refuses to
    start without a display (JUCE would crash on the first window), and keeps libjack
    quiet for users who never chose JACK.
*/

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <unistd.h>

// Messages go to the descriptor rather than through stdio's stderr: a program that names
// stderr exports it from its own symbol table.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/** Defined by JUCE's Standalone wrapper: makes its StandaloneFilterApp. */
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
const char* const programName = "quorvane";

/** Where JUCE's StandaloneFilterApp keeps its settings: the same options it gives. */
juce::File settingsFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

void printHelp()
{
    std::printf ("Usage: %s [--help] [--version]\n"
                 "\n"
                 "Quorvane, the transient shaper, as a standalone app: it opens a window and\n"
                 "shapes the audio interface's input live. Attack and Sustain make the onset\n"
                 "of each sound and what follows it louder or softer.\n"
                 "\n"
                 "  --help       show this text and exit\n"
                 "  --version    show the version and exit\n"
                 "\n"
                 "The audio device (ALSA or JACK), its channels and the sample rate are chosen\n"
                 "under Options in the window, and kept in %s\n"
                 "with the last settings of the controls. Without a display it exits with\n"
                 "status 1; given any other argument, with status 2. See quorvane(1).\n",
                 programName,
                 settingsFile().getFullPathName().toRawUTF8());
}

/** The X11 library is loaded at run time, as JUCE does, so nothing here links it. */
bool canOpenDisplay (juce::String& problem)
{
    const char* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
    {
        problem = "no display (DISPLAY is not set)";
        return false;
    }

    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
    {
        problem = "cannot open display " + juce::String (name).quoted() + ": libX11.so.6 is missing (install libx11-6)";
        return false;
    }

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));

    /** Holds the check's connection until the app ends, however it ends. */
    struct KeptConnection
    {
        void* display = nullptr;
        CloseDisplay close = nullptr;

        ~KeptConnection()
        {
            if (display != nullptr && close != nullptr)
                close (display);
        }
    };

    static KeptConnection kept;
    kept.close = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

    // An X server with no clients left resets itself (a bare Xvfb does), and refuses
    // connections for that moment: try a few times before calling the display gone.
    // The connection is then kept for the life of the app, so that closing it cannot
    // start such a reset just before JUCE opens its own.
    void* display = nullptr;

    for (int attempt = 0; attempt < 10 && openDisplay != nullptr && display == nullptr; ++attempt)
    {
        if (attempt > 0)
            usleep (50 * 1000);

        display = openDisplay (name);
    }

    // libX11 registers handlers with other libraries once loaded, so it stays loaded.
    if (display == nullptr)
        problem = "cannot open display " + juce::String (name).quoted();

    kept.display = display;

    return display != nullptr;
}

//==============================================================================
std::atomic<bool> jackChosen { false };
std::atomic<bool> jackProblemReported { false };

/** True when the saved audio setup names JACK as the device type. */
bool settingsChooseJack()
{
    const auto file = settingsFile();

    if (! file.existsAsFile() || file.getSize() > 1024 * 1024)
        return false;

    const auto properties = juce::parseXML (file);

    if (properties == nullptr)
        return false;

    for (auto* value : properties->getChildWithTagNameIterator ("VALUE"))
    {
        if (value->getStringAttribute ("name") != "audioSetup")
            continue;

        std::unique_ptr<juce::XmlElement> parsed;
        const juce::XmlElement* setup = value->getFirstChildElement();

        if (setup == nullptr)
        {
            parsed = juce::parseXML (value->getStringAttribute ("val"));
            setup = parsed.get();
        }

        return setup != nullptr && setup->getStringAttribute ("deviceType") == "JACK";
    }

    return false;
}

/** libjack's own complaints (five lines per attempt when no server runs) say nothing to
    someone on ALSA; whoever chose JACK gets one line instead of them. Once connected,
    JUCE installs its own handler, which is silent in release builds. */
void onJackMessage (const char* message)
{
    const auto aboutServer = message != nullptr && std::strstr (message, "server") != nullptr;

    if (aboutServer && jackChosen.load() && ! jackProblemReported.exchange (true))
        dprintf (STDERR_FILENO,
                 "%s: JACK is chosen in %s, but no JACK server answers; "
                 "start one, or choose ALSA under Options\n",
                 programName,
                 settingsFile().getFullPathName().toRawUTF8());
}

void onJackInfo (const char*) {}

/** JUCE opens libjack by this name later and gets this same, already quietened copy. */
void quietenJack()
{
    void* jack = dlopen ("libjack.so.0", RTLD_LAZY);

    if (jack == nullptr)
        return;

    using SetFunction = void (*) (void (*) (const char*));

    if (auto setError = reinterpret_cast<SetFunction> (dlsym (jack, "jack_set_error_function")))
        setError (onJackMessage);

    if (auto setInfo = reinterpret_cast<SetFunction> (dlsym (jack, "jack_set_info_function")))
        setInfo (onJackInfo);

    jackChosen = settingsChooseJack();
}
} // namespace

//==============================================================================
extern "C" int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            printHelp();
            return 0;
        }

        if (std::strcmp (argv[i], "--version") == 0)
        {
            std::printf ("%s %s\n", programName, JucePlugin_VersionString);
            return 0;
        }
    }

    // The app takes nothing else: a mistyped option must not open the window as if
    // it had been understood.
    if (argc > 1)
    {
        const auto isOption = argv[1][0] == '-' && argv[1][1] != 0;
        dprintf (STDERR_FILENO,
                 "%s: %s: %s (see --help)\n",
                 programName,
                 argv[1],
                 isOption ? "unknown option" : "unexpected argument");
        return 2;
    }

    juce::String problem;

    if (! canOpenDisplay (problem))
    {
        dprintf (STDERR_FILENO,
                 "%s: %s; start it in a desktop session (over SSH: ssh -X), "
                 "or under xvfb-run where no screen is wanted\n",
                 programName,
                 problem.toRawUTF8());
        return 1;
    }

    quietenJack();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
