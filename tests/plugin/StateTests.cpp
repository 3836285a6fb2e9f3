/*
 * Checks how the plugin saves and restores its state, which bus layouts it accepts and how it
 * treats programs. Most state tests share one path: a text is framed by stateBlock, fed to a
 * processor through restore, and the outcome is read back as plain parameter values and as a newly
 * saved block. Tables of named cases drive the larger tests, and expectSoundInstance then checks
 * that the processor still holds usable values, renders finite audio and can hand its settings on.
 * Other tests call StateSafety directly to pin down its parsing, nesting and clamping rules.
 * Processors are created inside the tests, and the table tests for state create one per case, so
 * no case inherits settings from the one before.
 */
#include "StateSafety.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using testing_helpers::render;
using testing_helpers::setParameter;

namespace
{
// The order matters: tests pair index i here with the i-th entry of an array built from
// ExpectedValues. A new parameter has to be added here, in ExpectedValues, in those arrays and in
// the loops that count to 5.
const char* const parameterIds[] = { "attack", "sustain", "output", "limit", "smooth" };

/** A state block in the framework's layout; `lengthField` overrides the stored length. */
juce::MemoryBlock stateBlock (const juce::String& text, std::optional<juce::int32> lengthField = {})
{
    juce::MemoryOutputStream out;
    // writeInt stores little-endian on every platform, so the block starts with the bytes 56 43 32
    // 21. The handwritten blocks in badInputCases begin with the same four.
    out.writeInt (0x21324356);
    out.writeInt (lengthField.value_or ((juce::int32) text.getNumBytesAsUTF8()));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock saveState (TransientShaperProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Skips the 8 header bytes and drops the closing zero, hence size minus 9: a 223-byte block gives
// 214 bytes of text. The stored length is ignored. The block must hold at least 9 bytes, or the
// count goes negative, so use it only on blocks a processor has saved.
juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

void restore (TransientShaperProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Reads the value in the parameter's own units, such as -20 for sustain, and not the 0 to 1 value
// that getValue returns. The id must name an existing parameter, because the pointer is used
// unchecked.
float plainValue (TransientShaperProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Settings away from every default, so that a restore that changes anything shows. */
void setNonDefaultSettings (TransientShaperProcessor& p)
{
    setParameter (p, "attack", 30.0f);
    setParameter (p, "sustain", -20.0f);
    setParameter (p, "output", -6.0f);
    setParameter (p, "limit", 1.0f);
    setParameter (p, "smooth", 0.0f);
}

// Builds depth open tags followed by depth close tags, so nested (2) is "<a><a></a></a>". An open
// tag takes 3 bytes and a close tag 4, which gives the two reserved sizes and avoids repeated
// regrowth at 100000 levels.
juce::String nested (int depth)
{
    juce::String open, close;
    open.preallocateBytes ((size_t) depth * 3);
    close.preallocateBytes ((size_t) depth * 4);

    for (int i = 0; i < depth; ++i)
    {
        open << "<a>";
        close << "</a>";
    }

    return open + close;
}

/** The checks every restore must pass, whatever it was given. */
void expectSoundInstance (TransientShaperProcessor& p)
{
    for (auto* id : parameterIds)
    {
        SCOPED_TRACE (id);
        auto* param = p.apvts.getParameter (id);
        // Both forms are checked because they are read from different places: the parameter object
        // holds the normalised value, while the tree state keeps the plain one in a separate
        // atomic. A NaN could sit in one of them alone.
        const auto normalised = param->getValue();
        const auto plain = plainValue (p, id);
        const auto& range = param->getNormalisableRange();

        EXPECT_TRUE (std::isfinite (normalised));
        EXPECT_GE (normalised, 0.0f);
        EXPECT_LE (normalised, 1.0f);
        EXPECT_TRUE (std::isfinite (plain));
        EXPECT_GE (plain, range.start);
        EXPECT_LE (plain, range.end);
    }

    const auto output = render (p, 48000.0, 4800, 256);

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i))) << "channel " << ch << " sample " << i;

    // What it saves now must bring another instance to the same settings.
    const auto saved = saveState (p);
    TransientShaperProcessor other;
    // Moves the second instance off its initial settings first, for example attack to 30. If p
    // holds attack at 0, the saved block has to bring that 0 across; a block that was ignored
    // would leave 30 and fail the comparison.
    setNonDefaultSettings (other);
    restore (other, saved);

    for (auto* id : parameterIds)
        EXPECT_EQ (plainValue (other, id), plainValue (p, id)) << id;
}

// Plain values in the order of parameterIds. The tables fill this struct by position, so
// reordering the fields would silently change what every case expects.
struct ExpectedValues
{
    float attack, sustain, output, limit, smooth;
};

/** The values setNonDefaultSettings leaves, i.e. what a refused block must not change. */
constexpr ExpectedValues unchanged { 30.0f, -20.0f, -6.0f, 1.0f, 0.0f };

// One row of the table for damaged or hostile-looking state blocks, built by the refused and
// applied helpers in badInputCases.
struct BadInputCase
{
    const char* name;
    juce::MemoryBlock block;
    ExpectedValues expected;
    bool refused; // refused blocks must leave the saved state byte for byte as it was
};

// Takes ints so that callers can list hex values without casts; each is cut to its low 8 bits.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto v : values)
    {
        const auto byte = (juce::uint8) v;
        block.append (&byte, 1);
    }

    return block;
}

// The fixed seed makes the same bytes on every run, so a failure can be repeated. With a valid
// header the first 8 random bytes are overwritten by the magic number and a length that fits the
// block: 4096 bytes give 4096 - 9 = 4087. The size must then be at least 9, or the length wraps
// round. The last byte stays random, so no closing zero is guaranteed.
juce::MemoryBlock randomBytes (int size, juce::int64 seed, bool withValidHeader)
{
    juce::Random random (seed);
    juce::MemoryBlock block ((size_t) size);
    random.fillBitsRandomly (block.getData(), block.getSize());

    if (withValidHeader)
    {
        // The array is copied as raw memory, so the numbers are brought to little-endian order
        // beforehand to match what stateBlock writes.
        const juce::uint32 header[] = { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                        juce::ByteOrder::swapIfBigEndian ((juce::uint32) size - 9) };
        block.copyFrom (header, 0, sizeof (header));
    }

    return block;
}

// Keeps the first size bytes and leaves the header alone, so the stored length still describes the
// uncut text. The block is taken by value, and the caller's copy stays whole.
juce::MemoryBlock truncated (juce::MemoryBlock block, size_t size)
{
    block.setSize (size);
    return block;
}

// Adds elements until the text has reached 1024 * 1024 bytes, so the result ends slightly above a
// megabyte. The one known parameter comes first, and the padding elements, each with its own id,
// must be skipped without disturbing it.
juce::String megabyteDocument()
{
    juce::MemoryOutputStream text;
    text << "<STATE><PARAM id=\"attack\" value=\"12.5\"/>";

    for (int i = 0; text.getDataSize() < 1024 * 1024; ++i)
        text << "<EXTRA id=\"unknown" << i << "\" value=\"" << i << "\" note=\"padding padding padding\"/>";

    text << "</STATE>";
    return text.toString();
}

// Sets three of the five parameters; sustain and smooth get no child and so end at their default
// when the document is applied. The strings are inserted without escaping, which lets a case pass
// something like "&fifty;" straight through to the parser.
juce::String withValues (const char* attack, const char* output, const char* limit)
{
    return juce::String ("<STATE><PARAM id=\"attack\" value=\"") + attack + "\"/><PARAM id=\"output\" value=\"" + output
           + "\"/><PARAM id=\"limit\" value=\"" + limit + "\"/></STATE>";
}

// Builds the table from two kinds of row. A refused row expects the settings from
// setNonDefaultSettings to survive, while an applied row names all five resulting values. Note the
// two orders: withValues takes attack, output, limit, but the expected values run attack, sustain,
// output, limit, smooth.
std::vector<BadInputCase> badInputCases()
{
    const auto fresh = [] { TransientShaperProcessor p; return saveState (p); }();
    const auto deep = nested (100000);

    std::vector<BadInputCase> cases;
    const auto refused = [&] (const char* name, juce::MemoryBlock block) { cases.push_back ({ name, std::move (block), unchanged, true }); };
    const auto applied = [&] (const char* name, juce::MemoryBlock block, ExpectedValues values) { cases.push_back ({ name, std::move (block), values, false }); };

    // The malformed blocks of the state format.
    refused ("empty block", {});
    // The stored length says 1, but the block ends right after the header, so there is no text
    // byte to read.
    refused ("header only, 8 bytes", bytes ({ 0x56, 0x43, 0x32, 0x21, 0x01, 0x00, 0x00, 0x00 }));
    refused ("9 bytes, text a single zero", bytes ({ 0x56, 0x43, 0x32, 0x21, 0x01, 0x00, 0x00, 0x00, 0x00 }));
    // Byte 3 is the highest byte of the little-endian magic number, so everything else in this
    // block, taken from a real save, stays valid and only the number can cause the refusal.
    refused ("another magic number", [&] { auto b = fresh; static_cast<char*> (b.getData())[3] = 0x22; return b; }());
    refused ("length field zero", stateBlock (withValues ("50", "0", "0"), 0));
    refused ("length field negative", stateBlock (withValues ("50", "0", "0"), -5));
    refused ("text begins with a zero byte", [&] { auto b = stateBlock (withValues ("50", "0", "0")); static_cast<char*> (b.getData())[8] = 0; return b; }());
    refused ("not well-formed XML", stateBlock ("<STATE><PARAM id=\"attack\" value=\"50\"></STATE>"));
    refused ("empty text", stateBlock (""));
    refused ("text without elements", stateBlock ("just words"));
    // JUCE 7.0.5 would reset every parameter for these (see ParameterWithoutChildIsResetToItsDefault).
    refused ("no child names a parameter", stateBlock ("<STATE><PARAM id=\"gain\" value=\"3\"/><NOTE/></STATE>"));
    // Of the 12 bytes, 8 are header, which leaves "<STA" as the text.
    refused ("cut inside the root tag", truncated (stateBlock (withValues ("50", "-3", "0")), 12));
    // Leaves 52 bytes of text: 7 for the root tag, 31 for the attack child and 14 that stop inside
    // id="out. The complete attack child in front must not be applied on its own.
    refused ("truncated block", truncated (stateBlock (withValues ("50", "-3", "0")), 60));
    refused ("random bytes", randomBytes (4096, 1234, false));
    refused ("random bytes behind a valid header", randomBytes (4096, 5678, true));
    refused ("broken UTF-8", [] {
        // A lead byte whose continuation bytes are missing, at the end of valid text.
        auto b = stateBlock (withValues ("50", "0", "0") + " ");
        // The last byte of the block is the closing zero, so size - 2 is the final text byte, the
        // added space. 0xe2 announces a three-byte character, and a decoder that trusts it would
        // step past the zero.
        static_cast<char*> (b.getData())[b.getSize() - 2] = (char) 0xe2;
        return b;
    }());

    // A length field larger than the block: only the bytes present are read.
    applied ("length field larger than the block", stateBlock (withValues ("50", "-3", "0"), 100000), { 50.0f, 0.0f, -3.0f, 0.0f, 0.0f });
    // Leaves 72 bytes of text, which end 3 bytes into the limit child. A length reaching past the
    // block is accepted as such, as the row above shows; here the incomplete XML is what causes
    // the refusal.
    refused ("length field larger and the text cut short", truncated (stateBlock (withValues ("50", "-3", "0"), 100000), 80));

    applied ("megabyte-sized document", stateBlock (megabyteDocument()), { 12.5f, 0.0f, 0.0f, 0.0f, 0.0f });

    // Applied documents set every parameter: from its child, or to its default when it
    // has none (JUCE 7.0.5's parameter tree resets a parameter whose child it appends).
    // "value" attributes: the parameter tree reads the leading number; non-finite values
    // fall back to the default and finite ones are clamped to the range.
    applied ("empty values", stateBlock (withValues ("", "", "")), { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    applied ("values that are not numbers", stateBlock (withValues ("loud", "x1", "yes")), { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    applied ("NaN values", stateBlock (withValues ("nan", "NaN", "nan")), { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    applied ("infinite values", stateBlock (withValues ("inf", "-inf", "inf")), { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    // 1e39 is finite as a double but exceeds the largest float, about 3.4e38, so it counts as
    // non-finite and gives the default. The next row's 1e30 fits into a float and is clamped
    // instead: attack to 100, output to -24, limit to 1.
    applied ("values beyond float", stateBlock (withValues ("1e39", "-1e300", "1e39")), { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    applied ("1e30", stateBlock (withValues ("1e30", "-1e30", "1e30")), { 100.0f, 0.0f, -24.0f, 1.0f, 0.0f });
    // Each value is moved to the nearest end of its range: attack -250 to -100, output 12 to 6,
    // limit -1 to 0.
    applied ("values outside the range", stateBlock (withValues ("-250", "12", "-1")), { -100.0f, 0.0f, 6.0f, 0.0f, 0.0f });
    applied ("values on the range ends", stateBlock (withValues ("-100", "6", "1")), { -100.0f, 0.0f, 6.0f, 1.0f, 0.0f });

    applied ("duplicate PARAM children: the last one counts",
             stateBlock ("<STATE><PARAM id=\"sustain\" value=\"10\"/><PARAM id=\"sustain\" value=\"nan\"/><PARAM id=\"sustain\" value=\"-40\"/></STATE>"),
             { 0.0f, -40.0f, 0.0f, 0.0f, 0.0f });
    applied ("unknown IDs", stateBlock ("<STATE><PARAM id=\"gain\" value=\"nan\"/><PARAM id=\"\" value=\"5\"/><PARAM value=\"7\"/><PARAM id=\"smooth\" value=\"1\"/></STATE>"),
             { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });

    // Nesting: refused before the parser recurses into it, wherever it hides.
    refused ("100 000 levels of nesting", stateBlock ("<STATE><PARAM id=\"attack\" value=\"50\"/>" + deep + "</STATE>"));
    refused ("nesting after a quote the parser reads as text", stateBlock ("<STATE><PARAM id=\"attack\" value=\"50\"/><x \"" + deep + "\"></x></STATE>"));
    refused ("nesting after an unquoted attribute", stateBlock ("<STATE><PARAM id=\"attack\" value=\"50\"/><x y=z" + deep + "></x></STATE>"));
    refused ("nesting inside an unknown entity", stateBlock ("<STATE><PARAM id=\"attack\" value=\"50\"/>&" + nested (200) + ";</STATE>"));
    refused ("nesting inside a DTD entity",
             stateBlock ("<!DOCTYPE STATE [<!ENTITY e \"" + nested (200) + "\">]><STATE><PARAM id=\"attack\" value=\"50\"/>&e;</STATE>"));
    // The escaped tags in the value decode to plain characters, which are no number, so attack
    // gets its default 0 instead of keeping 30. That shows the document was applied and neither
    // refused nor counted as nested.
    applied ("deep markup inside a comment and a value is only text",
             stateBlock ("<STATE><!--" + deep + "--><PARAM id=\"attack\" value=\"" + nested (1000).replace ("<", "&lt;") + "\"/></STATE>"),
             { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });

    // What the parser would read as a DTD or an unbounded entity, wherever it hides.
    refused ("a DTD after the declaration and a comment",
             stateBlock ("<?xml version=\"1.0\"?><!-- c --><!DOCTYPE STATE [<!ENTITY e \"50\">]><STATE><PARAM id=\"attack\" value=\"&e;\"/></STATE>"));
    refused ("an unknown entity in a value", stateBlock (withValues ("&fifty;", "0", "0")));
    refused ("an unknown entity in text after a CDATA section",
             stateBlock ("<STATE><PARAM id=\"attack\" value=\"50\"><![CDATA[a]]>&x;</PARAM></STATE>"));
    refused ("an unknown entity in text after a comment", stateBlock ("<STATE><!-- R&D -->&<PARAM/>;<PARAM id=\"attack\" value=\"50\"/></STATE>"));
    refused ("a numeric entity cut off at the end of a value", stateBlock ("<STATE><PARAM id=\"attack\" value=\"&#x"));

    return cases;
}

// Like BadInputCase, but it holds the text itself, since the test also passes it straight to
// canParseSafely before framing it.
struct AcceptedCase
{
    const char* name;
    juce::String text;
    ExpectedValues expected;
};

/** Well-formed documents whose '&' and "<!DOCTYPE" stand where the parser never reads
    an entity or a DTD: comments, CDATA sections, processing instructions, values. */
std::vector<AcceptedCase> acceptedCases()
{
    // Offers three places for the markup under test: before the root, inside the root ahead of the
    // parameters, and inside the sustain element, which is written with separate open and close
    // tags for that purpose. Real parameters follow each place, so a parser that lost its way
    // there would miss their values.
    const auto state = [] (const juce::String& prolog, const juce::String& inside, const juce::String& paramContent = {})
    {
        return prolog + "<STATE>" + inside + "<PARAM id=\"attack\" value=\"50\"/><PARAM id=\"sustain\" value=\"-30\">"
               + paramContent + "</PARAM><PARAM id=\"output\" value=\"-2\"/><PARAM id=\"limit\" value=\"1\"/></STATE>";
    };
    // The first four values come from the children written by state; smooth has no child there, so
    // 0 is its default.
    const ExpectedValues restored { 50.0f, -30.0f, -2.0f, 1.0f, 0.0f };

    return {
        { "'&' in a comment", state ({}, "<!-- R&D -->"), restored },
        { "'&' in a CDATA section inside a PARAM", state ({}, {}, "<![CDATA[a & b]]>"), restored },
        { "a DOCTYPE in a comment", state ({}, "<!-- <!DOCTYPE x> -->"), restored },
        { "a DOCTYPE and '&' in a comment before the root", state ("<?xml version=\"1.0\"?>\n<!-- <!DOCTYPE x [<!ENTITY e \"1\">]> R&D -->", {}), restored },
        { "a DOCTYPE and '&' in a processing instruction", state ("<?tool R&D <!DOCTYPE x>?>", "<?tool &nbsp;?>"), restored },
        { "a DOCTYPE and an unknown entity in a CDATA section", state ({}, "<![CDATA[<!DOCTYPE x> &nbsp; &#x]]>"), restored },
        { "a comment between attributes", "<STATE><PARAM <!-- R&D --> id=\"attack\" value=\"50\"/></STATE>", { 50.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "a DOCTYPE in an attribute value", state ({}, "<NOTE text=\"<!DOCTYPE x>\"/>"), restored },
        { "bounded entities next to a comment", state ({}, "<!-- a & b -->&amp;&#38;&#x26;"), restored },
        { "'&' and a DOCTYPE after the root", state ({}, {}) + "<!DOCTYPE x> &nbsp; &", restored },
    };
}
} // namespace

// Asks the check and the processor separately. A text wrongly rejected fails the first
// expectation, and a text that passes but is read differently fails on the parameter values.
TEST (State, WellFormedDocumentsWithMarkupInCommentsCdataAndInstructionsAreApplied)
{
    for (const auto& c : acceptedCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (StateSafety::canParseSafely (c.text));

        TransientShaperProcessor p;
        setNonDefaultSettings (p);
        restore (p, stateBlock (c.text));

        const float expected[] = { c.expected.attack, c.expected.sustain, c.expected.output, c.expected.limit, c.expected.smooth };

        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (plainValue (p, parameterIds[i]), expected[i]) << parameterIds[i];

        expectSoundInstance (p);
    }
}

// A fixed size pins the format of a default save: 214 bytes of text plus 9 of framing. Any change
// to a parameter id, a default's text or the XML header shows up here. Saving, restoring and
// saving again must then give identical bytes.
TEST (State, FreshInstancesRoundTripTheSame223Bytes)
{
    TransientShaperProcessor first;
    const auto block = saveState (first);
    ASSERT_EQ (block.getSize(), 223u);

    TransientShaperProcessor second;
    restore (second, block);
    EXPECT_EQ (saveState (second), block);
}

TEST (State, ChangedSettingsTravelToAnotherInstance)
{
    TransientShaperProcessor source;
    setParameter (source, "attack", -37.5f);
    setParameter (source, "sustain", 88.8f);
    setParameter (source, "output", -23.9f);
    setParameter (source, "limit", 1.0f);
    setParameter (source, "smooth", 1.0f);
    const auto block = saveState (source);

    // The long decimals are expected: parameters are floats, and the nearest float to 88.8 is
    // written as a double, 88.80000305175781. -37.5 is exact and stays short. The children of an
    // untouched instance come in alphabetical order of their ids, not in the order they were set.
    EXPECT_EQ (textOf (block),
               R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="attack" value="-37.5"/>)"
               R"(<PARAM id="limit" value="1.0"/><PARAM id="output" value="-23.89999961853027"/>)"
               R"(<PARAM id="smooth" value="1.0"/><PARAM id="sustain" value="88.80000305175781"/></STATE>)");

    TransientShaperProcessor target;
    restore (target, block);

    for (auto* id : parameterIds)
        EXPECT_EQ (plainValue (target, id), plainValue (source, id)) << id;

    EXPECT_EQ (saveState (target), block);
}

// Drives every row of badInputCases through a new processor. The settings must be made before the
// first save, because that block is the reference for refused rows; comparing whole blocks also
// catches stray children that would not change any parameter value.
TEST (State, BadInputNeverLeavesAnInstanceUnsound)
{
    for (auto& c : badInputCases())
    {
        SCOPED_TRACE (c.name);
        TransientShaperProcessor p;
        setNonDefaultSettings (p);
        const auto before = saveState (p);

        restore (p, c.block);

        if (c.refused)
        {
            EXPECT_EQ (saveState (p), before);
        }

        const float expected[] = { c.expected.attack, c.expected.sustain, c.expected.output, c.expected.limit, c.expected.smooth };

        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (plainValue (p, parameterIds[i]), expected[i]) << parameterIds[i];

        expectSoundInstance (p);
    }
}

// The root's name is not checked on loading and survives into the next save. The value text stays
// "40" rather than becoming "40.0", since a value that is already in range is not rewritten. The
// four parameters without a child are added behind it, with no value.
TEST (State, RootOtherThanStateIsAppliedAndWrittenBack)
{
    TransientShaperProcessor p;
    restore (p, stateBlock (R"(<PRESET><PARAM id="attack" value="40"/></PRESET>)"));

    EXPECT_EQ (plainValue (p, "attack"), 40.0f);
    EXPECT_EQ (textOf (saveState (p)),
               R"(<?xml version="1.0" encoding="UTF-8"?> <PRESET><PARAM id="attack" value="40"/>)"
               R"(<PARAM id="limit"/><PARAM id="output"/><PARAM id="smooth"/><PARAM id="sustain"/></PRESET>)");
}

// Here the children exist but lack the attribute. They must not keep the earlier -6 and 1, while
// sustain, which does carry a value, keeps its own.
TEST (State, ParamWithoutValueTakesItsDefault)
{
    TransientShaperProcessor p;
    setNonDefaultSettings (p);
    restore (p, stateBlock (R"(<STATE><PARAM id="output"/><PARAM id="limit"/><PARAM id="sustain" value="-20"/></STATE>)"));

    EXPECT_EQ (plainValue (p, "output"), 0.0f);
    EXPECT_EQ (plainValue (p, "limit"), 0.0f);
    EXPECT_EQ (plainValue (p, "sustain"), -20.0f);
}

TEST (State, ParameterWithoutChildIsResetToItsDefault)
{
    // JUCE 7.0.5's parameter tree announces the child it appends for a missing parameter
    // to itself, and a child without "value" means the default.
    TransientShaperProcessor p;
    setNonDefaultSettings (p);
    restore (p, stateBlock (R"(<STATE><PARAM id="sustain" value="-20"/></STATE>)"));

    EXPECT_EQ (plainValue (p, "sustain"), -20.0f);

    for (auto* id : { "attack", "output", "limit", "smooth" })
        EXPECT_EQ (plainValue (p, id), 0.0f) << id;
}

// Elements the plugin does not know stay in the tree in their original order. The text is searched
// rather than compared whole, because children for the four missing parameters are saved as well.
TEST (State, UnknownChildIsKeptAndSavedAgain)
{
    TransientShaperProcessor p;
    restore (p, stateBlock (R"(<STATE><PARAM id="attack" value="5.0"/><PARAM id="drive" value="3.0"/><NOTE text="x"/></STATE>)"));

    const auto text = textOf (saveState (p));
    EXPECT_TRUE (text.contains (R"(<PARAM id="attack" value="5.0"/><PARAM id="drive" value="3.0"/><NOTE text="x"/>)")) << text;
}

// A child added for a missing parameter receives its value attribute only once the parameter
// moves. The first save therefore shows bare children behind the supplied one, and the change of
// output to -1.5 fills in that child alone.
TEST (State, MissingParametersGetChildrenWithoutValueUntilTheyChange)
{
    TransientShaperProcessor p;
    restore (p, stateBlock (R"(<STATE><PARAM id="sustain" value="-12.0"/></STATE>)"));

    EXPECT_EQ (textOf (saveState (p)),
               R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="sustain" value="-12.0"/>)"
               R"(<PARAM id="attack"/><PARAM id="limit"/><PARAM id="output"/><PARAM id="smooth"/></STATE>)");

    setParameter (p, "output", -1.5f);
    EXPECT_TRUE (textOf (saveState (p)).contains (R"(<PARAM id="output" value="-1.5"/>)"));
}

// Covers each outcome once: text in range is left as written with all its digits, NaN becomes the
// default 0, 7 is lowered to the upper end 6, and "0.7" is not snapped to 0 or 1 although limit
// acts as a switch elsewhere in these tests. The "gain" child keeps its "nan", because no
// parameter has that id and so no range applies.
TEST (State, SanitisingKeepsFiniteValuesInsideTheRangeExactly)
{
    TransientShaperProcessor p;
    juce::ValueTree state ("STATE");
    const auto add = [&] (const char* id, juce::var value)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        state.appendChild (child, nullptr);
    };

    add ("attack", "12.3456789");
    add ("sustain", std::numeric_limits<double>::quiet_NaN());
    add ("output", 7.0);
    add ("limit", "0.7");
    add ("gain", "nan");

    // A ValueTree is a handle to shared data, so the corrections are visible through state
    // afterwards. The children are then read by index, in the order in which they were added.
    StateSafety::sanitiseParameterValues (state, p.apvts);

    EXPECT_EQ (state.getChild (0)["value"], juce::var ("12.3456789"));
    EXPECT_EQ (state.getChild (1)["value"], juce::var (0.0));
    EXPECT_EQ (state.getChild (2)["value"], juce::var (6.0));
    EXPECT_EQ (state.getChild (3)["value"], juce::var ("0.7"));
    EXPECT_EQ (state.getChild (4)["value"], juce::var ("nan"));
}

TEST (State, NestingCheckFollowsTheParser)
{
    // The root counts as a level, so it wraps levels - 1 inner elements: depth (3) is
    // "<STATE><a><a></a></a></STATE>". This puts the two limit rows exactly on maxNesting and one
    // above it.
    const auto depth = [] (int levels) { return "<STATE>" + nested (levels - 1) + "</STATE>"; };

    struct Row
    {
        const char* name;
        juce::String text;
        bool safe;
    };

    // Rows often come in pairs that differ in one detail. The same 500 levels pass inside a proper
    // attribute value, where they are only text, and fail when the quote has no attribute or "="
    // before it, since the tags then count. In the sibling row each run reaches 41 levels with the
    // root; a counter that failed to go down again would reach 121. "Safe" does not mean
    // well-formed: an unterminated comment also passes.
    const Row rows[] = {
        { "our own document", R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="attack" value="0.0"/></STATE>)", true },
        { "nesting at the limit", depth (StateSafety::maxNesting), true },
        { "one level beyond the limit", depth (StateSafety::maxNesting + 1), false },
        { "siblings do not add up", "<STATE>" + nested (40) + nested (40) + nested (40) + "</STATE>", true },
        { "self-closing elements do not nest", "<STATE>" + juce::String::repeatedString ("<a/>", 5000) + "</STATE>", true },
        { "close tags are not checked by name", "<STATE>" + juce::String::repeatedString ("<a></b>", 5000) + "</STATE>", true },
        { "comments hide markup", "<STATE><!--" + nested (500) + "--></STATE>", true },
        { "CDATA hides markup", "<STATE><![CDATA[" + nested (500) + "]]></STATE>", true },
        { "processing instructions hide markup", "<STATE><?pi " + nested (500) + "?></STATE>", true },
        { "double-quoted values hide markup", "<STATE><P v=\"" + nested (500) + "\"/></STATE>", true },
        { "single-quoted values hide markup", "<STATE><P v='" + nested (500) + "'/></STATE>", true },
        { "a comment between attributes", "<STATE><P <!-- x --> v=\"" + nested (500) + "\"/></STATE>", true },
        { "a quote without an attribute does not", "<STATE><P \"" + nested (500) + "\"/></STATE>", false },
        { "an attribute without '=' does not", "<STATE><P v \"" + nested (500) + "\"/></STATE>", false },
        { "an unquoted value does not", "<STATE><P v=1" + nested (500) + "/></STATE>", false },
        { "text holds no quotes", "<STATE>\"" + nested (500) + "\"</STATE>", false },
        { "an unterminated comment ends the document", "<STATE><!--" + nested (500), true },
        { "markup after the root is never read", "<STATE/>" + nested (500), true },
        { "predefined and numeric entities", "<STATE v=\"&amp;&LT;&gt;&quot;&apos;&#65;&#x41;\">&lt;&#10;</STATE>", true },
        { "an unknown entity", "<STATE>&nbsp;</STATE>", false },
        { "an unterminated entity", "<STATE v=\"&amp\"/>", false },
        { "a numeric entity without digits", "<STATE>&#;</STATE>", false },
        { "a DTD", "<!DOCTYPE STATE [<!ENTITY a \"1\">]><STATE/>", false },
        { "a DTD without entities", "<!doctype STATE><STATE/>", false },
        // JUCE 7.0.5 rereads the same instruction for ever when text follows it inside an element.
        { "text after an instruction", "<STATE><?pi?>x</STATE>", false },
        { "an entity after an instruction", "<STATE><?pi?>&amp;</STATE>", false },
        { "text, an instruction, text", "<STATE>a<?pi?>b</STATE>", false },
        { "an instruction, a comment, then text", "<STATE><?pi?> <!-- c --> x</STATE>", false },
        { "text after an instruction in a child", "<STATE><P><?pi?>x</P></STATE>", false },
        { "an instruction before an element", "<STATE><?pi?> <P/></STATE>", true },
        { "an instruction before a close tag", "<STATE>x <?pi?></STATE>", true },
        { "an instruction at the end of the text", "<STATE><?pi?> ", true },
        { "text after a comment", "<STATE><!-- c -->x</STATE>", true },
        { "text after an instruction before the root", "<?pi?>x<STATE/>", true },
    };

    for (const auto& row : rows)
        EXPECT_EQ (StateSafety::canParseSafely (row.text), row.safe) << row.name;
}

// Compares textOfStateBlock first with known strings and then with the framework's own reader. The
// two must agree, because a check on one text says nothing about a parser that reads another.
TEST (State, TextOfStateBlockReadsWhatTheFrameworkReads)
{
    const auto text = juce::String (R"(<STATE><PARAM id="attack" value="1"/></STATE>)");
    const auto block = stateBlock (text);

    EXPECT_EQ (StateSafety::textOfStateBlock (block.getData(), (int) block.getSize()), text);
    // 8 bytes are only the header, so there is no text, and the result is an empty string.
    EXPECT_EQ (StateSafety::textOfStateBlock (block.getData(), 8), juce::String());
    EXPECT_EQ (StateSafety::textOfStateBlock (nullptr, 100), juce::String());

    // Claims about a gigabyte, while the block holds only the short text. The result has to stop
    // at the end of the block.
    const auto longer = stateBlock (text, 1 << 30);
    EXPECT_EQ (StateSafety::textOfStateBlock (longer.getData(), (int) longer.getSize()), text);

    // A length that is too small does count: 7 bytes are exactly "<STATE>", and the rest of the
    // text is left out.
    const auto shorter = stateBlock (text, 7);
    EXPECT_EQ (StateSafety::textOfStateBlock (shorter.getData(), (int) shorter.getSize()), "<STATE>");

    for (const auto& b : { block, longer, shorter, stateBlock (text, 0), stateBlock (text, -1), randomBytes (300, 42, true) })
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
        const auto ours = juce::parseXML (StateSafety::textOfStateBlock (b.getData(), (int) b.getSize()));
        // Must be an ASSERT: once both are known to be null or non-null together, testing xml
        // alone is enough before ours is passed on.
        ASSERT_EQ (xml == nullptr, ours == nullptr);

        if (xml != nullptr)
        {
            // The false means that attribute order is not ignored, so the two trees must match in
            // that as well.
            EXPECT_TRUE (xml->isEquivalentTo (ours.get(), false));
        }
    }
}

//==============================================================================
TEST (Buses, OnlyMonoAndStereoWithInputEqualToOutput)
{
    using Set = juce::AudioChannelSet;

    struct Row
    {
        const char* name;
        std::vector<Set> inputs, outputs;
        bool accepted;
    };

    // Equal channel sets alone are not enough, as the 5.1 and LCR rows show. Nor is the channel
    // count: two discrete channels are a different set from stereo and are refused.
    const Row rows[] = {
        { "mono to mono", { Set::mono() }, { Set::mono() }, true },
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
        { "disabled input", { Set::disabled() }, { Set::stereo() }, false },
        { "disabled output", { Set::stereo() }, { Set::disabled() }, false },
        { "both disabled", { Set::disabled() }, { Set::disabled() }, false },
        { "5.1 to 5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "LCR to LCR", { Set::createLCR() }, { Set::createLCR() }, false },
        { "two discrete channels", { Set::discreteChannels (2) }, { Set::discreteChannels (2) }, false },
        { "no buses at all", {}, {}, false },
    };

    TransientShaperProcessor p;

    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray (row.inputs.data(), (int) row.inputs.size());
        layout.outputBuses.addArray (row.outputs.data(), (int) row.outputs.size());

        // The framework's check compares the number of buses first and only then asks the plugin,
        // so the row without buses never reaches the plugin this way. The direct call on the next
        // line makes sure the plugin's own answer is right for it too.
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), row.accepted) << row.name;
        EXPECT_EQ (p.isBusesLayoutSupported (layout), row.accepted) << row.name;
    }

    // Asking about a layout must not apply it: after all rows the processor still has its stereo
    // buses.
    EXPECT_EQ (p.getBusesLayout().getMainInputChannelSet(), Set::stereo());
    EXPECT_EQ (p.getBusesLayout().getMainOutputChannelSet(), Set::stereo());
}

// Goes through setBusesLayout, so it tests what really takes effect and not just the answer. Mono
// is applied first so that the refused mono-to-stereo layout has something to leave alone: the
// output count must stay at 1.
TEST (Buses, TheFrameworkAppliesMonoAndRefusesTheRest)
{
    using Set = juce::AudioChannelSet;
    TransientShaperProcessor p;

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);

    juce::AudioProcessor::BusesLayout mixed;
    mixed.inputBuses.add (Set::mono());
    mixed.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.setBusesLayout (mixed));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);

    // true asks about input buses and false about output buses.
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (false));
}

//==============================================================================
TEST (Programs, OneNamedProgramThatSelectsNothing)
{
    TransientShaperProcessor p;
    setNonDefaultSettings (p);
    // Taken after the settings are changed, so a program call that reset the parameters would show
    // as a difference in the saved bytes.
    const auto before = saveState (p);

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    // Only 0 is a real index; 1, -1 and 1000 lie outside the single program. All of them must
    // report the same name, leave program 0 selected and accept a rename without effect. The name
    // is read again after the loop, because the rename comes last in each pass.
    for (auto index : { 0, 1, -1, 1000 })
    {
        EXPECT_EQ (p.getProgramName (index), "Default") << index;
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        p.changeProgramName (index, "Renamed");
    }

    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (saveState (p), before);

    const float expected[] = { unchanged.attack, unchanged.sustain, unchanged.output, unchanged.limit, unchanged.smooth };

    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (plainValue (p, parameterIds[i]), expected[i]) << parameterIds[i];
}
