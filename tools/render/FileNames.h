#pragma once

#include <juce_core/juce_core.h>

#include <streambuf>
#include <string>

namespace render
{

/** A file name as the system gave it (an argument, a directory entry), held without loss:
    valid UTF-8 is kept, and each byte that is not part of valid UTF-8 (a Latin-1 "é", for
    example) becomes one of the code points U+DC80 to U+DCFF, which valid UTF-8 never
    holds. Control characters (ESC, newline, ...) are held the same way, as U+DC01 to
    U+DC1F and U+DC7F, so that messages print them escaped. String operations then work
    on the name as on any other. */
juce::String nameFromBytes (const char* bytes);

/** The bytes of a name made by nameFromBytes, as the system knows the file. */
std::string bytesOfName (const juce::String& name);

/** True when the name holds a byte that is not UTF-8. */
bool hasStrayBytes (const juce::String& name);

/** The path of a file as the system knows it. */
std::string systemPath (const juce::File& file);

/** Whether the file exists, or is a folder, looked up by its bytes. */
bool existsOnDisk (const juce::File& file);
bool isFolderOnDisk (const juce::File& file);

/** A file that juce::File can open whatever bytes its name holds: the file itself when its
    path is UTF-8, else a path through an open descriptor of it (/proc/self/fd/N, kept open
    until the program ends). A name that cannot be opened gives the plain file, which then
    fails its checks as any missing file does. */
juce::File openableFile (const juce::String& name);

/** Copies text to the stream with each byte held as U+DC80 to U+DCFF written back as that
    byte, so that messages name files as the shell shows them, and each control character
    held as U+DC01 to U+DC7F escaped as `ls -b` shows it ("\033", "\n"). */
class NameBytesStreamBuf final : public std::streambuf
{
public:
    explicit NameBytesStreamBuf (std::streambuf& target)
        : out (target) {}

protected:
    int overflow (int c) override;
    int sync() override;

private:
    std::streambuf& out;
    unsigned char pending[3] {};
    int numPending = 0;

    JUCE_DECLARE_NON_COPYABLE (NameBytesStreamBuf)
};

} // namespace render
