#include "AudioFileBytes.h"
#include "FloatWavHeader.h"
#include "TestUtilities.h"

#include <cstring>
#include <fstream>
#include <regex>

#include <sys/stat.h>

// quelmira-render end to end: the built tool run as a child process on files written here.

using namespace testing_utils;

namespace
{
    struct ToolRun
    {
        int exitCode = -1;
        juce::String output;
    };

    /** The tool with these arguments, in the working folder given (the tests' own by default). */
    ToolRun runTool (const juce::StringArray& arguments, const juce::File& workingFolder = {})
    {
        juce::StringArray command { QUELMIRA_RENDER_TOOL };

        if (workingFolder != juce::File())
            command = { "sh", "-c", "cd \"$0\" && exec \"$@\"", workingFolder.getFullPathName(), QUELMIRA_RENDER_TOOL };

        command.addArray (arguments);

        juce::ChildProcess child;

        if (! child.start (command))
            return {};

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        return { (int) child.getExitCode(), output };
    }

    /** A folder of its own per test, removed afterwards. */
    class RenderTool : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 48000.0) const
        {
            const auto f = file (name);
            EXPECT_TRUE (audio_file_io::write (f, audio, rate));
            return f;
        }

        static juce::AudioBuffer<float> read (const juce::File& f, double& rate)
        {
            auto audio = audio_file_io::read (f, &rate);
            EXPECT_TRUE (audio.has_value()) << f.getFullPathName();
            return audio.value_or (juce::AudioBuffer<float>());
        }

        static juce::AudioBuffer<float> decayingNoise (int channels, int length)
        {
            auto ir = whiteNoise (channels, length, 3, 1.0f);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    ir.getWritePointer (ch)[i] *= std::pow (10.0f, -3.0f * (float) i / (float) length);

            return ir;
        }

        const juce::File folder = uniqueTempFile ("render-tool");
    };
}

