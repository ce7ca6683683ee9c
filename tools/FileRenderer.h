#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

// One input rendered into one output through the plug-in's processor: the input block by block,
// then the reverb's tail until the response has fully sounded, less its trailing quiet.

namespace render_tool
{
    /** The tail ends on its last sample at or above this level. */
    constexpr double tailFloorDecibels = -96.0;

    /** What one render did, for its report line. */
    struct RenderSummary
    {
        double sampleRate = 0.0;
        juce::int64 inputSamples = 0, tailSamples = 0, clippedSamples = 0;
        float peak = 0.0f;
        double seconds = 0.0;
        bool firstResponseChannelOnly = false; // a mono render with a stereo response
        bool integerOutput = false;            // AIFF: 24-bit integers, which clip at full scale
    };

    /** "rendered 3.10 s (2.50 s input + 0.60 s tail) at 40.2x real time; peak -3.1 dBFS; no clipping" */
    juce::String describe (const RenderSummary& summary);

    /** The level part of the line: "silent", or the peak and whether anything went above full scale. */
    juce::String describeLevel (const RenderSummary& summary);

    /** Renders inputs into outputs with a processor that this thread alone uses, its parameters
        already set. The response is loaded on the processor's first file. A later file at another
        rate or channel count prepares the processor again, which rebuilds the convolution for it
        from the same response; one like the last only clears the processor's history. */
    class FileRenderer
    {
    public:
        FileRenderer (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor);

        /** Writes the output beside its target and moves it over the target only when complete.
            Adds the input samples rendered so far to the counter as it goes; throws RenderError. */
        RenderSummary render (const juce::File& input, const juce::File& output, std::atomic<juce::int64>& samplesDone);

    private:
        /** Leaves the processor as freshly prepared for the file's rate and the channels its render
            runs with (returned), the response loaded and playing. */
        int startFile (const juce::File& input, double sampleRate, int inputChannels);

        /** The channels a render of this input runs with: its own, or those --channels asks for. */
        int renderChannels (const juce::File& input, int inputChannels) const;

        const RenderOptions& options;
        ConvolutionReverbAudioProcessor& processor;
        juce::AudioFormatManager formats;
        int responseChannels = 0; // 0 until the response is loaded, on the first file
        double preparedRate = 0.0;
        int preparedChannels = 0;
    };
}
