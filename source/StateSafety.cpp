#include "StateSafety.h"

#include <cmath>

namespace
{
    using Text = juce::String::CharPointerType;

    /** The parser's identifier characters: ASCII letters, digits and "_-:.", and any
        letter or digit from U+00A0 on. */
    bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        if (c < 128)
            return juce::CharacterFunctions::isLetterOrDigit (static_cast<char> (c))
                   || c == '_' || c == '-' || c == ':' || c == '.';

        return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    /** Length of an entity reference the parser reads in a bounded way ("&amp;",
        "&#65;", "&#x41;" and the like), or 0 for anything else. */
    int lengthOfSafeEntity (Text t) noexcept
    {
        for (auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            const auto length = (int) std::strlen (name);

            if (t.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
                return length;
        }

        if (t[1] != '#')
            return 0;

        const auto isHex = t[2] == 'x' || t[2] == 'X';
        const auto firstDigit = isHex ? 3 : 2;
        const auto maxDigits = isHex ? 8 : 12;

        for (auto i = firstDigit; i <= firstDigit + maxDigits; ++i)
        {
            const auto c = t[i];

            if (c == ';')
                return i > firstDigit ? i + 1 : 0;

            if (isHex ? juce::CharacterFunctions::getHexDigitValue (c) < 0 : ! juce::CharacterFunctions::isDigit (c))
                return 0;
        }

        return 0;
    }

    /**
        Follows juce::XmlDocument's reading of a document (JUCE 7: parseHeader, parseDTD,
        readNextElement, readChildElements, readQuotedString, skipNextWhiteSpace) without
        recursing and without building anything. It counts how deep the parser's
        recursion would go, and looks at what the parser would read as a DTD or an
        entity; comments, CDATA sections, processing instructions and whatever follows
        the root are never read that way, so they may hold anything. Only bounded
        entities are let through, and none of them spells a quote or a '<', so the
        walk can step over them as plain text.
    */
    class ParserWalk
    {
    public:
        explicit ParserWalk (Text t) noexcept : input (t) {}

        /** False as soon as the parser would read a DTD, an entity other than the
            bounded ones, nest deeper than `limit` or loop on text after an instruction. */
        bool isSafe (int limit) noexcept
        {
            // The parser takes a DTD only here, after comments and processing instructions.
            skipWhiteSpaceCommentsAndInstructions();

            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
                return false;

            const auto root = readStartTag();

            if (refused)
                return false;

            if (root != Tag::opened)
                return true; // the root is empty or malformed: no recursion, no content

            for (auto depth = 1; depth > 0;)
            {
                skipWhiteSpaceCommentsAndInstructions();

                if (outOfData)
                    return true;

                if (*input != '<')
                {
                    // The parser reads text from where its skip began and stops at the
                    // instruction's '<', then skips the same instruction again: it loops for ever.
                    if (skippedInstruction)
                        return false;

                    const auto more = skipCharacterBlock();

                    if (refused)
                        return false;

                    if (! more)
                        return true;

                    continue;
                }

                if (input[1] == '/')
                {
                    const auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                    if (closeTag < 0)
                        return true;

                    input += closeTag + 1;
                    --depth;
                    continue;
                }

                if (input[1] == '!' && (input + 2).compareUpTo (juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    input += 9;
                    const auto end = input.indexOf (juce::CharPointer_ASCII ("]]>"));

                    if (end < 0)
                        return true;

                    input += end + 3;
                    continue;
                }

                const auto tag = readStartTag();

                if (refused)
                    return false;

                switch (tag)
                {
                    case Tag::opened:
                        if (++depth > limit)
                            return false;
                        break;

                    case Tag::noName:
                        --depth; // the parser gives up on this parent and carries on with its own
                        break;

                    case Tag::endOfText:
                        return true;

                    case Tag::complete:
                        break;
                }
            }

            return true;
        }

    private:
        enum class Tag
        {
            opened,    // ended with '>': the parser reads its children next
            complete,  // "/>", or left early without an error that stops the parser
            noName,    // the parser returns no element and its caller stops reading children
            endOfText
        };

        void skipWhiteSpaceCommentsAndInstructions() noexcept
        {
            skippedInstruction = false;

            for (;;)
            {
                input.incrementToEndOfWhitespace();

                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }

                if (*input == '<' && input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    if (! skipPast (4, "-->"))
                        return;

                    continue;
                }

                if (*input == '<' && input[1] == '?')
                {
                    if (! skipPast (2, "?>"))
                        return;

                    skippedInstruction = true;
                    continue;
                }

                return;
            }
        }

        bool skipPast (int prefixLength, const char* terminator) noexcept
        {
            input += prefixLength;
            const auto end = input.indexOf (juce::CharPointer_ASCII (terminator));

            if (end < 0)
            {
                outOfData = true;
                return false;
            }

            input += end + (int) std::strlen (terminator);
            return true;
        }

        /** At a '&' that the parser reads as an entity: steps over it, or marks the
            document refused when the parser could not read it in a bounded way. */
        bool skipEntity() noexcept
        {
            const auto length = lengthOfSafeEntity (input);

            if (length == 0)
            {
                refused = true;
                return false;
            }

            input += length;
            return true;
        }

        /** Text between elements, up to the next '<' that does not open a comment. */
        bool skipCharacterBlock() noexcept
        {
            for (;;)
            {
                const auto c = *input;

                if (c == 0)
                    return false;

                if (c == '&')
                {
                    if (! skipEntity())
                        return false;

                    continue;
                }

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        if (! skipPast (4, "-->"))
                            return false;

                        continue;
                    }

                    return true;
                }

                ++input;
            }
        }