TEST_F (RenderTool, RendersTheInputAndTheTail)
{
    constexpr int inputLength = 24000, irLength = 9600;
    const auto input = write ("in.wav", whiteNoise (2, inputLength, 5));
    const auto ir = write ("ir.wav", decayingNoise (2, irLength));
    const auto output = file ("out.wav");

    const auto run = runTool ({ "--ir", ir.getFullPathName(), input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered") && run.output.contains ("real time") && run.output.contains ("peak")) << run.output;

    double rate = 0.0;
    const auto rendered = read (output, rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (rendered.getNumChannels(), 2);
    EXPECT_TRUE (allFinite (rendered));

    // The response decays by 60 dB over its length and is normalised well below full scale, so the
    // tail falls under -96 dBFS somewhere within about its length (plus a block).
    const auto tail = rendered.getNumSamples() - inputLength;
    EXPECT_GT (tail, irLength / 2);
    EXPECT_LT (tail, irLength + 512 + 4800);
    EXPECT_GT (rendered.getMagnitude (inputLength, tail / 4), 1.0e-3f);
    EXPECT_LT (rendered.getMagnitude (rendered.getNumSamples() - 64, 64), 1.0e-3f);

    // Both channels come out in the WAV's 32-bit float.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat{}.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_FALSE (folder.findChildFiles (juce::File::findFiles, false, ".*").size() > 0) << "temporary file left behind";
}

TEST_F (RenderTool, DryOnlyGivesTheInputBack)
{
    const auto audio = whiteNoise (2, 12000, 6);
    const auto input = write ("in.wav", audio, 44100.0);
    const auto ir = write ("ir.wav", decayingNoise (2, 4800));
    const auto output = file ("out.aif");

    // A value may follow its option after an equals sign.
    const auto run = runTool ({ "--ir", ir.getFullPathName(), "--wet=0", "--dry", "1", "--block=100",
                                input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    double rate = 0.0;
    const auto rendered = read (output, rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.getNumSamples(), audio.getNumSamples()); // no wet signal, so no tail

    // AIFF holds 24-bit integers: equal to within about one step (JUCE writes with a scale of
    // 2^23 - 1 and reads with 2^23).
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_NEAR (rendered.getSample (ch, i), audio.getSample (ch, i), 1.5f / (1 << 23)) << ch << ", " << i;
}

TEST_F (RenderTool, UnitImpulseResponseDelaysAndScalesMonoInput)
{
    constexpr double rate = 48000.0;
    constexpr int delay = 480; // 10 ms
    const auto audio = whiteNoise (1, 9600, 9);
    const auto input = write ("in.wav", audio, rate);
    const auto ir = write ("ir.wav", impulse (1, 1));
    const auto output = file ("out.wav");

    const auto run = runTool ({ "--ir", ir.getFullPathName(), "--dry", "0", "--wet", "1", "--predelay", "10",
                                input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    double outputRate = 0.0;
    const auto rendered = read (output, outputRate);
    ASSERT_EQ (rendered.getNumChannels(), 1);
    ASSERT_GE (rendered.getNumSamples(), audio.getNumSamples() + delay);

    // A unit impulse normalises to 0.125 (energy 0.125^2), then the 20 Hz high-pass and 20 kHz
    // low-pass of the wet path.
    std::vector<double> expected ((size_t) rendered.getNumSamples(), 0.0);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        expected[(size_t) (i + delay)] = 0.125 * audio.getSample (0, i);

    expected = filter (filter (expected, butterworth (true, 20.0, rate)), butterworth (false, 20000.0, rate));

    std::vector<float> error (expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        error[i] = rendered.getSample (0, (int) i) - (float) expected[i];

    std::vector<float> reference (expected.begin(), expected.end());
    const auto depth = juce::Decibels::gainToDecibels (rms (error.data(), (int) error.size()) / rms (reference.data(), (int) reference.size()));
    EXPECT_LT (depth, -60.0);
    EXPECT_LT (rendered.getMagnitude (0, delay - 1), 1.0e-6f) << "nothing before the pre-delay";
}

TEST_F (RenderTool, HelpListsEveryOptionWithRangeAndDefault)
{
    const auto run = runTool ({ "--help" });
    ASSERT_EQ (run.exitCode, 0);

    for (const auto* expected : { "--ir", "--wet", "0 to 1", "--dry", "--predelay", "0 to 200", "--outgain", "-24 to 24",
                                  "--hpfreq", "20 to 2000", "--lpfreq", "1000 to 20000", "--block",
                                  // JUCE snaps the declared 20 kHz onto the 0.3 Hz grid that starts at 1 kHz.
                                  "default 19999.9" })
        EXPECT_TRUE (run.output.contains (expected)) << expected << "\n" << run.output;

    // --version is no option that wants a value.
    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_TRUE (std::regex_match (version.output.trim().toStdString(), std::regex (R"(quelmira-render \d+\.\d+\.\d+)"))) << version.output;
}

TEST_F (RenderTool, BadInvocationsFailAndLeaveNoOutput)
{
    const auto input = write ("in.wav", whiteNoise (2, 4800, 1));
    const auto ir = write ("ir.wav", decayingNoise (2, 2400));
    const auto emptyIr = write ("empty-ir.wav", juce::AudioBuffer<float> (2, 0));
    const auto threeChannels = write ("three.wav", whiteNoise (3, 4800, 2));
    const auto damaged = file ("damaged.wav");
    {
        audio_file_bytes::Wav negativeChannels;
        negativeChannels.channels = -1;
        negativeChannels.frames = 0;
        const auto bytes = audio_file_bytes::wav (negativeChannels);
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    const auto text = file ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    ASSERT_TRUE (file ("subfolder").createDirectory());
    const auto headerOnly = write ("header-only.wav", juce::AudioBuffer<float> (2, 0));
    const auto fifo = file ("fifo.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Three non-finite samples in a float file; the first (by frame) in the right channel.
    auto withNonFinite = whiteNoise (2, 4800, 3);
    withNonFinite.setSample (1, 1000, std::numeric_limits<float>::quiet_NaN());
    withNonFinite.setSample (0, 2000, std::numeric_limits<float>::infinity());
    withNonFinite.setSample (0, 3000, -std::numeric_limits<float>::infinity());
    const auto nonFinite = write ("nan.wav", withNonFinite);

    // Responses the plug-in refuses too: silent, one NaN, and a true-stereo layout of four channels.
    const auto silentIr = write ("silent-ir.wav", [] { juce::AudioBuffer<float> b (2, 4800); b.clear(); return b; }());
    const auto nonFiniteIr = write ("nan-ir.wav", [] { auto b = whiteNoise (1, 4800, 5); b.setSample (0, 7, std::numeric_limits<float>::quiet_NaN()); return b; }());
    const auto fourChannelIr = write ("four-ir.wav", whiteNoise (4, 4800, 6));

    const auto in = input.getFullPathName();
    const auto irPath = ir.getFullPathName();
    const auto dir = file ("batch").getFullPathName();
    const auto existing = file ("existing.wav").getFullPathName();
    const auto missing = file ("missing.wav").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };

    const std::vector<Case> cases {
        { { "--ir", irPath, missing, existing },                              "no such file" },
        { { "--ir", irPath, file ("subfolder").getFullPathName(), existing }, "is a directory" },
        { { "--ir", irPath, text.getFullPathName(), existing },               "not a WAV or AIFF" },
        { { "--ir", irPath, threeChannels.getFullPathName(), existing },      "mono or stereo" },
        { { "--ir", irPath, headerOnly.getFullPathName(), existing },         "has no samples (not a single audio frame)" },
        { { "--ir", irPath, fifo.getFullPathName(), existing },               "fifo.wav: is a FIFO (named pipe), not a regular file" },
        { { "--ir", fifo.getFullPathName(), in, existing },                   "fifo.wav: is a FIFO (named pipe), not a regular file" },
        { { "--ir", irPath, "/dev/null", existing },                          "/dev/null: is a character device, not a regular file" },
        { { "--ir", irPath, nonFinite.getFullPathName(), existing },
          "holds 3 non-finite sample(s) (NaN or infinity), the first at frame 1000 (0.021 s)" },
        { { "--ir", irPath, damaged.getFullPathName(), existing },            "damaged header" },
        { { "--ir", damaged.getFullPathName(), in, existing },                "damaged header" },
        { { "--ir", missing, in, existing },                                  "no such file" },
        { { "--ir", text.getFullPathName(), in, existing },                   "not a WAV or AIFF" },
        { { "--ir", emptyIr.getFullPathName(), in, existing },                "has no samples" },
        { { "--ir", silentIr.getFullPathName(), in, existing },               "silent-ir.wav: is silent (no sample above -80 dBFS)" },
        { { "--ir", nonFiniteIr.getFullPathName(), in, existing },            "nan-ir.wav: holds 1 non-finite sample (the first at frame 7)" },
        { { "--ir", fourChannelIr.getFullPathName(), in, existing },          "four-ir.wav: has 4 channels; mono or stereo responses only" },
        { { "--ir", irPath, in, file ("out.mp3").getFullPathName() },         "unsupported extension" },
        { { "--ir", irPath, in, file ("nowhere/out.wav").getFullPathName() }, "folder does not exist" },
        { { "--ir", irPath, in, file ("subfolder").getFullPathName() },       "is a directory" },
        { { "--ir", irPath, in, "/proc/quelmira-render-test.wav" },           "cannot be written: No such file or directory" },
        { { "--ir", irPath, in, fifo.getFullPathName() },                     "fifo.wav: is a FIFO (named pipe), not a regular file; --overwrite replaces regular files only" },
        { { "--ir", irPath, "--wet", "2", in, existing },                     "out of range 0 to 1" },
        { { "--ir", irPath, "--predelay", "-5", in, existing },               "out of range 0 to 200" },
        { { "--ir", irPath, "--outgain", "30", in, existing },                "out of range -24 to 24" },
        { { "--ir", irPath, "--wet", "loud", in, existing },                  "not a number" },
        { { "--ir", irPath, "--block", "0", in, existing },                   "--block 0: must be a whole number from 16 to 65536" },
        { { "--ir", irPath, "--block", "2.5", in, existing },                 "--block 2.5: must be a whole number from 16" },
        { { "--ir", irPath, "--block", "1", in, existing },                   "--block 1: below 16; smaller blocks only make the render slower" },
        { { "--ir", irPath, "--block", "15", in, existing },                  "--block 15: below 16; smaller blocks" },
        { { "--ir", irPath, "--jobs", "0", "--output-dir", dir, in },         "--jobs 0: must be a whole number from 1 to 64" },
        { { "--ir", irPath, "--jobs", "2", in, existing },                    "--jobs goes with --output-dir" },
        { { "--ir", irPath, "--reverb", "1", in, existing },                  "unknown option --reverb (see --help" },
        { { "--ir", irPath, "--reverb", in, existing },                       "unknown option --reverb (see --help" },
        { { "--ir", irPath, "-w", "0.5", in, existing },                      "unknown option -w (see --help" },
        { { "--ir", irPath, "--wet", "0.5", "--wet", "0.6", in, existing },   "--wet is given more than once" },
        { { "--ir", irPath, "--ir", irPath, in, existing },                   "--ir is given more than once" },
        { { "--ir", irPath, "--overwrite", in, existing },                    "--overwrite is given more than once" },
        { { "--ir", irPath, in, "--", existing, "--wet" },                    "expected INPUT and OUTPUT, got 3" },
        { { "--ir", irPath, in },                                             "expected INPUT and OUTPUT" },
        { { in, existing },                                                   "--ir is required" },
        { { "--ir", irPath, in, existing, "--wet" },                          "needs a value" },
        { { "--ir=" + irPath, "--wet=2", in, existing },                      "--wet 2: out of range 0 to 1" },
        { { "--ir", irPath, "--block=15", in, existing },                     "--block 15: below 16" },
        { { "--ir", irPath, "--overwrite=yes", in, existing },                "--overwrite takes no value" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        ASSERT_TRUE (juce::File (existing).replaceWithText ("earlier render"));
        const auto filesBefore = folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size();

        // With --overwrite the earlier output may go only for a complete render.
        auto arguments = c.arguments;
        arguments.insert (0, "--overwrite");
        const auto run = runTool (arguments);

        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains ("quelmira-render: error:") && run.output.contains (c.message)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
        EXPECT_EQ (juce::File (existing).loadFileAsString(), "earlier render");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size(), filesBefore);
    }

    EXPECT_FALSE (juce::File ("/proc/quelmira-render-test.wav").exists());

    struct stat fifoStatus {};
    EXPECT_TRUE (stat (fifo.getFullPathName().toRawUTF8(), &fifoStatus) == 0 && S_ISFIFO (fifoStatus.st_mode)) << "the FIFO was replaced";
}

TEST_F (RenderTool, RefusesMetadataJucesReadersCannotTakeAndRendersHonestMetadata)
{
    // Each file as the input and as the response: a refused one gets the one-line error and leaves
    // nothing behind, an honest one renders.
    const auto input = write ("in.wav", whiteNoise (2, 4800, 1)).getFullPathName();
    const auto ir = write ("ir.wav", decayingNoise (2, 2400)).getFullPathName();
    const auto output = file ("out.wav");

    for (const auto& c : audio_file_bytes::metadataCases())
    {
        const auto damaged = file (c.fileName);
        ASSERT_TRUE (damaged.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        for (const auto& [role, arguments] : { std::pair { "input", juce::StringArray { "--ir", ir, damaged.getFullPathName() } },
                                               std::pair { "response", juce::StringArray { "--ir", damaged.getFullPathName(), input } } })
        {
            SCOPED_TRACE (juce::String (c.name) + " as the " + role);
            output.deleteFile();
            auto withOutput = arguments;
            withOutput.add (output.getFullPathName());

            const auto run = runTool (withOutput);

            if (c.accepted)
            {
                EXPECT_EQ (run.exitCode, 0) << run.output;
                EXPECT_TRUE (output.existsAsFile());
            }
            else
            {
                EXPECT_NE (run.exitCode, 0);
                EXPECT_TRUE (run.output.contains ("quelmira-render: error:") && run.output.contains ("damaged header")) << run.output;
                EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
                EXPECT_FALSE (output.exists());
            }
        }
    }
}

namespace
{
    /** A hall-like stereo response as a recorder writes it: 24-bit, early reflections, then a
        decaying, darkening noise tail over two and a half seconds. */
    juce::AudioBuffer<float> hallResponse (double rate)
    {
        const auto length = (int) (2.5 * rate);
        auto ir = whiteNoise (2, length, 17, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = ir.getWritePointer (ch);
            float lowPassed = 0.0f;

            for (int i = 0; i < length; ++i)
            {
                const auto t = (float) i / (float) rate;
                lowPassed += (0.05f + 0.9f * std::exp (-t * 1.5f)) * (data[i] - lowPassed);
                data[i] = lowPassed * std::pow (10.0f, -3.0f * t / 2.5f);
            }

            for (const auto& [at, gain] : { std::pair { 0.011, 0.7f }, std::pair { 0.017, -0.5f }, std::pair { 0.023, 0.4f } })
                data[(int) (at * rate) + ch * 7] += gain;
        }

        return ir;
    }

    double errorDecibels (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& reference)
    {
        double error = 0.0, energy = 0.0;
        const auto n = juce::jmin (actual.getNumSamples(), reference.getNumSamples());

        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const double d = actual.getSample (ch, i) - reference.getSample (ch, i);
                error += d * d;
                energy += (double) reference.getSample (ch, i) * reference.getSample (ch, i);
            }
        }

        return 10.0 * std::log10 (juce::jmax (error, 1.0e-30) / energy);
    }
}

TEST_F (RenderTool, DefaultBlockMatchesTheLiveBlockSizeAndEndsTheTailAtTheFloor)
{
    const auto irFile = file ("hall.wav");
    ASSERT_TRUE (audio_file_io::write (irFile, hallResponse (48000.0), 48000.0, 24));
    const auto input = write ("phrase.wav", whiteNoise (2, 48000, 8, 0.3f));

    const auto render = [&] (const juce::String& name, juce::StringArray extra)
    {
        extra.insert (0, irFile.getFullPathName());
        extra.insert (0, "--ir");
        extra.addArray ({ "--predelay", "12", input.getFullPathName(), file (name).getFullPathName() });
        const auto run = runTool (extra);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        double rate = 0.0;
        return read (file (name), rate);
    };

    const auto fast = render ("default.wav", {});
    const auto live = render ("live.wav", { "--block", "512" });
    const auto medium = render ("medium.wav", { "--block", "4096" });

    // The two partitionings round differently, by float rounding only: about -145 dB here. Filters
    // that add rounding noise of their own make any two block sizes differ by that noise instead.
    EXPECT_LT (errorDecibels (fast, live), -120.0);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < juce::jmin (fast.getNumSamples(), live.getNumSamples()); ++i)
            ASSERT_NEAR (fast.getSample (ch, i), live.getSample (ch, i), 1.0e-6f) << ch << ", " << i;

    // Each ends on its last sample at or above -96 dBFS, wherever the blocks fell, no later than
    // the 2.5 s response and the 12 ms pre-delay after the input's last sample.
    const auto floor = juce::Decibels::decibelsToGain (-96.0f);

    for (const auto* rendered : { &fast, &live, &medium })
    {
        const auto end = rendered->getNumSamples() - 1;
        EXPECT_GE (juce::jmax (std::abs (rendered->getSample (0, end)), std::abs (rendered->getSample (1, end))), floor);
        EXPECT_GT (end, 48000 + 48000);   // the hall rings on for well over a second
        EXPECT_LE (end, 48000 + 576 + 120000);
    }

    EXPECT_EQ (fast.getNumSamples(), live.getNumSamples());
    EXPECT_EQ (fast.getNumSamples(), medium.getNumSamples());
}

TEST_F (RenderTool, TheTailPlaysEveryEchoOfTheResponse)
{
    // A slap-back: the direct sound and an echo 3 dB under it 250 ms later, with silence between,
    // and the input's last click 100 samples before its end. JUCE trims a response's leading
    // silence, so a response that starts 200 ms late plays at once unless the pre-delay puts the
    // gap back.
    constexpr double rate = 48000.0;
    constexpr int inputLength = 48000, click = inputLength - 100, echo = 12000, gap = 9600;
    constexpr int filterRingOut = 4800; // the 20 Hz high-pass falls 77 dB in 100 ms
    const auto echoGain = juce::Decibels::decibelsToGain (-3.0f);

    const auto response = [&] (int start)
    {
        juce::AudioBuffer<float> ir (1, start + echo + 1);
        ir.clear();
        ir.setSample (0, start, 1.0f);
        ir.setSample (0, start + echo, echoGain);
        return ir;
    };

    const auto slap = write ("slap.wav", response (0), rate);
    const auto late = write ("late.wav", response (gap), rate);
    const auto input = write ("end.wav", impulse (1, inputLength, click, 0.5f), rate);

    // The energy's square root around a position: the 20 kHz low-pass spreads a click over a few samples.
    const auto levelAround = [] (const juce::AudioBuffer<float>& audio, int position)
    {
        return audio.getRMSLevel (0, position - 8, 64) * std::sqrt (64.0f);
    };

    struct Case
    {
        const char* name;
        juce::File ir;
        const char* preDelayMs;
        int directAt; // after the click
    };

    const Case cases[] {
        { "slap-back",                     slap, "0",   0 },
        { "slap-back, 50 ms pre-delay",    slap, "50",  2400 },
        { "late start, trimmed",           late, "0",   0 },
        { "late start, 200 ms pre-delay",  late, "200", gap },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = file (juce::String ("out-") + c.preDelayMs + "-" + c.ir.getFileName());
        const auto run = runTool ({ "--ir", c.ir.getFullPathName(), "--dry", "0", "--wet", "1", "--predelay", c.preDelayMs,
                                    input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        double outputRate = 0.0;
        const auto rendered = read (output, outputRate);
        const auto direct = click + c.directAt;
        ASSERT_GT (rendered.getNumSamples(), direct + echo + 8) << "the echo is cut off";

        // No longer than the response the convolution plays (trimmed to end on the echo), behind
        // the pre-delay, after the input's last sample, and the wet filters' ringing after it.
        EXPECT_LE (rendered.getNumSamples(), inputLength + c.directAt + echo + filterRingOut);

        // JUCE scales the response to an energy of 0.125^2; the 20 kHz low-pass takes about 0.8 dB
        // of a click's energy at 48 kHz.
        const auto expectedDirect = 0.5f * 0.125f / std::sqrt (1.0f + echoGain * echoGain);
        EXPECT_NEAR (levelAround (rendered, direct), 0.91f * expectedDirect, 0.03f * expectedDirect);
        EXPECT_NEAR (levelAround (rendered, direct + echo) / levelAround (rendered, direct), echoGain, 0.01f);
        EXPECT_LT (rendered.getMagnitude (0, 0, direct - 4), 1.0e-5f) << "nothing before the direct sound";
        EXPECT_LT (rendered.getMagnitude (0, direct + 4800, echo - 4900), 1.0e-5f) << "silence between";
    }
}

TEST_F (RenderTool, BatchWritesEachInputLikeASingleRenderAndSkipsBadOnes)
{
    const auto irFile = write ("ir.wav", decayingNoise (2, 4800));
    const auto aifc = file ("e.aifc");
    {
        audio_file_bytes::Aifc layout;
        layout.frames = 6000;
        const auto bytes = audio_file_bytes::aifc (layout);
        ASSERT_TRUE (aifc.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // Each input, and its output's name: an .aifc input is written as AIFF, which is what JUCE writes.
    const std::pair<juce::File, const char*> inputs[] {
        { write ("a.wav", whiteNoise (2, 30000, 1)), "a.wav" },
        { write ("b.wav", whiteNoise (1, 12000, 2)), "b.wav" },
        { write ("c.aiff", whiteNoise (2, 20000, 3), 44100.0), "c.aiff" },
        { write ("d.wav", whiteNoise (2, 9000, 4)), "d.wav" },
        { aifc, "e.aiff" },
    };

    // Refused as the single form refuses them, by the input's fault, not by the output's name.
    const auto bad = file ("bad.wav"), notes = file ("notes.txt"), subfolder = file ("takes");
    ASSERT_TRUE (bad.replaceWithText ("not audio"));
    ASSERT_TRUE (notes.replaceWithText ("take 3 was the best"));
    ASSERT_TRUE (subfolder.createDirectory());
    const auto outputs = file ("out");

    juce::StringArray arguments { "--ir", irFile.getFullPathName(), "--wet", "0.7", "--jobs", "2", "--output-dir", outputs.getFullPathName() };

    for (const auto& [input, outputName] : inputs)
        arguments.add (input.getFullPathName());

    for (const auto& refused : { bad, notes, subfolder })
        arguments.insert (10, refused.getFullPathName());

    const auto run = runTool (arguments);
    EXPECT_NE (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("quelmira-render: 3 of 8 file(s) failed")) << run.output;

    for (const auto& refused : { bad, notes, subfolder })
    {
        SCOPED_TRACE (refused.getFileName());
        const auto single = runTool ({ "--ir", irFile.getFullPathName(), refused.getFullPathName(), file ("single.wav").getFullPathName() });
        ASSERT_NE (single.exitCode, 0);
        EXPECT_TRUE (single.output.contains ("quelmira-render: error: input " + refused.getFullPathName())) << single.output;
        EXPECT_TRUE (run.output.contains (single.output.trim())) << run.output << "\nthe single form: " << single.output;
        EXPECT_FALSE (outputs.getChildFile (refused.getFileName()).exists());
    }

    for (const auto& [input, outputName] : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        const auto single = file (juce::String ("single-") + outputName);
        const auto singleRun = runTool ({ "--ir", irFile.getFullPathName(), "--wet", "0.7", input.getFullPathName(), single.getFullPathName() });
        ASSERT_EQ (singleRun.exitCode, 0) << singleRun.output;

        double rate = 0.0, singleRate = 0.0;
        const auto batched = read (outputs.getChildFile (outputName), rate);
        const auto reference = read (single, singleRate);
        EXPECT_EQ (rate, singleRate);
        ASSERT_EQ (batched.getNumChannels(), reference.getNumChannels());
        ASSERT_EQ (batched.getNumSamples(), reference.getNumSamples());

        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                ASSERT_EQ (batched.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
    }

    // Nothing but the outputs: no temporary files left behind.
    EXPECT_EQ (outputs.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), (int) std::size (inputs));
}

TEST_F (RenderTool, BatchFilesAfterTheFirstStartFromSilence)
{
    // One worker, files of one format: the processor is not prepared again between them, so each
    // must still start with no convolution history, no filter memory and an empty pre-delay line,
    // exactly as when it is rendered alone. A response longer than the files and a pre-delay make
    // any leftover of the previous file audible.
    const auto irFile = write ("ir.wav", decayingNoise (2, 24000));
    const juce::File inputs[] { write ("first.wav", whiteNoise (2, 9000, 5)), write ("second.wav", whiteNoise (2, 7000, 6)),
                                write ("third.wav", whiteNoise (2, 8000, 7)) };
    const auto outputs = file ("out");
    const juce::StringArray settings { "--ir", irFile.getFullPathName(), "--predelay", "50", "--hpfreq", "300", "--block", "1024" };

    auto arguments = settings;
    arguments.addArray ({ "--jobs", "1", "--output-dir", outputs.getFullPathName() });

    for (const auto& input : inputs)
        arguments.add (input.getFullPathName());

    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        const auto single = file ("single-" + input.getFileName());
        auto singleArguments = settings;
        singleArguments.addArray ({ input.getFullPathName(), single.getFullPathName() });
        ASSERT_EQ (runTool (singleArguments).exitCode, 0);

        double rate = 0.0, singleRate = 0.0;
        const auto batched = read (outputs.getChildFile (input.getFileName()), rate);
        const auto reference = read (single, singleRate);
        ASSERT_EQ (batched.getNumSamples(), reference.getNumSamples());

        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                ASSERT_EQ (batched.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
    }
}

TEST_F (RenderTool, NeverOverwritesAFileItReads)
{
    const auto ir = write ("ir.wav", decayingNoise (2, 2400));
    const auto input = write ("take.wav", whiteNoise (2, 4800, 9));
    const auto link = file ("link-to-take.wav");
    ASSERT_TRUE (input.createSymbolicLink (link, true));

    // The batch form: an input elsewhere named like the response that sits in the output folder.
    const auto elsewhere = file ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto namedLikeTheResponse = elsewhere.getChildFile ("ir.wav");
    ASSERT_TRUE (input.copyFileTo (namedLikeTheResponse));

    const auto ir_ = ir.getFullPathName();
    const auto in = input.getFullPathName();
    const auto dir = folder.getFullPathName();
    const std::vector<std::pair<juce::StringArray, const char*>> cases {
        { { "--ir", ir_, in, in },                                                     "is an input" },
        { { "--ir", ir_, in, ir_ },                                                    "is the impulse response" },
        { { "--ir", ir_, in, link.getFullPathName() },                                 "is an input" },
        { { "--ir", ir_, link.getFullPathName(), in },                                 "is an input" },
        { { "--ir", ir_, in, dir + "/./take.wav" },                                    "is an input" },
        { { "--ir", ir_, in, dir + "/elsewhere/../take.wav" },                         "is an input" },
        { { "--ir", ir_, "--output-dir", dir, in },                                    "is an input" },
        { { "--ir", ir_, "--output-dir", dir, namedLikeTheResponse.getFullPathName() }, "is the impulse response" },
    };

    const auto contents = [&]
    {
        std::vector<juce::MemoryBlock> data;

        for (const auto& f : { input, ir, namedLikeTheResponse })
            f.loadFileAsData (data.emplace_back());

        return data;
    };

    const auto before = contents();

    // --overwrite replaces earlier outputs, never a file the render reads.
    for (const auto* overwrite : { "", "--overwrite" })
    {
        for (auto [arguments, message] : cases)
        {
            if (*overwrite != 0)
                arguments.insert (0, overwrite);

            SCOPED_TRACE (arguments.joinIntoString (" "));
            const auto run = runTool (arguments);
            EXPECT_NE (run.exitCode, 0);
            EXPECT_TRUE (run.output.contains (message) && run.output.contains ("not overwritten")) << run.output;
            EXPECT_EQ (contents(), before);
            EXPECT_TRUE (link.isSymbolicLink());
        }
    }
}

TEST_F (RenderTool, AnInterruptedRenderLeavesTheEarlierOutputAndNoTemporary)
{
    const auto ir = write ("ir.wav", decayingNoise (2, 48000));
    const auto input = write ("long.wav", whiteNoise (2, 48000 * 60, 10));
    const auto output = file ("out.wav");

    for (const auto* signalName : { "INT", "TERM" })
    {
        SCOPED_TRACE (signalName);
        ASSERT_TRUE (output.replaceWithText ("earlier render"));

        // Small blocks keep the render going for seconds; the signal comes once its temporary
        // file is there, so the render is under way. Job control (set -m), so the render does not
        // start with SIGINT ignored, as a script's background jobs otherwise do.
        const auto script = juce::String ("set -m\n\"$0\" --ir \"$1\" --overwrite --block 64 \"$2\" \"$3\" & pid=$!\n"
                                          "for i in $(seq 500); do ls -A \"$4\" | grep -q '^\\.out' && break; sleep 0.01; done\n"
                                          "kill -") + signalName + " $pid; wait $pid; echo \"status $?\"";

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { "bash", "-c", script, QUELMIRA_RENDER_TOOL, ir.getFullPathName(),
                                                      input.getFullPathName(), output.getFullPathName(), folder.getFullPathName() }));
        const auto printed = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));

        EXPECT_TRUE (printed.contains ("status 130") || printed.contains ("status 143")) << printed << " (ended by the signal)";
        EXPECT_EQ (output.loadFileAsString(), "earlier render");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "temporary file left behind";
    }
}

TEST_F (RenderTool, OutputsOpenInSoxFfmpegAndLibsndfileWithoutARemark)
{
    const auto ir = write ("ir.wav", decayingNoise (2, 2400));

    // Each reads the file and prints nothing unless it has something to say about it.
    struct Reader
    {
        const char* name;
        juce::StringArray before, after; // the command, around the file's path
        bool required;                   // sox and libsndfile come with the test packages, ffmpeg with the benchmark's
    };

    const Reader readers[] {
        { "sox",        { "sox", "-V2" }, { "-n" }, true },
        { "ffmpeg",     { "ffmpeg", "-nostdin", "-v", "warning", "-i" }, { "-f", "null", "-" }, false },
        { "libsndfile", { "/usr/bin/python3", "-c", "import soundfile, sys; log = soundfile.info (sys.argv[1], verbose=True).extra_info; "
                                                    "print ('\\n'.join (l for l in log.splitlines() if '**' in l or 'arning' in l), end='')" }, {}, true },
    };

    // WAV only: AIFF has no channel layout of its own, and ffmpeg says that it guesses one.
    for (const auto& [channels, name] : { std::pair { 1, "mono.wav" }, std::pair { 2, "stereo.wav" } })
    {
        const auto input = write (juce::String ("in-") + name, whiteNoise (channels, 4800, 11));
        const auto output = file (juce::String ("out-") + name);
        ASSERT_EQ (runTool ({ "--ir", ir.getFullPathName(), input.getFullPathName(), output.getFullPathName() }).exitCode, 0);

        for (const auto& reader : readers)
        {
            SCOPED_TRACE (juce::String (name) + " in " + reader.name);
            auto command = reader.before;
            command.add (output.getFullPathName());
            command.addArray (reader.after);

            // JUCE starts a child even when the program is missing (its exec fails after the fork).
            juce::ChildProcess lookUp, child;
            const auto found = lookUp.start (juce::StringArray { "sh", "-c", "command -v \"$0\"", command[0] })
                               && lookUp.waitForProcessToFinish (30000) && lookUp.getExitCode() == 0;

            if (! found || ! child.start (command))
            {
                EXPECT_FALSE (reader.required) << reader.name << " is missing; run 'make setup'";
                continue;
            }

            const auto printed = child.readAllProcessOutput();
            ASSERT_TRUE (child.waitForProcessToFinish (30000));
            EXPECT_EQ (child.getExitCode(), 0u) << printed;
            EXPECT_TRUE (printed.trim().isEmpty()) << printed;
        }
    }
}

TEST_F (RenderTool, AMonoInputTakesTheResponsesFirstChannelOrRendersInStereo)
{
    constexpr int leftEcho = 1000, rightEcho = 3000;
    juce::AudioBuffer<float> echoes (2, 4096);
    echoes.clear();

    for (const auto& [ch, echo] : { std::pair { 0, leftEcho }, std::pair { 1, rightEcho } })
    {
        echoes.setSample (ch, 0, 1.0f);
        echoes.setSample (ch, echo, 0.5f);
    }

    const auto ir = write ("two-echoes.wav", echoes);
    const auto input = write ("click.wav", impulse (1, 4800, 100));
    const auto output = file ("out.wav");
    const auto ratioAt = [] (const juce::AudioBuffer<float>& b, int ch, int echo)
    {
        return std::abs (b.getSample (ch, 100 + echo)) / std::abs (b.getSample (ch, 100));
    };

    // As it is: mono, through the response's first channel, and the report line says so.
    auto run = runTool ({ "--ir", ir.getFullPathName(), "--wet", "1", "--dry", "0", input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("only the response's first channel")) << run.output;
    EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";

    double rate = 0.0;
    auto rendered = read (output, rate);
    ASSERT_EQ (rendered.getNumChannels(), 1);
    EXPECT_NEAR (ratioAt (rendered, 0, leftEcho), 0.5f, 0.01f);
    EXPECT_LT (ratioAt (rendered, 0, rightEcho), 1.0e-3f);

    // --channels 2: the mono input feeds both inputs, each output carries its own echo.
    run = runTool ({ "--ir", ir.getFullPathName(), "--wet", "1", "--dry", "0", "--channels", "2", "--overwrite",
                     input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (run.output.contains ("first channel")) << run.output;

    rendered = read (output, rate);
    ASSERT_EQ (rendered.getNumChannels(), 2);

    for (const auto& [ch, own, other] : { std::tuple { 0, leftEcho, rightEcho }, std::tuple { 1, rightEcho, leftEcho } })
    {
        SCOPED_TRACE (ch == 0 ? "left" : "right");
        EXPECT_NEAR (ratioAt (rendered, ch, own), 0.5f, 0.01f);
        EXPECT_LT (ratioAt (rendered, ch, other), 1.0e-3f);
    }

    // A stereo input cannot be rendered in mono.
    const auto stereo = write ("stereo.wav", whiteNoise (2, 4800, 12));
    run = runTool ({ "--ir", ir.getFullPathName(), "--channels", "1", "--overwrite", stereo.getFullPathName(), output.getFullPathName() });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("would drop its right channel")) << run.output;
}

TEST_F (RenderTool, AResponseLongerThanTheTailIsCutThere)
{
    // A minute of response at a constant level, as a song picked by mistake would be; the render
    // must be the one made with its first 10 s alone, and no longer than the input and 10 s.
    constexpr double rate = 16000.0;
    const auto minute = whiteNoise (1, (int) (60 * rate), 13, 0.5f);
    juce::AudioBuffer<float> firstTenSeconds (1, (int) (10 * rate));
    firstTenSeconds.copyFrom (0, 0, minute, 0, 0, firstTenSeconds.getNumSamples());

    const auto longResponse = write ("minute.wav", minute, rate);
    const auto cutResponse = write ("ten-seconds.wav", firstTenSeconds, rate);
    const auto input = write ("in.wav", whiteNoise (1, (int) rate / 2, 14), rate);

    juce::AudioBuffer<float> renders[2];

    for (int i = 0; i < 2; ++i)
    {
        const auto output = file ("out-" + juce::String (i) + ".wav");
        const auto run = runTool ({ "--ir", (i == 0 ? longResponse : cutResponse).getFullPathName(), "--wet", "1",
                                    input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.contains ("; response cut at 10 s"), i == 0) << run.output;
        double outputRate = 0.0;
        renders[i] = read (output, outputRate);
    }

    ASSERT_LE (renders[0].getNumSamples(), (int) (rate / 2 + 10 * rate + 0.1 * rate)) << "the input, 10 s and the filters' ringing";
    ASSERT_EQ (renders[0].getNumSamples(), renders[1].getNumSamples());

    for (int i = 0; i < renders[0].getNumSamples(); ++i)
        ASSERT_EQ (renders[0].getSample (0, i), renders[1].getSample (0, i)) << i;
}

TEST_F (RenderTool, AnExistingOutputIsReplacedOnlyWithOverwrite)
{
    const auto ir = write ("ir.wav", decayingNoise (2, 2400)).getFullPathName();
    const juce::File takes[] { write ("take-1.wav", whiteNoise (2, 4800, 21)), write ("take-2.wav", whiteNoise (2, 4800, 22)),
                               write ("take-3.wav", whiteNoise (1, 4800, 23)) };
    const auto single = file ("single.wav");
    const auto batch = file ("rendered");
    ASSERT_TRUE (batch.createDirectory());
    const auto earlierTake = batch.getChildFile ("take-2.wav"); // a take of the same name from another folder

    juce::StringArray batchArguments { "--ir", ir, "--output-dir", batch.getFullPathName() };

    for (const auto& take : takes)
        batchArguments.add (take.getFullPathName());

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::File existing;
        int renderedOutputs; // written besides the existing file
        mode_t mode;         // the existing file's, which its replacement keeps: a private take stays private
    };

    const Case cases[] {
        { "single", { "--ir", ir, takes[0].getFullPathName(), single.getFullPathName() }, single, 0, 0600 },
        { "batch",  batchArguments,                                                      earlierTake, 2, 0640 },
    };

    const auto modeOf = [] (const juce::File& f)
    {
        struct stat status {};
        return stat (f.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & 07777 : (mode_t) 0;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.existing.replaceWithText ("earlier render"));
        ASSERT_EQ (chmod (c.existing.getFullPathName().toRawUTF8(), c.mode), 0);

        // Refused before anything is rendered; in a batch the other takes are still written.
        auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("quelmira-render: error: output " + c.existing.getFullPathName()
                                          + ": exists; not replaced (--overwrite replaces it)")) << run.output;
        EXPECT_EQ (c.existing.loadFileAsString(), "earlier render");

        if (c.renderedOutputs > 0)
        {
            EXPECT_TRUE (run.output.contains ("quelmira-render: 1 of 3 file(s) failed")) << run.output;

            for (const auto& take : { takes[0], takes[2] })
                EXPECT_TRUE (audio_file_io::read (batch.getChildFile (take.getFileName())).has_value()) << take.getFileName();
        }

        // With --overwrite the earlier file is replaced by the render, and the run succeeds; in a
        // batch that also replaces the outputs of the first run.
        auto arguments = c.arguments;
        arguments.insert (2, "--overwrite");
        run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.contains ("error")) << run.output;
        const auto replaced = audio_file_io::read (c.existing);
        ASSERT_TRUE (replaced.has_value());
        EXPECT_GT (replaced->getNumSamples(), 4800);
        EXPECT_EQ (modeOf (c.existing), c.mode) << std::oct << "mode 0" << modeOf (c.existing);
    }
}

TEST_F (RenderTool, ADoubleDashEndsTheOptionsForFilesThatStartWithADash)
{
    write ("-take.wav", whiteNoise (2, 4800, 24));
    const auto ir = write ("ir.wav", decayingNoise (2, 2400)).getFullPathName();

    // Named as it is, the file reads as an option; after "--" it renders, in either form.
    const auto refused = runTool ({ "--ir", ir, "-take.wav", "-wet.wav" }, folder);
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_TRUE (refused.output.contains ("unknown option -take.wav")) << refused.output;
    EXPECT_FALSE (file ("-wet.wav").exists());

    for (const auto& arguments : { juce::StringArray { "--ir", ir, "--", "-take.wav", "-wet.wav" },
                                   juce::StringArray { "--ir", ir, "--output-dir", "out", "--", "-take.wav" } })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments, folder);
        EXPECT_EQ (run.exitCode, 0) << run.output;
    }

    EXPECT_TRUE (audio_file_io::read (file ("-wet.wav")).has_value());
    EXPECT_TRUE (audio_file_io::read (file ("out/-take.wav")).has_value());
}

TEST_F (RenderTool, TheSummarySaysWhatWasClippedAndWhenTheResultIsSilent)
{
    const auto ir = write ("ir.wav", decayingNoise (1, 2400)).getFullPathName();

    // 530 samples at 0.5 among samples at 0.1: with 12 dB of gain (x 3.98) exactly those go above
    // full scale.
    juce::AudioBuffer<float> loud (1, 4800);

    for (int i = 0; i < loud.getNumSamples(); ++i)
        loud.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * (i < 530 ? 0.5f : 0.1f));

    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();

    // Finite, but past float's range once 24 dB louder.
    juce::AudioBuffer<float> huge (1, 4800);
    huge.clear();
    huge.setSample (0, 100, 3.0e38f);

    const auto loudInput = write ("loud.wav", loud).getFullPathName();
    const auto silentInput = write ("silence.wav", silence).getFullPathName();
    const auto hugeInput = write ("huge.wav", huge).getFullPathName();
    const juce::StringArray dryOnly { "--ir", ir, "--wet", "0", "--dry", "1" };
    constexpr auto notFinite = std::numeric_limits<float>::infinity();

    struct Case
    {
        juce::String input, output;
        juce::StringArray options;
        const char* summary;
        float filePeak; // what the file holds; infinity: a sample that is not finite
        int exitCode;
    };

    const Case cases[] {
        { loudInput,   "clipped.aif", { "--outgain", "12" },
          "peak 6.0 dBFS; clipped: 530 sample(s) above 0 dBFS cut to full scale in the 24-bit file (lower --outgain)", 1.0f, 0 },
        { loudInput,   "kept.wav",    { "--outgain", "12" }, "peak 6.0 dBFS; 530 sample(s) above 0 dBFS, kept in the 32-bit float file", 1.99f, 0 },
        { loudInput,   "plain.aif",   {},                    "peak -6.0 dBFS; no clipping", 0.5f, 0 },
        { silentInput, "silent.wav",  {},                    "silent (every sample is 0)", 0.0f, 0 },
        { hugeInput,   "infinite.wav", { "--outgain", "24" },
          "1 sample(s) not finite (infinity or NaN), the first at 0.002 s: kept as rendered, exit status 1 (lower --outgain or the input's level)",
          notFinite, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        auto arguments = dryOnly;
        arguments.addArray (c.options);
        arguments.addArray ({ c.input, file (c.output).getFullPathName() });

        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.trim().endsWith (c.summary)) << run.output;

        const auto rendered = audio_file_io::read (file (c.output));
        ASSERT_TRUE (rendered.has_value());
        EXPECT_EQ (rendered->getNumSamples(), 4800) << "a dry render has no tail";

        if (std::isinf (c.filePeak))
        {
            EXPECT_FALSE (allFinite (*rendered));
        }
        else
        {
            EXPECT_NEAR (rendered->getMagnitude (0, rendered->getNumSamples()), c.filePeak, 0.01f);
        }
    }
}

TEST (FloatWavHeader, AnRf64FileGetsItsChannelMask)
{
    // JUCE writes RF64 only past 4 GiB, in its extensible layout with a channel mask of 0 for mono
    // and stereo; a short file in that layout stands in for one, bytes as JUCE's writer puts them.
    const auto rf64 = [] (int channels)
    {
        constexpr int frames = 3, rate = 48000;
        const auto bytesPerFrame = 4 * channels;
        juce::MemoryOutputStream out;
        out.write ("RF64", 4);
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (4 + 8 + 40 + 8 + frames * bytesPerFrame + 36);
        out.writeInt64 (frames * bytesPerFrame);
        out.writeRepeatedByte (0, 12);
        out.write ("fmt ", 4);
        out.writeInt (40);
        out.writeShort ((short) (juce::uint16) 0xfffe);
        out.writeShort ((short) channels);
        out.writeInt (rate);
        out.writeInt (rate * bytesPerFrame);
        out.writeShort ((short) bytesPerFrame);
        out.writeShort (32);
        out.writeShort (22);
        out.writeShort (32);
        out.writeInt (0); // the channel mask JUCE writes for mono and stereo
        const unsigned char ieeeFloat[16] { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.write (ieeeFloat, sizeof (ieeeFloat));
        out.write ("data", 4);
        out.writeInt (-1);

        for (int i = 0; i < frames * channels; ++i)
            out.writeFloat (0.25f * (float) (i + 1));

        return out.getMemoryBlock();
    };

    for (const auto& [channels, mask] : { std::pair { 1, "4" }, std::pair { 2, "3" } })
    {
        SCOPED_TRACE (channels);
        const auto wav = uniqueTempFile ("rf64.wav");
        const auto bytes = rf64 (channels);
        ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));

        float_wav_header::complete (wav);

        juce::MemoryBlock completed;
        ASSERT_TRUE (wav.loadFileAsData (completed));
        wav.deleteFile();
        ASSERT_EQ (completed.getSize(), bytes.getSize());

        // Only the mask changes, and JUCE's reader finds the layout and the same audio.
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (completed, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->metadataValues["ChannelMask"], mask);
        EXPECT_EQ (reader->lengthInSamples, 3);
        juce::AudioBuffer<float> audio (channels, 3);
        ASSERT_TRUE (reader->read (&audio, 0, 3, 0, true, true));

        for (int i = 0; i < 3 * channels; ++i)
        {
            EXPECT_EQ (audio.getSample (i % channels, i / channels), 0.25f * (float) (i + 1));
        }

        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            if (i < 76 || i >= 80)
            {
                ASSERT_EQ (completed[i], bytes[i]) << "byte " << i;
            }
        }
    }
}

TEST (FloatWavHeader, AFileOf2To4GiBCountsItsFramesUnsigned)
{
    // A RIFF float WAV as JUCE lays it out whose "data" chunk declares 3 GiB: the "fact" chunk's
    // frame count must be that size over the frame size, not a negative number. Only the header is
    // read and written, so a file of one frame stands in for the real one.
    constexpr juce::uint32 dataBytes = 0xC0000000;
    juce::AudioBuffer<float> frame (2, 1);
    frame.clear();
    const auto wav = uniqueTempFile ("three-gib.wav");
    ASSERT_TRUE (audio_file_io::write (wav, frame, 48000.0));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    ASSERT_EQ (bytes.getSize(), (size_t) 104 + 8);
    const auto declared = juce::ByteOrder::swapIfBigEndian (dataBytes);
    bytes.copyFrom (&declared, 100, sizeof (declared));
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));

    float_wav_header::complete (wav);

    juce::MemoryBlock completed;
    ASSERT_TRUE (wav.loadFileAsData (completed));
    wav.deleteFile();
    const auto* data = static_cast<const char*> (completed.getData());
    ASSERT_EQ (std::memcmp (data + 84, "fact", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (data + 92), dataBytes / 8);
}

namespace
{
    /** A shell script run in the folder, "$0" being the tool: for names that are no UTF-8, which
        JUCE's child processes cannot pass. */
    ToolRun runScript (const juce::String& script, const juce::File& folder)
    {
        juce::ChildProcess child;

        if (! child.start (juce::StringArray { "sh", "-c", "cd \"$1\" || exit 1\n" + script, QUELMIRA_RENDER_TOOL, folder.getFullPathName() }))
            return {};

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        return { (int) child.getExitCode(), output };
    }

    /** The bytes at a path given as bytes. */
    juce::MemoryBlock bytesAt (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        return { bytes.data(), bytes.size() };
    }

    juce::AudioBuffer<float> decodeWav (const juce::MemoryBlock& bytes)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes, false), true));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }
}

