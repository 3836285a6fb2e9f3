/*
 * Writes output files under hidden temporary names in their targets' folders and renames them into
 * place, so that a target changes only when commit() succeeds. create() comes first: it sets the
 * folder descriptor that the rename and the removal work through, and the path that writeBytes()
 * fills. A list of temporaries is shared with the signal handler, which removes those still marked
 * live. Functions that return a string return an empty one on success.
 */
#include "OutputFiles.h"

#include "FileNames.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace render
{

/** One temporary file as the signal handler sees it: its folder's descriptor and its
    name there. Entries are never freed or reused, so the handler can walk the list at any
    moment without a lock; each costs a few hundred bytes for the life of the program. */
struct LiveTemporary
{
    int folder = -1;
    char name[256] = {};
    // Cleared once the file is renamed, removed or could not be created; the handler then passes
    // over the entry.
    std::atomic<bool> live { false };
    LiveTemporary* next = nullptr;
};

namespace
{
    std::atomic<LiveTemporary*> liveTemporaries { nullptr };

    // An atomic built on a lock could hang the handler if the signal interrupted the thread that
    // holds it.
    static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<LiveTemporary*>::is_always_lock_free,
                   "the signal handler reads these");

    // The entry is complete, its link to the old head included, before the last store publishes
    // it, so a handler that runs in between sees the old list or the whole new one.
    LiveTemporary* registerTemporary (int folder, const std::string& name)
    {
        auto* entry = new LiveTemporary();
        entry->folder = folder;
        std::memcpy (entry->name, name.c_str(), juce::jmin (name.size(), sizeof (entry->name) - 1));
        entry->next = liveTemporaries.load();
        entry->live.store (true);
        liveTemporaries.store (entry);
        return entry;
    }

    /** Only async-signal-safe calls: unlinkat, sigprocmask, raise. */
    extern "C" void removeTemporariesAndRaise (int signalNumber)
    {
        const auto savedErrno = errno;

        for (auto* entry = liveTemporaries.load(); entry != nullptr; entry = entry->next)
            if (entry->live.load())
                ::unlinkat (entry->folder, entry->name, 0);

        // SA_RESETHAND has put the default action back; the signal is blocked while this
        // handler runs, so unblocking it delivers it at once.
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, signalNumber);
        ::raise (signalNumber);
        ::sigprocmask (SIG_UNBLOCK, &set, nullptr);
        errno = savedErrno;
    }

    /** Every signal whose default action ends the process. */
    std::vector<int> endingSignals()
    {
        // SIGKILL is left out because no process can catch it.
        std::vector<int> signals { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS };
#ifdef SIGSTKFLT
        signals.push_back (SIGSTKFLT);
#endif
#ifdef SIGPOLL
        signals.push_back (SIGPOLL);
#endif
#ifdef SIGPWR
        signals.push_back (SIGPWR);
#endif
#ifdef SIGRTMIN
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
            signals.push_back (s);
#endif
        return signals;
    }

    /** One descriptor per folder, kept for the whole run. */
    int folderDescriptor (const std::string& path)
    {
        // Never closed: list entries keep the number, and a closed one could be reused for another
        // folder, where the handler would then unlink.
        static std::map<std::string, int> open;

        if (auto found = open.find (path); found != open.end())
            return found->second;

#ifdef O_PATH
        // O_PATH asks for no read permission, so a folder that may be written but not listed still
        // works.
        const auto fd = ::open (path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        const auto fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif

        if (fd >= 0)
            open[path] = fd;

        return fd;
    }

    /** The target's name as it may stand in a temporary name of at most `limit` bytes:
        bytes that are not UTF-8 become '_', and the end is cut on a character boundary. */
    juce::String temporaryStem (const juce::String& targetName, size_t limit)
    {
        juce::String stem;

        for (auto p = targetName.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            // The longer stem is tried before it is accepted: with a limit of 5, "añb€" stops at
            // "añb" (4 bytes), as the euro sign would make 7.
            const auto next = stem + juce::String::charToString (hasStrayBytes (juce::String::charToString (c)) ? (juce::juce_wchar) '_' : c);

            if (next.getNumBytesAsUTF8() > limit)
                break;

            stem = next;
        }

        return stem;
    }

    // Resolves links in the part of the path that exists and tidies the rest, so that an output
    // not yet written can be compared; on an error the path stands as given.
    std::filesystem::path canonicalPath (const juce::File& file)
    {
        std::error_code error;
        const std::filesystem::path path (systemPath (file));
        auto canonical = std::filesystem::weakly_canonical (path, error);
        return error ? path : canonical;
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

    const auto parent = target.getParentDirectory();
    const auto failure = [&] (int error)
    {
        return option + ": cannot write in the folder " + parent.getFullPathName() + " (" + juce::String (std::strerror (error)) + ")";
    };

    folder = folderDescriptor (systemPath (parent));

    if (folder < 0)
        return failure (errno);

    const auto limit = ::fpathconf (folder, _PC_NAME_MAX);
    // No stated limit counts as 255, the longest name LiveTemporary holds. The floor of 16 keeps
    // the subtraction below from going under zero: 16 - 1 - 6 - 8 leaves 1 byte for the stem, and
    // 255 leaves 240.
    const auto nameLimit = (size_t) juce::jlimit (16L, 255L, limit > 0 ? limit : 255L);
    const juce::String suffixStart (".part-");
    const auto stem = "." + temporaryStem (target.getFileName(), nameLimit - 1 - (size_t) suffixStart.length() - 8);
    // EEXIST lets the loop start and keeps it going through at most 100 names; another error ends
    // it.
    auto error = EEXIST;

    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
    {
        const auto name = (stem + suffixStart + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)).toStdString();

        // Known to the handler before it exists, so that no signal can come between. A
        // name already taken is another run's, and is forgotten at once.
        auto* entry = registerTemporary (folder, name);
        const auto fd = ::openat (folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            error = errno;
            entry->live.store (false);
            continue;
        }

        ::close (fd);
        live = entry;
        temporaryName = name;

        // A folder whose path is not UTF-8 is reached through its descriptor.
        const auto reachable = hasStrayBytes (parent.getFullPathName()) ? juce::File ("/proc/self/fd/" + juce::String (folder)) : parent;
        temporary = reachable.getChildFile (juce::String::fromUTF8 (name.c_str()));
        return {};
    }

    return failure (error);
}

