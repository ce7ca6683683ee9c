#pragma once

#include "PluginEditor.h"

// Reads what the editor draws, pixel by pixel: what a user sees, whatever the colour tables say.

namespace editor_pixels
{
    inline bool isCyanInk (juce::Colour c)
    {
        // Cyan text, antialiased over the near-black window: red stays at the background's level
        // while green and blue rise together.
        return c.getRed() <= 16 && c.getGreen() >= 48 && std::abs (c.getGreen() - c.getBlue()) <= 8;
    }

    inline bool isGreyInk (juce::Colour c)
    {
        // White or grey text (the stock dark scheme's) and its antialiasing.
        return c.getRed() >= 40 && std::abs (c.getRed() - c.getGreen()) <= 24 && std::abs (c.getGreen() - c.getBlue()) <= 24;
    }

    inline bool isBackground (juce::Colour c, juce::Colour background)
    {
        return std::abs (c.getRed() - background.getRed()) <= 3
            && std::abs (c.getGreen() - background.getGreen()) <= 3
            && std::abs (c.getBlue() - background.getBlue()) <= 3;
    }

    /** The label JUCE shows a slider's value in, or nullptr. */
    inline juce::Label* valueBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;

        return nullptr;
    }

    /** What is wrong with the value boxes in a snapshot of the editor, one line per fault; empty
        when every box shows cyan text, no white or grey text, and no outline on its border. */
    inline juce::StringArray valueBoxFaults (const juce::Image& snapshot, ConvolutionReverbAudioProcessorEditor& editor)
    {
        const juce::Colour windowBackground (0xff0a0a0a);
        juce::StringArray faults;

        const std::pair<juce::Slider*, const char*> sliders[] {
            { &editor.wetSlider, "WET" }, { &editor.drySlider, "DRY" }, { &editor.preDelaySlider, "PRE-DELAY" },
            { &editor.outputSlider, "OUTPUT" }, { &editor.hpfSlider, "HPF" }, { &editor.lpfSlider, "LPF" },
        };

        for (const auto& [slider, caption] : sliders)
        {
            const auto* box = valueBoxOf (*slider);

            if (box == nullptr || ! box->isVisible())
            {
                faults.add (juce::String (caption) + ": no value box");
                continue;
            }

            const auto area = box->getBounds() + slider->getPosition();
            int cyan = 0, grey = 0, outline = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
            {
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto pixel = snapshot.getPixelAt (x, y);
                    const auto onBorder = x == area.getX() || x == area.getRight() - 1 || y == area.getY() || y == area.getBottom() - 1;

                    if (onBorder)
                        outline += isBackground (pixel, windowBackground) ? 0 : 1;
                    else if (isCyanInk (pixel))
                        ++cyan;
                    else if (isGreyInk (pixel))
                        ++grey;
                }
            }

            const auto where = juce::String (caption) + " (" + area.toString() + ", \"" + box->getText() + "\"): ";

            if (cyan < 10)
                faults.add (where + "no cyan text (" + juce::String (cyan) + " pixels)");

            if (grey > 0)
                faults.add (where + juce::String (grey) + " white or grey text pixels");

            if (outline > 0)
                faults.add (where + juce::String (outline) + " border pixels drawn (an outline)");
        }

        return faults;
    }
}
