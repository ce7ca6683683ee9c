/*
 * Tests the editor against a live processor. EditorFixture creates the processor and then its
 * editor, renders snapshots, and writes noise responses into a temporary folder. It also offers
 * settle() and processABlock(), so a test can wait for the background loader and a host block
 * after a pick. The tests cover the fixed layout and child order, captions and colours, value-box
 * text, two-way parameter binding and painted pixels. They also cover what picks do to the name
 * label, the refusal label and the convolution. DialogFixture adds FakeDialog so the load button's
 * native chooser can be answered or cancelled, and a last test drives JUCE's built-in browser when
 * no platform dialog exists.
 */
#include "EditorPixels.h"
#include "FakeDialog.h"
#include "PluginEditor.h"
#include "TestUtilities.h"
#include "UndecodableFiles.h"

// The editor, constructed on the message thread under a real (Xvfb) display and rendered to images.

namespace
{
    using testing_utils::setParameter;
    using Editor = ConvolutionReverbAudioProcessorEditor;

    // Members are built in declaration order, so the processor exists before createEditor is
    // called on it. TearDown destroys the editor before the fixture's processor goes.
    struct EditorFixture : public ::testing::Test
    {
        ConvolutionReverbAudioProcessor processor;
        std::unique_ptr<Editor> editor { static_cast<Editor*> (processor.createEditor()) };

        // Snapshot of the whole editor at scale 1 with its children, so image coordinates equal
        // editor coordinates.
        juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

        // The path is only named here; SetUp creates the folder and TearDown deletes it with
        // everything in it.
        juce::File tempDir = testing_utils::uniqueTempFile ("editor");

        void SetUp() override { tempDir.createDirectory(); }
        void TearDown() override { editor.reset(); tempDir.deleteRecursively(); }

        // Writes two channels of noise of the given length as a 48 kHz file and returns it. A
        // failed write is recorded as a test failure, but the file is still returned.
        juce::File writeResponse (const juce::String& name, int length)
        {
            const auto file = tempDir.getChildFile (name);
            auto response = testing_utils::whiteNoise (2, length, 41);
            response.setSample (0, 0, 0.9f);            // well above the trim threshold at both ends,
            response.setSample (0, length - 1, 0.9f);   // so the active length is exactly `length`
            EXPECT_TRUE (audio_file_io::write (file, response, 48000.0));
            return file;
        }

        /** Waits for the processor's loader to finish with every pick, and for the editor to hear
            of it. */
        void settle()
        {
            // The loader is drained first, and then 20 message-loop passes let its result reach
            // the editor.
            processor.responseLoader.waitUntilIdle();
            testing_utils::pumpMessages (20);
        }

        /** A host's next block (of silence): the processor takes the newest accepted response. */
        void processABlock()
        {
            // AudioBuffer does not zero its contents on construction, so the block is cleared to
            // make it silence.
            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            juce::MidiBuffer midi;
            processor.processBlock (block, midi);
        }
    };

    // Alpha is ignored; red, green and blue must each lie within the tolerance, which defaults to
    // 3.
    bool near (juce::Colour actual, juce::uint32 expected, int tolerance = 3)
    {
        const juce::Colour e (expected);
        return std::abs (actual.getRed() - e.getRed()) <= tolerance
            && std::abs (actual.getGreen() - e.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - e.getBlue()) <= tolerance;
    }

    // Colours after blending over the window background FF0A0A0A.
    constexpr juce::uint32 background = 0xff0a0a0a, band = 0xff1a1a1a, cyan = 0xff00ffff;
    constexpr juce::uint32 trackOverBackground = 0xff092323;         // 1A00FFFF over 0A0A0A: (9, 35, 35)
    constexpr juce::uint32 lineOverBackground = 0xff058585;          // 8000FFFF over 0A0A0A: (5, 133, 133)
}

