/*
    What the plug-in formats add to the processor: its window. Each format shows the
    panel, so the processor hands out the editor, and the artwork is decoded ahead for it
    (ArtworkPreloader). The programs that only process audio link NoWindow.cpp instead.
*/

#include "PluginEditor.h"
#include "PluginProcessor.h"

bool TransientShaperProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* TransientShaperProcessor::createEditor()
{
    return new TransientShaperEditor (*this);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TransientShaperProcessor();
}
