#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    Checks that keep a saved state from a project file, which anyone can hand a user,
    from crashing or corrupting the plug-in when it is restored.
*/
namespace StateSafety
{
    /** Deepest element nesting a restored document may have; ours has two levels. */
    inline constexpr int maxNesting = 64;

    /** The XML text of a state block exactly as AudioProcessor::getXmlFromBinary reads
        it: magic number, a positive length, then at most that many UTF-8 bytes. Empty
        when the block is too short, has another magic number or is not valid UTF-8. */
    juce::String textOfStateBlock (const void* data, int sizeInBytes);

    /** True when juce::XmlDocument can parse `xmlText` without harm. The parser recurses
        once per nesting level (a deep enough document overflows the stack), a DTD's
        entities or an unknown entity can splice in elements that the text does not
        show, a cut-off numeric entity makes it read past the end of the text, and text
        that follows a processing instruction inside an element makes it loop for ever.
        So a document is refused where the parser would read a DTD, an entity other than
        the five predefined and complete numeric ones, elements nested deeper than
        `nestingLimit`, or text right after a processing instruction inside an element
        (whitespace and comments between them included). Comments, CDATA sections and
        processing instructions, which the parser skips, may hold anything. */
    bool canParseSafely (const juce::String& xmlText, int nestingLimit = maxNesting);

    /** Gives every "value" property of a parameter's child in `state` a number the
        parameter can take: non-finite values become the parameter's default and values
        outside the range are clamped. Finite values inside the range stay untouched. */
    void sanitiseParameterValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters);

    /** True when a child of `state` carries the "id" of one of the parameters. JUCE
        7.0.5's parameter tree resets every parameter without a child to its default, so
        adopting a document without any (a foreign one, or one cut short inside its root
        tag) would wipe the settings instead of leaving them alone. */
    bool namesAnyParameter (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters);

    /** What restoring a state block comes to: the tree the parameters adopt, or, when
        `state` is invalid, why the block is ignored. */
    struct Restore
    {
        juce::ValueTree state;
        juce::String problem;
    };

    /** The one check a state block goes through, whether a host restores it or a user
        hands it to the command-line renderer: read the text, refuse what cannot be parsed
        safely, parse, refuse a document naming none of the parameters, then give every
        value one the parameter can take. */
    Restore readStateBlock (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters);
} // namespace StateSafety
