#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** Reads as its source does, with some byte ranges replaced: what JUCE's readers are handed when a
    header is mended or chunks are renamed for them, the file itself untouched. */
class PatchedInputStream final : public juce::InputStream
{
public:
    explicit PatchedInputStream (std::unique_ptr<juce::InputStream> source);

    /** Reads these bytes from `position` on instead of the source's. Patches must not overlap. */
    void patch (juce::int64 position, juce::MemoryBlock bytes);

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    const std::unique_ptr<juce::InputStream> source;
    std::map<juce::int64, juce::MemoryBlock> patches;   // by where each starts
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchedInputStream)
};
