#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#if JUCE_LINUX && QUORVANE_BENCHMARKS_OPEN_WINDOWS
void internWindowManagerAtoms();
#endif

/** Google Benchmark's main with JUCE's message manager alive, which the processor and
    the editor need. */
int main (int argc, char** argv)
{
   #if JUCE_LINUX && QUORVANE_BENCHMARKS_OPEN_WINDOWS
    internWindowManagerAtoms(); // before JUCE looks them up
   #endif

    juce::ScopedJuceInitialiser_GUI juceInit;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