// The rename stays within one folder, so the target is replaced in one step. On failure the
// temporary stays live, and discard() or the destructor removes it.
juce::String PendingFile::commit()
{
    if (::renameat (folder, temporaryName.c_str(), folder, bytesOfName (target.getFileName()).c_str()) != 0)
        return option + ": cannot replace " + target.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";

    // Only after the rename: forgotten earlier, the temporary would be left behind by a signal in
    // between; in this order the handler merely misses a name that is gone.
    forget();
    return {};
}

void PendingFile::discard()
{
    // Empty before create(), after commit() and after an earlier discard(), so repeated calls do
    // nothing.
    if (temporary != juce::File())
    {
        ::unlinkat (folder, temporaryName.c_str(), 0);
        forget();
    }
}

void PendingFile::forget()
{
    if (live != nullptr)
        live->live.store (false);

    live = nullptr;
    temporary = juce::File();
    temporaryName.clear();
}

//==============================================================================
bool writeAllTo (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        // A return of 0 counts as a failure, or the loop could spin without end.
        if (written <= 0)
            return false;

        // A pipe that takes 65536 of 100000 bytes leaves 34464 for the next turn.
        data += written;
        size -= (size_t) written;
    }

    return true;
}

juce::String writeBytes (PendingFile& pending, const void* data, size_t size)
{
    // JUCE opens an existing file at its end, hence the move to 0 and the truncation before
    // writing.
    juce::FileOutputStream stream (pending.temporary);

    if (stream.failedToOpen() || ! stream.setPosition (0) || stream.truncate().failed() || ! stream.write (data, size))
        return pending.option + ": writing " + pending.target.getFullPathName() + " failed ("
               + stream.getStatus().getErrorMessage() + ")";

    // The stream buffers, so a full disk may show only here; the status is read again afterwards.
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

    if (isFolderOnDisk (pending.target))
        return pending.option + ": " + pending.target.getFullPathName() + " is a folder";

    // A folder yet to be made takes the names its nearest existing parent's file system takes.
    auto existing = folder;

    // With only /a on disk, /a/b/c climbs to /a; the root is its own parent, which ends the climb.
    // For other folders `existing` stays put, and the next test reports it if it is missing.
    if (folderToCreate != juce::File() && folder == folderToCreate && ! existsOnDisk (folder))
        while (! existsOnDisk (existing) && existing.getParentDirectory() != existing)
            existing = existing.getParentDirectory();

    if (! existsOnDisk (existing))
        return pending.option + ": the folder " + folder.getFullPathName() + " does not exist";

    if (! isFolderOnDisk (existing))
        return pending.option + ": " + existing.getFullPathName() + " is not a folder";

    const auto nameBytes = bytesOfName (pending.target.getFileName()).size();

    if (const auto limit = ::pathconf (systemPath (existing).c_str(), _PC_NAME_MAX); limit > 0 && (long) nameBytes > limit)
        return pending.option + ": the name " + pending.target.getFileName() + " is " + juce::String ((int) nameBytes)
               + " bytes long; the folder " + folder.getFullPathName() + " takes at most " + juce::String ((int) limit);

    return {};
}

juce::String createFolder (const juce::File& folder, const juce::String& option)
{
    std::error_code error;
    std::filesystem::create_directories (systemPath (folder), error);

    if (error || ! isFolderOnDisk (folder))
        return option + ": cannot create the folder " + folder.getFullPathName() + " ("
               + juce::String (error ? error.message() : std::string ("a file is in the way")) + ")";

    return {};
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (canonicalPath (a) == canonicalPath (b))
        return true;

    std::error_code error;
    return existsOnDisk (a) && existsOnDisk (b) && std::filesystem::equivalent (systemPath (a), systemPath (b), error);
}

void installInterruptCleanup()
{
    for (auto signalNumber : endingSignals())
    {
        struct sigaction current
        {
        };

        // SA_SIGINFO is tested first because sa_handler may share its storage with sa_sigaction
        // and is then not meaningful.
        if (::sigaction (signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0
            || current.sa_handler != SIG_DFL)
            continue;

        struct sigaction action
        {
        };
        action.sa_handler = removeTemporariesAndRaise;
        sigemptyset (&action.sa_mask);
        // Without SA_RESETHAND the handler's raise would call the handler again rather than end
        // the process.
        action.sa_flags = SA_RESETHAND;
        ::sigaction (signalNumber, &action, nullptr);
    }
}

} // namespace render
