#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace render
{

/** A file written under a temporary name in its target's folder and renamed onto the
    target only by commit(); otherwise it is removed, and the target (if any) stays as it
    was. While the temporary exists, a signal that ends the program removes it too. The
    temporary's name is cut to fit the folder's name limit, so any target that the folder
    takes gets one. Standard output is written as it comes. */
class PendingFile final
{
public:
    PendingFile (juce::File targetFile, juce::String optionName, bool streamToStandardOutput = false);
    ~PendingFile();

    /** Creates the empty temporary file: this is where a folder that cannot be written is
        found, before any work is done. */
    juce::String create();

    juce::String commit();
    void discard();

    const juce::File target;
    const juce::String option;
    juce::File temporary;

    /** Written straight to standard output as it is made: no temporary, nothing to rename. */
    const bool toStandardOutput;

private:
    void forget();

    int folder = -1; // the target folder's descriptor, shared by the run's files in it
    std::string temporaryName;
    struct LiveTemporary* live = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** Writes `size` bytes as the whole content of the pending file's temporary. */
juce::String writeBytes (PendingFile& pending, const void* data, size_t size);

/** Writes all `size` bytes to a descriptor (a pipe takes them in pieces); false on an
    error, with errno saying which. */
bool writeAllTo (int fd, const char* data, size_t size);

/** The target must not be a folder, and its folder must exist unless it is `folderToCreate`. */
juce::String checkTargetFolder (const PendingFile& pending, const juce::File& folderToCreate = {});

/** Creates a folder and the parents it lacks. Returns the one-line reason when it cannot. */
juce::String createFolder (const juce::File& folder, const juce::String& option);

/** True when both name the same file: the same path after resolving links, or, when both
    exist, the same file through a hard link. */
bool sameFile (const juce::File& a, const juce::File& b);

/** Makes every signal whose default action ends the program (INT, TERM, HUP, QUIT, PIPE,
    USR1, ALRM, XCPU and the rest) remove the temporary files of a render in progress
    first, and then end the program by that signal, so that an interrupted render leaves
    nothing behind and the caller sees why it stopped. A signal that is ignored (as nohup
    ignores HUP) or already handled (by a sanitizer, say) is left as it is. */
void installInterruptCleanup();

} // namespace render
