/*
 * Draws and lays out the reverb's editor and links it to the processor. CustomUI, the editor's
 * look and feel, paints each vertical slider as a thin track, a bar filled from the bottom and a
 * flat thumb. Six sliders are bound to parameters through attachments, then given two-decimal
 * value text. The load button opens an asynchronous file dialog whose answer goes to the processor
 * as a load request, and two labels show the loader's status, read at construction and on each
 * change it broadcasts.
 */
#include "PluginEditor.h"

namespace
{
    const auto cyan = juce::Colours::cyan;
    // An ARGB value: cyan at alpha 0x1a, so the unfilled track shows faintly.
    constexpr juce::uint32 trackColour = 0x1a00ffff;
}

//==============================================================================
CustomUI::CustomUI()
{
    setColour (juce::Slider::textBoxTextColourId, cyan);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::outlineColourId, cyan.withAlpha ((juce::uint8) 0x66));
}

CustomUI::~CustomUI() = default;

void CustomUI::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                 float sliderPos, float, float,
                                 juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto left = (float) x;
    const auto top = (float) y;
    const auto w = (float) width;
    const auto h = (float) height;

    // The track is 4 px wide and centred: half the width, less half of 4.
    const auto trackX = left + w * 0.5f - 2.0f;
    g.setColour (juce::Colour (trackColour));
    g.fillRect (trackX, top, 4.0f, h);

    // The bar follows the value's linear share of the range (all our ranges are unskewed).
    const auto range = (float) (slider.getMaximum() - slider.getMinimum());
    // A zero range gives an empty bar instead of a division by zero. Example: HPF spans 20 to
    // 2000, so 1010 gives (1010 - 20) / 1980 = 0.5, a bar half the height.
    const auto proportion = range > 0.0f ? ((float) slider.getValue() - (float) slider.getMinimum()) / range : 0.0f;
    const auto barHeight = proportion * h;
    g.setColour (cyan);
    // The bar grows upward from the bottom edge, y + height.
    g.fillRect (trackX, (float) (y + height) - barHeight, 4.0f, barHeight);

    const auto thumbWidth = w * 0.5f;
    // The thumb is half the width and 12 px tall, centred on sliderPos as JUCE computes it; the
    // bar uses its own proportion.
    g.fillRect (left + (w - thumbWidth) * 0.5f, sliderPos - 6.0f, thumbWidth, 12.0f);
}

//==============================================================================
ConvolutionReverbAudioProcessorEditor::ConvolutionReverbAudioProcessorEditor (ConvolutionReverbAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    // Child components find the look and feel through their parent; the destructor clears it
    // before customUI, a member, is destroyed.
    setLookAndFeel (&customUI);

    // Attach first: an attachment installs the parameter's own text function, which the
    // two-decimal one below must replace.
    auto& apvts = audioProcessor.apvts;
    wetAttachment      = std::make_unique<SliderAttachment> (apvts, ParameterIDs::wet,      wetSlider);
    dryAttachment      = std::make_unique<SliderAttachment> (apvts, ParameterIDs::dry,      drySlider);
    preDelayAttachment = std::make_unique<SliderAttachment> (apvts, ParameterIDs::predelay, preDelaySlider);
    outputAttachment   = std::make_unique<SliderAttachment> (apvts, ParameterIDs::outgain,  outputSlider);
    hpfAttachment      = std::make_unique<SliderAttachment> (apvts, ParameterIDs::hpfreq,   hpfSlider);
    lpfAttachment      = std::make_unique<SliderAttachment> (apvts, ParameterIDs::lpfreq,   lpfSlider);

    const auto setupControl = [this] (juce::Slider& slider, juce::Label& label, const juce::String& caption)
    {
        slider.setSliderStyle (juce::Slider::LinearVertical);
        // The true makes the value box read-only: it shows values but takes no typed ones.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 60, 20);
        // Two decimals for every parameter, so a wet of 0.5 reads 0.50 and an HPF of 20 reads
        // 20.00.
        slider.textFromValueFunction = [] (double value) { return juce::String (value, 2); };
        addAndMakeVisible (slider);

        // The slider built its value box before it had a parent, so from the default look and
        // feel's colours; rebuilt now, the box takes CustomUI's (and keeps the text it shows).
        slider.sendLookAndFeelChange();

        label.setText (caption, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, cyan);
        addAndMakeVisible (label);
    };

    setupControl (wetSlider,      wetLabel,      "WET");
    setupControl (drySlider,      dryLabel,      "DRY");
    setupControl (preDelaySlider, preDelayLabel, "PRE-DELAY");
    setupControl (outputSlider,   outputLabel,   "OUTPUT");
    setupControl (hpfSlider,      hpfLabel,      "HPF");
    setupControl (lpfSlider,      lpfLabel,      "LPF");

    addAndMakeVisible (loadButton);
    loadButton.addListener (this);

    addAndMakeVisible (headerComboBox);
    headerComboBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour::fromString ("ff1a1a1a"));

    irNameLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (irNameLabel);

    refusalLabel.setJustificationType (juce::Justification::centred);
    refusalLabel.setColour (juce::Label::textColourId, cyan);
    // Long refusal text may be squeezed to half its width before the label truncates it.
    refusalLabel.setMinimumHorizontalScale (0.5f);
    addAndMakeVisible (refusalLabel);

    // The processor outlives its editors: a new one names what plays.
    showResponseStatus();
    // The status is shown before listening starts, so the labels hold something even if no change
    // is ever broadcast.
    audioProcessor.responseLoader.addChangeListener (this);

    setSize (650, 480);
}

