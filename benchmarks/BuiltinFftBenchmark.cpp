// One measurement of a bare juce::dsp::Convolution on JUCE's built-in FFT. The main benchmark runs
// it as a child process (a process holds only one FFT backend) and reads the line it prints.
//
//   QuelmiraBuiltinFftBenchmark IR_SECONDS BLOCK_SIZE AUDIO_SECONDS
//   prints: cpu=<CPU seconds per audio second> p999=<99.9th-percentile block time / block period>

#include "BareConvolution.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: QuelmiraBuiltinFftBenchmark IR_SECONDS BLOCK_SIZE AUDIO_SECONDS\n";
        return 2;
    }

    const auto irSeconds = juce::String (argv[1]).getDoubleValue();
    const auto blockSize = juce::String (argv[2]).getIntValue();
    const auto audioSeconds = juce::String (argv[3]).getDoubleValue();

    if (irSeconds <= 0.0 || blockSize <= 0 || audioSeconds <= 0.0)
        return 2;

    const auto timing = bench::measureBareConvolution (bench::syntheticResponse (irSeconds),
                                                       bench::inputNoise (audioSeconds),
                                                       blockSize);
    if (! timing.has_value())
        return 1;

    std::cout << "cpu=" << timing->cpuSecondsPerAudioSecond << " p999=" << timing->p999BlockFractionOfPeriod << std::endl;
    return 0;
}