        Text endOfToken() const noexcept
        {
            auto t = input;

            while (isIdentifierChar (*t))
                ++t;

            return t;
        }

        /** At a '<' (or before it, at the root): the tag name and attributes. */
        Tag readStartTag() noexcept
        {
            skipWhiteSpaceCommentsAndInstructions();

            if (outOfData || *input != '<')
                return Tag::endOfText;

            ++input;

            if (endOfToken() == input)
            {
                skipWhiteSpaceCommentsAndInstructions();

                if (endOfToken() == input)
                    return Tag::noName;
            }

            input = endOfToken();

            for (;;)
            {
                skipWhiteSpaceCommentsAndInstructions();
                const auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    return Tag::complete;
                }

                if (c == '>')
                {
                    ++input;
                    return Tag::opened;
                }

                if (! isIdentifierChar (c))
                    return outOfData ? Tag::endOfText : Tag::complete;

                input = endOfToken();
                skipWhiteSpaceCommentsAndInstructions();

                if (input.isEmpty())
                    return Tag::endOfText;

                if (input.getAndAdvance() != '=')
                    return Tag::complete;

                skipWhiteSpaceCommentsAndInstructions();
                const auto quote = *input;

                if (quote != '"' && quote != '\'')
                    return outOfData ? Tag::endOfText : Tag::complete;

                ++input;

                if (! skipQuotedValue (quote))
                    return Tag::endOfText;
            }
        }

        /** An attribute's value after its opening quote, up to and past the closing one. */
        bool skipQuotedValue (juce::juce_wchar quote) noexcept
        {
            for (;;)
            {
                const auto c = *input;

                if (c == 0)
                    return false;

                if (c == '&')
                {
                    if (! skipEntity())
                        return false;

                    continue;
                }

                ++input;

                if (c == quote)
                    return true;
            }
        }

        Text input;
        bool outOfData = false;
        bool refused = false;
        bool skippedInstruction = false; // by the last skipWhiteSpaceCommentsAndInstructions()
    };
} // namespace

