#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

/** Runs the tests inside an initialised JUCE (message manager, leak detectors), as a
    host would provide it. */
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
