#pragma once

#include "FactoryPresets.h"

#include <juce_core/juce_core.h>

/**
    The preset files that hosts read, made from the factory table: the state block
    comes from the processor's own getStateInformation, never written by hand.
*/
namespace presetfiles
{
/** The class ID of the VST3 audio component, 32 hexadecimal digits as a .vstpreset
    header carries it: 0xABCDEF01, 0x9182FAEB and the codes "Vlmr" and "Qrvn". */
inline constexpr const char* vst3ComponentClassId = "ABCDEF019182FAEB566C6D725172766E";

/** The processor's state block with the preset's five settings, set the way a host
    sets them. Needs JUCE running (a ScopedJuceInitialiser_GUI). */
juce::MemoryBlock stateBlock (const factory::Preset& preset);

/** A .vstpreset file in Steinberg's preset format: header, one 'Comp' chunk holding
    `componentState`, and the chunk list. */
juce::MemoryBlock vstPresetFile (const juce::MemoryBlock& componentState);

/** The preset's file name in a VST3 preset folder. */
juce::String vstPresetFileName (const factory::Preset& preset);

/** Writes the bytes to `file` through a temporary file beside it, and only when they
    differ from what is there, so that a second build touches nothing. Returns an
    error message, or an empty string on success. */
juce::String writeIfChanged (const juce::File& file, const void* data, size_t size);

/** The table as Markdown, for the user manual. */
juce::String markdownTable();
} // namespace presetfiles
