#include "PreDelay.h"

#include <algorithm>

namespace pre_delay
{
namespace
{
    /** Copies `count` samples into a ring of `length` from `position` on, wrapping once at most
        (count <= length). */
    void copyIntoRing (const float* source, int count, float* ring, int length, int position) noexcept
    {
        const auto first = juce::jmin (count, length - position);
        std::copy_n (source, first, ring + position);
        std::copy_n (source + first, count - first, ring);
    }

    /** Copies `count` samples out of a ring of `length` from `position` on, wrapping once at most. */
    void copyOutOfRing (const float* ring, int length, int position, float* destination, int count) noexcept
    {
        const auto first = juce::jmin (count, length - position);
        std::copy_n (ring + position, first, destination);
        std::copy_n (ring, count - first, destination + first);
    }
}

int lineLength (double sampleRate) noexcept
{
    return sampleRate >= 2.0 ? static_cast<int> (sampleRate * 0.5) : 1;
}

int delayInSamples (double sampleRate, float milliseconds, int lineLength) noexcept
{
    return juce::jlimit (0, lineLength - 1, juce::roundToInt (sampleRate * (double) (milliseconds / 1000.0f)));
}

int process (juce::AudioBuffer<float>& line, int writePosition, juce::AudioBuffer<float>& samples,
             int numChannels, int numSamples, int delaySamples) noexcept
{
    const auto length = line.getNumSamples();

    // Channels the last preparation did not announce have no line of their own and stay undelayed.
    const auto delayedChannels = juce::jmin (numChannels, line.getNumChannels());

    // Each piece goes into the line before its delayed counterpart comes out. A piece no longer
    // than the line less the delay never overwrites a sample it has yet to read, so every piece
    // is two plain copies (four where the ring wraps) instead of a loop over single samples.
    const auto longestPiece = length - delaySamples;

    for (int ch = 0; ch < delayedChannels; ++ch)
    {
        auto* channel = samples.getWritePointer (ch);
        auto* ring = line.getWritePointer (ch);
        auto writeIndex = writePosition;

        for (int done = 0; done < numSamples;)
        {
            const auto piece = juce::jmin (longestPiece, numSamples - done);
            const auto readIndex = (writeIndex + length - delaySamples) % length;

            copyIntoRing (channel + done, piece, ring, length, writeIndex);
            copyOutOfRing (ring, length, readIndex, channel + done, piece);

            writeIndex = (writeIndex + piece) % length;
            done += piece;
        }
    }

    return (writePosition + numSamples) % length;
}
}
