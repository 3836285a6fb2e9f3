#include "ReliabilityHelpers.h"

#include "EditorProbe.h"
#include "PluginEditor.h"

#include <limits>
#include <map>
#include <memory>
#include <thread>

using namespace reliability;

namespace
{
juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds());
}
} // namespace

//==============================================================================
/** Instances and editors created and destroyed in every order the framework allows (an
    editor always goes before its processor), with the meter timer ticking, updates
    queued from other threads and restores under way. Nothing may be touched after it
    is gone (ASan checks that), each processor's record of its editor must follow, and
    JUCE's leak detector must stay silent at exit (scripts/sanitize checks that). */
TEST (EditorLifetime, EveryLegalOrderOfCreationAndDestruction)
{
    // A, B: create an instance; a, b: open its editor the host's way; x, y: delete the
    // editor; X, Y: delete the instance. k: process a block in every instance; t: change
    // a parameter of every instance from another thread; r: restore a state into every
    // instance; s: paint every open editor; p: run the message loop for 70 ms.
    const char* legalScripts[] = {
        "AapsxX",        // the framework's order
        "AaxX",          // closed before the first timer tick
        "AaxapsxX",      // reopened
        "AkakpsxX",      // the meter has values waiting when the editor opens
        "AatxpX",        // updates queued for the attachments of a deleted editor
        "AarxpX",        // a restore's notifications queued, then the editor goes
        "ABabpxXsyY",    // two instances, the first one torn down first
        "ABabyYpsxX",    // two instances, the second one torn down first
        "ABabytrkpbsxXyY", // editors closed and reopened around changes, restores and blocks
        "AkX",           // never opened
        "AtrX",          // never opened, changes and a restore pending
    };

    for (auto* script : legalScripts)
    {
        SCOPED_TRACE (script);

        std::map<char, std::unique_ptr<TransientShaperProcessor>> instances;
        std::map<char, std::unique_ptr<juce::AudioProcessorEditor>> editors;
        juce::MemoryBlock someState;

        {
            TransientShaperProcessor donor;
            applySettings (donor, { 40.0f, 20.0f, -6.0f, true, false });
            donor.getStateInformation (someState);
        }

        for (auto* op = script; *op != 0; ++op)
        {
            const auto c = *op;

            if (c == 'A' || c == 'B')
            {
                instances[c] = std::make_unique<TransientShaperProcessor>();
                prepare (*instances[c], 48000.0, 2, 256);
            }
            else if (c == 'a' || c == 'b')
            {
                auto& p = *instances.at ((char) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) c));
                editors[c].reset (p.createEditorIfNeeded());
                ASSERT_NE (editors[c], nullptr);
                EXPECT_EQ (p.getActiveEditor(), editors[c].get());
            }
            else if (c == 'x' || c == 'y')
            {
                // As the plug-in wrappers do: tell the processor, then delete.
                auto& p = *instances.at (c == 'x' ? 'A' : 'B');
                auto& editor = editors.at (c == 'x' ? 'a' : 'b');
                p.editorBeingDeleted (editor.get());
                editor.reset();
                EXPECT_EQ (p.getActiveEditor(), nullptr);
            }
            else if (c == 'X' || c == 'Y')
            {
                instances.at (c == 'X' ? 'A' : 'B').reset();
            }
            else if (c == 'k')
            {
                for (auto& [name, p] : instances)
                    if (p != nullptr)
                    {
                        EXPECT_TRUE (allFinite (processHits (*p, 2, 256, 0, 48000.0)));
                    }
            }
            else if (c == 't')
            {
                for (auto& [name, p] : instances)
                    if (p != nullptr)
                        std::thread ([&p = *p] { setParameter (p, ParamIDs::attack, -70.0f); setParameter (p, ParamIDs::smooth, 1.0f); }).join();
            }
            else if (c == 'r')
            {
                for (auto& [name, p] : instances)
                    if (p != nullptr)
                        p->setStateInformation (someState.getData(), (int) someState.getSize());
            }
            else if (c == 's')
            {
                for (auto& [name, e] : editors)
                    if (e != nullptr)
                    {
                        EXPECT_EQ (snapshot (*e).getWidth(), 1024);
                    }
            }
            else if (c == 'p')
            {
                pump (70);
            }
        }

        for (auto& [name, e] : editors)
            EXPECT_EQ (e, nullptr) << "script leaves editor " << name << " open";

        for (auto& [name, p] : instances)
            EXPECT_EQ (p, nullptr) << "script leaves instance " << name;

        // Anything still queued for the deleted objects runs now.
        pump (50);
    }
}

//==============================================================================
/** A host that sends NaN or values outside 0..1 while the editor is open: the knobs and
    switches must keep showing the parameters' legal values, and the editor must paint.
    JUCE hands the value a host sent straight to the controls' attachments, so this also
    checks what reaches a control, not only what the parameter keeps. */
TEST (EditorUnderHostileHost, ControlsNeverShowAnIllegalValue)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    TransientShaperProcessor p;
    prepare (p, 48000.0, 2, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    std::vector<FilmstripKnob*> knobs;
    std::vector<PanelSwitch*> switches;

    for (auto* child : editor->getChildren())
    {
        if (auto* knob = dynamic_cast<FilmstripKnob*> (child))
            knobs.push_back (knob);
        else if (auto* panelSwitch = dynamic_cast<PanelSwitch*> (child))
            switches.push_back (panelSwitch);
    }

    // The children in the order the editor adds them: attack, sustain, output, limit, smooth.
    ASSERT_EQ (knobs.size(), 3u);
    ASSERT_EQ (switches.size(), 2u);
    const char* knobIds[] = { ParamIDs::attack, ParamIDs::sustain, ParamIDs::output };
    const char* switchIds[] = { ParamIDs::limit, ParamIDs::smooth };

    for (auto sent : { nan, -nan, inf, -inf, 2.0f, -1.0f, 1e30f })
    {
        for (auto fromAnotherThread : { false, true })
        {
            SCOPED_TRACE (juce::String (sent) + (fromAnotherThread ? " from another thread" : " on the message thread"));

            for (auto* id : { ParamIDs::attack, ParamIDs::sustain, ParamIDs::output, ParamIDs::limit, ParamIDs::smooth })
            {
                auto* param = p.apvts.getParameter (id);
                param->setValueNotifyingHost (0.7f);

                if (fromAnotherThread)
                    std::thread ([param, sent] { param->setValueNotifyingHost (sent); }).join();
                else
                    param->setValueNotifyingHost (sent);
            }

            pump (60);

            for (size_t i = 0; i < knobs.size(); ++i)
            {
                auto* param = p.apvts.getParameter (knobIds[i]);
                const auto value = knobs[i]->getValue();
                EXPECT_TRUE (std::isfinite (value)) << knobIds[i];
                EXPECT_EQ ((float) value, param->convertFrom0to1 (param->getValue())) << knobIds[i];
                EXPECT_GE (knobs[i]->getFrameIndex(), 0);
                EXPECT_LT (knobs[i]->getFrameIndex(), TransientShaperEditorProbe::frameCount (*knobs[i]));
            }

            for (size_t i = 0; i < switches.size(); ++i)
                EXPECT_EQ (switches[i]->getToggleState(), p.apvts.getParameter (switchIds[i])->getValue() >= 0.5f) << switchIds[i];

            EXPECT_TRUE (parametersLegal (p));
        }

        // The knobs draw the frame of whatever value they hold.
        EXPECT_EQ (snapshot (*editor).getWidth(), 1024);
    }

    p.editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_EQ (p.getActiveEditor(), nullptr);
}
