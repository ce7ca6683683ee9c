#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The editor's look: JUCE's dark scheme with cyan value boxes and flat cyan vertical sliders. */
class CustomUI final : public juce::LookAndFeel_V4
{
public:
    CustomUI();
    ~CustomUI() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomUI)
};

//==============================================================================
class ConvolutionReverbAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                                    public juce::Button::Listener,
                                                    private juce::ChangeListener
{
public:
    explicit ConvolutionReverbAudioProcessorEditor (ConvolutionReverbAudioProcessor&);
    ~ConvolutionReverbAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;

    /** What the file dialog does with its answer; the dialog calls it on the message thread. */
    void fileChosen (const juce::File& file);

    /** Shows what the processor holds: the playing response's name in the header and, in the
        footer band, why the last pick was refused. */
    void showResponseStatus();

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Declaration order matters: members die in reverse, so the look and feel outlives every
    // component, attachments go before their sliders, and the chooser (with its callback) goes first.
    ConvolutionReverbAudioProcessor& audioProcessor;
    CustomUI customUI;

    juce::TextButton loadButton { "LOAD IR" };
    juce::Label irNameLabel;
    juce::Label refusalLabel;
    juce::ComboBox headerComboBox;

    juce::Slider wetSlider, drySlider, preDelaySlider, outputSlider, hpfSlider, lpfSlider;
    juce::Label wetLabel, dryLabel, preDelayLabel, outputLabel, hpfLabel, lpfLabel;

    std::unique_ptr<SliderAttachment> wetAttachment, dryAttachment, preDelayAttachment,
                                      outputAttachment, hpfAttachment, lpfAttachment;

    std::unique_ptr<juce::FileChooser> fileChooser;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionReverbAudioProcessorEditor)
};
