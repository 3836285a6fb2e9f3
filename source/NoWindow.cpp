/*
    The processor without a window, for the programs that only process audio (the
    renderer, the preset writer, the engine benchmarks): no editor, and no artwork to
    decode or to keep. The plug-in formats link PluginWindow.cpp and ArtworkPreloader.cpp
    instead; a program links one of the two sides, never both.
*/

#include "ArtworkPreloader.h"
#include "PluginProcessor.h"

bool TransientShaperProcessor::hasEditor() const { return false; }

juce::AudioProcessorEditor* TransientShaperProcessor::createEditor() { return nullptr; }

ArtworkPreloader::Holder::Holder() = default;
ArtworkPreloader::Holder::~Holder() = default;

void ArtworkPreloader::startDecoding() {}
