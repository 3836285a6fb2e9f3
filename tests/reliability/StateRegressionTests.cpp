#include "StateRoundTrip.h"

#include <gtest/gtest.h>

/** Every seed of the state fuzz target and every input the fuzzer ever broke the rules
    with, through the same checks the fuzz target makes. */
namespace
{
void checkFolder (const juce::File& folder, int minimumFiles)
{
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (files.size(), minimumFiles) << folder.getFullPathName();

    for (const auto& file : files)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
        EXPECT_EQ (state_round_trip::check (data.getData(), data.getSize()), "") << file.getFileName();
    }
}
} // namespace

TEST (StateRegression, SeedCorpus)
{
    checkFolder (juce::File (QUORVANE_STATE_CORPUS_DIR), 30);
}

TEST (StateRegression, InputsTheFuzzerFound)
{
    checkFolder (juce::File (QUORVANE_STATE_REGRESSION_DIR), 1);
}
