#include "AudioFileBytes.h"
#include "TestUtilities.h"
#include "dsp/ResponseResampler.h"

// The road of a picked response: opened once and decoded (or refused), brought to the processing
// rate from its original, and swapped in while the playing tail rings on.

namespace
{
    constexpr int blockSize = 256;

    /** A stereo processor with only the wet path audible. */
    struct WetProcessor
    {
        explicit WetProcessor (double rate = 48000.0) : sampleRate (rate)
        {
            testing_utils::setChannels (processor, 2);
            testing_utils::setParameter (processor.apvts, "wet", 1.0f);
            testing_utils::setParameter (processor.apvts, "dry", 0.0f);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        /** What an impulse comes out as: the response as it plays. */
        juce::AudioBuffer<float> impulseAnswer (int length)
        {
            processor.clearHistory();
            auto audio = testing_utils::impulse (2, length);
            testing_utils::processInBlocks (processor, audio, blockSize);
            return audio;
        }

        /** The level of the sample at `position` against the direct sound's, as an impulse comes out. */
        float levelAt (int position)
        {
            const auto answer = impulseAnswer (position + 4 * blockSize);
            return std::abs (answer.getSample (0, position)) / std::abs (answer.getSample (0, 0));
        }

        const double sampleRate;
        ConvolutionReverbAudioProcessor processor;
    };

    /** A stereo response: a unit direct sound and one echo. */
    juce::AudioBuffer<float> echoResponse (int echoPosition, float echoLevel)
    {
        auto response = testing_utils::impulse (2, echoPosition + 100);
        response.setSample (0, echoPosition, echoLevel);
        response.setSample (1, echoPosition, echoLevel);
        return response;
    }

    double energy (const juce::AudioBuffer<float>& audio, int channel, int start, int end)
    {
        double sum = 0.0;

        for (int i = juce::jmax (0, start); i < juce::jmin (end, audio.getNumSamples()); ++i)
            sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);

        return sum;
    }

    double decibels (double energyRatio) { return 10.0 * std::log10 (juce::jmax (energyRatio, 1.0e-30)); }

    /** A Hann-windowed tone burst added into the buffer's channels. */
    void addBurst (juce::AudioBuffer<float>& audio, double rate, double frequency, int start, int length, float level)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
            const auto value = (float) (level * window * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.addSample (ch, start + i, value);
        }
    }
}

