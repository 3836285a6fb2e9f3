#include "StateFile.h"

#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace render
{
namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" in little-endian order
    constexpr int maximumXmlDepth = 32;
    /** A state block is a few hundred bytes; this leaves room for any comment a user adds.
        Devices and pipes report no size, so the limit holds while reading too. */
    constexpr juce::int64 maximumStateFileSize = 1024 * 1024;

    /** Nesting depth of the elements, found without recursion: the XML parser recurses
        once per level, and a hostile file nested deeply enough would overflow the stack. */
    int elementDepth (const char* text, size_t size)
    {
        auto depth = 0;
        auto deepest = 0;
        const auto startsWith = [&] (size_t at, const char* s)
        {
            for (size_t k = 0; s[k] != 0; ++k)
                if (at + k >= size || text[at + k] != s[k])
                    return false;

            return true;
        };
        const auto skipPast = [&] (size_t from, const char* s)
        {
            const auto len = std::strlen (s);

            for (auto at = from; at + len <= size; ++at)
                if (startsWith (at, s))
                    return at + len;

            return size;
        };

        for (size_t i = 0; i < size;)
        {
            if (text[i] != '<')
            {
                ++i;
                continue;
            }

            if (startsWith (i, "<!--"))
                i = skipPast (i + 4, "-->");
            else if (startsWith (i, "<![CDATA["))
                i = skipPast (i + 9, "]]>");
            else if (startsWith (i, "<?"))
                i = skipPast (i + 2, "?>");
            else if (startsWith (i, "<!"))
                i = skipPast (i + 2, ">");
            else if (startsWith (i, "</"))
            {
                --depth;
                i = skipPast (i + 2, ">");
            }
            else
            {
                // An opening tag: walk to its end, stepping over quoted attribute values.
                ++depth;
                deepest = juce::jmax (deepest, depth);
                char quote = 0;
                auto previous = '<';
                size_t j = i + 1;

                for (; j < size; ++j)
                {
                    const auto c = text[j];

                    if (quote != 0)
                    {
                        if (c == quote)
                            quote = 0;
                    }
                    else if (c == '"' || c == '\'')
                        quote = c;
                    else if (c == '>')
                        break;

                    previous = c;
                }

                if (previous == '/')
                    --depth;

                i = j + 1;
            }
        }

        return deepest;
    }

} // namespace

juce::String validateStateBlock (const juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());

    if (size < 9)
        return "not a Quorvane state block: " + juce::String ((int) size) + " bytes, a block has at least 9";

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return "not a Quorvane state block: it does not begin with the bytes 56 43 32 21 (\"VC2!\")";

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto present = (juce::int64) size - 8;

    if (declared <= 0)
        return "damaged state block: the XML length field is " + juce::String (declared);

    if ((juce::int64) declared > present)
        return "damaged state block: it declares " + juce::String (declared) + " bytes of XML but holds "
               + juce::String (present);

    const auto* xmlText = bytes + 8;
    const auto xmlSize = (size_t) declared;

    if (! juce::CharPointer_UTF8::isValidString (xmlText, (int) xmlSize))
        return "damaged state block: the XML is not valid UTF-8";

    if (elementDepth (xmlText, xmlSize) > maximumXmlDepth)
        return "damaged state block: the XML is nested more than " + juce::String (maximumXmlDepth) + " levels deep";

    juce::XmlDocument document (juce::String::fromUTF8 (xmlText, (int) xmlSize));
    const auto root = document.getDocumentElement();

    if (root == nullptr)
    {
        const auto reason = document.getLastParseError();
        return "damaged state block: the XML is not well formed" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
    }

    // The ranges come from the plug-in's own parameters.
    TransientShaperProcessor processor;
    auto known = 0;

    for (auto* child : root->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");

        if (processor.apvts.getParameter (id) == nullptr)
            continue;

        const auto range = processor.apvts.getParameterRange (id);

        ++known;

        if (! child->hasAttribute ("value"))
            continue;

        const auto text = child->getStringAttribute ("value");
        const auto utf8 = text.trim().toStdString();
        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);

        if (utf8.empty() || *end != '\0' || ! std::isfinite (value))
            return "damaged state block: " + id + " has the value " + text.quoted() + ", not a number";

        if (value < range.start || value > range.end)
            return "damaged state block: " + id + " is " + text + ", outside " + juce::String (juce::roundToInt (range.start))
                   + " to " + juce::String (juce::roundToInt (range.end));
    }

    if (known == 0)
        return "not a Quorvane state block: it holds none of the parameters attack, sustain, output, limit, smooth";

    return {};
}

juce::String readStateFile (const juce::File& file, juce::MemoryBlock& block)
{
    const auto name = file.getFullPathName();

    if (file.isDirectory())
        return "--state " + name + ": is a folder, not a state file";

    if (! file.existsAsFile())
        return "--state " + name + ": no such file";

    const auto tooLarge = [&] (const juce::String& size)
    { return "--state " + name + ": too large to be a state block (" + size + " bytes; at most "
             + juce::String (maximumStateFileSize) + " are accepted)"; };

    if (file.getSize() > maximumStateFileSize)
        return tooLarge (juce::String (file.getSize()));

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return "--state " + name + ": cannot be read (" + in.getStatus().getErrorMessage() + ")";

    block.reset();
    juce::MemoryOutputStream bytes (block, false);
    char chunk[16384];

    for (;;)
    {
        const auto got = in.read (chunk, (int) sizeof (chunk));

        if (got < 0 || in.getStatus().failed())
            return "--state " + name + ": cannot be read completely (" + in.getStatus().getErrorMessage() + ")";

        if (got == 0)
            break;

        if ((juce::int64) bytes.getDataSize() + got > maximumStateFileSize)
            return tooLarge ("over " + juce::String (maximumStateFileSize));

        bytes.write (chunk, (size_t) got);
    }

    bytes.flush();

    const auto problem = validateStateBlock (block);
    return problem.isEmpty() ? juce::String() : "--state " + name + ": " + problem;
}

} // namespace render
