// Convolves a file with a response through a bare juce::dsp::Convolution on JUCE's built-in FFT.
// The FFT backend tests run it beside the plug-in's FFTW-backed convolution and compare.
//
//   QuelmiraBuiltinFftConvolver RESPONSE INPUT OUTPUT BLOCKSIZE

#include "BareConvolutionRender.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: QuelmiraBuiltinFftConvolver RESPONSE INPUT OUTPUT BLOCKSIZE\n";
        return 2;
    }

    const juce::File response { juce::String (argv[1]) };
    const juce::File inputFile { juce::String (argv[2]) };
    const juce::File outputFile { juce::String (argv[3]) };
    const auto blockSize = juce::String (argv[4]).getIntValue();

    double sampleRate = 0.0;
    const auto input = audio_file_io::read (inputFile, &sampleRate);

    if (! input.has_value() || blockSize <= 0)
    {
        std::cerr << "cannot read " << inputFile.getFullPathName() << " or bad block size\n";
        return 1;
    }

    const auto output = bare_convolution::convolve (response, *input, sampleRate, blockSize);

    if (! output.has_value() || ! audio_file_io::write (outputFile, *output, sampleRate))
    {
        std::cerr << "convolution or writing " << outputFile.getFullPathName() << " failed\n";
        return 1;
    }

    return 0;
}
