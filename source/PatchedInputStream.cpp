/*
 * Passes reads, seeks and length through to its source, then overwrites whatever bytes of each
 * block just read the stored patches cover. Its position follows the source's after construction,
 * each seek and each read.
 */
#include "PatchedInputStream.h"

#include <cstring>

PatchedInputStream::PatchedInputStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s))
{
    position = source->getPosition();
}

void PatchedInputStream::patch (juce::int64 start, juce::MemoryBlock bytes)
{
    patches[start] = std::move (bytes);
}

juce::int64 PatchedInputStream::getTotalLength()    { return source->getTotalLength(); }
bool PatchedInputStream::isExhausted()              { return source->isExhausted(); }
juce::int64 PatchedInputStream::getPosition()       { return position; }

bool PatchedInputStream::setPosition (juce::int64 newPosition)
{
    if (! source->setPosition (newPosition))
        return false;

    position = source->getPosition();
    return true;
}

int PatchedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* destination = static_cast<char*> (destBuffer);
    const auto got = source->read (destination, maxBytesToRead);
    // A negative read count is taken as zero bytes.
    const auto start = position, end = position + juce::jmax (0, got);

    // The patch starting at or before the first byte read may reach into it; the others start inside.
    auto patch = patches.upper_bound (start);

    // Example: with patches at 10 (8 bytes) and 30, a read covering 12 to 20 finds 30, steps back
    // to 10, and copies that patch's bytes 2 to 8 into the buffer's first six bytes.
    if (patch != patches.begin())
        --patch;

    for (; patch != patches.end() && patch->first < end; ++patch)
    {
        const auto from = juce::jmax (start, patch->first);
        const auto to = juce::jmin (end, patch->first + (juce::int64) patch->second.getSize());

        if (from < to)
            std::memcpy (destination + (from - start), static_cast<const char*> (patch->second.getData()) + (from - patch->first),
                         (size_t) (to - from));
    }

    position = end;
    return got;
}