namespace StateSafety
{
    /** The text of a state block, or an empty string with the reason in `problem`. */
    static juce::String readTextOfStateBlock (const void* data, int sizeInBytes, juce::String& problem)
    {
        // The framework's layout: "VC2!", a little-endian length, then the UTF-8 text.
        constexpr juce::uint32 magicXmlNumber = 0x21324356;

        if (data == nullptr || sizeInBytes <= 8)
        {
            problem = "not a Quorvane state block: " + juce::String (juce::jmax (0, sizeInBytes))
                      + " bytes, a block has more than 8";
            return {};
        }

        if (juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        {
            problem = "not a Quorvane state block: it does not begin with the bytes 56 43 32 21 (\"VC2!\")";
            return {};
        }

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
        {
            problem = "damaged state block: the XML length field is " + juce::String (length);
            return {};
        }

        const auto* text = static_cast<const char*> (data) + 8;
        const auto numBytes = juce::jmin (sizeInBytes - 8, length);

        // Broken UTF-8 is no text of ours, and decoding it could read past the block.
        if (! juce::CharPointer_UTF8::isValidString (text, numBytes))
        {
            problem = "damaged state block: the XML is not valid UTF-8";
            return {};
        }

        auto result = juce::String::fromUTF8 (text, numBytes);

        if (result.isEmpty())
            problem = "damaged state block: the XML is empty";

        return result;
    }

    juce::String textOfStateBlock (const void* data, int sizeInBytes)
    {
        juce::String problem;
        return readTextOfStateBlock (data, sizeInBytes, problem);
    }

    bool canParseSafely (const juce::String& xmlText, int nestingLimit)
    {
        return ParserWalk (xmlText.getCharPointer()).isSafe (nestingLimit);
    }

    /** XML forbids a repeated attribute, but JUCE's parser keeps both copies and so does
        the tree built from it: the parameter then reads the first while a save writes the
        last, and the restored setting is lost on the next round trip. Keep the first. */
    static juce::ValueTree withoutRepeatedProperties (const juce::ValueTree& source)
    {
        juce::ValueTree result (source.getType());

        for (int i = 0; i < source.getNumProperties(); ++i)
        {
            const auto name = source.getPropertyName (i);

            if (! result.hasProperty (name))
                result.setProperty (name, source.getProperty (name), nullptr);
        }

        for (const auto& child : source)
            result.appendChild (withoutRepeatedProperties (child), nullptr);

        return result;
    }

    void sanitiseParameterValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
    {
        static const juce::Identifier idKey ("id"), valueKey ("value");

        state = withoutRepeatedProperties (state);

        for (auto child : state)
        {
            const auto* valueProperty = child.getPropertyPointer (valueKey);

            if (valueProperty == nullptr)
                continue;

            auto* parameter = parameters.getParameter (child.getProperty (idKey).toString());

            if (parameter == nullptr)
                continue;

            // The same conversion the parameter tree applies when it reads the property.
            const auto value = static_cast<float> (*valueProperty);
            const auto& range = parameter->getNormalisableRange();

            if (! std::isfinite (value))
                child.setProperty (valueKey, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
            else if (value < range.start || value > range.end)
                child.setProperty (valueKey, (double) juce::jlimit (range.start, range.end, value), nullptr);
        }
    }

    bool namesAnyParameter (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
    {
        static const juce::Identifier idKey ("id");

        for (const auto& child : state)
            if (parameters.getParameter (child.getProperty (idKey).toString()) != nullptr)
                return true;

        return false;
    }

    Restore readStateBlock (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters)
    {
        Restore restore;
        const auto text = readTextOfStateBlock (data, sizeInBytes, restore.problem);

        if (text.isEmpty())
            return restore;

        if (! canParseSafely (text))
        {
            restore.problem = "damaged state block: the XML holds what the plug-in refuses to parse (a DTD, an entity "
                              "other than the five predefined and numeric ones, nesting deeper than "
                              + juce::String (maxNesting) + " levels, or text right after a processing instruction)";
            return restore;
        }

        juce::XmlDocument document (text);
        const auto xml = document.getDocumentElement();

        if (xml == nullptr)
        {
            const auto reason = document.getLastParseError();
            restore.problem = "damaged state block: the XML is not well formed" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
            return restore;
        }

        auto state = juce::ValueTree::fromXml (*xml);

        if (! namesAnyParameter (state, parameters))
        {
            juce::StringArray ids;

            for (auto* parameter : parameters.processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                    ids.add (withId->paramID);

            restore.problem = "not a Quorvane state block: it holds none of the parameters " + ids.joinIntoString (", ");
            return restore;
        }

        sanitiseParameterValues (state, parameters);
        restore.state = state;
        return restore;
    }
} // namespace StateSafety