TEST (ResponseLoading, FilesChangedAfterThePickPlayAsPickedOrAreRefused)
{
    const auto folder = testing_utils::uniqueTempFile ("changed-after-pick");
    ASSERT_TRUE (folder.createDirectory());

    constexpr int previousEcho = 600, pickedEcho = 1000;
    const auto previous = folder.getChildFile ("previous.wav");
    ASSERT_TRUE (audio_file_io::write (previous, echoResponse (previousEcho, 0.25f), 48000.0));

    // A 24-bit recording whose audio follows a 4 KB broadcast-extension chunk, cut off two bytes
    // into its first frame: it declares 2000 frames and holds none.
    const auto cutOffAfterALongHeader = []
    {
        audio_file_bytes::Wav w;
        w.bits = 24;
        w.frames = 2000;
        w.metadata = audio_file_bytes::chunk ("bext", juce::MemoryBlock (4096, true));
        auto bytes = audio_file_bytes::wav (w);
        bytes.setSize (bytes.getSize() - (size_t) (2000 * 2 * 3) + 2);
        return bytes;
    }();

    const struct
    {
        const char* name;
        std::function<bool (const juce::File&)> writePick;
        std::function<void (const juce::File&)> changeAfterThePick;
        const char* refusal;
    } cases[] {
        { "deleted before the next block",
          [] (const juce::File& f) { return audio_file_io::write (f, echoResponse (pickedEcho, 0.5f), 48000.0); },
          [] (const juce::File& f) { f.deleteFile(); }, nullptr },
        { "replaced by text before the next block",
          [] (const juce::File& f) { return audio_file_io::write (f, echoResponse (pickedEcho, 0.5f), 48000.0); },
          [] (const juce::File& f) { f.replaceWithText ("not audio"); }, nullptr },
        { "cut to its header before the next block",
          [] (const juce::File& f) { return audio_file_io::write (f, echoResponse (pickedEcho, 0.5f), 48000.0); },
          [] (const juce::File& f) { juce::MemoryBlock head; f.loadFileAsData (head); f.replaceWithData (head.getData(), 44); }, nullptr },
        { "cut off after a long header",
          [&] (const juce::File& f) { return f.replaceWithData (cutOffAfterALongHeader.getData(), cutOffAfterALongHeader.getSize()); },
          [] (const juce::File&) {}, "has no samples" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WetProcessor wet;
        auto& processor = wet.processor;
        ASSERT_TRUE (response_loading::loadAndPrepare (processor, previous, 48000.0, blockSize).wasOk());
        ASSERT_NEAR (wet.levelAt (previousEcho), 0.25f, 0.01f);

        // The window's pick: decoded on the loader's thread while no block runs (a stopped host).
        const auto pick = folder.getChildFile ("pick.wav");
        ASSERT_TRUE (c.writePick (pick));
        processor.requestImpulseResponse (pick);
        processor.responseLoader.waitUntilIdle();
        c.changeAfterThePick (pick);

        if (c.refusal == nullptr)
        {
            ASSERT_TRUE (response_loading::waitUntilSwapped (processor, blockSize));
            EXPECT_EQ (processor.responseLoader.getStatus().playing, "pick.wav");
            EXPECT_NEAR (wet.levelAt (pickedEcho), 0.5f, 0.01f) << "the response as picked, not a unit impulse";
        }
        else
        {
            EXPECT_EQ (processor.responseLoader.getStatus().refusal, juce::String ("pick.wav: ") + c.refusal);
            EXPECT_EQ (processor.responseLoader.getStatus().playing, "previous.wav");
            EXPECT_NEAR (wet.levelAt (previousEcho), 0.25f, 0.01f) << "the response that was playing";
        }

        pick.deleteFile();
    }

    folder.deleteRecursively();
}

TEST (ResponseLoading, ResponsesThatCannotPlayAreRefusedWithTheReason)
{
    const auto folder = testing_utils::uniqueTempFile ("refused-responses");
    ASSERT_TRUE (folder.createDirectory());

    const auto silent = [] { juce::AudioBuffer<float> b (2, 4800); b.clear(); b.setSample (0, 100, 0.9e-4f); return b; }();
    const auto withNaN = [] { auto b = testing_utils::whiteNoise (2, 4800, 3); b.setSample (1, 7, std::numeric_limits<float>::quiet_NaN()); return b; }();
    const auto trueStereo = testing_utils::whiteNoise (4, 4800, 4);

    const struct { const char* name; const juce::AudioBuffer<float>& audio; const char* refusal; } cases[] {
        { "silent.wav",      silent,     "is silent (no sample above -80 dBFS)" },
        { "nan.wav",         withNaN,    "holds 1 non-finite sample (the first at frame 7)" },
        { "true-stereo.wav", trueStereo, "has 4 channels; mono or stereo responses only" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (audio_file_io::write (file, c.audio, 48000.0));

        WetProcessor wet;
        const auto loaded = wet.processor.loadImpulseResponse (file);
        EXPECT_EQ (loaded.getErrorMessage(), c.refusal);
        EXPECT_EQ (wet.processor.responseLoader.getStatus().refusal, juce::String (c.name) + ": " + c.refusal);

        // Nothing was handed over: the wet path still carries the input as it is.
        EXPECT_EQ (wet.impulseAnswer (blockSize).getSample (0, 0), 1.0f);
        EXPECT_FALSE (wet.processor.irLoaded.load());
    }

    folder.deleteRecursively();
}

TEST (ResponseLoading, ResponsesAtAnotherRateKeepTheirEdges)
{
    // A unit impulse on the first sample and an echo at half its level (-6.02 dB) on the last,
    // 0.1 s apart, played at every other rate: both must keep their level.
    const double rates[] { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const auto folder = testing_utils::uniqueTempFile ("edges");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto fileRate : rates)
    {
        const auto length = (int) (fileRate * 0.1);
        const auto file = folder.getChildFile ("edges-" + juce::String ((int) fileRate) + ".wav");
        auto response = testing_utils::impulse (2, length);
        response.setSample (0, length - 1, 0.5f);
        response.setSample (1, length - 1, 0.5f);
        ASSERT_TRUE (audio_file_io::write (file, response, fileRate, 32));

        for (const auto sessionRate : rates)
        {
            if (juce::approximatelyEqual (sessionRate, fileRate))
                continue;

            SCOPED_TRACE (juce::String (fileRate) + " Hz response at " + juce::String (sessionRate) + " Hz");
            WetProcessor wet (sessionRate);
            ASSERT_TRUE (response_loading::loadAndPrepare (wet.processor, file, sessionRate, blockSize).wasOk());

            // The direct sound is the loudest sample of the first 10 ms (the filter's ringing
            // before it, kept by the resampler, comes first).
            const auto answer = wet.impulseAnswer ((int) (sessionRate * 0.15));
            const auto* left = answer.getReadPointer (0);
            const auto peak = (int) std::distance (left, std::max_element (left, left + (int) (sessionRate * 0.01),
                                                                           [] (float a, float b) { return std::abs (a) < std::abs (b); }));

            // The direct sound stays where it was: the resampler's lead and the filters' delay are
            // a few samples (the resampler's whole ringing ahead of it would be 1 or 2 ms).
            EXPECT_LT (peak, sessionRate * 0.0001);

            const auto echo = peak + (int) std::lround ((length - 1) * sessionRate / fileRate);
            const auto window = (int) (sessionRate * 0.002);
            const auto ratio = decibels (energy (answer, 0, echo - window, echo + window) / energy (answer, 0, peak - window, peak + window));
            EXPECT_NEAR (ratio, -6.02, 0.5);
        }
    }

    folder.deleteRecursively();
}

TEST (ResponseLoading, ResamplingFoldsNothingBackIntoTheAudibleBand)
{
    // A 96 kHz response holding a 30 kHz burst, then one at the frequency it would fold to at the
    // session's rate, of the same level; a quiet click after them keeps the trim off the first.
    const struct { double sessionRate, foldsTo; } cases[] { { 44100.0, 14100.0 }, { 48000.0, 18000.0 } };
    const auto folder = testing_utils::uniqueTempFile ("fold-back");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sessionRate) + " Hz session");
        constexpr double fileRate = 96000.0;
        const auto burst = (int) (fileRate * 0.04);
        juce::AudioBuffer<float> response (2, (int) (fileRate * 0.12));
        response.clear();
        addBurst (response, fileRate, c.foldsTo, 0, burst, 0.5f);
        addBurst (response, fileRate, 30000.0, (int) (fileRate * 0.05), burst, 0.5f);
        response.setSample (0, (int) (fileRate * 0.11), 0.01f);

        const auto file = folder.getChildFile ("bursts.wav");
        ASSERT_TRUE (audio_file_io::write (file, response, fileRate, 32));
        WetProcessor wet (c.sessionRate);
        ASSERT_TRUE (response_loading::loadAndPrepare (wet.processor, file, c.sessionRate, blockSize).wasOk());

        const auto answer = wet.impulseAnswer ((int) (c.sessionRate * 0.12));
        const auto at = [&] (double seconds) { return (int) (seconds * c.sessionRate); };
        const auto inBand = energy (answer, 0, 0, at (0.04));
        const auto folded = energy (answer, 0, at (0.055), at (0.085));
        EXPECT_LT (decibels (folded / inBand), -90.0);
    }

    folder.deleteRecursively();
}

