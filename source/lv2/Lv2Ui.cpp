/*
    The LV2 UI module: the plug-in's editor, the same as in the VST3, embedded in the
    host's window (an X11 UI) and talking to the DSP through the ports alone, so that it
    also works where the host runs the UI in another process.

    The editor needs a processor to attach its controls to and to read the meter from.
    Here that is a TransientShaperProcessor that never processes: its parameters are the
    model of the control ports. A control moved in the editor goes out through the
    host's write function; a port event moves the parameter (and so the control) without
    being written back; the meter output ports feed the processor's meter handoff, which
    the editor reads as it does in the VST3.

    JUCE's events run on the host's UI thread, dispatched from the idle callback.
*/
#include "Lv2Ports.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>

namespace juce
{
// JUCE's Linux event loop, one step: X events, timers and posted messages.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
template <typename Data>
Data* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<Data*> ((*f)->data);

    return nullptr;
}

/** The host's scale factor for the UI (ui:scaleFactor), if it gives one. */
float scaleFactorOf (const LV2_Feature* const* features)
{
    const auto* map = featureData<LV2_URID_Map> (features, LV2_URID__map);
    const auto* options = featureData<const LV2_Options_Option> (features, LV2_OPTIONS__options);

    if (map == nullptr || options == nullptr)
        return 1.0f;

    const auto key = map->map (map->handle, LV2_UI__scaleFactor);
    const auto floatType = map->map (map->handle, LV2_ATOM__Float);

    for (auto* option = options; option->key != 0; ++option)
        if (option->key == key && option->type == floatType && option->size == sizeof (float))
            if (const auto value = *static_cast<const float*> (option->value); value >= 0.5f && value <= 4.0f)
                return value;

    return 1.0f;
}

class Lv2Editor final : private juce::Component, private juce::AudioProcessorParameter::Listener
{
public:
    Lv2Editor (int numChannels, LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget parent, const LV2_Feature* const* features)
        : write (writeFunction), hostController (controller), firstControl (lv2ports::firstControl (numChannels)), hostResize (featureData<const LV2UI_Resize> (features, LV2_UI__resize)), touch (featureData<const LV2UI_Touch> (features, LV2_UI__touch))
    {
        for (const auto& info : Parameters::all)
            model.apvts.getParameter (info.id)->addListener (this);

        editor.reset (model.createEditor());
        editor->setScaleFactor (scaleFactorOf (features));
        addAndMakeVisible (*editor);
        fitEditor();

        setOpaque (true);
        addToDesktop (0, parent);
        setVisible (true);
    }

    ~Lv2Editor() override
    {
        for (const auto& info : Parameters::all)
            model.apvts.getParameter (info.id)->removeListener (this);

        // Off the desktop here, while JUCE still runs: the members, JUCE's lifetime among
        // them, go before the Component base, whose own clean-up would come too late.
        editor = nullptr;
        removeFromDesktop();
    }

    LV2UI_Widget widget() { return getWindowHandle(); }

    /** A port's value from the host: a parameter moves its control, a meter port
        reaches the meter. Written back to nobody. */
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || port < firstControl)
            return;

        const auto control = (lv2ports::Control) (port - firstControl);
        const auto value = *static_cast<const float*> (buffer);

        if (const auto* info = lv2ports::parameterOf (control))
        {
            auto* parameter = model.apvts.getParameter (info->id);
            const juce::ScopedValueSetter<bool> fromHost (applyingPortEvent, true);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        else if (control == lv2ports::gainLow || control == lv2ports::gainHigh)
        {
            (control == lv2ports::gainLow ? meterLow : meterHigh) = value;
            model.publishMeter (meterLow, meterHigh);
        }
    }

    /** The host's idle call: runs JUCE's pending events; non-zero once the UI is gone. */
    int idle()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        return 0;
    }

    /** The host resizes the window: the editor's size is fixed, so it keeps its own. */
    int hostResized (int, int)
    {
        fitEditor();
        return 0;
    }

private:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void fitEditor()
    {
        const auto bounds = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (bounds.getWidth(), bounds.getHeight());

        if (hostResize != nullptr && hostResize->ui_resize != nullptr)
            hostResize->ui_resize (hostResize->handle, bounds.getWidth(), bounds.getHeight());
    }

    uint32_t portOf (int parameterIndex) const noexcept { return firstControl + (uint32_t) parameterIndex; }

    void parameterValueChanged (int parameterIndex, float) override
    {
        if (applyingPortEvent || parameterIndex < 0 || parameterIndex >= (int) Parameters::all.size())
            return;

        // The plain value, worked out as the parameter tree does it for the processor (the
        // tree's own listener may not have run yet: JUCE calls the last one added first).
        const auto* parameter = model.apvts.getParameter (Parameters::all[(size_t) parameterIndex].id);
        const auto value = parameter->convertFrom0to1 (parameter->getValue());
        write (hostController, portOf (parameterIndex), sizeof (float), 0, &value);
    }

    void parameterGestureChanged (int parameterIndex, bool starting) override
    {
        if (touch != nullptr && touch->touch != nullptr && parameterIndex >= 0 && parameterIndex < (int) Parameters::all.size())
            touch->touch (touch->handle, portOf (parameterIndex), starting);
    }

    /** JUCE runs while any UI is open; this thread is its message thread from here on. */
    struct MessageThreadHere
    {
        MessageThreadHere() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
    };

    juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI> juceRunning;
    MessageThreadHere messageThread;
    LV2UI_Write_Function write;
    LV2UI_Controller hostController;
    const uint32_t firstControl;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* touch;
    TransientShaperProcessor model;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    float meterLow = 0.0f, meterHigh = 0.0f;
    bool applyingPortEvent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2Editor)
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* parent = featureData<void> (features, LV2_UI__parent);

    if (parent == nullptr || writeFunction == nullptr || pluginUri == nullptr)
        return nullptr;

    int channels = 0;

    if (std::strcmp (pluginUri, lv2ports::stereoUri) == 0)
        channels = 2;
    else if (std::strcmp (pluginUri, lv2ports::monoUri) == 0)
        channels = 1;
    else
        return nullptr;

    auto* ui = new Lv2Editor (channels, writeFunction, controller, parent, features);
    *widget = ui->widget();
    return ui;
}

void cleanup (LV2UI_Handle handle)
{
    delete static_cast<Lv2Editor*> (handle);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    static_cast<Lv2Editor*> (handle)->portEvent (port, size, format, buffer);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle)
                                             { return static_cast<Lv2Editor*> (handle)->idle(); } };
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle handle, int width, int height)
                                       { return static_cast<Lv2Editor*> (handle)->hostResized (width, height); } };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;

    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;

    return nullptr;
}

const LV2UI_Descriptor descriptor { lv2ports::uiUri, instantiate, cleanup, portEvent, extensionData };
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
