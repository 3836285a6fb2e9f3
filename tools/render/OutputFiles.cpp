#include "OutputFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace render
{
namespace
{
    /** Temporary files that exist right now; the interrupt handler removes them. The
        list changes only while the handled signals are blocked, so the handler never
        sees it half-changed. */
    std::vector<std::string> liveTemporaries;

    class SignalBlocker final
    {
    public:
        SignalBlocker()
        {
            sigset_t set;
            sigemptyset (&set);
            sigaddset (&set, SIGINT);
            sigaddset (&set, SIGTERM);
            sigaddset (&set, SIGHUP);
            sigprocmask (SIG_BLOCK, &set, &previous);
        }

        ~SignalBlocker() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

    private:
        sigset_t previous;
    };

    extern "C" void removeTemporariesAndExit (int signalNumber)
    {
        for (auto& path : liveTemporaries)
            ::unlink (path.c_str());

        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    std::filesystem::path canonicalPath (const juce::File& file)
    {
        std::error_code error;
        auto path = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);
        return error ? std::filesystem::path (file.getFullPathName().toStdString()) : path;
    }
} // namespace

//==============================================================================
PendingFile::PendingFile (juce::File targetFile, juce::String optionName, bool streamToStandardOutput)
    : target (std::move (targetFile)), option (std::move (optionName)), toStandardOutput (streamToStandardOutput)
{
}

PendingFile::~PendingFile() { discard(); }

juce::String PendingFile::create()
{
    if (toStandardOutput)
        return {};

    temporary = target.getParentDirectory().getChildFile ("." + target.getFileName() + ".part-"
                                                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    const auto result = temporary.create();

    if (result.failed())
    {
        temporary = juce::File();
        return option + ": cannot write in the folder " + target.getParentDirectory().getFullPathName() + " ("
               + result.getErrorMessage() + ")";
    }

    const SignalBlocker blocker;
    liveTemporaries.push_back (temporary.getFullPathName().toStdString());
    return {};
}

juce::String PendingFile::commit()
{
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return option + ": cannot replace " + target.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";

    forget();
    return {};
}

void PendingFile::discard()
{
    if (temporary != juce::File())
    {
        temporary.deleteFile();
        forget();
    }
}

void PendingFile::forget()
{
    const SignalBlocker blocker;
    const auto path = temporary.getFullPathName().toStdString();
    liveTemporaries.erase (std::remove (liveTemporaries.begin(), liveTemporaries.end(), path), liveTemporaries.end());
    temporary = juce::File();
}

//==============================================================================
juce::String writeBytes (PendingFile& pending, const void* data, size_t size)
{
    juce::FileOutputStream stream (pending.temporary);

    if (stream.failedToOpen() || ! stream.setPosition (0) || stream.truncate().failed() || ! stream.write (data, size))
        return pending.option + ": writing " + pending.target.getFullPathName() + " failed ("
               + stream.getStatus().getErrorMessage() + ")";

    stream.flush();

    if (stream.getStatus().failed())
        return pending.option + ": writing " + pending.target.getFullPathName() + " failed ("
               + stream.getStatus().getErrorMessage() + ")";

    return {};
}

juce::String checkTargetFolder (const PendingFile& pending, const juce::File& folderToCreate)
{
    const auto folder = pending.target.getParentDirectory();

    if (pending.toStandardOutput)
        return {};

    if (pending.target.isDirectory())
        return pending.option + ": " + pending.target.getFullPathName() + " is a folder";

    if (folderToCreate != juce::File() && folder == folderToCreate && ! folder.exists())
        return {};

    if (! folder.exists())
        return pending.option + ": the folder " + folder.getFullPathName() + " does not exist";

    if (! folder.isDirectory())
        return pending.option + ": " + folder.getFullPathName() + " is not a folder";

    return {};
}

juce::String createFolder (const juce::File& folder, const juce::String& option)
{
    std::error_code error;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);

    if (error || ! folder.isDirectory())
        return option + ": cannot create the folder " + folder.getFullPathName() + " ("
               + juce::String (error ? error.message() : std::string ("a file is in the way")) + ")";

    return {};
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (canonicalPath (a) == canonicalPath (b))
        return true;

    std::error_code error;
    return a.exists() && b.exists()
           && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

void installInterruptCleanup()
{
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removeTemporariesAndExit);
}

} // namespace render
