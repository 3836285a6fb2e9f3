/*
 * Works out the settings of a run and puts settings into words. A temporary processor is where the
 * layers meet: a state file, else a preset, else the demo's values, else the processor's own
 * defaults, and then each flag given replaces one parameter. The result is read back from that
 * processor, so it holds the values as the parameters took them.
 */
#include "RenderSettings.h"

#include "DemoSignal.h"
#include "FileNames.h"
#include "StateFile.h"

#include "PresetFiles.h"

namespace render
{

juce::String describeSettings (const Settings& s)
{
    const auto percent = [] (float v)
    {
        // Zero gets no sign, and a negative value brings its own minus.
        return (v > 0.0f ? "+" : "") + TransientShaperProcessor::percentText (v, 16);
    };

    return "Attack " + percent (s.attack) + ", Sustain " + percent (s.sustain) + ", Output "
           + TransientShaperProcessor::decibelText (s.output, 16) + ", Limit " + (s.limit ? "on" : "off") + ", Smooth "
           + (s.smooth ? "on" : "off");
}

juce::String resolveSettings (const Options& options, Settings& settings, bool* refusedState)
{
    TransientShaperProcessor processor;

    if (options.stateFile.isNotEmpty())
    {
        juce::MemoryBlock block;

        if (auto error = readStateFile (openableFile (options.stateFile), block, refusedState);
            error.isNotEmpty())
            return error;

        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    else if (const auto* preset = factory::find (options.presetName.toStdString()))
    {
        // Through the processor's state restore, exactly as a host loads the preset file.
        const auto block = presetfiles::stateBlock (*preset);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    else if (options.isDemo())
    {
        // Reached without a state file or a known preset, so --preset replaces the demo's values
        // instead of mixing with them.
        setParameter (processor, ParamIDs::attack, demoAttack);
        setParameter (processor, ParamIDs::sustain, demoSustain);
    }

    if (options.attack)
        setParameter (processor, ParamIDs::attack, *options.attack);

    if (options.sustain)
        setParameter (processor, ParamIDs::sustain, *options.sustain);

    if (options.output)
        setParameter (processor, ParamIDs::output, *options.output);

    if (options.limit)
        setParameter (processor, ParamIDs::limit, *options.limit ? 1.0f : 0.0f);

    if (options.smooth)
        setParameter (processor, ParamIDs::smooth, *options.smooth ? 1.0f : 0.0f);

    // settings is written here alone, so an error above leaves the caller's copy untouched.
    settings = readSettings (processor);
    return {};
}

} // namespace render
