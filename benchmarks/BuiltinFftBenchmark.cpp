// One measurement of a bare juce::dsp::Convolution on JUCE's built-in FFT, run by the main
// benchmark as a child process like every other measurement (a process holds one FFT backend).
//
//   QuelmiraBuiltinFftBenchmark --measure juce_builtin_fft IR_SECONDS BLOCK_SIZE AUDIO_SECONDS

#include "BareConvolution.h"

#include <iostream>

int main (int argc, char** argv)
{
    const auto arguments = bench::MeasureArguments::parse (argc, argv, 3);

    if (argc < 3 || juce::String (argv[1]) != "--measure" || juce::String (argv[2]) != "juce_builtin_fft" || ! arguments.has_value())
    {
        std::cerr << "usage: QuelmiraBuiltinFftBenchmark --measure juce_builtin_fft IR_SECONDS BLOCK_SIZE AUDIO_SECONDS\n";
        return 2;
    }

    const auto timing = bench::measureBareConvolution (bench::syntheticResponse (arguments->irSeconds),
                                                       bench::inputNoise (arguments->audioSeconds),
                                                       arguments->blockSize);
    if (! timing.has_value())
        return 1;

    std::cout << bench::describe (*timing) << std::endl;
    return 0;
}