TEST_F (RenderTool, ReadsWhatTheFileHoldsWhateverItsHeaderClaims)
{
    // A writer into a pipe cannot go back to fill in the sizes, and leaves 0 or all ones; a header
    // that claims more than the file holds is damaged, and said so once. Either way the render
    // takes the frames after the start of the audio, no more: a dry render gives them back.
    const auto putSize = [] (juce::MemoryBlock& bytes, size_t offset, juce::uint32 size, bool bigEndian)
    {
        const auto stored = bigEndian ? juce::ByteOrder::swapIfLittleEndian (size) : juce::ByteOrder::swapIfBigEndian (size);
        bytes.copyFrom (&stored, (int) offset, sizeof (stored));
    };
    const auto offsetOf = [] (const juce::MemoryBlock& bytes, const char* id)
    {
        const auto* begin = static_cast<const char*> (bytes.getData());
        return (size_t) (std::search (begin, begin + bytes.getSize(), id, id + 4) - begin);
    };

    audio_file_bytes::Wav pcm;
    pcm.frames = 4800;
    pcm.metadata = audio_file_bytes::chunk ("LIST", juce::MemoryBlock ("INFOISFT\x0e\0\0\0Lavf59.27.100\0", 26)); // as ffmpeg writes
    const auto honestWav = audio_file_bytes::wav (pcm);

    const auto piped = [&] (juce::uint32 size)
    {
        auto bytes = honestWav;
        putSize (bytes, 4, size, false);
        putSize (bytes, offsetOf (bytes, "data") + 4, size, false);
        return bytes;
    };

    audio_file_bytes::Aifc aiffLayout;
    aiffLayout.frames = 4800;
    const auto honestAiff = audio_file_bytes::aifc (aiffLayout);
    auto pipedAiff = honestAiff;
    putSize (pipedAiff, 4, 0, true);
    putSize (pipedAiff, offsetOf (pipedAiff, "COMM") + 10, 0, true);
    putSize (pipedAiff, offsetOf (pipedAiff, "SSND") + 4, 0, true);

    audio_file_bytes::Wav overstated;
    overstated.frames = 100;
    overstated.declaredDataBytes = 9600 * 4;

    const auto ir = write ("ir.wav", decayingNoise (2, 2400)).getFullPathName();

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes, honest; // the file, and one with the same audio and a true header
        const char* warning;             // nullptr: none
    };

    const Case cases[] {
        { "piped.wav",      piped (0xffffffff), honestWav, nullptr },
        { "zero-sizes.wav", piped (0),          honestWav, nullptr },
        { "piped.aifc",     pipedAiff,          honestAiff, nullptr },
        { "cut-short.wav",  audio_file_bytes::wav (overstated), [&] { auto w = overstated; w.declaredDataBytes = -1; return audio_file_bytes::wav (w); }(),
          "input cut-short.wav: its header claims 9600 frames, but the file holds 100; rendering those" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file (c.name).replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // JUCE's readers go by the extension, and know AIFF-C as AIFF.
        const auto honest = file (juce::String ("honest-") + c.name).withFileExtension (juce::String (c.name).endsWith (".aifc") ? "aiff" : "wav");
        ASSERT_TRUE (honest.replaceWithData (c.honest.getData(), c.honest.getSize()));
        const auto output = file (juce::String (c.name) + "-out.wav");

        const auto run = runTool ({ "--ir", ir, "--wet", "0", "--dry", "1", c.name, output.getFileName() }, folder);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.contains ("warning"), c.warning != nullptr) << run.output;

        if (c.warning != nullptr)
        {
            EXPECT_TRUE (run.output.contains (juce::String ("quelmira-render: warning: ") + c.warning)) << run.output;
        }

        double rate = 0.0;
        const auto rendered = read (output, rate);
        const auto expected = audio_file_io::read (honest);
        ASSERT_TRUE (expected.has_value());
        ASSERT_EQ (rendered.getNumSamples(), expected->getNumSamples()) << "a dry render is as long as its input";

        for (int ch = 0; ch < expected->getNumChannels(); ++ch)
            for (int i = 0; i < expected->getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), expected->getSample (ch, i)) << ch << ", " << i;
    }
}

