#include "Lv2Plugin.h"
#include "TestUtilities.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <array>
#include <limits>
#include <random>

// The LV2 client in this process, driven as an LV2 host drives it: the plug-in's run on an audio
// thread of its own while the window, on the message thread, writes the sliders' values to the
// host and follows the host's automation (ThreadSanitizer runs this).

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr uint32_t blockLength = 256;

    /** What a host keeps for an instance: the port buffers, which only its audio thread writes,
        and the values its UI thread has for them, which reach the ports between two runs. */
    struct Host
    {
        static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        {
            if (format != 0 || size != sizeof (float) || ! lv2_ports::isParameter (port))
                return;

            float value;
            std::memcpy (&value, buffer, sizeof (value));
            auto& host = *static_cast<Host*> (controller);
            host.pending[lv2_ports::parameterIndex (port)].store (value);
            host.lastWritten[lv2_ports::parameterIndex (port)] = value;
        }

        static void touch (LV2UI_Feature_Handle handle, uint32_t, bool grabbed)
        {
            static_cast<Host*> (handle)->gestures += grabbed ? 1 : 0;
        }

        /** Audio thread: the UI's values into the ports, then one run. */
        void runBlock (const LV2_Descriptor& descriptor, LV2_Handle plugin)
        {
            for (size_t i = 0; i < pending.size(); ++i)
                if (const auto value = pending[i].exchange (noValue); ! std::isnan (value))
                    controls[i] = value;

            descriptor.run (plugin, blockLength);
        }

        static constexpr float noValue = std::numeric_limits<float>::quiet_NaN();
        std::array<std::atomic<float>, lv2_ports::numParameters> pending;
        std::array<float, lv2_ports::numParameters> lastWritten;    // UI thread
        std::array<float, lv2_ports::numParameters> controls {};    // audio thread
        float enabled = 1.0f;
        std::array<std::array<float, blockLength>, lv2_ports::numAudioChannels> inputs {}, outputs {};
        std::atomic<int> gestures { 0 };

        Host()
        {
            for (auto& p : pending)
                p.store (noValue);

            lastWritten.fill (noValue);
        }
    };

    void collectSliders (juce::Component& component, std::vector<juce::Slider*>& sliders)
    {
        for (auto* child : component.getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                sliders.push_back (slider);

            collectSliders (*child, sliders);
        }
    }

    /** A drag of the slider with the mouse, from one height to another, in a few steps: a gesture. */
    void drag (juce::Slider& slider, double from, double to)
    {
        const auto at = [&slider] (double proportion)
        {
            return juce::Point<float> ((float) slider.getWidth() * 0.5f, (float) (slider.getHeight() * (1.0 - proportion)));
        };

        const auto start = at (from);
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::Point<float> position, bool dragged)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &slider, &slider, now, start, now, 1, dragged);
        };

        slider.mouseDown (event (start, false));

        for (int step = 1; step <= 4; ++step)
            slider.mouseDrag (event (at (from + (to - from) * step / 4.0), true));

        slider.mouseUp (event (at (to), true));
    }
}

TEST (Lv2Client, TheWindowsWritesReachTheProcessorWhileRunReadsTheControls)
{
    const auto* descriptor = lv2_descriptor (0);
    ASSERT_NE (descriptor, nullptr);

    Host host;
    auto* const plugin = descriptor->instantiate (descriptor, sampleRate, "", nullptr);
    ASSERT_NE (plugin, nullptr);

    for (uint32_t ch = 0; ch < lv2_ports::numAudioChannels; ++ch)
    {
        descriptor->connect_port (plugin, lv2_ports::firstAudioInput + ch, host.inputs[ch].data());
        descriptor->connect_port (plugin, lv2_ports::firstAudioOutput + ch, host.outputs[ch].data());
    }

    for (uint32_t i = 0; i < lv2_ports::numParameters; ++i)
    {
        host.controls[i] = parameters::table[i].defaultValue;
        descriptor->connect_port (plugin, lv2_ports::parameterPort (i), &host.controls[i]);
    }

    descriptor->connect_port (plugin, lv2_ports::enabled, &host.enabled);
    descriptor->activate (plugin);

    // The window, inside a host window of ours.
    juce::DocumentWindow parent ("host", juce::Colours::black, 0);
    parent.setBounds (0, 0, 700, 520);
    parent.setVisible (true);

    const auto* uiDescriptor = lv2ui_descriptor (0);
    ASSERT_NE (uiDescriptor, nullptr);
    LV2UI_Touch touch { &host, Host::touch };
    const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, plugin };
    const LV2_Feature parentFeature { LV2_UI__parent, parent.getWindowHandle() };
    const LV2_Feature touchFeature { LV2_UI__touch, &touch };
    const LV2_Feature* const uiFeatures[] { &instanceAccess, &parentFeature, &touchFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    auto* const ui = uiDescriptor->instantiate (uiDescriptor, lv2_ports::pluginUri, "", Host::write, &host, &widget, uiFeatures);
    ASSERT_NE (ui, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    auto* editor = testing_utils::findOnDesktop<juce::AudioProcessorEditor>();
    ASSERT_NE (editor, nullptr);
    std::vector<juce::Slider*> sliders;
    collectSliders (*editor, sliders);
    ASSERT_EQ (sliders.size(), (size_t) lv2_ports::numParameters);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (running)
        {
            host.runBlock (*descriptor, plugin);
            ++blocks;
        }
    });

    // The user moves sliders while the host automates another now and then.
    std::mt19937 rng (12);
    std::uniform_real_distribution<double> proportion (0.0, 1.0);

    for (int i = 0; i < 300; ++i)
    {
        drag (*sliders[(size_t) i % sliders.size()], proportion (rng), proportion (rng));

        if (i % 7 == 0)
        {
            const auto port = lv2_ports::parameterPort ((uint32_t) (i / 7) % lv2_ports::numParameters);
            const auto& d = parameters::table[lv2_ports::parameterIndex (port)];
            const auto value = (float) (d.start + (d.end - d.start) * proportion (rng));
            host.pending[lv2_ports::parameterIndex (port)].store (value);
            host.lastWritten[lv2_ports::parameterIndex (port)] = value;
            uiDescriptor->port_event (ui, port, sizeof (float), 0, &value);
        }

        idle->idle (ui);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (host.gestures.load(), 0) << "the window's writes come inside gestures";

    // The last value the host had for each port reaches the processor with the next run.
    host.runBlock (*descriptor, plugin);
    auto& processor = static_cast<Lv2PluginInstance*> (plugin)->getProcessor();

    for (uint32_t i = 0; i < lv2_ports::numParameters; ++i)
    {
        const auto& d = parameters::table[i];
        SCOPED_TRACE (d.id);
        ASSERT_FALSE (std::isnan (host.lastWritten[i]));
        const auto* parameter = processor.apvts.getParameter (d.id);
        const auto expected = parameter->convertFrom0to1 (parameter->convertTo0to1 (host.lastWritten[i]));
        EXPECT_NEAR (processor.apvts.getRawParameterValue (d.id)->load(), expected, (d.end - d.start) * 1.0e-5f);
    }

    uiDescriptor->cleanup (ui);
    descriptor->deactivate (plugin);
    descriptor->cleanup (plugin);
}