TEST_F (EditorFixture, LayoutMatchesTheTable)
{
    EXPECT_EQ (editor->getWidth(), 650);
    EXPECT_EQ (editor->getHeight(), 480);
    EXPECT_FALSE (editor->isResizable());

    // Each child's bounds are checked exactly. The three columns are 203, 203 and 204 wide and run
    // from x = 20 to 630 in both rows.
    const struct { juce::Component* component; juce::Rectangle<int> bounds; } cases[] {
        { &editor->loadButton,     { 10, 20, 100, 20 } },
        { &editor->headerComboBox, { 130, 20, 200, 20 } },
        { &editor->irNameLabel,    { 330, 10, 310, 40 } },
        { &editor->refusalLabel,   { 10, 440, 630, 40 } },
        { &editor->wetLabel,       { 20, 80, 203, 25 } },   { &editor->wetSlider,      { 20, 105, 203, 145 } },
        { &editor->dryLabel,       { 223, 80, 203, 25 } },  { &editor->drySlider,      { 223, 105, 203, 145 } },
        { &editor->preDelayLabel,  { 426, 80, 204, 25 } },  { &editor->preDelaySlider, { 426, 105, 204, 145 } },
        { &editor->outputLabel,    { 20, 250, 203, 25 } },  { &editor->outputSlider,   { 20, 275, 203, 145 } },
        { &editor->hpfLabel,       { 223, 250, 203, 25 } }, { &editor->hpfSlider,      { 223, 275, 203, 145 } },
        { &editor->lpfLabel,       { 426, 250, 204, 25 } }, { &editor->lpfSlider,      { 426, 275, 204, 145 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.component->getBounds(), c.bounds) << c.component->getName() << " / " << c.bounds.toString();

    const juce::Component* expectedOrder[] {
        &editor->wetSlider, &editor->wetLabel, &editor->drySlider, &editor->dryLabel,
        &editor->preDelaySlider, &editor->preDelayLabel, &editor->outputSlider, &editor->outputLabel,
        &editor->hpfSlider, &editor->hpfLabel, &editor->lpfSlider, &editor->lpfLabel,
        &editor->loadButton, &editor->headerComboBox, &editor->irNameLabel, &editor->refusalLabel,
    };

    // The count is asserted first, so the loop below cannot index past the 16 entries of
    // expectedOrder. Child index is paint order, with later children drawn over earlier ones.
    ASSERT_EQ (editor->getNumChildComponents(), (int) std::size (expectedOrder));

    for (int i = 0; i < editor->getNumChildComponents(); ++i)
    {
        EXPECT_EQ (editor->getChildComponent (i), expectedOrder[i]) << i;
        EXPECT_TRUE (editor->getChildComponent (i)->isVisible());
    }
}

TEST_F (EditorFixture, ControlsCaptionsAndColours)
{
    const struct { juce::Label* label; juce::Slider* slider; const char* caption; } controls[] {
        { &editor->wetLabel, &editor->wetSlider, "WET" },          { &editor->dryLabel, &editor->drySlider, "DRY" },
        { &editor->preDelayLabel, &editor->preDelaySlider, "PRE-DELAY" }, { &editor->outputLabel, &editor->outputSlider, "OUTPUT" },
        { &editor->hpfLabel, &editor->hpfSlider, "HPF" },          { &editor->lpfLabel, &editor->lpfSlider, "LPF" },
    };

    for (const auto& c : controls)
    {
        SCOPED_TRACE (c.caption);
        EXPECT_EQ (c.label->getText(), c.caption);
        EXPECT_EQ (c.label->getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (c.label->findColour (juce::Label::textColourId), juce::Colours::cyan);
        EXPECT_EQ (c.slider->getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ (c.slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_FALSE (c.slider->isTextBoxEditable());
        EXPECT_EQ (c.slider->getTextBoxWidth(), 60);
        EXPECT_EQ (c.slider->getTextBoxHeight(), 20);
        EXPECT_EQ (c.slider->findColour (juce::Slider::textBoxTextColourId), juce::Colours::cyan);
        // A transparent outline means the value box draws no frame;
        // ValueBoxesDrawCyanTextWithoutAnOutline checks the same thing in pixels.
        EXPECT_EQ (c.slider->findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    }

    EXPECT_EQ (editor->loadButton.getButtonText(), "LOAD IR");
    EXPECT_EQ (editor->loadButton.getName(), "LOAD IR");
    EXPECT_EQ (editor->headerComboBox.getNumItems(), 0);
    EXPECT_EQ (editor->headerComboBox.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff1a1a1a));
    EXPECT_EQ (editor->headerComboBox.findColour (juce::ComboBox::outlineColourId), juce::Colour (0x6600ffff));
    EXPECT_EQ (editor->irNameLabel.getText(), "");
    EXPECT_EQ (editor->irNameLabel.getJustificationType(), juce::Justification::centred);
}

namespace
{
    // Holds a reference to a slider, so a Control is only usable while the editor it came from
    // still exists.
    struct Control { juce::Slider& slider; const char* id; };

    std::vector<Control> controlsOf (Editor& e)
    {
        return { { e.wetSlider, "wet" }, { e.drySlider, "dry" }, { e.preDelaySlider, "predelay" },
                 { e.outputSlider, "outgain" }, { e.hpfSlider, "hpfreq" }, { e.lpfSlider, "lpfreq" } };
    }

    // A missing value box yields a marker string, so the comparison fails with a readable message
    // instead of dereferencing null.
    juce::String boxText (juce::Slider& slider)
    {
        const auto* box = editor_pixels::valueBoxOf (slider);
        return box != nullptr ? box->getText() : "(no value box)";
    }

    // Builds a synthetic event with click count 2 at the slider's centre and calls
    // mouseDoubleClick directly, bypassing desktop event dispatch, so no real pointer or window
    // focus is needed.
    void doubleClick (juce::Slider& slider)
    {
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &slider, &slider, now, centre, now, 2, false);
        slider.mouseDoubleClick (event);
    }
}

TEST_F (EditorFixture, ValueBoxesShowTheParametersOwnTextUntilAChange)
{
    // What the box itself shows, not what the slider would format.
    const struct { juce::Slider Editor::* slider; const char* id; const char* opening; float automated; const char* twoDecimals; } cases[] {
        { &Editor::wetSlider,      "wet",      "0.5000000", 0.27f,   "0.27" },
        { &Editor::drySlider,      "dry",      "0.5000000", 1.0f,    "1.00" },
        { &Editor::preDelaySlider, "predelay", "0.0000000", 123.0f,  "123.00" },
        { &Editor::outputSlider,   "outgain",  "0.0000000", -24.0f,  "-24.00" },
        { &Editor::hpfSlider,      "hpfreq",   "20.0",      150.2f,  "150.20" },
        { &Editor::lpfSlider,      "lpfreq",   "19999.9",   8000.2f, "8000.20" },
    };

    // The opening text is each parameter's own getCurrentValueAsText, which is why the digits
    // differ per control. After automation the box shows two decimals, so 150.2f reads "150.20".
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Pointer-to-member access picks the slider named by the current case from the editor.
        auto& slider = (*editor).*(c.slider);
        EXPECT_EQ (boxText (slider), processor.apvts.getParameter (c.id)->getCurrentValueAsText());
        EXPECT_EQ (boxText (slider), c.opening);

        // Host automation while the window is open: the slider follows, the box switches to two decimals.
        setParameter (processor.apvts, c.id, c.automated);
        // Automation reaches the slider asynchronously, so messages are pumped until the slider is
        // within 0.001 of the new value before the box is read.
        ASSERT_TRUE (testing_utils::pumpMessagesUntil ([&] { return std::abs (slider.getValue() - c.automated) < 1.0e-3; }));
        EXPECT_EQ (boxText (slider), c.twoDecimals);
    }
}

TEST_F (EditorFixture, DoubleClickReturnsToTheDefault)
{
    for (auto& [slider, id] : controlsOf (*editor))
    {
        SCOPED_TRACE (id);
        auto* parameter = processor.apvts.getParameter (id);
        // 0.9 is a normalised value, so the wait compares each slider's proportion of length
        // rather than its own units.
        parameter->setValueNotifyingHost (0.9f);
        ASSERT_TRUE (testing_utils::pumpMessagesUntil ([&, &s = slider] { return std::abs (s.valueToProportionOfLength (s.getValue()) - 0.9) < 1.0e-3; }));

        doubleClick (slider);

        // The parameter is compared in normalised terms and the slider in real units, through
        // convertFrom0to1 of the default.
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f);
        EXPECT_NEAR (slider.getValue(), parameter->convertFrom0to1 (parameter->getDefaultValue()), 1.0e-3);
    }
}

TEST_F (EditorFixture, TwoWayBindingAndReopening)
{
    // Slider to parameter.
    editor->preDelaySlider.setValue (123.0, juce::sendNotificationSync);
    // sendNotificationSync passes the slider change to the parameter before setValue returns, so
    // no pumping is needed before the check.
    EXPECT_NEAR (testing_utils::parameterValue (processor.apvts, "predelay"), 123.0f, 1.0e-3f);
    setParameter (processor.apvts, "outgain", -24.0f);

    // A reopened editor shows the current values and no file name.
    editor.reset();
    // The old editor is already gone here. The new one reads the processor's values when it is
    // built, so its sliders need no pumping.
    editor.reset (static_cast<Editor*> (processor.createEditor()));
    EXPECT_NEAR (editor->preDelaySlider.getValue(), 123.0, 1.0e-3);
    EXPECT_NEAR (editor->outputSlider.getValue(), -24.0, 1.0e-6);
    // With nothing loaded, a fresh editor's name label is empty.
    EXPECT_EQ (editor->irNameLabel.getText(), "");
}

TEST_F (EditorFixture, ValueBoxesDrawCyanTextWithoutAnOutline)
{
    // valueBoxFaults lists what is wrong with each box in the snapshot. An empty joined string
    // means no faults, and a non-empty one is itself the failure message.
    EXPECT_EQ (editor_pixels::valueBoxFaults (render(), *editor).joinIntoString ("\n"), "") << "right after opening";

    // After changes from the host and from the sliders themselves.
    setParameter (processor.apvts, "outgain", -24.0f);
    setParameter (processor.apvts, "lpfreq", 1234.5f);
    editor->wetSlider.setValue (0.8, juce::sendNotificationSync);
    editor->hpfSlider.setValue (1999.0, juce::sendNotificationSync);
    // Host-side changes reach the sliders through messages, while the synchronous setValue calls
    // do not, so waiting for outgain and lpfreq covers all four changes.
    ASSERT_TRUE (testing_utils::pumpMessagesUntil ([&] { return editor->outputSlider.getValue() < -23.9 && editor->lpfSlider.getValue() < 1300.0; }));

    EXPECT_EQ (editor_pixels::valueBoxFaults (render(), *editor).joinIntoString ("\n"), "") << "after changes";

    // A reopened window draws them the same way.
    editor.reset (static_cast<Editor*> (processor.createEditor()));
    EXPECT_EQ (editor_pixels::valueBoxFaults (render(), *editor).joinIntoString ("\n"), "") << "reopened";
}

TEST_F (EditorFixture, PaintsBandsLineAndSliders)
{
    // Wet at zero, dry at half and pre-delay at 200 put one thumb at the bottom, one in the middle
    // and one at the top of its track, as the trace labels below name them.
    setParameter (processor.apvts, "wet", 0.0f);
    setParameter (processor.apvts, "dry", 0.5f);
    setParameter (processor.apvts, "predelay", 200.0f);
    ASSERT_TRUE (testing_utils::pumpMessagesUntil ([&] { return editor->preDelaySlider.getValue() > 199.0 && editor->wetSlider.getValue() < 0.01; }));

    const auto image = render();

    // (5, 100) is plain background and (5, 5) and (640, 475) lie in the top and bottom bands. Row
    // 60 holds the half-opaque cyan line, with background at row 61, so the line is one pixel
    // thick at x = 5.
    EXPECT_TRUE (near (image.getPixelAt (5, 100), background));
    EXPECT_TRUE (near (image.getPixelAt (5, 5), band));
    EXPECT_TRUE (near (image.getPixelAt (640, 475), band));
    EXPECT_TRUE (near (image.getPixelAt (5, 60), lineOverBackground, 4)) << image.getPixelAt (5, 60).toString();
    EXPECT_TRUE (near (image.getPixelAt (5, 61), background));

    for (auto* slider : { &editor->wetSlider, &editor->drySlider, &editor->preDelaySlider })
    {
        SCOPED_TRACE (slider == &editor->wetSlider ? "minimum" : slider == &editor->drySlider ? "middle" : "maximum");

        // Derived from the drawing arithmetic on the track area that JUCE lays out.
        const auto track = editor->customUI.getSliderLayout (*slider).sliderBounds.translated (slider->getX(), slider->getY());
        const auto proportion = (slider->getValue() - slider->getMinimum()) / (slider->getMaximum() - slider->getMinimum());
        const auto centreX = track.getX() + track.getWidth() / 2;
        // The filled bar rises from the track bottom by the value's proportion. A 100-pixel track
        // at proportion 0.5 has its top 50 pixels above the bottom.
        const auto barTop = (float) track.getBottom() - (float) proportion * (float) track.getHeight();
        // getPositionOfValue is relative to the slider, hence the slider's y is added.
        const auto thumbY = (float) slider->getY() + slider->getPositionOfValue (slider->getValue());
        const auto thumbX = track.getX() + track.getWidth() / 4 + 4;   // inside the thumb, off the track

        // The thumb must cover its centre row and 4 rows below it, but not 9 rows away on either
        // side. A probe that falls beyond the track end is waived, which is what happens at the
        // minimum and maximum.
        EXPECT_TRUE (near (image.getPixelAt (thumbX, juce::roundToInt (thumbY)), cyan));
        EXPECT_TRUE (near (image.getPixelAt (thumbX, juce::roundToInt (thumbY) + 4), cyan));
        EXPECT_TRUE (near (image.getPixelAt (thumbX, juce::roundToInt (thumbY - 9)), background) || thumbY - 9 < (float) track.getY());
        EXPECT_TRUE (near (image.getPixelAt (thumbX, juce::roundToInt (thumbY + 9)), background) || thumbY + 9 > (float) track.getBottom());

        // Below the bar's top the track is full cyan; above it, the faint track.
        if (barTop - 10 > (float) track.getY())
        {
            // Checked only when 10 pixels above the bar top is still inside the track, which
            // excludes the slider at its maximum.
            EXPECT_TRUE (near (image.getPixelAt (centreX, juce::roundToInt (barTop - 10)), trackOverBackground, 4))
                << image.getPixelAt (centreX, juce::roundToInt (barTop - 10)).toString();
        }

        if (barTop + 10 < (float) track.getBottom())
        {
            // Checked only when 10 pixels below the bar top is still inside the track, which
            // excludes the slider at its minimum.
            EXPECT_TRUE (near (image.getPixelAt (centreX, juce::roundToInt (barTop + 10)), cyan));
        }
    }
}

TEST_F (EditorFixture, FileChoicesThatChangeNothing)
{
    // A directory whose name ends in .wav, so a refusal cannot come from the extension alone.
    const auto directory = tempDir.getChildFile ("a folder.wav");
    directory.createDirectory();

    // A cancelled dialog says nothing; a path that is not a file is refused with the reason.
    const struct { juce::File file; const char* refusal; } cases[] {
        { juce::File(), "" },
        { directory, "a folder.wav: is a directory" },
        { tempDir.getChildFile ("vanished.wav"), "vanished.wav: no such file" },
    };

    // Each choice runs the full path of a real pick: fileChosen, then settle for the loader, then
    // a host block. After all three, nothing may be loaded and the name label stays empty.
    for (const auto& c : cases)
    {
        // An empty juce::File stands for a cancelled dialog, which leaves the refusal label empty.
        editor->fileChosen (c.file);
        settle();
        processABlock();
        EXPECT_EQ (editor->irNameLabel.getText(), "");
        EXPECT_EQ (editor->refusalLabel.getText(), c.refusal);
        EXPECT_FALSE (processor.irLoaded.load());
    }
}

TEST_F (EditorFixture, ChosenFilesLoadAndShowTheirNames)
{
    testing_utils::setChannels (processor, 2);
    // The processor is prepared at 48 kHz, the same rate writeResponse writes at.
    processor.prepareToPlay (48000.0, 256);

    // Different lengths, so the second response is seen replacing the first.
    for (const auto& [name, length] : { std::pair { "hall.wav", 2000 }, std::pair { "plate.aiff", 3000 } })
    {
        SCOPED_TRACE (name);
        const auto file = writeResponse (name, length);
        editor->fileChosen (file);
        settle();

        EXPECT_EQ (editor->irNameLabel.getText(), name);
        // waitUntilSwapped is given the prepared block size. The IR size then equals the written
        // length, because writeResponse keeps the first and last samples above the trim threshold.
        EXPECT_TRUE (response_loading::waitUntilSwapped (processor, 256));
        EXPECT_TRUE (processor.irLoaded.load());
        EXPECT_EQ (processor.engine.convolution.getCurrentIRSize(), length);
    }
}

TEST_F (EditorFixture, UndecodablePicksChangeNothingAndTheResponseKeepsPlaying)
{
    // The echo sits at sample 1000 and the response is 2000 samples long, so the echo lies inside
    // it.
    constexpr int blockSize = 256, echo = 1000;
    testing_utils::setChannels (processor, 2);
    testing_utils::setParameter (processor.apvts, "wet", 1.0f);
    testing_utils::setParameter (processor.apvts, "dry", 0.0f);
    processor.prepareToPlay (48000.0, blockSize);

    // The direct sound and one echo at half its level.
    const auto response = tempDir.getChildFile ("echo.wav");
    auto echoes = testing_utils::impulse (2, 2 * echo);
    echoes.setSample (0, echo, 0.5f);
    echoes.setSample (1, echo, 0.5f);
    ASSERT_TRUE (audio_file_io::write (response, echoes, 48000.0));
    editor->fileChosen (response);
    settle();
    ASSERT_TRUE (response_loading::waitUntilSwapped (processor, blockSize));

    // Clears the processor's history, then sends an impulse through in four 256-sample blocks,
    // 1024 samples, enough to reach sample 1000. It divides the output at the echo by the output
    // at 0. With wet 1 and dry 0 that ratio is the response's own, 0.5.
    const auto echoRatio = [&]
    {
        processor.clearHistory();
        auto audio = testing_utils::impulse (2, 4 * blockSize);
        testing_utils::processInBlocks (processor, audio, blockSize);
        return std::abs (audio.getSample (0, echo)) / std::abs (audio.getSample (0, 0));
    };

    ASSERT_NEAR (echoRatio(), 0.5f, 0.01f);

    // Each undecodable file must be refused with a message starting with its name, while the name
    // label keeps showing echo.wav.
    for (const auto& file : undecodable_files::write (tempDir))
    {
        SCOPED_TRACE (file.getFileName());
        editor->fileChosen (file);
        settle();
        EXPECT_EQ (editor->irNameLabel.getText(), "echo.wav");
        EXPECT_TRUE (editor->refusalLabel.getText().startsWith (file.getFileName() + ": ")) << editor->refusalLabel.getText();

        // Time for the convolution's loader to swap in anything it was wrongly handed.
        juce::AudioBuffer<float> silence (2, blockSize);
        juce::MidiBuffer midi;

        // Forty blocks with 5 ms pauses, about 200 ms, give any background swap time to happen, so
        // a ratio still at 0.5 afterwards means nothing was handed over.
        for (int i = 0; i < 40; ++i)
        {
            silence.clear();
            processor.processBlock (silence, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        EXPECT_NEAR (echoRatio(), 0.5f, 0.01f) << "the response that was playing must keep playing";
    }
}

TEST_F (EditorFixture, ManyPicksBeforeAnyBlockPlayTheOneTheLabelNames)
{
    // A stopped host processes no blocks, however many files the user picks.
    testing_utils::setChannels (processor, 2);
    processor.prepareToPlay (48000.0, 256);

    juce::String lastName;
    int lastLength = 0;

    // Forty picks with no block between them. The lengths run from 1500 to 1890 in steps of 10, so
    // the IR size tells which pick ended up playing.
    for (int i = 0; i < 40; ++i)
    {
        lastName = "pick-" + juce::String (i) + ".wav";
        lastLength = 1500 + 10 * i;
        editor->fileChosen (writeResponse (lastName, lastLength));
    }

    // One settle after all picks; the label must name the last pick. The swap must bring its
    // length, 1890, not an earlier one.
    settle();
    EXPECT_EQ (editor->irNameLabel.getText(), lastName);
    ASSERT_TRUE (response_loading::waitUntilSwapped (processor, 256));
    EXPECT_EQ (processor.engine.convolution.getCurrentIRSize(), lastLength);
}

TEST_F (EditorFixture, EveryNewEditorNamesWhatPlaysAndWhyAPickWasRefused)
{
    // 100 samples of zeros: a file that decodes but is refused as silent.
    const auto silent = tempDir.getChildFile ("silent.wav");
    juce::AudioBuffer<float> silence (2, 100);
    silence.clear();
    ASSERT_TRUE (audio_file_io::write (silent, silence, 48000.0));

    // The footer band stays empty until a refusal (the untouched window's pixels are the README's).
    editor->fileChosen (writeResponse ("hall.wav", 2000));
    settle();
    EXPECT_EQ (editor->irNameLabel.getText(), "hall.wav");
    EXPECT_EQ (editor->refusalLabel.getText(), "");

    // The silent pick is refused, so hall.wav keeps playing and keeps its name.
    editor->fileChosen (silent);
    settle();

    // The host closes the window and opens it again: the response still plays, and the refusal
    // stands until the next pick.
    for (const auto* when : { "after the pick", "in a new editor" })
    {
        // The first pass checks the editor that saw the pick. Its last step replaces the editor,
        // so the second pass checks a new one, which must learn the refusal from the processor.
        SCOPED_TRACE (when);
        EXPECT_EQ (editor->irNameLabel.getText(), "hall.wav");
        EXPECT_EQ (editor->refusalLabel.getText(), "silent.wav: is silent (no sample above -80 dBFS)");
        EXPECT_EQ (editor->refusalLabel.findColour (juce::Label::textColourId), juce::Colours::cyan);
        editor.reset (static_cast<Editor*> (processor.createEditor()));
    }

    // A successful pick clears the refusal left by the silent file.
    editor->fileChosen (writeResponse ("plate.wav", 3000));
    settle();
    EXPECT_EQ (editor->irNameLabel.getText(), "plate.wav");
    EXPECT_EQ (editor->refusalLabel.getText(), "");
}

//==============================================================================
// The load button through JUCE's native chooser (zenity, played by FakeDialog).

namespace
{
    // FakeDialog is made after the base SetUp, so tempDir exists, and destroyed before the base
    // TearDown deletes that folder.
    struct DialogFixture : public EditorFixture
    {
        std::unique_ptr<FakeDialog> dialog;

        void SetUp() override
        {
            EditorFixture::SetUp();
            dialog = std::make_unique<FakeDialog> (tempDir);
        }

        void TearDown() override
        {
            dialog.reset();
            EditorFixture::TearDown();
        }

        /** Presses the button and waits for a new dialog process; returns the file holding its arguments. */
        juce::File pressAndWaitForDialog()
        {
            // Counting the dialogs started before the click lets the wait tell the new process
            // from earlier ones, for up to 10 seconds.
            const auto before = dialog->started().size();
            editor->loadButton.triggerClick();
            EXPECT_TRUE (testing_utils::pumpMessagesUntil ([&] { return dialog->started().size() > before; }, 10000));
            return dialog->nextStarted();
        }

        void answer (const juce::File& started, const juce::String& path) { ASSERT_TRUE (dialog->answer (started, path)); }
        static bool processIsRunning (const juce::File& started) { return FakeDialog::isRunning (started); }
    };
}

TEST_F (DialogFixture, ButtonOpensTheDialogAndItsAnswerLoads)
{
    const auto started = pressAndWaitForDialog();
    // The file holds the dialog's arguments one per line. It must ask for a single file to open
    // with this title and filter, with no multiple, save or directory mode.
    const auto arguments = juce::StringArray::fromLines (started.loadFileAsString().trim());
    EXPECT_TRUE (arguments.contains ("--file-selection")) << arguments.joinIntoString (" ");
    EXPECT_TRUE (arguments.contains ("--title=Select an impulse response...")) << arguments.joinIntoString (" ");
    EXPECT_TRUE (arguments.contains ("--file-filter=*.wav *.aif *.aiff")) << arguments.joinIntoString (" ");
    EXPECT_FALSE (arguments.contains ("--multiple") || arguments.contains ("--save") || arguments.contains ("--directory"));

    const auto response = writeResponse ("hall.wav", 3000);
    answer (started, response.getFullPathName());

    EXPECT_TRUE (testing_utils::pumpMessagesUntil ([&] { return editor->irNameLabel.getText() == "hall.wav"; }, 10000));
    processABlock();
    EXPECT_TRUE (processor.irLoaded.load());
}

TEST_F (DialogFixture, CancelChangesNothing)
{
    // An empty path answers as a cancel. Then 400 message passes give any wrongly delivered result
    // time to arrive.
    answer (pressAndWaitForDialog(), {});
    testing_utils::pumpMessages (400);
    EXPECT_EQ (editor->irNameLabel.getText(), "");
    EXPECT_FALSE (processor.irLoaded.load());
}

TEST_F (DialogFixture, SecondPressReplacesTheFirstDialog)
{
    const auto first = pressAndWaitForDialog();
    const auto second = pressAndWaitForDialog();

    // The first chooser is gone, and its dialog process with it.
    EXPECT_TRUE (testing_utils::pumpMessagesUntil ([&] { return ! processIsRunning (first); }, 5000));

    // Both dialogs are answered, the replaced one first. The extra pumping after second.wav
    // appears shows the first answer never overwrites it.
    answer (first, writeResponse ("first.wav", 3000).getFullPathName());
    answer (second, writeResponse ("second.wav", 3100).getFullPathName());

    EXPECT_TRUE (testing_utils::pumpMessagesUntil ([&] { return editor->irNameLabel.getText() == "second.wav"; }, 10000));
    testing_utils::pumpMessages (400);
    EXPECT_EQ (editor->irNameLabel.getText(), "second.wav");
}

TEST_F (DialogFixture, ClosingTheEditorWithAnOpenDialogRunsNoCallback)
{
    const auto started = pressAndWaitForDialog();
    // The editor is destroyed while its dialog is still open. The dialog process must then end,
    // and a late answer must not reach the loader, so nothing plays.
    editor.reset();

    EXPECT_TRUE (testing_utils::pumpMessagesUntil ([&] { return ! processIsRunning (started); }, 5000));
    answer (started, writeResponse ("late.wav", 3000).getFullPathName());
    testing_utils::pumpMessages (500);
    processor.responseLoader.waitUntilIdle();

    EXPECT_EQ (processor.responseLoader.getStatus().playing, "");
}

//==============================================================================
// Without zenity or kdialog, JUCE shows its own file browser in a window of its own.

namespace
{
    // Searches the whole subtree depth-first and returns the first component of the requested type
    // that passes matches; an empty matches accepts any. Each child is tested before its
    // descendants, and a child's subtree is searched before its next sibling.
    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches = {})
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* c = dynamic_cast<ComponentType*> (child); c != nullptr && (! matches || matches (*c)))
                return c;

            if (auto* found = findChild<ComponentType> (*child, matches))
                return found;
        }

        return nullptr;
    }

}

