/*
 * Sets up each benchmark candidate inside a child process and reads its figures back in the
 * parent. The parent calls measureInChild or instructionsPerAudioSecond, which start this
 * executable with --measure, or with --count under callgrind. In the child, measureOne or countOne
 * builds the candidate through withCandidate (or measureZita for zita) and times or counts it on
 * the synthesised buffers. The parent then parses the single line or the callgrind file the child
 * left behind. loadedProcessor is the shared way to get a stereo processor at the benchmark rate
 * with a response already installed.
 */
#include "Candidates.h"

#include "AudioFileIO.h"
#include "BareConvolution.h"
#include "ResponseLoading.h"

#include <zita-convolver.h>

#include <valgrind/callgrind.h>

#include <functional>

namespace bench
{
std::unique_ptr<ConvolutionReverbAudioProcessor> loadedProcessor (const juce::File& responseFile, int blockSize)
{
    auto processor = std::make_unique<ConvolutionReverbAudioProcessor>();
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    // A refusal here, or of the response below, ends the process with status 1 through fail, which
    // the parent reports as a failed measurement.
    if (! processor->setBusesLayout (stereo))
        fail ("the processor refused the stereo layout");

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);

    if (! response_loading::loadAndPrepare (*processor, responseFile, sampleRate, blockSize))
        fail ("the processor refused " + responseFile.getFullPathName());

    return processor;
}

namespace
{
    /** Runs a candidate with its response in a temporary WAV file where it needs one. */
    template <typename Use>
    bool withCandidate (const juce::String& candidate, double irSeconds, int blockSize, Use&& use)
    {
        const auto response = syntheticResponse (irSeconds);

        if (candidate == keyOf (Candidate::processor) || candidate == keyOf (Candidate::processorAllocating))
        {
            // Chosen before the processor is built and loaded. The processor key turns the scratch
            // arena on, processor_fftw_allocating turns it off, and each child process sets it
            // once.
            fftw_scratch::setEnabled (candidate == keyOf (Candidate::processor));
            // The response file stays on disk until this branch returns, after `use` has run.
            const juce::TemporaryFile file (".wav");

            if (! audio_file_io::write (file.getFile(), response, sampleRate))
                fail ("cannot write " + file.getFile().getFullPathName());

            const auto processor = loadedProcessor (file.getFile(), blockSize);
            juce::MidiBuffer midi;
            use (std::function<void (juce::AudioBuffer<float>&)> ([&] (juce::AudioBuffer<float>& block) { processor->processBlock (block, midi); }));
            return true;
        }

        // juce_builtin_fft runs in its own executable and zita is handled first by measureOne, so
        // neither has a branch here and both return false. False also comes from a bare
        // convolution whose response never became active.
        if (candidate == keyOf (Candidate::juceFftw))
            return withBareConvolution (response, blockSize, use);

        return false;
    }

    Timing measureZita (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input, int blockSize)
    {
        Convproc convolver;
        convolver.set_options (Convproc::OPT_VECTOR_MODE);
        const auto length = (uint32_t) response.getNumSamples();

        // The arguments are input and output counts, the response length as the largest size, then
        // the quantum and the smallest and largest partition. All three are the block size, so
        // every partition has the block size.
        if (convolver.configure (numChannels, numChannels, length, (uint32_t) blockSize,
                                 (uint32_t) blockSize, (uint32_t) blockSize, 0.5f) != 0)
            fail ("zita-convolver refused the configuration");

        // Each input channel feeds only the output of the same index, with the whole response. The
        // const_cast is there because impdata_create takes a non-const pointer.
        for (int ch = 0; ch < numChannels; ++ch)
            convolver.impdata_create ((uint32_t) ch, (uint32_t) ch, 1,
                                      const_cast<float*> (response.getReadPointer (ch)), 0, (int32_t) length);

        // One partition level equal to the quantum: all work happens synchronously in process().
        if (convolver.start_process (0, 0) != 0)
            fail ("zita-convolver did not start");

        const auto timing = measure (input, blockSize, [&] (juce::AudioBuffer<float>& block)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy_n (block.getReadPointer (ch), blockSize, convolver.inpdata ((uint32_t) ch));

            convolver.process (true);

            for (int ch = 0; ch < numChannels; ++ch)
                std::copy_n (convolver.outdata ((uint32_t) ch), blockSize, block.getWritePointer (ch));
        });

