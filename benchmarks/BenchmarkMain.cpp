#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

/** Google Benchmark's main with JUCE's message manager alive, which the processor and
    the editor need. */
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
