#include "Lv2Plugin.h"
#include "Lv2Features.h"
#include "X11Atoms.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace juce::detail
{
    // JUCE's own single-message pump (juce_events): the host's idle calls run the message loop.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    /** The host's UI thread is JUCE's message thread while a window is open: hosts may call from a
        thread other than the one that made the instance, so it is claimed at each entry. */
    void claimMessageThread()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
}

//==============================================================================
/** The LV2 window: the editor, embedded in the host's window. A slider the user moves goes to the
    host as a write to its control port, inside ui:touch gestures where the host offers them; a
    port the host changes moves the slider. */
class Lv2UiInstance final : private juce::AudioProcessorListener
{
public:
    Lv2UiInstance (Lv2PluginInstance& pluginIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn,
                   void* parent, const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn)
        : processor (pluginIn.getProcessor()), write (writeIn), controller (controllerIn), resize (resizeIn), touch (touchIn)
    {
        portOfParameterIndex.resize ((size_t) processor.getParameters().size(), -1);
        windowValues.fill (std::numeric_limits<float>::quiet_NaN());

        for (uint32_t i = 0; i < lv2_ports::numParameters; ++i)
            if (auto* p = processor.apvts.getParameter (parameters::table[i].id))
                portOfParameterIndex[(size_t) p->getParameterIndex()] = (int) lv2_ports::parameterPort (i);

        // An editor of its own (not the processor's active one): a host may make a second window
        // before it has cleaned up the first.
        editor.reset (processor.createEditor());

        if (editor == nullptr)
            return;

        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowIgnoresKeyPresses, parent);
        editor->setVisible (true);

        if (resize != nullptr && resize->ui_resize != nullptr)
            resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());

        processor.addListener (this);
    }

    ~Lv2UiInstance() override
    {
        processor.removeListener (this);
        editor.reset();
    }

    void* getWidget() const { return editor != nullptr ? editor->getWindowHandle() : nullptr; }

    /** The host's value of a port (its own change, automation, or the echo of a write). */
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr || ! lv2_ports::isParameter (port))
            return;

        float value;
        std::memcpy (&value, buffer, sizeof (value));
        const auto index = lv2_ports::parameterIndex (port);
        auto* parameter = processor.apvts.getParameter (parameters::table[index].id);

        // The plug-in's run has usually set the parameter from the port already, silently, so only
        // the value the window last had tells whether the slider must move.
        if (parameter == nullptr || ! std::isfinite (value) || juce::exactlyEqual (value, windowValues[index]))
            return;

        windowValues[index] = value;

        // Moves the slider (and the processor's value) without sending the value back to the host.
        const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    int idle()
    {
        claimMessageThread();

        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }

        return 0;
    }

private:
    //==============================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override
    {
        const auto port = portOf (index);

        if (applyingHostValue || port < 0 || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        const auto* parameter = processor.getParameters()[index];
        const auto value = static_cast<const juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (normalised);
        windowValues[lv2_ports::parameterIndex ((uint32_t) port)] = value;
        write (controller, (uint32_t) port, sizeof (float), 0, &value);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gesture (index, true); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { gesture (index, false); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    int portOf (int parameterIndex) const
    {
        return juce::isPositiveAndBelow (parameterIndex, (int) portOfParameterIndex.size()) ? portOfParameterIndex[(size_t) parameterIndex] : -1;
    }

    void gesture (int index, bool grabbed)
    {
        const auto port = portOf (index);

        if (touch != nullptr && touch->touch != nullptr && port >= 0)
            touch->touch (touch->handle, (uint32_t) port, grabbed);
    }

    //==============================================================================
    ConvolutionReverbAudioProcessor& processor;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Resize* const resize;
    const LV2UI_Touch* const touch;
    std::vector<int> portOfParameterIndex;  // -1 where none
    // Each port's value as the window last had it from the host or gave it; NaN before either.
    std::array<float, lv2_ports::numParameters> windowValues;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool applyingHostValue = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2UiInstance)
};

//==============================================================================
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Idle_Interface idleInterface {
        [] (LV2UI_Handle ui) { return static_cast<Lv2UiInstance*> (ui)->idle(); }
    };

    static const LV2UI_Descriptor descriptor {
        lv2_ports::uiUri,
        [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            auto* plugin = static_cast<Lv2PluginInstance*> (const_cast<void*> (lv2_features::find (features, LV2_INSTANCE_ACCESS_URI)));
            auto* parent = const_cast<void*> (lv2_features::find (features, LV2_UI__parent));

            if (plugin == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
                return nullptr;

            x11_atoms::createAtomsJuceExpects();
            claimMessageThread();

            auto ui = std::make_unique<Lv2UiInstance> (*plugin, write, controller, parent,
                                                       static_cast<const LV2UI_Resize*> (lv2_features::find (features, LV2_UI__resize)),
                                                       static_cast<const LV2UI_Touch*> (lv2_features::find (features, LV2_UI__touch)));

            if (ui->getWidget() == nullptr)
                return nullptr;

            *widget = ui->getWidget();
            return ui.release();
        },
        [] (LV2UI_Handle ui)
        {
            claimMessageThread();
            delete static_cast<Lv2UiInstance*> (ui);
        },
        [] (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        {
            claimMessageThread();
            static_cast<Lv2UiInstance*> (ui)->portEvent (port, size, format, buffer);
        },
        [] (const char* uri) -> const void*
        {
            return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr;
        }
    };

    return index == 0 ? &descriptor : nullptr;
}
