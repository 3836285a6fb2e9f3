#include "PresetFiles.h"

#include "PluginProcessor.h"
#include "ProcessorSettings.h"

#include <cstring>

namespace presetfiles
{
namespace
{
    /** A Turtle string literal. */
    juce::String turtleString (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n") + "\"";
    }

    void writeInt32 (juce::MemoryOutputStream& out, int value) { out.writeInt (value); }
    void writeInt64 (juce::MemoryOutputStream& out, juce::int64 value) { out.writeInt64 (value); }

    /** Where our part of the manifest begins; everything before it is JUCE's. */
    const juce::String manifestMarker = "# Factory presets: written by quorvane-presets after JUCE's helper.";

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

juce::String lv2PresetUri (const factory::Preset& preset)
{
    return juce::String (pluginUri) + "/presets/" + juce::String (factory::uriSlug (preset.name));
}

juce::String lv2PresetsTurtle()
{
    juce::String ttl;
    ttl << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

    for (const auto& preset : factory::presets)
    {
        // The same text JUCE's own store() saves: MemoryBlock's base64 of the block.
        const auto encoded = stateBlock (preset).toBase64Encoding();

        ttl << "\n<" << lv2PresetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:label " << turtleString (preset.name) << " ;\n"
            << "\trdfs:comment " << turtleString (preset.description) << " ;\n"
            << "\tstate:state [\n"
            << "\t\t<" << pluginUri << ":StateString> " << turtleString (encoded) << " ;\n"
            << "\t] .\n";
    }

    return ttl;
}

juce::String lv2ManifestWithPresets (const juce::String& manifest)
{
    auto base = manifest;

    if (const auto previous = base.indexOf (manifestMarker); previous >= 0)
        base = base.substring (0, previous);

    base = base.trimEnd() + "\n\n";

    juce::String entries;
    entries << manifestMarker << "\n"
            << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
            << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

    for (const auto& preset : factory::presets)
    {
        entries << "\n<" << lv2PresetUri (preset) << ">\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label " << turtleString (preset.name) << " ;\n"
                << "\trdfs:seeAlso <presets.ttl> .\n";
    }

    return base + entries;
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
