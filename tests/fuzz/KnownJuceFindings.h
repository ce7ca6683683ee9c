#pragma once

#include <cstddef>
#include <cstdint>

// Inputs the fuzz targets pass over because of a finding inside JUCE that is outside this project.
namespace known_juce_findings
{
    /** JUCE's WAV reader (WavAudioFormatReader::getChannelLayoutFromMask) names each channel of a
        WAVE_FORMAT_EXTENSIBLE file that its speaker mask does not cover with the next
        AudioChannelSet::ChannelType after discreteChannel0 (128); past 128 such channels the value
        leaves the enum's range, which UndefinedBehaviorSanitizer reports (found by the decoder
        target; the input is kept in tests/fuzz/regressions/impulse-response/). The value is only a
        bit index, so nothing else follows from it, and a sanitizer suppression cannot help because
        the build halts on the first report. Conservative: any "fmt " chunk header in the bytes
        announcing the extensible format and more than 128 channels counts. */
    inline bool hasExtensibleWavWithOver128Channels (const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i + 12 <= size; ++i)
        {
            if (data[i] != 'f' || data[i + 1] != 'm' || data[i + 2] != 't' || data[i + 3] != ' ')
                continue;

            const auto formatTag = (unsigned) data[i + 8] | ((unsigned) data[i + 9] << 8);
            const auto channels = (unsigned) data[i + 10] | ((unsigned) data[i + 11] << 8);

            if (formatTag == 0xfffe && channels > 128)
                return true;
        }

        return false;
    }
}
