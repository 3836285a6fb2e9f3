#pragma once

/*
    A VST3 module loaded the way a Linux host loads it: dlopen the shared object in the
    bundle, call ModuleEntry, ask GetPluginFactory; unloaded in the reverse order. Only
    the VST3 interfaces, no JUCE, so that tests see the module as a host does.
*/
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <string>

class LoadedVst3Module final
{
public:
    /** Loads the module; on failure `error` says which step failed and `factory` is null. */
    explicit LoadedVst3Module (const std::string& modulePath)
        : path (modulePath)
    {
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }

        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<Steinberg::IPluginFactory*(PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        exitModule = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));

        if (entry == nullptr || getFactory == nullptr || exitModule == nullptr)
        {
            error = std::string (entry == nullptr ? "ModuleEntry" : getFactory == nullptr ? "GetPluginFactory"
                                                                                          : "ModuleExit")
                    + " is not exported by " + path;
            return;
        }

        if (! entry (handle))
        {
            error = "ModuleEntry failed in " + path;
            return;
        }

        entered = true;
        factory = getFactory();

        if (factory == nullptr)
        {
            error = "GetPluginFactory gave no factory in " + path;
            return;
        }

        if (Dl_info info {}; dladdr (reinterpret_cast<void*> (getFactory), &info) != 0 && info.dli_fname != nullptr)
            loadedFrom = info.dli_fname;
    }

    ~LoadedVst3Module() { unload(); }

    /** Releases the factory, calls ModuleExit and closes the module, as a host unloads
        it. True when ModuleExit and dlclose both succeeded. */
    bool unload()
    {
        if (factory != nullptr)
            factory->release();

        factory = nullptr;

        if (handle == nullptr)
            return false;

        const auto exited = entered && exitModule != nullptr && exitModule();
        const auto closed = dlclose (handle) == 0;
        handle = nullptr;
        return exited && closed;
    }

    bool isLoaded() const { return factory != nullptr; }

    std::string path;
    std::string loadedFrom;
    std::string error;
    Steinberg::IPluginFactory* factory = nullptr;

private:
    void* handle = nullptr;
    bool (*exitModule)() = nullptr;
    bool entered = false;

    LoadedVst3Module (const LoadedVst3Module&) = delete;
    LoadedVst3Module& operator= (const LoadedVst3Module&) = delete;
};
