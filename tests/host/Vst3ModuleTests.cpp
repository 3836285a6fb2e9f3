/*
    Loads the built Quorvane.vst3 the way a VST3 host does: open the module inside the
    bundle, call its entry, ask GetPluginFactory, and read what the factory says, using
    only the VST3 interfaces (no JUCE, no plug-in code linked in). The same tests run on
    the Windows module under Wine (tests/windows).
*/
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#include "Vst3Module.h"

#include <gtest/gtest.h>

#if defined(__linux__)
    #include <dirent.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace Steinberg
{
namespace Vst
{
    DEF_CLASS_IID (IAudioProcessor)
    DEF_CLASS_IID (IComponent)
    DEF_CLASS_IID (IUnitInfo)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace
{
using ClassId = std::array<unsigned char, 16>;

ClassId toClassId (const TUID tuid)
{
    ClassId id {};
    std::memcpy (id.data(), tuid, 16);
    return id;
}

/** A class identifier from its four 32-bit words, laid out as this platform's VST3 SDK
    lays them out (Windows: COM's byte order). */
ClassId classIdFromWords (uint32 a, uint32 b, uint32 c, uint32 d)
{
    TUID tuid {};
    FUID (a, b, c, d).toTUID (tuid);
    return toClassId (tuid);
}

constexpr uint32 fourCC (const char (&code)[5])
{
    return ((uint32) (unsigned char) code[0] << 24) | ((uint32) (unsigned char) code[1] << 16)
           | ((uint32) (unsigned char) code[2] << 8) | (uint32) (unsigned char) code[3];
}

std::string fromUtf16 (const char16* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += *text < 128 ? (char) *text : '?';

    return result;
}

struct ExpectedClass
{
    const char* category;
    ClassId id;
};

/** What this build's factory holds (JUCE 7.0.5's VST3 client, VST3 SDK 3.7.2). */
const ExpectedClass expectedClasses[] = {
    { "Audio Module Class", classIdFromWords (0xABCDEF01, 0x9182FAEB, fourCC ("Vlmr"), fourCC ("Qrvn")) },
    { "Component Controller Class", classIdFromWords (0xABCDEF01, 0x1234ABCD, fourCC ("Vlmr"), fourCC ("Qrvn")) },
};

class Vst3Module : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = new LoadedVst3Module (QUORVANE_VST3_MODULE);
        factory = module->factory;
        ASSERT_TRUE (module->isLoaded()) << module->error;
    }

    static void TearDownTestSuite()
    {
        factory = nullptr;

        if (module != nullptr)
        {
            EXPECT_TRUE (module->unload()) << "ModuleExit failed or the module did not close";
        }

        delete module;
        module = nullptr;
    }

    template <typename Interface>
    static Interface* query()
    {
        void* result = nullptr;

        if (factory->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (result);
    }

    static inline LoadedVst3Module* module = nullptr;
    static inline IPluginFactory* factory = nullptr;
};
} // namespace

TEST_F (Vst3Module, FactoryInformation)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Vellmora Audio");
    EXPECT_STREQ (info.url, "https://vellmora-audio.com");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Vst3Module, ComponentAndControllerClassesOnly)
{
    ASSERT_EQ (factory->countClasses(), 2);

    auto* factory2 = query<IPluginFactory2>();
    auto* factory3 = query<IPluginFactory3>();
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        const auto& expected = expectedClasses[i];
        SCOPED_TRACE (expected.category);

        PClassInfo plain {};
        ASSERT_EQ (factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (toClassId (plain.cid), expected.id);
        EXPECT_EQ (plain.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (plain.category, expected.category);
        EXPECT_STREQ (plain.name, "Quorvane");

        PClassInfo2 extended {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &extended), kResultOk);
        EXPECT_EQ (toClassId (extended.cid), expected.id);
        EXPECT_EQ (extended.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ (extended.category, expected.category);
        EXPECT_STREQ (extended.name, "Quorvane");
        EXPECT_EQ (extended.classFlags, 0u);
        EXPECT_STREQ (extended.subCategories, "Fx");
        EXPECT_STREQ (extended.vendor, "Vellmora Audio");
        EXPECT_STREQ (extended.version, QUORVANE_VERSION);
        EXPECT_STREQ (extended.sdkVersion, "VST 3.7.2");

        PClassInfoW wide {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk);
        EXPECT_EQ (toClassId (wide.cid), expected.id);
        EXPECT_EQ (wide.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ (wide.category, expected.category);
        EXPECT_EQ (fromUtf16 (wide.name), "Quorvane");
        EXPECT_EQ (wide.classFlags, 0u);
        EXPECT_STREQ (wide.subCategories, "Fx");
        EXPECT_EQ (fromUtf16 (wide.vendor), "Vellmora Audio");
        EXPECT_EQ (fromUtf16 (wide.version), QUORVANE_VERSION);
        EXPECT_EQ (fromUtf16 (wide.sdkVersion), "VST 3.7.2");
    }

    factory2->release();
    factory3->release();
}

TEST_F (Vst3Module, ComponentIdentifierSpellsTheCodes)
{
    PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);

    // As hosts write it into projects and preset files, the same on every platform.
    char8 text[33] {};
    FUID::fromTUID (info.cid).toString (text);
    EXPECT_STREQ (text, "ABCDEF019182FAEB566C6D725172766E"); // ...'V' 'l' 'm' 'r' 'Q' 'r' 'v' 'n'

#if ! COM_COMPATIBLE
    // Elsewhere the identifier's bytes are those digits in order.
    const unsigned char expected[] = { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'V', 'l', 'm', 'r', 'Q', 'r', 'v', 'n' };
    EXPECT_EQ (std::memcmp (info.cid, expected, 16), 0);
#endif
}

TEST_F (Vst3Module, OneProgramListWithOneNamedProgram)
{
    PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);

    void* object = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (object);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    void* unitObject = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IUnitInfo::iid, &unitObject), kResultOk);
    auto* units = static_cast<Vst::IUnitInfo*> (unitObject);

    // JUCE 7.0.5 publishes a program list as soon as the processor reports a program.
    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultTrue);
    EXPECT_EQ (list.programCount, 1);
    EXPECT_EQ (fromUtf16 (list.name), "Factory Presets");

    Vst::UnitInfo root {};
    ASSERT_EQ (units->getUnitInfo (0, root), kResultTrue);
    EXPECT_EQ (root.programListId, list.id);

    Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultTrue);
    EXPECT_EQ (fromUtf16 (name), "Default");

    units->release();
    component->terminate();
    component->release();
}