TEST_F (RenderTool, AFileThatAppearsAtTheOutputsNameDuringTheRenderIsKept)
{
    // Another render, or anything else, may create the output while this one runs; without
    // --overwrite it stays, and the render fails, leaving no hidden file. Small blocks keep the
    // render going for a while; the file appears once the render's hidden file is there.
    write ("ir.wav", decayingNoise (2, 48000));
    write ("long.wav", whiteNoise (2, 48000 * 4, 10));

    struct Case
    {
        const char* name;
        juce::String arguments, output, failedLine;
    };

    const Case cases[] {
        { "single", "long.wav out.wav",                 "out.wav",      "" },
        { "batch",  "--output-dir rendered long.wav",   "rendered/long.wav", "quelmira-render: 1 of 1 file(s) failed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folderOfOutput = file (c.output).getParentDirectory();
        ASSERT_TRUE (folderOfOutput.createDirectory());

        const auto run = runScript ("\"$0\" --ir ir.wav --block 64 " + c.arguments + " & pid=$!\n"
                                    "for i in $(seq 1000); do ls -A \"" + folderOfOutput.getFullPathName() + "\" | grep -q '^\\.long_temp\\|^\\.out_temp' && break; sleep 0.01; done\n"
                                    "echo 'created meanwhile' > " + c.output + "\nwait $pid; echo \"status $?\"", folder);

        EXPECT_TRUE (run.output.contains ("status 1")) << run.output;
        EXPECT_TRUE (run.output.contains ("quelmira-render: error: output " + c.output + ": appeared during the render; not replaced")) << run.output;
        EXPECT_TRUE (run.output.contains (c.failedLine)) << run.output;
        EXPECT_EQ (file (c.output).loadFileAsString().trim(), "created meanwhile");
        EXPECT_EQ (folderOfOutput.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "hidden file left behind";
    }
}

TEST_F (RenderTool, ARenderRemovesTheHiddenFilesAKilledRenderOfItsOutputLeft)
{
    // SIGKILL leaves no chance to clean up. The next render of the same output removes the hidden
    // files of that output which are the tool's own and over a minute old, and nothing else.
    write ("ir.wav", decayingNoise (2, 2400));
    write ("take.wav", whiteNoise (2, 4800, 33));

    struct Case
    {
        const char* name;
        bool old, removed;
    };

    const Case cases[] {
        { ".out_temp0badf00d.wav", true,  true },   // what a killed render left
        { ".out_temp1a2b3c.wav",   true,  true },   // as an earlier version named them
        { ".out_temp12345678.wav", false, false },  // a render of the same output that is running
        { ".out_tempnotours.wav",  true,  false },
        { ".take_temp0badf00d.wav", true, false },  // another output's
        { ".out_temp0badf00d.aif", true,  false },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file (c.name).replaceWithText ("half a render"));

        if (c.old)
        {
            ASSERT_TRUE (file (c.name).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2)));
        }
    }

    const auto run = runTool ({ "--ir", "ir.wav", "take.wav", "out.wav" }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto& c : cases)
        EXPECT_EQ (file (c.name).exists(), ! c.removed) << c.name;
}

