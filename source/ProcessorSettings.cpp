/*
 * Copies settings into and out of the processor's parameter tree, finding each parameter by its
 * ID.
 */
#include "ProcessorSettings.h"
#include "PluginProcessor.h"

void setParameter (TransientShaperProcessor& processor, const char* id, float plainValue)
{
    // The ID must exist in the tree: getParameter returns null for an unknown one, and the next
    // line dereferences it.
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void applySettings (TransientShaperProcessor& processor, const Settings& settings)
{
    for (const auto& info : Parameters::all)
        setParameter (processor, info.id, settings.valueOf (info));
}

Settings readSettings (const TransientShaperProcessor& processor)
{
    Settings settings;

    for (const auto& info : Parameters::all)
        settings.set (info, processor.apvts.getRawParameterValue (info.id)->load());

    return settings;
}
