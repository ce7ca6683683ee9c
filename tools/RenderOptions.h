#pragma once

#include "PluginProcessor.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// quelmira-render's command line: the options read and checked, and the --help text. File names
// are kept as the bytes typed: they name the files to the system, and messages quote them.

namespace render_tool
{
    // Smaller blocks only slow a render down (at 1 sample, 2 s of audio took 6 minutes), with the
    // same output to float rounding.
    constexpr int minimumBlockSize = 16;
    constexpr int maximumBlockSize = 65536;
    constexpr int maximumJobs = 64;
    constexpr int maximumChannels = 2;

    /** The block size a render runs at when --block is not given. JUCE's convolution costs a pass
        over every partition of the response for each block, so the longer the response, the longer
        the best block: measured against CPU time on stereo at 48 kHz (docs/performance.md). */
    int defaultBlockSizeFor (double responseSeconds);

    struct RenderOptions
    {
        std::string impulseResponse, output;
        std::optional<std::string> outputFolder;
        std::vector<std::string> inputs;
        int blockSize = 0; // 0: chosen from the response's length (defaultBlockSizeFor)
        int jobs = 0; // 0: one per core
        int channels = 0; // 0: the input's own; 2 feeds a mono input to both of the plug-in's inputs
        std::vector<std::pair<juce::String, float>> parameterValues;
        bool showHelp = false, showVersion = false;
        bool overwrite = false; // replace an existing output (never an input or the response)

        /** The --output-dir form: many inputs, each written into the folder under its own name. */
        bool isBatch() const { return outputFolder.has_value(); }
    };

    /** Reads the arguments that follow the program's name, as the bytes given; the processor's
        parameters give the options their ranges. Throws a RenderError with exit status 2 on a bad
        command line. */
    RenderOptions parseCommandLine (const std::vector<std::string>& args, ConvolutionReverbAudioProcessor& processor);

    /** The usage, the options with their ranges and defaults (taken from a fresh processor), on
        standard output. */
    void printHelp (ConvolutionReverbAudioProcessor& processor);

    /** "quelmira-render 1.0.0", on standard output. */
    void printVersion();

    /** Sets the parameters the command line gives; on the message thread, before rendering. */
    void applyParameters (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor);
}