//==============================================================================
// Thread names are read from /proc, which only Linux has.
#if defined(__linux__)
namespace
{
/** Names of this process's threads, from /proc (a thread's name is at most 15 bytes). */
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            names.push_back (name);
        }

        closedir (dir);
    }

    return names;
}

bool hasThread (const std::vector<std::string>& names, const std::string& name)
{
    return std::find (names.begin(), names.end(), name) != names.end();
}
} // namespace

/** A host that activates an instance, which starts the background decode of the editor's
    artwork, and at once tears it down and unloads the module, twice over: no thread may
    be left, and the module must load and work again. (ASan checks the rest.) */
TEST (Vst3ModuleUnload, UnloadWhileTheArtworkDecodesLeavesNoThread)
{
    const auto threadsBefore = threadNames();
    ASSERT_FALSE (hasThread (threadsBefore, "Quorvane art"));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (testing::Message() << "load " << round + 1);

        LoadedVst3Module module (QUORVANE_VST3_MODULE);
        ASSERT_TRUE (module.isLoaded()) << module.error;
        auto* factory = module.factory;

        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);

        void* object = nullptr;
        ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, &object), kResultOk);
        auto* component = static_cast<Vst::IComponent*> (object);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        void* processorObject = nullptr;
        ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, &processorObject), kResultOk);
        auto* processor = static_cast<Vst::IAudioProcessor*> (processorObject);

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);

        // The decode runs now; it takes far longer than its thread needs to show up.
        auto decoding = false;

        for (int i = 0; i < 500 && ! decoding; ++i)
        {
            decoding = hasThread (threadNames(), "Quorvane art");

            if (! decoding)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        EXPECT_TRUE (decoding) << "activating the instance started no decode";

        EXPECT_EQ (component->setActive (false), kResultOk);
        processor->release();
        EXPECT_EQ (component->terminate(), kResultOk);
        component->release();
        EXPECT_TRUE (module.unload());

        const auto threadsAfter = threadNames();
        EXPECT_FALSE (hasThread (threadsAfter, "Quorvane art"));
        EXPECT_EQ (threadsAfter.size(), threadsBefore.size()) << "a thread was left running after the module was unloaded";
    }
}
#endif
