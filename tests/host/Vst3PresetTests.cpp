/*
    The built .vstpreset files as a VST3 host reads them: the chunk list is parsed the
    way Steinberg's preset-file reader parses it, the file's class ID must be the audio
    component's from the module's own factory, and the 'Comp' chunk goes to
    IComponent::setState of an instance made by that factory. getState must then hold
    exactly the table's settings. Only the VST3 interfaces: no JUCE, no plug-in code.
*/
#include "FactoryPresets.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Steinberg
{
namespace Vst
{
    // The SDK header only declares IComponent::iid. This line defines it, and without it the
    // createInstance call in the fixture would not link.
    DEF_CLASS_IID (IComponent)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace
{
using Bytes = std::vector<unsigned char>;

/** A host's in-memory stream. */
class MemoryStream final : public IBStream
{
public:
    // The bytes are taken by value and moved in, so the stream owns its own buffer. With no
    // argument it starts empty, ready for getState to write into.
    explicit MemoryStream (Bytes initial = {})
        : data (std::move (initial)) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Answers only for IBStream and FUnknown. A successful query adds a reference that the
        // caller must release, as COM rules require, and any other ID gets a null pointer and
        // kNoInterface.
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; } // lives on the test's stack

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to what is left: with 10 bytes stored and the position at 8, asking
        // for 5 gives 2. A negative count reads nothing. The subtraction is unsigned, so it relies
        // on the position never passing the end, which seek and write both keep true. At the end
        // the result is still kResultOk, and only numBytesRead shows that nothing came.
        const auto n = (int32) std::min<size_t> ((size_t) std::max (numBytes, 0), data.size() - position);
        std::memcpy (buffer, data.data() + position, (size_t) n);
        position += (size_t) n;

        if (numBytesRead != nullptr)
            *numBytesRead = n;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* bytes = static_cast<const unsigned char*> (buffer);

        // Overwrites in place and grows only for the part past the end: with 10 bytes stored and
        // the position at 8, writing 5 replaces two bytes and extends the buffer to 13.
        if (position + (size_t) numBytes > data.size())
            data.resize (position + (size_t) numBytes);

        std::copy (bytes, bytes + numBytes, data.begin() + (std::ptrdiff_t) position);
        position += (size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end of the data.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position
                                                                      : (int64) data.size();

        // Seeking to exactly the end is allowed, but not beyond it. A refused seek leaves the
        // position where it was.
        if (base + pos < 0 || base + pos > (int64) data.size())
            return kInvalidArgument;

        position = (size_t) (base + pos);

        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = (int64) position;
        return kResultOk;
    }

    Bytes data;
    size_t position = 0;
    uint32 references = 1;
};

// A file that cannot be opened gives an empty vector, not an error, so callers have to notice the
// emptiness themselves or let parsePresetFile reject it.
Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// Builds the number byte by byte, so the result does not depend on the machine's byte order: 01 02
// 00 00 becomes 0x0201, or 513. There is no bounds check. The caller must know that sizeof (Int)
// bytes exist at the given place.
template <typename Int>
Int littleEndian (const Bytes& b, size_t at)
{
    Int value = 0;

    for (size_t i = 0; i < sizeof (Int); ++i)
        value |= (Int) ((Int) b[at + i] << (8 * i));

    return value;
}

struct PresetFile
{
    // The 32 characters as they stand in the header, not converted to a binary TUID, so they
    // compare directly with what hexOf returns.
    std::string classId;
    std::map<std::string, std::pair<int64, int64>> chunks; // id -> offset, size
};

/** Reads the header and the chunk list as Steinberg's PresetFile::readChunkList does,
    and checks every entry against the file's size as a careful host would. */
std::optional<PresetFile> parsePresetFile (const Bytes& file, std::string& problem)
{
    // Magic at 0, version at 4, class ID at 8 to 39, list offset at 40: 48 bytes in all.
    constexpr size_t headerSize = 4 + 4 + 32 + 8;

    // The size test comes first so that the fixed-position reads below stay inside the file. In
    // these returns the comma operator stores the message in problem and then yields the empty
    // optional.
    if (file.size() < headerSize || std::memcmp (file.data(), "VST3", 4) != 0)
        return problem = "no 'VST3' header", std::nullopt;

    if (littleEndian<int32> (file, 4) != 1)
        return problem = "format version is not 1", std::nullopt;

    PresetFile result;
    result.classId.assign (file.begin() + 8, file.begin() + 40);
    const auto listOffset = littleEndian<int64> (file, 40);

    // The 8 bytes are the "List" tag and the entry count. The sign is tested before the cast,
    // since a negative offset would turn into a huge unsigned one.
    if (listOffset <= 0 || (uint64) listOffset + 8 > file.size() || std::memcmp (file.data() + listOffset, "List", 4) != 0)
        return problem = "no chunk list at the offset the header gives", std::nullopt;

    const auto count = littleEndian<int32> (file, (size_t) listOffset + 4);

    // The list must end exactly at the end of the file: two entries need 8 + 2 * 20 = 48 bytes
    // from listOffset. This also keeps every entry read in the loop within bounds.
    if (count < 1 || (uint64) listOffset + 8 + 20 * (uint64) count != file.size())
        return problem = "chunk list has a wrong count or trailing bytes", std::nullopt;

    for (int32 i = 0; i < count; ++i)
    {
        // Each entry is 20 bytes: a 4-byte ID, an 8-byte offset and an 8-byte size. With the list
        // at 1000, entry 1 starts at 1028, its offset at 1032 and its size at 1040.
        const auto at = (size_t) listOffset + 8 + 20 * (size_t) i;
        const std::string id (file.begin() + (std::ptrdiff_t) at, file.begin() + (std::ptrdiff_t) at + 4);
        const auto offset = littleEndian<int64> (file, at + 4);
        const auto size = littleEndian<int64> (file, at + 12);

        if (offset < (int64) headerSize || size < 0 || offset + size > listOffset)
            return problem = "chunk " + id + " lies outside the data area", std::nullopt;

        // If an ID occurs twice, the later entry replaces the earlier one.
        result.chunks[id] = { offset, size };
    }

    return result;
}

/** A class ID as preset files and projects write it: 32 hex digits, the same on every
    platform, although Windows keeps the bytes of a TUID in COM's order. */
std::string hexOf (const TUID id)
{
    char8 text[33] {};
    FUID::fromTUID (id).toString (text);
    return text;
}

// Settings as read back from a component. A setting not found in the XML stays at -1000, so it
// cannot pass for a real 0 or a switch that is off.
struct Values
{
    float attack = -1000, sustain = -1000, output = -1000, limit = -1000, smooth = -1000;
};

/** The five settings from a component state: JUCE's state block ("VC2!", length, XML)
    with the wrapper's private data after it. */
std::optional<Values> valuesFromComponentState (const Bytes& state)
{
    // Four bytes of magic, four of length and at least one byte of XML.
    if (state.size() < 9 || std::memcmp (state.data(), "VC2!", 4) != 0)
        return std::nullopt;

    const auto length = littleEndian<uint32> (state, 4);

    // The length may be smaller than the rest of the state, because other data can follow, but it
    // must not reach past the end.
    if (8 + (size_t) length > state.size())
        return std::nullopt;

    const std::string xml (state.begin() + 8, state.begin() + 8 + length);
    Values values;

    const auto read = [&xml] (const char* id, float& target)
    {
        // The search is for literal text, so id must come directly before value with this exact
        // spacing and quoting. The quote that closes the ID keeps one name from matching a longer
        // one that begins with it.
        const auto key = std::string ("<PARAM id=\"") + id + "\" value=\"";
        const auto at = xml.find (key);

        // strtod stops at the quote after the number, so value="12.5" gives 12.5.
        if (at != std::string::npos)
            target = (float) std::strtod (xml.c_str() + at + key.size(), nullptr);
    };

    read ("attack", values.attack);
    read ("sustain", values.sustain);
    read ("output", values.output);
    read ("limit", values.limit);
    read ("smooth", values.smooth);
    return values;
}

// Loads the module once for the whole suite and shares it, along with its factory and the
// component's class information. Component instances are not shared: tests make them with
// createComponent and hand them back to destroy.
class Vst3Presets : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = new LoadedVst3Module (QUORVANE_VST3_MODULE);
        factory = module->factory;
        ASSERT_TRUE (module->isLoaded()) << module->error;
        // The class at index 0 has to be the audio component, since its ID is used both to create
        // instances and to check the preset files. The category check stops the suite's setup if
        // the order in the factory changes.
        ASSERT_EQ (factory->getClassInfo (0, &componentClass), kResultOk);
        ASSERT_STREQ (componentClass.category, "Audio Module Class");
    }

    static void TearDownTestSuite()
    {
        // The factory pointer comes from the module object, so it is cleared before that object is
        // deleted.
        factory = nullptr;
        delete module;
        module = nullptr;
    }

    /** A fresh audio component, as a host creates one for a new insert. */
    static Vst::IComponent* createComponent()
    {
        void* object = nullptr;

        if (factory->createInstance (componentClass.cid, Vst::IComponent::iid, &object) != kResultOk)
            return nullptr;

        auto* component = static_cast<Vst::IComponent*> (object);
        // The component is initialized before any test hands it a state. The null argument means
        // that no host context is supplied.
        component->initialize (nullptr);
        return component;
    }

    // Counterpart of createComponent: terminate undoes initialize and has to come before the
    // reference is given up.
    static void destroy (Vst::IComponent* component)
    {
        component->terminate();
        component->release();
    }

    // Reads the stream's buffer directly after getState, so no rewind is needed. An empty result
    // means either that getState failed or that its output was not in the expected form.
    static std::optional<Values> stateOf (Vst::IComponent& component)
    {
        MemoryStream out;

        if (component.getState (&out) != kResultOk)
            return std::nullopt;

        return valuesFromComponentState (out.data);
    }

    static inline LoadedVst3Module* module = nullptr;
    static inline IPluginFactory* factory = nullptr;
    static inline PClassInfo componentClass {};
};

