/*
 * Runs the tool from arguments to finished picture: parse, paint, write. The exit status is 0 for
 * help or a written picture, 1 when writing fails and 2 for unusable arguments.
 */
#include "Snapshot.h"

#include <iostream>

/** quorvane-snapshot OUT.png [options]: the plug-in window as a picture, no host needed. */
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = snapshot::parseArguments (args);

    if (parsed.helpRequested)
    {
        std::cout << snapshot::usage();
        return 0;
    }

    if (parsed.error.isNotEmpty())
    {
        std::cerr << "quorvane-snapshot: " << parsed.error << "\n\n" << snapshot::usage();
        return 2;
    }

    // Needed before the editor is built, and alive until main returns; help and argument errors
    // finish without starting JUCE's message system.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto picture = snapshot::renderWindow (parsed.options);
    const auto error = snapshot::writePng (picture, parsed.options.outFile);

    if (error.isNotEmpty())
    {
        std::cerr << "quorvane-snapshot: " << error << "\n";
        return 1;
    }

    std::cout << "wrote " << parsed.options.outFile.getFullPathName() << " (" << picture.getWidth() << " x "
              << picture.getHeight() << ")\n";
    return 0;
}
