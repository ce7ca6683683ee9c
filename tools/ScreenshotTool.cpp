// quelmira-screenshot: renders the plug-in's editor to PNG files, the way a host shows it.
//
//   quelmira-screenshot OUTPUT_FOLDER
//
// Writes editor-default.png (a fresh instance) and editor-adjusted.png (every slider moved, an
// impulse response loaded so its file name shows). Needs an X display (Xvfb will do). Fails if
// the value boxes in either picture do not show cyan text without an outline.

#include "PluginEditor.h"

#include "AudioFileIO.h"
#include "EditorPixels.h"
#include "MessageLoop.h"

#include <iostream>

namespace
{
    /** Writes the editor as a PNG file and reports each value box that does not look right; true
        when the file is written and every box does. */
    bool writeAndCheckSnapshot (ConvolutionReverbAudioProcessorEditor& editor, const juce::File& file)
    {
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        file.deleteFile();
        juce::FileOutputStream stream (file);

        if (! (stream.openedOk() && juce::PNGImageFormat{}.writeImageToStream (image, stream)))
            return false;

        const auto faults = editor_pixels::valueBoxFaults (image, editor);

        for (const auto& fault : faults)
            std::cerr << "quelmira-screenshot: " << file.getFileName() << ": value box " << fault << "\n";

        return faults.isEmpty();
    }

    /** A short stereo response, so the editor has a real file to name. */
    bool writeResponse (const juce::File& file)
    {
        juce::AudioBuffer<float> response (2, 4800);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < response.getNumSamples(); ++i)
                response.setSample (ch, i, (float) std::sin (i * (0.37 + 0.11 * ch)) * std::exp (-(float) i / 900.0f));

        return audio_file_io::write (file, response, 48000.0, 24);
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc != 2)
    {
        std::cerr << "usage: quelmira-screenshot OUTPUT_FOLDER\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! folder.createDirectory())
    {
        std::cerr << "quelmira-screenshot: error: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    ConvolutionReverbAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const std::unique_ptr<ConvolutionReverbAudioProcessorEditor> editor (
        dynamic_cast<ConvolutionReverbAudioProcessorEditor*> (processor.createEditor()));

    const auto defaultPng = folder.getChildFile ("editor-default.png");
    const auto adjustedPng = folder.getChildFile ("editor-adjusted.png");
    const auto response = folder.getChildFile ("Concert Hall.wav");

    if (editor == nullptr || ! writeResponse (response))
    {
        std::cerr << "quelmira-screenshot: error: cannot render or write to " << folder.getFullPathName() << "\n";
        return 1;
    }

    if (! writeAndCheckSnapshot (*editor, defaultPng))
    {
        std::cerr << "quelmira-screenshot: error: " << defaultPng.getFullPathName() << " is not as the editor should look\n";
        return 1;
    }

    // What a user does: move every slider (each writes its parameter through its attachment) and
    // pick a file.
    editor->wetSlider.setValue (0.35);
    editor->drySlider.setValue (0.8);
    editor->preDelaySlider.setValue (42.0);
    editor->outputSlider.setValue (-6.0);
    editor->hpfSlider.setValue (180.0);
    editor->lpfSlider.setValue (8500.0);
    editor->fileChosen (response);

    // The label names the file once the processor's loader has accepted it.
    if (! message_loop::pumpMessagesUntil ([&] { return editor->irNameLabel.getText() == response.getFileName(); }, 10000))
    {
        std::cerr << "quelmira-screenshot: error: " << response.getFullPathName() << " was not loaded\n";
        return 1;
    }

    if (! writeAndCheckSnapshot (*editor, adjustedPng))
    {
        std::cerr << "quelmira-screenshot: error: " << adjustedPng.getFullPathName() << " is not as the editor should look\n";
        return 1;
    }

    std::cout << defaultPng.getFullPathName() << "\n" << adjustedPng.getFullPathName() << std::endl;
    return 0;
}