TEST (ResponseLoading, ResamplerKeepsEveryRatePairCleanAtBothEnds)
{
    // The resampler alone, every pairing of the usual rates: a burst inside the lower rate's band
    // keeps its level, and one above it (there only when the response's rate is the higher)
    // leaves nothing behind.
    const double rates[] { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

    for (const auto from : rates)
        for (const auto to : rates)
        {
            if (juce::approximatelyEqual (from, to))
                continue;

            SCOPED_TRACE (juce::String (from) + " Hz to " + juce::String (to) + " Hz");
            const auto lowerNyquist = juce::jmin (from, to) * 0.5;
            const auto burst = (int) (from * 0.1);

            juce::AudioBuffer<float> inBand (1, burst);
            inBand.clear();
            addBurst (inBand, from, lowerNyquist * 0.8, 0, burst, 0.5f);
            const auto kept = energy (response_resampler::resample (inBand, from, to), 0, 0, 1 << 30) * from / to;
            EXPECT_NEAR (decibels (kept / energy (inBand, 0, 0, burst)), 0.0, 0.1);

            if (from > to)
            {
                juce::AudioBuffer<float> above (1, burst);
                above.clear();
                addBurst (above, from, 0.5 * (lowerNyquist + from * 0.5), 0, burst, 0.5f);
                const auto left = energy (response_resampler::resample (above, from, to), 0, 0, 1 << 30) * from / to;
                EXPECT_LT (decibels (left / energy (above, 0, 0, burst)), -90.0);
            }
        }
}

TEST (ResponseLoading, ALoadWhileATailRingsLeavesTheNextBlockUntouched)
{
    // Two processors, one response, the same noise: one is then asked for another response. Its
    // next block must be the other's, sample for sample (no reset cuts the tail), and the new
    // response must then fade in.
    const auto folder = testing_utils::uniqueTempFile ("swap-while-ringing");
    ASSERT_TRUE (folder.createDirectory());
    const auto hall = folder.getChildFile ("hall.wav");
    const auto room = folder.getChildFile ("room.wav");

    auto decaying = testing_utils::whiteNoise (2, 24000, 8);
    for (int i = 0; i < decaying.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            decaying.setSample (ch, i, decaying.getSample (ch, i) * std::exp (-4.0f * (float) i / 24000.0f));

    ASSERT_TRUE (audio_file_io::write (hall, decaying, 48000.0, 32));
    ASSERT_TRUE (audio_file_io::write (room, echoResponse (300, 0.5f), 48000.0, 32));

    WetProcessor swapped, untouched;

    for (auto* wet : { &swapped, &untouched })
    {
        testing_utils::setParameter (wet->processor.apvts, "dry", 0.5f);
        ASSERT_TRUE (response_loading::loadAndPrepare (wet->processor, hall, 48000.0, blockSize).wasOk());
    }

    const auto noise = testing_utils::whiteNoise (2, blockSize * 40, 9);
    const auto block = [&] (WetProcessor& wet, int index)
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, noise, ch, index * blockSize, blockSize);

        wet.processor.processBlock (audio, midi);
        return audio;
    };

    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    };

    // The hall rings with 20 blocks of noise in it.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (same (block (swapped, i), block (untouched, i))) << "block " << i;

    ASSERT_TRUE (swapped.processor.loadImpulseResponse (room).wasOk());
    EXPECT_TRUE (same (block (swapped, 20), block (untouched, 20))) << "the block that takes the request";

    // Later blocks crossfade to the room.
    auto differs = false;

    for (int i = 21; i < 40 && ! differs; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        differs = ! same (block (swapped, i), block (untouched, i));
    }

    EXPECT_TRUE (differs);
    folder.deleteRecursively();
}
