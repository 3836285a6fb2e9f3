#pragma once

#include <juce_core/juce_core.h>

namespace render
{

/** Checks the bytes with the plug-in's own state check: a block passes exactly when the
    plug-in would load it (values it would clamp are clamped, as there). The processor
    ignores a bad block without a word, which would render with the defaults; the
    command line must say so instead. Returns the reason, or an empty string when the
    block is valid. */
juce::String validateStateBlock (const juce::MemoryBlock& block);

/** Reads and validates a state file; the error names the file. `refused`, if given, tells
    whether the file was read and its content is what the plug-in would not load. */
juce::String readStateFile (const juce::File& file, juce::MemoryBlock& block, bool* refused = nullptr);

} // namespace render