// The file name comes from the preset's display name through factory::fileStem, so the built files
// must be named by the same rule.
std::string presetPath (const factory::Preset& preset)
{
    return std::string (QUORVANE_VST3_PRESET_DIR) + "/" + factory::fileStem (preset.name) + ".vstpreset";
}
} // namespace

TEST_F (Vst3Presets, EachPresetFileSetsExactlyTheTableSettings)
{
    for (const auto& preset : factory::presets)
    {
        SCOPED_TRACE (preset.name);
        const auto file = readFile (presetPath (preset));
        ASSERT_FALSE (file.empty()) << "missing " << presetPath (preset);

        std::string problem;
        const auto parsed = parsePresetFile (file, problem);
        ASSERT_TRUE (parsed.has_value()) << problem;

        // A host refuses a preset of another plug-in by this ID.
        EXPECT_EQ (parsed->classId, hexOf (componentClass.cid));
        ASSERT_EQ (parsed->chunks.count ("Comp"), 1u);

        // Only the chunk's own bytes go into the stream, starting at position 0, so the component
        // sees neither the preset header nor the chunk list.
        const auto [offset, size] = parsed->chunks.at ("Comp");
        MemoryStream componentState ({ file.begin() + offset, file.begin() + offset + size });

        // A new instance for each preset, so a value left by the previous one cannot hide a
        // setting that failed to load.
        auto* component = createComponent();
        ASSERT_NE (component, nullptr);
        EXPECT_EQ (component->setState (&componentState), kResultOk);

        const auto values = stateOf (*component);
        ASSERT_TRUE (values.has_value());
        // Exact float comparison, with no tolerance: a value must survive the trip through the
        // file, the component and the XML text unchanged.
        EXPECT_EQ (values->attack, preset.attack);
        EXPECT_EQ (values->sustain, preset.sustain);
        EXPECT_EQ (values->output, preset.output);
        EXPECT_EQ (values->limit, preset.limit ? 1.0f : 0.0f);
        EXPECT_EQ (values->smooth, preset.smooth ? 1.0f : 0.0f);
        destroy (component);
    }
}