        convolver.stop_process();
        convolver.cleanup();
        return timing;
    }
}

Timing measureInChild (const juce::File& executable, Candidate candidate, double irSeconds, int blockSize, double audioSeconds)
{
    juce::ChildProcess child;

    if (! child.start (juce::StringArray { executable.getFullPathName(), "--measure", keyOf (candidate),
                                           juce::String (irSeconds), juce::String (blockSize), juce::String (audioSeconds) },
                       juce::ChildProcess::wantStdOut))
        fail ("cannot start " + executable.getFullPathName());

    const auto output = child.readAllProcessOutput();

    // Anything but a zero exit and a line starting with cpu= ends the whole run. The line has
    // describe's form, e.g. "cpu=0.0123 p999=0.08765", so token 0 gives the CPU rate and token 1
    // the percentile, each read after its '='.
    if (child.getExitCode() != 0 || ! output.startsWith ("cpu="))
        fail (juce::String ("the measurement of ") + keyOf (candidate) + " failed: " + output);

    const auto tokens = juce::StringArray::fromTokens (output.trim(), " ", "");
    return { tokens[0].fromFirstOccurrenceOf ("=", false, false).getDoubleValue(),
             tokens[1].fromFirstOccurrenceOf ("=", false, false).getDoubleValue() };
}

/** The child side of --measure. */
int measureOne (const juce::String& candidate, const MeasureArguments& arguments)
{
    const auto input = inputNoise (arguments.audioSeconds);
    std::optional<Timing> timing;

    if (candidate == keyOf (Candidate::zita))
        timing = measureZita (syntheticResponse (arguments.irSeconds), input, arguments.blockSize);
    else
        withCandidate (candidate, arguments.irSeconds, arguments.blockSize,
                       [&] (const auto& process) { timing = measure (input, arguments.blockSize, process); });

    // Empty for an unknown key or for a bare convolution whose response never became active,
    // giving exit status 1.
    if (! timing.has_value())
        return 1;

    std::cout << describe (*timing) << std::endl;
    return 0;
}

/** The child side of --count, run under callgrind with instrumentation off at the start. */
int countOne (const juce::String& candidate, const MeasureArguments& arguments)
{
    const auto input = inputNoise (arguments.audioSeconds);

    const auto counted = withCandidate (candidate, arguments.irSeconds, arguments.blockSize, [&] (const auto& process)
    {
        countInstructions (input, arguments.blockSize, process,
                                  [] { CALLGRIND_START_INSTRUMENTATION; },
                                  [] { CALLGRIND_STOP_INSTRUMENTATION; });
    });

    return counted ? 0 : 1;
}

/** Instructions per second of audio, from a callgrind run of --count in a child process; 0 if
    valgrind is missing or the run failed. */
double instructionsPerAudioSecond (const juce::File& self, Candidate candidate, double irSeconds, int blockSize, double audioSeconds)
{
    const juce::TemporaryFile out (".callgrind");
    juce::ChildProcess child;

    if (! child.start (juce::StringArray { "valgrind", "--tool=callgrind", "--instr-atstart=no",
                                           "--callgrind-out-file=" + out.getFile().getFullPathName(),
                                           self.getFullPathName(), "--count", keyOf (candidate),
                                           juce::String (irSeconds), juce::String (blockSize), juce::String (audioSeconds) },
                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return 0.0;

    // Reading to the end waits for valgrind to finish and write its file.
    child.readAllProcessOutput();

    if (child.getExitCode() != 0)
        return 0.0;

    // With collection switched on late, "totals:" holds the count ("summary:" stays 0).
    const auto countedSeconds = (double) ((int) (audioSeconds * sampleRate) / blockSize * blockSize) / sampleRate;

    // countInstructions processes whole blocks only, so the count is divided by their length. For
    // example, 1.0 s at block 512 is 48000 / 512 = 93 blocks, 47616 samples, 0.992 s.
    for (const auto& line : juce::StringArray::fromLines (out.getFile().loadFileAsString()))
        if (line.startsWith ("totals:"))
            return (double) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / countedSeconds;

    return 0.0;
}
}
