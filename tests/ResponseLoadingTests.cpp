#include "AudioFileBytes.h"
#include "TestUtilities.h"
#include "dsp/ResponseResampler.h"

#include <sys/stat.h>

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

TEST (ResponseLoading, PicksThatCannotPlayAreRefusedWithTheReason)
{
    const auto folder = testing_utils::uniqueTempFile ("refused-responses");
    ASSERT_TRUE (folder.createDirectory());

    const auto silent = [] { juce::AudioBuffer<float> b (2, 4800); b.clear(); b.setSample (0, 100, 0.9e-4f); return b; }();
    const auto withNaN = [] { auto b = testing_utils::whiteNoise (2, 4800, 3); b.setSample (1, 7, std::numeric_limits<float>::quiet_NaN()); return b; }();
    const auto trueStereo = testing_utils::whiteNoise (4, 4800, 4);
    // One click at -79 dBFS: kept by the trim at 96 kHz, below it once resampled to 44.1 kHz.
    const auto quietClick = [] { juce::AudioBuffer<float> b (2, 9600); b.clear(); b.setSample (0, 4800, juce::Decibels::decibelsToGain (-79.0f)); return b; }();

    // A 60-byte mono WAV of 8 frames whose header claims this rate.
    const auto withHeaderRate = [] (juce::uint32 rate)
    {
        audio_file_bytes::Wav w;
        w.channels = 1;
        w.frames = 8;
        auto bytes = audio_file_bytes::wav (w);
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (rate);
        std::memcpy (static_cast<char*> (bytes.getData()) + 24, &littleEndian, sizeof (littleEndian));
        return bytes;
    };

    using Make = std::function<bool (const juce::File&)>;
    const auto audio = [] (const juce::AudioBuffer<float>& b, double rate) -> Make { return [&b, rate] (const juce::File& f) { return audio_file_io::write (f, b, rate); }; };
    const auto bytes = [] (juce::MemoryBlock b) -> Make { return [b] (const juce::File& f) { return f.replaceWithData (b.getData(), b.getSize()); }; };

    const struct { const char* name; Make make; double sessionRate; const char* refusal; } cases[] {
        { "silent.wav",        audio (silent, 48000.0),     48000.0, "is silent (no sample above -80 dBFS)" },
        { "nan.wav",           audio (withNaN, 48000.0),    48000.0, "holds 1 non-finite sample (the first at frame 7)" },
        { "true-stereo.wav",   audio (trueStereo, 48000.0), 48000.0, "has 4 channels; mono or stereo responses only" },
        // Opening a FIFO waits for a writer, for good.
        { "fifo.wav",          [] (const juce::File& f) { return mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
                                                            48000.0, "is a FIFO (named pipe), not a regular file" },
        { "folder.wav",        [] (const juce::File& f) { return f.createDirectory().wasOk(); },
                                                            48000.0, "is a directory" },
        // Resampling from such rates would take ages and gigabytes, and play nothing.
        { "one-hertz.wav",     bytes (withHeaderRate (1)),  48000.0, "has a sample rate of 1 Hz; responses from 8 kHz to 768 kHz only" },
        { "two-gigahertz.wav", bytes (withHeaderRate (0x7fffffff)), 8000.0,
                                                            "has a sample rate of 2147483647 Hz; responses from 8 kHz to 768 kHz only" },
        { "quiet-click.wav",   audio (quietClick, 96000.0), 44100.0, "is silent once resampled to 44.1 kHz (no sample above -80 dBFS)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (c.make (file));

        // The window's pick, on the loader's thread: it must end, and say why.
        WetProcessor wet (c.sessionRate);
        auto& loader = wet.processor.responseLoader;
        wet.processor.requestImpulseResponse (file);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;

        while (loader.getStatus().refusal.isEmpty() && loader.getStatus().playing.isEmpty()
               && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        EXPECT_EQ (loader.getStatus().refusal, juce::String (c.name) + ": " + c.refusal);
        EXPECT_EQ (loader.getStatus().playing, "");
        EXPECT_EQ (loader.getNumHandOvers(), 0);

        // Nothing was handed over: the wet path still carries the input as it is.
        EXPECT_EQ (wet.impulseAnswer (blockSize).getSample (0, 0), 1.0f);
        EXPECT_FALSE (wet.processor.irLoaded.load());

        // The same through the loading function the render tool uses.
        EXPECT_EQ (wet.processor.loadImpulseResponse (file).getErrorMessage(), c.refusal);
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
            const auto kept = energy (response_resampler::resample (inBand, from, to).audio, 0, 0, 1 << 30) * from / to;
            EXPECT_NEAR (decibels (kept / energy (inBand, 0, 0, burst)), 0.0, 0.1);

            if (from > to)
            {
                juce::AudioBuffer<float> above (1, burst);
                above.clear();
                addBurst (above, from, 0.5 * (lowerNyquist + from * 0.5), 0, burst, 0.5f);
                const auto left = energy (response_resampler::resample (above, from, to).audio, 0, 0, 1 << 30) * from / to;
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

namespace
{
    /** The longest response at the highest rate a response may have: 10 s of stereo at 768 kHz
        (61 MB). Read and resampled to 8 kHz, it keeps the loader busy for a good while. */
    juce::File writeSlowResponse (const juce::File& folder)
    {
        constexpr double rate = 768000.0;
        const auto file = folder.getChildFile ("slow.wav");
        auto response = testing_utils::whiteNoise (2, (int) (rate * 10.0), 40, 0.01f);
        response.setSample (0, 0, 0.9f);
        EXPECT_TRUE (audio_file_io::write (file, response, rate));
        return file;
    }

    double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }
}

TEST (ResponseLoading, DestroyingTheProcessorDuringALoadStopsTheLoad)
{
    // A host removing the plug-in while the window's pick loads must not wait for the load, and
    // the load must touch nothing of the processor once it has gone (AddressSanitizer watches).
    const auto folder = testing_utils::uniqueTempFile ("destroyed-while-loading");
    ASSERT_TRUE (folder.createDirectory());
    const auto slow = writeSlowResponse (folder);

    // The whole load, for scale: destruction must take a small part of it, whatever the build.
    const auto loadMs = [&]
    {
        WetProcessor wet (8000.0);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (wet.processor.loadImpulseResponse (slow).wasOk());
        return millisecondsSince (started);
    }();

    ::testing::Test::RecordProperty ("loadMs", (int) loadMs);

    for (const auto waitMs : { 0, (int) (loadMs / 4.0) })
    {
        SCOPED_TRACE ("destroyed " + juce::String (waitMs) + " ms into a load of " + juce::String (loadMs, 0) + " ms");
        auto wet = std::make_unique<WetProcessor> (8000.0);
        wet->processor.requestImpulseResponse (slow);
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
        ASSERT_TRUE (wet->processor.responseLoader.isLoading()) << "the load ended before the processor went";

        const auto started = juce::Time::getMillisecondCounterHiRes();
        wet.reset();
        const auto took = millisecondsSince (started);
        ::testing::Test::RecordProperty ("destroyedAfter" + std::to_string (waitMs) + "msTookMs", (int) took);

        // One chunk of the load: a millisecond or two, where waiting for the load would take the
        // rest of it.
        EXPECT_LT (took, loadMs / 4.0);
    }

    folder.deleteRecursively();
}

TEST (ResponseLoading, APickOvertakenWhileItLoadsIsNeverHandedOver)
{
    const auto folder = testing_utils::uniqueTempFile ("overtaken-pick");
    ASSERT_TRUE (folder.createDirectory());
    const auto slow = writeSlowResponse (folder);
    const auto room = folder.getChildFile ("room.wav");
    ASSERT_TRUE (audio_file_io::write (room, echoResponse (300, 0.5f), 8000.0));

    WetProcessor wet (8000.0);
    auto& loader = wet.processor.responseLoader;
    wet.processor.requestImpulseResponse (slow);
    std::this_thread::sleep_for (std::chrono::milliseconds (40));
    ASSERT_TRUE (loader.isLoading());
    wet.processor.requestImpulseResponse (room);
    loader.waitUntilIdle();

    // Only the newest pick: no crossfade to the stale one on the way, and one engine built.
    EXPECT_EQ (loader.getNumHandOvers(), 1);
    EXPECT_EQ (loader.getStatus().playing, "room.wav");
    EXPECT_EQ (loader.getStatus().refusal, "");
    ASSERT_TRUE (response_loading::waitUntilSwapped (wet.processor, blockSize));
    EXPECT_NEAR (wet.levelAt (300), 0.5f, 0.01f);

    folder.deleteRecursively();
}

TEST (ResponseLoading, PicksRacingRateChangesEndWithTheLastPickAtTheLastRate)
{
    // The window's picks while a host prepares again and again at other rates (each preparation
    // resamples the held response; each pick resamples for the rate it finds).
    const auto folder = testing_utils::uniqueTempFile ("picks-and-rates");
    ASSERT_TRUE (folder.createDirectory());

    const int lengths[] { 2400, 4800, 7200 };
    std::vector<juce::File> files;

    for (const auto length : lengths)
    {
        auto response = testing_utils::whiteNoise (2, length, (unsigned) length, 0.2f);
        response.setSample (0, 0, 0.9f);
        response.setSample (1, length - 1, 0.01f);
        files.push_back (folder.getChildFile ("response-" + juce::String (length) + ".wav"));
        ASSERT_TRUE (audio_file_io::write (files.back(), response, 48000.0));
    }

    WetProcessor wet (48000.0);
    auto& processor = wet.processor;
    std::atomic<bool> running { true };

    std::thread host ([&]
    {
        const double rates[] { 44100.0, 96000.0, 48000.0, 22050.0 };
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int i = 0; running; ++i)
        {
            processor.prepareToPlay (rates[i % 4], blockSize);

            for (int b = 0; b < 4; ++b)
            {
                block.clear();
                processor.processBlock (block, midi);
            }
        }
    });

    constexpr int picks = 60;

    for (int i = 0; i < picks; ++i)
    {
        processor.requestImpulseResponse (files[(size_t) (i % 3)]);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }

    running = false;
    host.join();
    processor.responseLoader.waitUntilIdle();
    processor.prepareToPlay (48000.0, blockSize);

    const auto last = (size_t) ((picks - 1) % 3);
    EXPECT_EQ (processor.responseLoader.getStatus().playing, files[last].getFileName());
    EXPECT_EQ (processor.responseLoader.getStatus().refusal, "");

    // The last pick, at the last rate: unresampled, it keeps its length.
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (processor.engine.convolution.getCurrentIRSize() != lengths[last] && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        silence.clear();
        processor.processBlock (silence, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    EXPECT_EQ (processor.engine.convolution.getCurrentIRSize(), lengths[last]);
    folder.deleteRecursively();
}