// Loads the first preset, then offers damaged versions of the last one, and expects the first
// one's settings to remain. This proves something only while those two presets differ in their
// settings.
TEST_F (Vst3Presets, ADamagedPresetChunkLeavesTheSettingsAlone)
{
    const auto& first = factory::presets.front();
    const auto& other = factory::presets.back();
    const auto otherFile = readFile (presetPath (other));
    std::string problem;
    const auto parsed = parsePresetFile (otherFile, problem);
    ASSERT_TRUE (parsed.has_value()) << problem;
    const auto [offset, size] = parsed->chunks.at ("Comp");
    const Bytes chunk (otherFile.begin() + offset, otherFile.begin() + offset + size);

    const auto firstFile = readFile (presetPath (first));
    const auto firstParsed = parsePresetFile (firstFile, problem);
    ASSERT_TRUE (firstParsed.has_value()) << problem;
    const auto [firstOffset, firstSize] = firstParsed->chunks.at ("Comp");

    struct Damage
    {
        const char* what;
        Bytes bytes;
    };

    // Works on a copy, so the damages stay independent of each other. XOR with 0xFF inverts all
    // eight bits, which guarantees that the byte really changes.
    const auto flipped = [&chunk] (size_t at)
    {
        auto b = chunk;
        b[at] ^= 0xFF;
        return b;
    };

    // Going by the layout valuesFromComponentState reads, byte 1 lies in the magic and byte 7 is
    // the top byte of the little-endian length, so a length below 16 MiB jumps to more than four
    // billion. The eight-byte case keeps magic and length but no XML, and the whole file begins
    // with "VST3" instead of the state's magic.
    const Damage damages[] = {
        { "cut in the middle", Bytes (chunk.begin(), chunk.begin() + (std::ptrdiff_t) chunk.size() / 2) },
        { "only the header", Bytes (chunk.begin(), chunk.begin() + 8) },
        { "magic broken", flipped (1) },
        { "length broken", flipped (7) },
        { "an element broken", flipped (chunk.size() - 9) },
        { "the whole file instead of its chunk", otherFile },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        auto* component = createComponent();
        ASSERT_NE (component, nullptr);

        // A known good state goes in first and must be accepted. Otherwise unchanged settings
        // afterwards would say nothing about the damaged chunk.
        MemoryStream good ({ firstFile.begin() + firstOffset, firstFile.begin() + firstOffset + firstSize });
        ASSERT_EQ (component->setState (&good), kResultOk);

        MemoryStream bad (damage.bytes);
        // The return value is not looked at. The test judges only by the settings read back below.
        component->setState (&bad);

        const auto values = stateOf (*component);
        ASSERT_TRUE (values.has_value());
        EXPECT_EQ (values->attack, first.attack);
        EXPECT_EQ (values->sustain, first.sustain);
        EXPECT_EQ (values->output, first.output);
        EXPECT_EQ (values->limit, first.limit ? 1.0f : 0.0f);
        EXPECT_EQ (values->smooth, first.smooth ? 1.0f : 0.0f);
        destroy (component);
    }
}
