#include "FileNames.h"
#include "OutputFiles.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
/** A stream buffer that writes to a file descriptor. */
class DescriptorStreamBuf final : public std::streambuf
{
public:
    explicit DescriptorStreamBuf (int descriptor) : fd (descriptor) {}
    ~DescriptorStreamBuf() override { sync(); }

protected:
    int overflow (int c) override
    {
        if (c != traits_type::eof())
        {
            pending.push_back ((char) c);

            if (c == '\n' || pending.size() >= 4096)
                sync();
        }

        return traits_type::not_eof (c);
    }

    int sync() override
    {
        for (size_t done = 0; done < pending.size();)
        {
            const auto written = ::write (fd, pending.data() + done, pending.size() - done);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                break;

            done += (size_t) written;
        }

        pending.clear();
        return 0;
    }

private:
    int fd;
    std::string pending;
};

/**
    Decoder libraries print lines of their own on the standard error (libmpg123's
    "Warning: Xing stream size off", for one), which would break the one-line messages
    and ignore --quiet. While the program runs, descriptor 2 is a pipe read here: under
    --quiet those lines are dropped, otherwise each comes out as one of our warnings. Our
    own messages go to the real standard error directly.
*/
class LibraryMessages final
{
public:
    explicit LibraryMessages (bool quiet)
    {
        int ends[2];

        if (::pipe (ends) != 0)
            return;

        std::fflush (stderr);
        terminal = ::dup (STDERR_FILENO);

        if (terminal < 0 || ::dup2 (ends[1], STDERR_FILENO) < 0)
        {
            ::close (ends[0]);
            ::close (ends[1]);
            return;
        }

        ::close (ends[1]);
        reader = std::thread ([this, quiet, from = ends[0]]
                              {
                                  forward (from, quiet);
                                  ::close (from);
                              });
    }

    ~LibraryMessages()
    {
        if (terminal < 0)
            return;

        std::fflush (stderr);
        ::dup2 (terminal, STDERR_FILENO); // the pipe's last writer closes: the reader ends

        if (reader.joinable())
            reader.join();

        ::close (terminal);
    }

    /** The real standard error, or -1 when it was left as it was. */
    int realStandardError() const noexcept { return reader.joinable() ? terminal : -1; }

private:
    void forward (int from, bool quiet) const
    {
        std::string line;
        char chunk[1024];

        for (ssize_t got; (got = ::read (from, chunk, sizeof (chunk))) != 0;)
        {
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                break;
            }

            for (ssize_t i = 0; i < got; ++i)
            {
                if (chunk[i] != '\n')
                {
                    line.push_back (chunk[i]);
                    continue;
                }

                if (! quiet && ! line.empty())
                {
                    const auto text = "quorvane-render: warning: a decoder library says: " + line + "\n";
                    [[maybe_unused]] const auto written = ::write (terminal, text.data(), text.size());
                }

                line.clear();
            }
        }
    }

    int terminal = -1;
    std::thread reader;
};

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

    const auto onTerminal = render::TerminalProgress::isTerminal();
    LibraryMessages libraryMessages (parsed.options.quiet);
    std::unique_ptr<DescriptorStreamBuf> realStandardError;
    std::unique_ptr<render::NameBytesStreamBuf> errBytes;
    std::FILE* progressStream = stderr;

    if (const auto fd = libraryMessages.realStandardError(); fd >= 0)
    {
        realStandardError = std::make_unique<DescriptorStreamBuf> (fd);
        errBytes = std::make_unique<render::NameBytesStreamBuf> (*realStandardError);
        progressStream = ::fdopen (::dup (fd), "w");
    }

    auto* const previousErr = errBytes != nullptr ? std::cerr.rdbuf (errBytes.get()) : nullptr;
    std::unique_ptr<render::TerminalProgress> progress;

    if (! parsed.options.quiet && onTerminal && progressStream != nullptr)
        progress = std::make_unique<render::TerminalProgress> (progressStream);

    auto options = parsed.options;
    // With the audio on standard output, nothing else may go there.
    options.showTables = ! options.quiet && ::isatty (STDOUT_FILENO) != 0 && options.outputFile != "-";

    auto wrongCommandLine = false;
    const auto error = render::run (options, std::cout, std::cerr, progress.get(), &wrongCommandLine);

    if (error.isNotEmpty())
        for (auto& line : juce::StringArray::fromLines (error))
            std::cerr << "quorvane-render: " << line << "\n";

    progress.reset();
    std::cerr.flush();

    if (previousErr != nullptr)
        std::cerr.rdbuf (previousErr);

    if (progressStream != stderr && progressStream != nullptr)
        std::fclose (progressStream);

    return error.isEmpty() ? 0 : wrongCommandLine ? 2 : 1;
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