TEST_F (EditorFixture, ButtonOpensJucesOwnBrowserWhenNoPlatformDialogExists)
{
    // With zenity or kdialog present, JUCE's own browser never appears, so the test has nothing to
    // drive.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "zenity or kdialog is installed, so JUCE uses it instead";

    const auto response = writeResponse ("room.aiff", 2600);
    editor->loadButton.triggerClick();
    // JUCE's browser opens in a desktop window of its own, so it is found on the desktop rather
    // than under the editor.
    ASSERT_TRUE (testing_utils::pumpMessagesUntil ([] { return testing_utils::findOnDesktop<juce::FileChooserDialogBox>() != nullptr; }));

    auto* box = testing_utils::findOnDesktop<juce::FileChooserDialogBox>();
    EXPECT_EQ (box->getName(), "Select an impulse response...");

    auto* browser = findChild<juce::FileBrowserComponent> (*box);
    ASSERT_NE (browser, nullptr);
    EXPECT_FALSE (browser->isSaveMode());

    // The filter is checked by name only; none of these files needs to exist.
    for (const auto* name : { "a.wav", "b.aif", "c.aiff" })
        EXPECT_TRUE (browser->isFileSuitable (tempDir.getChildFile (name))) << name;

    EXPECT_FALSE (browser->isFileSuitable (tempDir.getChildFile ("d.mp3")));

    // The browser is pointed at the temporary folder and given the file name, as a user typing it
    // would.
    browser->setRoot (tempDir);
    browser->setFileName (response.getFileName());

    // The Open button is found by its text, searching the dialog box's whole tree.
    auto* open = findChild<juce::TextButton> (*box, [] (juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE (open, nullptr);
    open->triggerClick();

    EXPECT_TRUE (testing_utils::pumpMessagesUntil ([&] { return editor->irNameLabel.getText() == "room.aiff"; }));
    processABlock();
    EXPECT_TRUE (processor.irLoaded.load());
    // After Open the dialog window is gone from the desktop.
    EXPECT_EQ (testing_utils::findOnDesktop<juce::FileChooserDialogBox>(), nullptr);
}
