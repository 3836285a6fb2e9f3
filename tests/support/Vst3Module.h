#pragma once

/*
    A VST3 module loaded the way a host loads it: open the library in the bundle, call
    its entry (ModuleEntry on Linux, InitDll on Windows), ask GetPluginFactory; unloaded
    in the reverse order. Only the VST3 interfaces, no JUCE, so that tests see the
    module as a host does.
*/
#include <pluginterfaces/base/ipluginbase.h>

#if defined(_WIN32)
    #ifndef NOMINMAX
        #define NOMINMAX
    #endif
    #ifndef WIN32_LEAN_AND_MEAN
        #define WIN32_LEAN_AND_MEAN
    #endif
    #include <windows.h>
#else
    #include <dlfcn.h>
#endif

#include <string>

/** The few calls that differ between dlopen and LoadLibrary. */
namespace vst3_library
{
#if defined(_WIN32)
using Handle = HMODULE;
constexpr auto entryName = "InitDll";
constexpr auto exitName = "ExitDll";
using EntryFunction = bool (*)();

inline Handle open (const std::string& path) { return LoadLibraryA (path.c_str()); }
inline void* symbol (Handle h, const char* name) { return reinterpret_cast<void*> (GetProcAddress (h, name)); }
inline bool close (Handle h) { return FreeLibrary (h) != 0; }
inline bool callEntry (void* entry, Handle) { return reinterpret_cast<EntryFunction> (entry)(); }

inline std::string lastError()
{
    return "LoadLibrary failed with error " + std::to_string (GetLastError());
}

inline std::string fileContaining (void* address)
{
    HMODULE owner = nullptr;
    char name[MAX_PATH] {};

    if (GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR> (address),
                            &owner)
        && GetModuleFileNameA (owner, name, MAX_PATH) > 0)
        return name;

    return {};
}
#else
using Handle = void*;
constexpr auto entryName = "ModuleEntry";
constexpr auto exitName = "ModuleExit";
using EntryFunction = bool (*) (void*);

inline Handle open (const std::string& path) { return dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL); }
inline void* symbol (Handle h, const char* name) { return dlsym (h, name); }
inline bool close (Handle h) { return dlclose (h) == 0; }
inline bool callEntry (void* entry, Handle h) { return reinterpret_cast<EntryFunction> (entry) (h); }
inline std::string lastError() { return dlerror(); }

inline std::string fileContaining (void* address)
{
    if (Dl_info info {}; dladdr (address, &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;

    return {};
}
#endif
} // namespace vst3_library

class LoadedVst3Module final
{
public:
    /** Loads the module; on failure `error` says which step failed and `factory` is null. */
    explicit LoadedVst3Module (const std::string& modulePath)
        : path (modulePath)
    {
        handle = vst3_library::open (path);

        if (handle == nullptr)
        {
            error = vst3_library::lastError();
            return;
        }

        auto* entry = vst3_library::symbol (handle, vst3_library::entryName);
        auto getFactory = reinterpret_cast<Steinberg::IPluginFactory*(PLUGIN_API*) ()> (vst3_library::symbol (handle, "GetPluginFactory"));
        exitModule = reinterpret_cast<bool (*)()> (vst3_library::symbol (handle, vst3_library::exitName));

        if (entry == nullptr || getFactory == nullptr || exitModule == nullptr)
        {
            error = std::string (entry == nullptr ? vst3_library::entryName : getFactory == nullptr ? "GetPluginFactory"
                                                                                                    : vst3_library::exitName)
                    + " is not exported by " + path;
            return;
        }

        if (! vst3_library::callEntry (entry, handle))
        {
            error = std::string (vst3_library::entryName) + " failed in " + path;
            return;
        }

        entered = true;
        factory = getFactory();

        if (factory == nullptr)
        {
            error = "GetPluginFactory gave no factory in " + path;
            return;
        }

        loadedFrom = vst3_library::fileContaining (reinterpret_cast<void*> (getFactory));
    }

    ~LoadedVst3Module() { unload(); }

    /** Releases the factory, calls the module's exit and closes the library, as a host
        unloads it. True when both succeeded. */
    bool unload()
    {
        if (factory != nullptr)
            factory->release();

        factory = nullptr;

        if (handle == nullptr)
            return false;

        const auto exited = entered && exitModule != nullptr && exitModule();
        const auto closed = vst3_library::close (handle);
        handle = nullptr;
        return exited && closed;
    }

    bool isLoaded() const { return factory != nullptr; }

    std::string path;
    std::string loadedFrom;
    std::string error;
    Steinberg::IPluginFactory* factory = nullptr;

private:
    vst3_library::Handle handle = nullptr;
    bool (*exitModule)() = nullptr;
    bool entered = false;

    LoadedVst3Module (const LoadedVst3Module&) = delete;
    LoadedVst3Module& operator= (const LoadedVst3Module&) = delete;
};
