#pragma once

#include "ProgressBar.h"
#include "RenderOptions.h"
#include "ReportLines.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

// One input rendered into one output through the plug-in's processor: the input block by block,
// then the reverb's tail until the response has fully sounded and the wet filters have rung out,
// less its trailing quiet.

namespace render_tool
{
    /** The tail ends on its last sample at or above this level. */
    constexpr double tailFloorDecibels = -96.0;

    /** What one render did, for its report line. */
    struct RenderSummary
    {
        double sampleRate = 0.0;
        juce::int64 inputSamples = 0, tailSamples = 0, clippedSamples = 0;
        juce::int64 nonFiniteSamples = 0, firstNonFiniteFrame = -1; // in the output, which keeps them
        float peak = 0.0f;                     // of the finite samples
        double seconds = 0.0;
        bool firstResponseChannelOnly = false; // a mono render with a stereo response
        bool integerOutput = false;            // AIFF: 24-bit integers, which clip at full scale
        bool responseCut = false;              // the response file is longer than the plug-in plays
    };

    /** "rendered 3.10 s (2.50 s input + 0.60 s tail) at 40.2x real time; peak -3.1 dBFS; no clipping" */
    std::string describe (const RenderSummary& summary);

    /** The level part of the line: "silent", or the peak and whether anything went above full scale. */
    std::string describeLevel (const RenderSummary& summary);

    /** The checks a file passes before anything is rendered, its input first, then its output (see
        checkOutputFile): the input's length in frames, or a RenderError with the same line either
        form prints. */
    juce::int64 checkJob (const std::string& input, const std::string& output, const RenderOptions& options);

    /** Renders inputs into outputs with a processor that this thread alone uses, its parameters
        already set. The response is loaded on the processor's first file. A later file at another
        rate or channel count prepares the processor again, which rebuilds the convolution for it
        from the same response; one like the last only clears the processor's history. */
    class FileRenderer
    {
    public:
        FileRenderer (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor,
                      RenderProgress& progress, ReportLines& reports);

        /** Writes the output beside its target and moves it into place only when complete. Counts
            the samples rendered, and those still to come as they become known, in the progress;
            reports a header that claims more than its file holds. Throws RenderError. */
        RenderSummary render (const std::string& input, const std::string& output);

    private:
        /** Leaves the processor as freshly prepared for the file's rate and the channels its render
            runs with (returned), the response loaded and playing. */
        int startFile (const std::string& input, double sampleRate, int inputChannels);

        /** The channels a render of this input runs with: its own, or those --channels asks for. */
        int renderChannels (const std::string& input, int inputChannels) const;

        const RenderOptions& options;
        ConvolutionReverbAudioProcessor& processor;
        RenderProgress& progress;
        ReportLines& reports;
        juce::AudioFormatManager formats;
        int responseChannels = 0; // 0 until the response is loaded, on the first file
        bool responseCut = false;
        int blockSize = 0;
        double preparedRate = 0.0;
        int preparedChannels = 0;
    };
}
