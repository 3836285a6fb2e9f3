/*
 * Pins down what a host and a saved project see of the processor: the five parameters with their
 * ranges, texts and snapping, the fixed answers, and the bytes of a fresh state. Values live on
 * two scales. Host calls use 0 to 1, while the raw values in apvts and the fields of Settings are
 * in plain units, and several tests check the way from one to the other. The last test ties the
 * order of Parameters::all and the results of Settings::valueOf to the same ids.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using testing_helpers::setParameter;

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    bool isFloat;
    float start, end;
    // Place of the default on the 0 to 1 scale. For output, 0 dB lies at (0 + 24) / 30 = 0.8.
    float defaultNormalised;
    const char* label;
    const char* defaultText;
};

// Rows stand in the order in which the processor lists its parameters, since the first test pairs
// the two by index.
const ParameterRow parameterTable[] = {
    { "attack", "Attack", true, -100.0f, 100.0f, 0.5f, "%", "0 %" },
    { "sustain", "Sustain", true, -100.0f, 100.0f, 0.5f, "%", "0 %" },
    { "output", "Output", true, -24.0f, 6.0f, 0.8f, "dB", "0.0 dB" },
    { "limit", "Limit", false, 0.0f, 1.0f, 0.0f, "", "Off" },
    { "smooth", "Smooth", false, 0.0f, 1.0f, 0.0f, "", "Off" },
};
} // namespace

TEST (Parameters, OrderIdsNamesRangesDefaultsAndLabels)
{
    TransientShaperProcessor p;
    const auto& params = p.getParameters();
    // Ends the test on a wrong count, because the loop below indexes the list from 0 to 4.
    ASSERT_EQ (params.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // getParameters() hands out base class pointers, which offer neither the ID nor the range,
        // so the cast comes first and a failed one ends the test.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (withId, nullptr);

        EXPECT_EQ (withId->getParameterID(), row.id);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getLabel(), row.label);
        EXPECT_FLOAT_EQ (withId->getDefaultValue(), row.defaultNormalised);
        EXPECT_FLOAT_EQ (withId->getValue(), row.defaultNormalised);
        EXPECT_EQ (withId->getCurrentValueAsText(), row.defaultText);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());

        const auto& range = withId->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);

        if (row.isFloat)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (withId), nullptr);
            EXPECT_FLOAT_EQ (range.interval, 0.1f);
            // A skew of 1 without symmetry makes the range linear. The snapping test further down
            // relies on that when it normalises by hand.
            EXPECT_EQ (range.skew, 1.0f);
            EXPECT_FALSE (range.symmetricSkew);
            // The raw value is in plain units, so it is 0 for output as well, although that
            // parameter's normalised value is 0.8.
            EXPECT_EQ (p.apvts.getRawParameterValue (row.id)->load(), 0.0f);
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
        }
    }
}

TEST (Parameters, LiveValuesAreReachableAndSwitchesAreZeroOrOne)
{
    TransientShaperProcessor p;

    for (const auto& row : parameterTable)
        ASSERT_NE (p.apvts.getRawParameterValue (row.id), nullptr);

    for (auto id : { "limit", "smooth" })
    {
        EXPECT_EQ (p.apvts.getRawParameterValue (id)->load(), 0.0f);
        setParameter (p, id, 1.0f);
        EXPECT_EQ (p.apvts.getRawParameterValue (id)->load(), 1.0f);
        // A switch takes no value in between: 0.7 is stored as 1 and 0.2 as 0, so the raw value
        // can be compared exactly.
        p.apvts.getParameter (id)->setValueNotifyingHost (0.7f);
        EXPECT_EQ (p.apvts.getRawParameterValue (id)->load(), 1.0f);
        p.apvts.getParameter (id)->setValueNotifyingHost (0.2f);
        EXPECT_EQ (p.apvts.getRawParameterValue (id)->load(), 0.0f);
        EXPECT_EQ (p.apvts.getParameter (id)->getCurrentValueAsText(), "Off");
    }
}

TEST (Parameters, ValueTexts)
{
    struct Row { const char* id; float value; const char* text; };
    // Exact halves go to the even neighbour: 12.5 gives 12, 13.5 gives 14, and 1.25 dB gives 1.2.
    // A percentage that rounds to zero loses its minus sign, whereas decibels keep it, as in -0.0
    // dB.
    const Row rows[] = {
        { "attack", 12.5f, "12 %" },    { "attack", 13.5f, "14 %" },     { "attack", -0.5f, "0 %" },
        { "attack", -0.6f, "-1 %" },    { "attack", 100.0f, "100 %" },   { "attack", -100.0f, "-100 %" },
        { "sustain", 0.4f, "0 %" },     { "sustain", -99.5f, "-100 %" }, { "sustain", 2.5f, "2 %" },
        { "output", -24.0f, "-24.0 dB" }, { "output", 6.0f, "6.0 dB" },  { "output", -3.3f, "-3.3 dB" },
        { "output", 0.0f, "0.0 dB" },   { "output", -0.04f, "-0.0 dB" }, { "output", 1.25f, "1.2 dB" },
    };

    TransientShaperProcessor p;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + juce::String (row.value));
        auto* param = p.apvts.getParameter (row.id);
        // The length argument of 2 must not shorten anything: -100 % is still expected whole.
        const auto viaFunction = juce::String (row.id) == "output" ? TransientShaperProcessor::decibelText (row.value, 2)
                                                                   : TransientShaperProcessor::percentText (row.value, 2);
        EXPECT_EQ (viaFunction, row.text);

        // The host asks through the parameter, with a normalised value.
        if (juce::approximatelyEqual (param->convertFrom0to1 (param->convertTo0to1 (row.value)), row.value))
        {
            // Only values that survive the trip through the 0.1 grid are asked for here. 1.25
            // would snap to a tenth, so its text is checked through the static function alone.
            EXPECT_EQ (param->getText (param->convertTo0to1 (row.value), 1024), row.text);
        }
    }
}

TEST (Parameters, HostValuesSnapToTheTenthGrid)
{
    struct Row { const char* id; float requested; float expected; };
    const Row rows[] = {
        { "attack", 12.34f, 12.3f }, { "attack", -57.77f, -57.8f }, { "sustain", 99.96f, 100.0f },
        { "output", -3.333f, -3.3f }, { "output", 5.99f, 6.0f },     { "output", -23.96f, -24.0f },
    };

    TransientShaperProcessor p;

    for (const auto& row : rows)
    {
        auto* param = p.apvts.getParameter (row.id);
        const auto& range = param->getNormalisableRange();
        // Normalised by hand, because convertTo0to1 would snap the value first and the parameter
        // is meant to receive the raw request. For attack, 12.34 becomes 112.34 / 200 = 0.5617.
        param->setValueNotifyingHost ((row.requested - range.start) / (range.end - range.start));

        const auto live = p.apvts.getRawParameterValue (row.id)->load();
        EXPECT_NEAR (live, row.expected, 1e-4f) << row.id << " " << row.requested;
        // Grid steps are counted from the start of the range, not from zero: an attack of 12.3 is
        // step 1123. A value off the grid would leave a fraction.
        const auto steps = (live - range.start) / 0.1f;
        EXPECT_NEAR (steps, std::round (steps), 1e-3f);
    }
}

TEST (Processor, FixedAnswers)
{
    TransientShaperProcessor p;
    EXPECT_EQ (p.getName(), "Quorvane");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    // Linked without its window, as the tools link it; the plug-in formats' editor is
    // checked with the editor.
    EXPECT_FALSE (p.hasEditor());
    EXPECT_EQ (p.createEditorIfNeeded(), nullptr);
    // JUCE expects at least one program, even from a plug-in that offers none to choose from.
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // Stereo both ways is the layout of a new instance, before anyone sets another.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (Processor, FreshInstanceSavesTheCanonicalStateBlock)
{
    TransientShaperProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);

    // The elements are sorted by id and not in parameter order, so limit comes before output. The
    // adjacent literals join into one string without line breaks.
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="attack" value="0.0"/>)"
                             R"(<PARAM id="limit" value="0.0"/><PARAM id="output" value="0.0"/>)"
                             R"(<PARAM id="smooth" value="0.0"/><PARAM id="sustain" value="0.0"/></STATE>)";

    // 8 header bytes, 214 bytes of text and a closing zero at index 222 make 223. Ending the test
    // on another size keeps the reads below inside the block.
    ASSERT_EQ (block.getSize(), 223u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const unsigned char header[] = { 0x56, 0x43, 0x32, 0x21, 0xD6, 0x00, 0x00, 0x00 };
    EXPECT_EQ (std::memcmp (bytes, header, sizeof (header)), 0);
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes) + 8, 214), xml);
    EXPECT_EQ (bytes[222], 0);
}

TEST (Parameters, SettingsGiveEachParameterItsOwnValue)
{
    // Anything that applies Settings in a loop over the parameters relies on this.
    const Settings settings { 12.5f, -40.0f, -3.5f, true, false };
    const std::pair<const char*, float> expected[] = {
        { "attack", 12.5f },
        { "sustain", -40.0f },
        { "output", -3.5f },
        { "limit", 1.0f },
        { "smooth", 0.0f }
    };

    // Lengths are compared first, because the loop uses one index for both lists.
    ASSERT_EQ (Parameters::all.size(), std::size (expected));

    for (size_t i = 0; i < Parameters::all.size(); ++i)
    {
        EXPECT_STREQ (Parameters::all[i].id, expected[i].first);
        EXPECT_EQ (settings.valueOf (Parameters::all[i]), expected[i].second) << expected[i].first;
    }

    // The two switches are the other way round from the case above, so reading one in place of the
    // other cannot go unnoticed.
    const Settings switchesOnly { 0.0f, 0.0f, 0.0f, false, true };
    EXPECT_EQ (switchesOnly.valueOf (Parameters::limit), 0.0f);
    EXPECT_EQ (switchesOnly.valueOf (Parameters::smooth), 1.0f);

    // The defaults are the parameters' own.
    const Settings defaults;
    // Left at its defaults. These are normalised, so the loop converts them back to plain units
    // before comparing: 0.8 for output becomes -24 + 0.8 * 30 = 0 dB.
    TransientShaperProcessor p;

    for (const auto& info : Parameters::all)
        EXPECT_EQ (defaults.valueOf (info), p.apvts.getParameter (info.id)->convertFrom0to1 (p.apvts.getParameter (info.id)->getDefaultValue()))
            << info.id;
}
