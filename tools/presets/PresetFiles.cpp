#include "PresetFiles.h"

#include "PluginProcessor.h"
#include "ProcessorSettings.h"

#include <cstring>

namespace presetfiles
{
namespace
{
    void writeInt32 (juce::MemoryOutputStream& out, int value) { out.writeInt (value); }
    void writeInt64 (juce::MemoryOutputStream& out, juce::int64 value) { out.writeInt64 (value); }

    /** The plug-in's own value texts, with the sign of a boost written out. */
    juce::String percent (float value) { return (value > 0.0f ? "+" : "") + TransientShaperProcessor::percentText (value, 0); }

    juce::String decibels (float value) { return (value > 0.0f ? "+" : "") + TransientShaperProcessor::decibelText (value, 0); }
} // namespace

juce::MemoryBlock stateBlock (const factory::Preset& preset)
{
    TransientShaperProcessor processor;

    applySettings (processor, preset.settings());

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::MemoryBlock vstPresetFile (const juce::MemoryBlock& componentState)
{
    // Steinberg's layout: 'VST3', format version 1, the component's class ID in ASCII,
    // the offset of the chunk list; then the chunks; then the list ('List', a count and
    // per chunk its ID, offset and size). All numbers little-endian.
    //
    // Only the component state goes in: JUCE's edit controller keeps no state of its
    // own, and the plug-in's bare state block (without the bypass data the wrapper adds
    // to a project's state) lets a preset load without switching a bypassed plug-in on.
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const auto stateSize = (juce::int64) componentState.getSize();

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    writeInt32 (out, 1);
    out.write (vst3ComponentClassId, 32);
    writeInt64 (out, headerSize + stateSize);
    out.write (componentState.getData(), componentState.getSize());
    out.write ("List", 4);
    writeInt32 (out, 1);
    out.write ("Comp", 4);
    writeInt64 (out, headerSize);
    writeInt64 (out, stateSize);
    return out.getMemoryBlock();
}

juce::String vstPresetFileName (const factory::Preset& preset)
{
    return juce::String (factory::fileStem (preset.name)) + ".vstpreset";
}

juce::String writeIfChanged (const juce::File& file, const void* data, size_t size)
{
    if (file.existsAsFile())
    {
        juce::MemoryBlock existing;

        if (file.loadFileAsData (existing) && existing.getSize() == size
            && (size == 0 || std::memcmp (existing.getData(), data, size) == 0))
            return {};
    }

    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return file.getParentDirectory().getFullPathName() + ": " + made.getErrorMessage();

    juce::TemporaryFile temporary (file);

    if (! temporary.getFile().replaceWithData (data, size))
        return file.getFullPathName() + ": could not write " + temporary.getFile().getFullPathName();

    if (! temporary.overwriteTargetFileWithTemporary())
        return file.getFullPathName() + ": could not replace the file";

    return {};
}

juce::String markdownTable()
{
    juce::String md;
    md << "| Preset | Category | What it does | Attack | Sustain | Output | Limit | Smooth |\n"
       << "|---|---|---|---|---|---|---|---|\n";

    for (const auto& p : factory::presets)
        md << "| " << p.name << " | " << p.category << " | " << p.description << " | " << percent (p.attack) << " | "
           << percent (p.sustain) << " | " << decibels (p.output) << " | " << (p.limit ? "on" : "off") << " | "
           << (p.smooth ? "on" : "off") << " |\n";

    return md;
}
} // namespace presetfiles
