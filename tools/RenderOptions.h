#pragma once

#include "PluginProcessor.h"

#include <utility>
#include <vector>

// quelmira-render's command line: the options read and checked, and the --help text.

namespace render_tool
{
    // Offline there is no latency to keep low, and long blocks mean few, large FFT partitions:
    // several times faster than a live host's block sizes, with the same output to float rounding.
    constexpr int defaultBlockSize = 8192;
    // Smaller blocks only slow a render down (at 1 sample, 2 s of audio took 6 minutes), with the
    // same output to float rounding.
    constexpr int minimumBlockSize = 16;
    constexpr int maximumBlockSize = 65536;
    constexpr int maximumJobs = 64;
    constexpr int maximumChannels = 2;

    struct RenderOptions
    {
        juce::File impulseResponse, output, outputFolder;
        juce::Array<juce::File> inputs;
        int blockSize = defaultBlockSize;
        int jobs = 0; // 0: one per core
        int channels = 0; // 0: the input's own; 2 feeds a mono input to both of the plug-in's inputs
        std::vector<std::pair<juce::String, float>> parameterValues;
        bool showHelp = false, showVersion = false;
        bool overwrite = false; // replace an existing output (never an input or the response)

        /** The --output-dir form: many inputs, each written into the folder under its own name. */
        bool isBatch() const { return outputFolder != juce::File(); }
    };

    /** Reads the arguments that follow the program's name; the processor's parameters give the
        options their ranges. Throws a RenderError with exit status 2 on a bad command line. */
    RenderOptions parseCommandLine (const juce::StringArray& args, ConvolutionReverbAudioProcessor& processor);

    /** The usage, the options with their ranges and defaults (taken from a fresh processor), on
        standard output. */
    void printHelp (ConvolutionReverbAudioProcessor& processor);

    /** "quelmira-render 1.0.0", on standard output. */
    void printVersion();

    /** Sets the parameters the command line gives; on the message thread, before rendering. */
    void applyParameters (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor);
}
