#include "FileNames.h"
#include "OutputFiles.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

namespace
{
/** Parses the command line, runs it, and turns a failure into one line on stderr and a
    non-zero exit status (2 for a wrong command line, 1 otherwise). */
int runCommandLine (const juce::StringArray& args)
{
    const auto parsed = render::parseArguments (args);

    if (! parsed.ok())
    {
        std::cerr << "quorvane-render: " << parsed.error << "\n";
        return 2;
    }

    if (parsed.options.showHelp)
    {
        std::cout << render::usageText();
        return 0;
    }

    if (parsed.options.listPresets)
    {
        std::cout << render::presetListText();
        return 0;
    }

    if (parsed.options.showVersion)
    {
        std::cout << "quorvane-render " << QUORVANE_VERSION << "\n";
        return 0;
    }

    // The parameter tree and its timers expect JUCE to be running, as inside a host.
    // Nothing here opens a window, so no display is needed.
    juce::ScopedJuceInitialiser_GUI juceRunning;
    render::installInterruptCleanup();

    std::unique_ptr<render::TerminalProgress> progress;

    if (! parsed.options.quiet && render::TerminalProgress::isTerminal())
        progress = std::make_unique<render::TerminalProgress>();

    auto options = parsed.options;
    // With the audio on standard output, nothing else may go there.
    options.showTables = ! options.quiet && ::isatty (STDOUT_FILENO) != 0 && options.outputFile != "-";

    auto wrongCommandLine = false;
    const auto error = render::run (options, std::cout, std::cerr, progress.get(), &wrongCommandLine);

    if (error.isNotEmpty())
    {
        for (auto& line : juce::StringArray::fromLines (error))
            std::cerr << "quorvane-render: " << line << "\n";

        return wrongCommandLine ? 2 : 1;
    }

    return 0;
}
} // namespace

/** quorvane-render. File names are bytes: a name that is not UTF-8 is kept as it is, and
    messages give it back as those bytes. */
int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (render::nameFromBytes (argv[i]));

    render::NameBytesStreamBuf outBytes (*std::cout.rdbuf()), errBytes (*std::cerr.rdbuf());
    auto* const stdoutBuffer = std::cout.rdbuf (&outBytes);
    auto* const stderrBuffer = std::cerr.rdbuf (&errBytes);
    const auto status = runCommandLine (args);
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf (stdoutBuffer);
    std::cerr.rdbuf (stderrBuffer);
    return status;
}