ConvolutionReverbAudioProcessorEditor::~ConvolutionReverbAudioProcessorEditor()
{
    // The loader belongs to the processor, which lives on, so this listener must be removed or the
    // loader would call a destroyed editor.
    audioProcessor.responseLoader.removeChangeListener (this);
    loadButton.removeListener (this);
    setLookAndFeel (nullptr);
}

//==============================================================================
void ConvolutionReverbAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (juce::Colour::fromString ("ff0a0a0a"));

    g.setColour (juce::Colour::fromString ("ff1a1a1a"));
    // Header band 60 px tall and footer band 40 px, the heights resized uses for the header
    // controls and the refusal label.
    g.fillRect (0, 0, w, 60);
    g.fillRect (0, h - 40, w, 40);

    g.setColour (cyan.withAlpha ((juce::uint8) 0x80));
    g.drawHorizontalLine (60, 0.0f, (float) w);
}

void ConvolutionReverbAudioProcessorEditor::resized()
{
    using std::max, std::min;
    const auto w = getWidth();
    const auto h = getHeight();

    // Header: button, gap, combo box, then the file name over the rest of the inner area.
    const auto headerHeight = min (h, 60);
    // Every size is clamped so none goes negative in a small window: at width 100 the inner width
    // is 80, the button takes all 80, and the gap, combo box and name label get 0.
    const auto innerWidth = max (w - 20, 0);
    const auto innerHeight = max (headerHeight - 20, 0);
    const auto controlHeight = max (headerHeight - 40, 0);
    const auto buttonWidth = min (innerWidth, 100);
    const auto gap = min (innerWidth - buttonWidth, 20);
    const auto comboWidth = min (innerWidth - buttonWidth - gap, 200);

    loadButton.setBounds (10, 20, buttonWidth, controlHeight);
    headerComboBox.setBounds (10 + buttonWidth + gap, 20, comboWidth, controlHeight);
    // The name label takes what is left: at 650 wide, 630 less 100, 20 and 200 leaves 310,
    // starting at x = 330.
    irNameLabel.setBounds (10 + buttonWidth + gap + comboWidth, 10,
                           innerWidth - buttonWidth - gap - comboWidth, innerHeight);

    // Footer: the band below the sliders.
    const auto footerHeight = min (h, 40);
    refusalLabel.setBounds (10, h - footerHeight, innerWidth, footerHeight);

    // Body: two rows by three columns; the last column takes what the division leaves over.
    const auto bodyWidth = max (w - 40, 0);
    // 80 is 20 above the rows and 60 below them, the last 40 being the footer. At 650 by 480 the
    // body is 610 by 340: rows of 170, columns of 203, 203 and 204.
    const auto bodyHeight = max (h - headerHeight - 80, 0);
    const auto row1Y = headerHeight + 20;
    const auto row1Height = bodyHeight / 2;
    const auto row2Y = row1Y + row1Height;
    const auto row2Height = bodyHeight - row1Height;
    const auto column1Width = bodyWidth / 3;
    const auto column2Width = min (column1Width, bodyWidth - column1Width);
    const auto column3Width = bodyWidth - column1Width - column2Width;
    const int columnX[] { 20, 20 + column1Width, 20 + column1Width + column2Width };
    const int columnWidth[] { column1Width, column2Width, column3Width };

    const auto place = [&] (juce::Label& label, juce::Slider& slider, int rowY, int rowHeight, int column)
    {
        // The caption takes up to 25 px and the slider the rest: 25 and 145 in a 170 px row.
        const auto labelHeight = min (rowHeight, 25);
        label.setBounds (columnX[column], rowY, columnWidth[column], labelHeight);
        slider.setBounds (columnX[column], rowY + labelHeight, columnWidth[column], rowHeight - labelHeight);
    };

    place (wetLabel,      wetSlider,      row1Y, row1Height, 0);
    place (dryLabel,      drySlider,      row1Y, row1Height, 1);
    place (preDelayLabel, preDelaySlider, row1Y, row1Height, 2);
    place (outputLabel,   outputSlider,   row2Y, row2Height, 0);
    place (hpfLabel,      hpfSlider,      row2Y, row2Height, 1);
    place (lpfLabel,      lpfSlider,      row2Y, row2Height, 2);
}

//==============================================================================
void ConvolutionReverbAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // Only the load button registers this listener here; the guard keeps any other button from
    // opening a dialog.
    if (button != &loadButton)
        return;

    // Replacing the chooser destroys any earlier one with its pending callback, so only the
    // newest dialog's answer counts; the editor owns the chooser, so no callback outlives it.
    fileChooser = std::make_unique<juce::FileChooser> ("Select an impulse response...",
                                                       juce::File(),
                                                       "*.wav;*.aif;*.aiff",
                                                       true,
                                                       false,
                                                       nullptr);

    // openMode with canSelectFiles lets one existing file be picked; the callback runs on the
    // message thread.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) { fileChosen (chooser.getResult()); });
}

void ConvolutionReverbAudioProcessorEditor::fileChosen (const juce::File& file)
{
    // A cancelled dialog gives no file.
    if (file == juce::File())
        return;

    // Decoded on the processor's loader thread; the label changes when the response is accepted,
    // so it never names a file that does not play.
    audioProcessor.requestImpulseResponse (file);
}

void ConvolutionReverbAudioProcessorEditor::showResponseStatus()
{
    const auto status = audioProcessor.responseLoader.getStatus();
    irNameLabel.setText (status.playing, juce::dontSendNotification);
    refusalLabel.setText (status.refusal, juce::dontSendNotification);
}

void ConvolutionReverbAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // JUCE delivers change messages on the message thread and may merge several broadcasts into
    // one call; rereading the whole status covers them all.
    showResponseStatus();
}
