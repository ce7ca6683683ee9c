#pragma once

#include "BenchmarkReport.h"
#include "PluginProcessor.h"

// The candidates the grid and the instruction counts compare, each measured in a child process of
// its own, so none inherits another's heap layout or cache state.
namespace bench
{
    /** Our processBlock; the same with FFTW allocating its buffers on every transform, as it did
        before the scratch arena (fftw_scratch::setEnabled (false)); a bare JUCE convolution on FFTW
        and on JUCE's built-in FFT; and zita-convolver. */
    enum class Candidate { processor, processorAllocating, juceFftw, juceBuiltinFft, zita };

    inline const std::vector<Candidate> candidates { Candidate::processor, Candidate::processorAllocating, Candidate::juceFftw,
                                                     Candidate::juceBuiltinFft, Candidate::zita };

    inline const char* keyOf (Candidate c)
    {
        switch (c)
        {
            case Candidate::processor:           return "processor";
            case Candidate::processorAllocating: return "processor_fftw_allocating";
            case Candidate::juceFftw:            return "juce_fftw";
            case Candidate::juceBuiltinFft:      return "juce_builtin_fft";
            case Candidate::zita:                return "zita";
        }

        return "";
    }

    /** Seconds of CPU per second of audio, and the 99.9th-percentile block, of a candidate. */
    Timing measureInChild (const juce::File& executable, Candidate candidate, double irSeconds, int blockSize, double audioSeconds);

    /** Instructions per second of audio, from a callgrind run of --count in a child process; 0 if
        valgrind is missing or the run failed. */
    double instructionsPerAudioSecond (const juce::File& self, Candidate candidate, double irSeconds, int blockSize, double audioSeconds);

    /** A stereo processor at the benchmark's rate with the response file loaded and installed. */
    std::unique_ptr<ConvolutionReverbAudioProcessor> loadedProcessor (const juce::File& responseFile, int blockSize);
}
