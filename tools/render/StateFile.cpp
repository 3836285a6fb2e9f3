#include "StateFile.h"

#include "PluginProcessor.h"
#include "StateSafety.h"

#include <limits>

namespace render
{
namespace
{
    /** A state block is a few hundred bytes; this leaves room for any comment a user adds.
        Devices and pipes report no size, so the limit holds while reading too. */
    constexpr juce::int64 maximumStateFileSize = 1024 * 1024;
} // namespace

juce::String validateStateBlock (const juce::MemoryBlock& block)
{
    // The plug-in's own check, so that a file renders exactly when the plug-in would load it.
    TransientShaperProcessor processor;
    const auto size = (int) juce::jmin (block.getSize(), (size_t) std::numeric_limits<int>::max());
    return StateSafety::readStateBlock (block.getData(), size, processor.apvts).problem;
}

juce::String readStateFile (const juce::File& file, juce::MemoryBlock& block, bool* refused)
{
    const auto name = file.getFullPathName();

    if (file.isDirectory())
        return "--state " + name + ": is a folder, not a state file";

    if (! file.existsAsFile())
        return "--state " + name + ": no such file";

    const auto tooLarge = [&] (const juce::String& size)
    { return "--state " + name + ": too large to be a state block (" + size + " bytes; at most "
             + juce::String (maximumStateFileSize) + " are accepted)"; };

    if (file.getSize() > maximumStateFileSize)
        return tooLarge (juce::String (file.getSize()));

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return "--state " + name + ": cannot be read (" + in.getStatus().getErrorMessage() + ")";

    block.reset();
    juce::MemoryOutputStream bytes (block, false);
    char chunk[16384];

    for (;;)
    {
        const auto got = in.read (chunk, (int) sizeof (chunk));

        if (got < 0 || in.getStatus().failed())
            return "--state " + name + ": cannot be read completely (" + in.getStatus().getErrorMessage() + ")";

        if (got == 0)
            break;

        if ((juce::int64) bytes.getDataSize() + got > maximumStateFileSize)
            return tooLarge ("over " + juce::String (maximumStateFileSize));

        bytes.write (chunk, (size_t) got);
    }

    bytes.flush();

    const auto problem = validateStateBlock (block);

    if (refused != nullptr)
        *refused = problem.isNotEmpty();

    return problem.isEmpty() ? juce::String() : "--state " + name + ": " + problem;
}

} // namespace render