TEST_F (RenderTool, FileNamesAreKeptByteForByteAndNamedAsTyped)
{
    // "caf\351" is café in Latin-1, which is no UTF-8: the files are found, written and named by
    // the bytes given, in either form, and the summary prints them so.
    write ("ir.wav", decayingNoise (2, 2400));
    const auto take = write ("take.wav", whiteNoise (2, 4800, 31));
    ASSERT_EQ (runTool ({ "--ir", "ir.wav", "take.wav", "reference.wav" }, folder).exitCode, 0);
    double rate = 0.0;
    const auto reference = read (file ("reference.wav"), rate);

    const auto run = runScript ("name=$(printf 'caf\\351') && cp take.wav \"$name-in.wav\" && mkdir \"$name\"\n"
                                "\"$0\" --ir ir.wav \"$name-in.wav\" \"$name/$name.wav\" | grep -F \"$name/$name.wav: rendered\" && "
                                "\"$0\" --ir ir.wav --output-dir \"$name/batch\" \"$name-in.wav\" | grep -F \"$name/batch/$name-in.wav: rendered\" && "
                                "echo named-as-typed", folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("named-as-typed")) << run.output;

    const auto base = folder.getFullPathName().toStdString() + "/caf\351";

    for (const auto& [form, path] : { std::pair { "single", base + "/caf\351.wav" }, std::pair { "batch", base + "/batch/caf\351-in.wav" } })
    {
        SCOPED_TRACE (form);
        const auto rendered = decodeWav (bytesAt (path));
        ASSERT_EQ (rendered.getNumSamples(), reference.getNumSamples());

        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
    }

    // Errors name a file as it was typed, not as an absolute path.
    const auto missing = runTool ({ "--ir", "ir.wav", "missing.wav", "out.wav" }, folder);
    EXPECT_TRUE (missing.output.trim() == "quelmira-render: error: input missing.wav: no such file") << missing.output;
    EXPECT_TRUE (take.existsAsFile());
}

