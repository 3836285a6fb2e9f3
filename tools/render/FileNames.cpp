/*
 * Carries file names from the system's raw bytes into juce::String and back, and prints them
 * readably. nameFromBytes checks the input sequence by sequence and stores what it cannot keep as
 * one code point per byte, 0xdc00 plus the byte; bytesOfName subtracts that again. The disk
 * lookups go through systemPath, so they ask the system about the original bytes instead of JUCE's
 * encoding of the placeholders. NameBytesStreamBuf does the same reversal on UTF-8 text already on
 * its way to a stream, holding up to two bytes between calls until it knows whether a placeholder
 * is complete.
 */
#include "FileNames.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
    /** Bytes held as code points: those that are not UTF-8 (U+DC80 to U+DCFF) and the
        control characters (U+DC01 to U+DC1F, U+DC7F), which must not reach a terminal raw. */
    constexpr juce::juce_wchar firstByteCode = 0xdc01, lastByteCode = 0xdcff;

    // Zero is left out because it ends a C string and so cannot occur in a name.
    bool isControl (unsigned char b) noexcept { return (b > 0 && b < 0x20) || b == 0x7f; }

    /** A control character as `ls -b` shows it: a C escape, or three octal digits. */
    std::string escapedControl (unsigned char b)
    {
        switch (b)
        {
            case '\a': return "\\a";
            case '\b': return "\\b";
            case '\t': return "\\t";
            case '\n': return "\\n";
            case '\v': return "\\v";
            case '\f': return "\\f";
            case '\r': return "\\r";
            default: break;
        }

        // Takes the byte three bits at a time from the top: ESC is 0x1b, which gives 0, 3, 3 and
        // so "\033". The closing 0 ends the string.
        const char digits[] = { '\\', (char) ('0' + ((b >> 6) & 7)), (char) ('0' + ((b >> 3) & 7)), (char) ('0' + (b & 7)), 0 };
        return digits;
    }

    bool isContinuation (unsigned char b) noexcept { return (b & 0xc0) == 0x80; }

    /** The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0. */
    int validSequenceLength (const unsigned char* p, size_t left) noexcept
    {
        // Needs at least one byte at p, since the first is read before `left` is looked at.
        const auto b = p[0];

        if (b < 0x80)
            return 1;

        int length = 0;
        juce::juce_wchar code = 0, lowest = 0;

        // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 only values past
        // U+10FFFF, so neither is accepted as a lead byte.
        if (b >= 0xc2 && b <= 0xdf)
        {
            length = 2;
            code = b & 0x1f;
            lowest = 0x80;
        }
        else if (b >= 0xe0 && b <= 0xef)
        {
            length = 3;
            code = b & 0x0f;
            lowest = 0x800;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            length = 4;
            code = b & 0x07;
            lowest = 0x10000;
        }
        else
            return 0;

        if ((size_t) length > left)
            return 0;

        for (int i = 1; i < length; ++i)
        {
            if (! isContinuation (p[i]))
                return 0;

            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29,
            // which is 0xe9.
            code = (code << 6) | (p[i] & 0x3f);
        }

        // Refusing surrogates is what makes the mapping reversible. A name that really holds the
        // bytes ED B2 80 is stored as three placeholders, not mistaken for the single placeholder
        // U+DC80.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return 0;

        return length;
    }

    void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        char buffer[8] = {};
        juce::CharPointer_UTF8 p (buffer);
        p.write (c);
        out.append (buffer, (size_t) (p.getAddress() - buffer));
    }
} // namespace

juce::String nameFromBytes (const char* bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    auto left = std::strlen (bytes);
    std::string utf8;
    utf8.reserve (left);

    while (left > 0)
    {
        if (const auto n = validSequenceLength (p, left); n > 0 && ! isControl (*p))
        {
            utf8.append (reinterpret_cast<const char*> (p), (size_t) n);
            p += n;
            left -= (size_t) n;
        }
        else
        {
            // Consumes one byte only, so a valid sequence that starts right after a bad byte is
            // still recognised. A lone 0xe9 becomes U+DCE9.
            appendUtf8 (utf8, 0xdc00 + *p);
            ++p;
            --left;
        }
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

std::string bytesOfName (const juce::String& name)
{
    std::string bytes;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c >= firstByteCode && c <= lastByteCode)
            bytes.push_back ((char) (c - 0xdc00));
        else
            appendUtf8 (bytes, c);
    }

    return bytes;
}

// Also true for control characters, as their placeholders lie in the same range, so openableFile
// takes the descriptor route for them too.
bool hasStrayBytes (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c >= firstByteCode && c <= lastByteCode)
            return true;

    return false;
}

std::string systemPath (const juce::File& file)
{
    return bytesOfName (file.getFullPathName());
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool existsOnDisk (const juce::File& file)
{
    struct stat info;
    return ::stat (systemPath (file).c_str(), &info) == 0;
}

bool isFolderOnDisk (const juce::File& file)
{
    struct stat info;
    return ::stat (systemPath (file).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

juce::File openableFile (const juce::String& name)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);

#if JUCE_LINUX
    if (hasStrayBytes (file.getFullPathName()))
    {
        // The descriptor is deliberately not closed here, as the returned path is valid only while
        // it is open. O_CLOEXEC keeps it from programs started later.
        const auto fd = ::open (systemPath (file).c_str(), O_RDONLY | O_CLOEXEC);

        if (fd >= 0)
            return juce::File ("/proc/self/fd/" + juce::String (fd));
    }
#endif

    return file;
}

//==============================================================================
int NameBytesStreamBuf::overflow (int c)
{
    // No put area is set, so characters arrive here one at a time. An end-of-file argument carries
    // no character and only reports success.
    if (c == traits_type::eof())
        return traits_type::not_eof (c);

    const auto b = (unsigned char) c;

    // U+DC00..U+DCFF is ED B0 80 to ED B3 BF in UTF-8.
    const auto matches = numPending == 0   ? b == 0xed
                         : numPending == 1 ? (b >= 0xb0 && b <= 0xb3)
                                           : isContinuation (b);

    if (matches)
    {
        pending[numPending++] = b;

        if (numPending < 3)
            return c;

        numPending = 0;
        const auto raw = (unsigned char) ((pending[1] & 0x03) << 6 | (pending[2] & 0x3f));

        if (isControl (raw))
        {
            for (auto e : escapedControl (raw))
                if (out.sputc (e) == traits_type::eof())
                    return traits_type::eof();

            return c;
        }

        return out.sputc ((char) raw) == traits_type::eof() ? traits_type::eof() : c;
    }

    // The held bytes turned out to be ordinary text, such as a Hangul letter that also starts with
    // ED, so they go out unchanged before the new byte is looked at.
    for (int i = 0; i < numPending; ++i)
        if (out.sputc ((char) pending[i]) == traits_type::eof())
            return traits_type::eof();

    numPending = 0;

    // The byte that broke one match may itself begin the next.
    if (b == 0xed)
    {
        pending[numPending++] = b;
        return c;
    }

    return out.sputc ((char) b) == traits_type::eof() ? traits_type::eof() : c;
}

// An unfinished match is written as it stands, so that a flush leaves nothing behind.
int NameBytesStreamBuf::sync()
{
    for (int i = 0; i < numPending; ++i)
        out.sputc ((char) pending[i]);

    numPending = 0;
    return out.pubsync();
}

} // namespace render
