/*
 * Turns the factory table into .vstpreset files, a Markdown table or a list of names, as the
 * command line asks. For --vst3, a preset's settings become a state block, the block is loaded
 * into a fresh processor to prove that it restores, and only then is it wrapped and written. The
 * first error stops the run and becomes its exit code 1. Old files are removed after the whole
 * table has been written.
 */
#include "PresetFiles.h"

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
const char* const usage = "Usage: quorvane-presets --vst3 DIR | --markdown | --names\n"
                          "\n"
                          "Makes the factory presets from the preset table, through the plug-in's own state:\n"
                          "  --vst3 DIR     one .vstpreset file per preset in DIR (other .vstpreset files there\n"
                          "                 are removed, so a renamed preset leaves no stale file)\n"
                          "  --markdown     print the table for the user manual\n"
                          "  --names        print the preset names, one per line\n";

/** Refuses a row whose state would not restore to exactly its own settings, so that a
    value off the parameters' grid fails the build instead of shipping. */
juce::String checkRoundTrip (const factory::Preset& preset, const juce::MemoryBlock& block)
{
    // One processor for each check, so that no setting left over from the previous preset can make
    // the comparison pass.
    TransientShaperProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());

    const auto value = [&processor] (const char* id)
    { return processor.apvts.getRawParameterValue (id)->load(); };
    // Compared without a tolerance on purpose: a value that the parameter snaps to its grid
    // differs, if only slightly, and must be caught. The two switches are read as floats too, 1
    // for on and 0 for off.
    const bool exact = value (ParamIDs::attack) == preset.attack && value (ParamIDs::sustain) == preset.sustain
                       && value (ParamIDs::output) == preset.output
                       && value (ParamIDs::limit) == (preset.limit ? 1.0f : 0.0f)
                       && value (ParamIDs::smooth) == (preset.smooth ? 1.0f : 0.0f);

    if (exact)
        return {};

    return juce::String ("preset \"") + preset.name + "\": its settings do not restore exactly (attack "
           + juce::String (value (ParamIDs::attack)) + ", sustain " + juce::String (value (ParamIDs::sustain))
           + ", output " + juce::String (value (ParamIDs::output))
           + "); use values on the parameters' 0.1 grid that a float holds exactly";
}

juce::String writeVst3 (const juce::File& folder)
{
    juce::StringArray written;

    for (const auto& preset : factory::presets)
    {
        const auto block = presetfiles::stateBlock (preset);

        if (auto error = checkRoundTrip (preset, block); error.isNotEmpty())
            return error;

        const auto file = presetfiles::vstPresetFile (block);
        const auto name = presetfiles::vstPresetFileName (preset);

        if (auto error = presetfiles::writeIfChanged (folder.getChildFile (name), file.getData(), file.getSize());
            error.isNotEmpty())
            return error;

        // Listed even when writeIfChanged found an identical file and left it alone, because the
        // loop below deletes what is not in this list.
        written.add (name);
    }

    // Comes last, so an error above leaves the old presets in place. Subfolders are not searched
    // (the `false`).
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.vstpreset"))
        if (! written.contains (entry.getFile().getFileName()) && ! entry.getFile().deleteFile())
            return entry.getFile().getFullPathName() + ": could not remove this stale preset";

    return {};
}
} // namespace

/** quorvane-presets: run by the build to write the preset files of each format. */
int main (int argc, char* argv[])
{
    if (argc == 2 && juce::String (argv[1]) == "--names")
    {
        for (const auto& preset : factory::presets)
            std::cout << preset.name << "\n";

        return 0;
    }

    if (argc == 2 && juce::String (argv[1]) == "--markdown")
    {
        juce::ScopedJuceInitialiser_GUI juceRunning;
        std::cout << presetfiles::markdownTable();
        return 0;
    }

    // A wrong call exits with 2 and a failed preset with 1, so a build script can tell them apart.
    if (argc != 3 || juce::String (argv[1]) != "--vst3")
    {
        std::cerr << usage;
        return 2;
    }

    // The parameter tree expects JUCE running, as inside a host; no display is needed.
    juce::ScopedJuceInitialiser_GUI juceRunning;

    // A relative DIR counts from the working directory; an absolute one replaces it.
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    const auto error = writeVst3 (target);

    if (error.isNotEmpty())
    {
        std::cerr << "quorvane-presets: " << error << "\n";
        return 1;
    }

    return 0;
}
