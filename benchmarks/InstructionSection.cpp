/*
 * Counts, under valgrind, the instructions per second of audio for the processor, the allocating
 * processor and JUCE's convolution with FFTW, at block 512 for each response length. Each length
 * becomes a table row of counts and ratios, and a JSON object under "instructions".
 */
#include "Candidates.h"

// Instructions per second of audio, counted by valgrind: deterministic, whatever else runs on the
// machine.
namespace bench
{
void runInstructions (const Options&, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
{
    // Instructions: deterministic, whatever else runs on the machine.
    table << "\nInstructions per second of audio (valgrind, block 512, stereo 48 kHz):\n\n"
          << "| IR | ours (processBlock) | ours, FFTW allocating | JUCE conv., FFTW | ours / JUCE conv. | ours allocating / JUCE conv. |\n"
          << "|---:|---:|---:|---:|---:|---:|\n";
    juce::Array<juce::var> instructionPoints;

    for (const auto seconds : responseSeconds)
    {
        // Each count is for 1.0 s of audio at block 512, so each result is already a per-second
        // figure.
        const auto ours = instructionsPerAudioSecond (self, Candidate::processor, seconds, 512, 1.0);
        const auto allocating = instructionsPerAudioSecond (self, Candidate::processorAllocating, seconds, 512, 1.0);
        const auto bare = instructionsPerAudioSecond (self, Candidate::juceFftw, seconds, 512, 1.0);

        // A non-positive count is treated as valgrind missing or failing. That length gets a
        // placeholder row and no JSON point.
        if (ours <= 0.0 || allocating <= 0.0 || bare <= 0.0)
        {
            table << "| " << seconds << " s | (valgrind unavailable or failed) | | | | |\n";
            continue;
        }

        // Counts are shown in millions to one decimal, so 123456789 prints as 123.5 M.
        table << "| " << seconds << " s | " << fixed (ours / 1.0e6, 1) << " M | " << fixed (allocating / 1.0e6, 1) << " M | "
              << fixed (bare / 1.0e6, 1) << " M | " << fixed (ours / bare, 3) << " | " << fixed (allocating / bare, 3) << " |\n";

        auto* object = new juce::DynamicObject();
        object->setProperty ("ir_seconds", seconds);
        object->setProperty ("processor_instructions_per_audio_second", ours);
        object->setProperty ("juce_fftw_instructions_per_audio_second", bare);
        object->setProperty ("processor_fftw_allocating_instructions_per_audio_second", allocating);
        object->setProperty ("processor_over_juce_fftw", ours / bare);
        object->setProperty ("processor_fftw_allocating_over_juce_fftw", allocating / bare);
        instructionPoints.add (juce::var (object));
    }

    root.setProperty ("instructions", instructionPoints);
}
}
