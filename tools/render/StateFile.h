#pragma once

#include <juce_core/juce_core.h>

namespace render
{

/** Checks that the bytes are a complete state block of this plug-in: the "VC2!" magic,
    a length that fits, well-formed XML of modest depth and at least one PARAM child
    naming one of our parameters, with values that are numbers in range.

    The processor ignores a bad block without a word, which would render with the
    defaults; the command line must say so instead. Returns the reason, or an empty
    string when the block is valid. */
juce::String validateStateBlock (const juce::MemoryBlock& block);

/** Reads and validates a state file; the error names the file. */
juce::String readStateFile (const juce::File& file, juce::MemoryBlock& block);

} // namespace render