TEST_F (RenderTool, TheTailLetsTheWetFiltersRingOut)
{
    // The wet filters ring after the last sample that reaches them: the 20 Hz high-pass behind a
    // one-click response for a 30 Hz sine that stops at its peak, and a 100 Hz one behind a 5 ms
    // cabinet. The render must follow the ringing down to the floor, as a double-precision
    // reference does (the convolution by the normalised response, then both filters).
    constexpr double rate = 48000.0;
    constexpr int inputLength = 24000;

    juce::AudioBuffer<float> sine (1, inputLength);

    for (int i = 0; i < inputLength; ++i)
        sine.setSample (0, i, 0.8f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 30.0 * (i - inputLength + 1) / rate));

    // Decaying noise whose first and last samples stand above JUCE's -80 dBFS trim.
    auto cabinet = decayingNoise (1, 240);
    cabinet.setSample (0, 0, 0.9f);
    cabinet.setSample (0, 239, 0.01f);

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> input, response;
        double highPass;
    };

    const Case cases[] {
        { "30 Hz sine, one click, 20 Hz high-pass", sine, impulse (1, 1), 20.0 },
        { "noise, 5 ms cabinet, 100 Hz high-pass", whiteNoise (1, inputLength, 41, 0.7f), cabinet, 100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = write ("in.wav", c.input, rate);
        const auto ir = write ("ir.wav", c.response, rate);
        const auto output = file ("out.wav");
        output.deleteFile();

        const auto run = runTool ({ "--ir", ir.getFullPathName(), "--wet", "1", "--dry", "0", "--hpfreq", juce::String (c.highPass),
                                    input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // JUCE scales a response to an energy of 0.125^2.
        double energy = 0.0;

        for (int i = 0; i < c.response.getNumSamples(); ++i)
            energy += (double) c.response.getSample (0, i) * c.response.getSample (0, i);

        const auto scale = 0.125 / std::sqrt (energy);
        std::vector<double> expected ((size_t) (inputLength + rate), 0.0);

        for (int i = 0; i < inputLength; ++i)
            for (int k = 0; k < c.response.getNumSamples(); ++k)
                expected[(size_t) (i + k)] += scale * c.input.getSample (0, i) * c.response.getSample (0, k);

        expected = filter (filter (expected, butterworth (true, c.highPass, rate)), butterworth (false, 19999.9, rate));

        auto expectedLength = (int) expected.size();

        while (expectedLength > 0 && std::abs (expected[(size_t) expectedLength - 1]) < juce::Decibels::decibelsToGain (-96.0))
            --expectedLength;

        double renderedRate = 0.0;
        const auto audio = read (output, renderedRate);
        ASSERT_GT (expectedLength, inputLength + c.response.getNumSamples() + (int) (0.005 * rate)) << "the filter rings after the response";
        // Near the floor the reference and the render cross it within a fraction of a millisecond.
        EXPECT_NEAR (audio.getNumSamples(), expectedLength, 24) << "the ringing followed to -96 dBFS";

        // The tail is that ringing: the filters' designs differ by rounding, about -56 dB here.
        double error = 0.0, reference = 0.0;

        for (int i = inputLength; i < juce::jmin (audio.getNumSamples(), expectedLength); ++i)
        {
            error += juce::square (audio.getSample (0, i) - expected[(size_t) i]);
            reference += juce::square (expected[(size_t) i]);
        }

        EXPECT_LT (10.0 * std::log10 (error / reference), -50.0);
    }
}
