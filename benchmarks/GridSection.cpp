/*
 * Measures CPU cost and worst-block timing for every candidate at every response length and block
 * size, each run in a child process, and adds the results as a markdown table and JSON points. The
 * repeat loop is outermost, so every point is measured once before any point is measured again,
 * and each point's results build up over the repeats. Afterwards each point is reduced to the
 * least CPU figure and the median 99.9th-percentile figure. Those figures and the ratios between
 * candidates become a table row and a JSON object under "points".
 */
#include "Candidates.h"

#include <map>

#include <unistd.h>

// The grid: every candidate at every response length and block size, interleaved.
namespace bench
{
namespace
{
    struct PointResult
    {
        // One entry per repeat, in run order, for each candidate run at this point.
        std::map<Candidate, std::vector<double>> cpu, p999;
    };
}

void runGrid (const Options& options, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
{
    // Keyed by (response seconds, block size); operator[] creates an empty point the first time it
    // is used.
    std::map<std::pair<double, int>, PointResult> results;
    int rotation = 0;
    // The \r-overwritten progress line is shown only on a terminal, so a redirected stderr does
    // not fill up with it.
    const auto progressOnTerminal = isatty (STDERR_FILENO) != 0;

    for (int repeat = 0; repeat < options.repeats; ++repeat)
    {
        for (const auto seconds : responseSeconds)
        {
            for (const auto blockSize : blockSizes)
            {
                if (progressOnTerminal)
                    std::cerr << "\rrepeat " << repeat + 1 << "/" << options.repeats << ", response " << seconds
                              << " s, block " << blockSize << "      " << std::flush;

                auto& point = results[{ seconds, blockSize }];

                // A different candidate goes first each time, so none always follows the same one.
                for (size_t k = 0; k < candidates.size(); ++k)
                {
                    // rotation advances once per point, not once per repeat, so the starting
                    // candidate keeps moving. With, say, five candidates and rotation 7, the first
                    // to run is candidates[2].
                    const auto candidate = candidates[(k + (size_t) rotation) % candidates.size()];
                    // The built-in FFT candidate runs from a separate executable given in the
                    // options; every other candidate runs from this binary.
                    const auto& executable = candidate == Candidate::juceBuiltinFft ? options.builtinFftBenchmark : self;
                    const auto timing = measureInChild (executable, candidate, seconds, blockSize, options.audioSeconds);

                    point.cpu[candidate].push_back (timing.cpuSecondsPerAudioSecond);
                    point.p999[candidate].push_back (timing.p999BlockFractionOfPeriod);
                }

                ++rotation;
            }
        }
    }

    // Overwrites the progress line with spaces and returns the cursor, so the cleared line is left
    // blank.
    if (progressOnTerminal)
        std::cerr << "\r" << juce::String::repeatedString (" ", 60) << "\r";

    table << "CPU seconds per audio second (x real time), stereo 48 kHz, the fastest quarter-second stretch of "
          << options.repeats << " interleaved runs of " << options.audioSeconds << " s:\n\n"
          << "| IR | block | ours (processBlock) | ours, FFTW allocating | JUCE conv., FFTW | JUCE conv., built-in FFT | zita-convolver "
             "| ours / JUCE conv. | ours / ours allocating | FFTW / built-in FFT | ours / zita | ours: 99.9th pct block / period "
             "| allocating: 99.9th pct block / period |\n"
          << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";

    juce::Array<juce::var> points;

    for (const auto seconds : responseSeconds)
    {
        for (const auto blockSize : blockSizes)
        {
            // at() below needs at least one repeat: with zero repeats the point's maps are empty
            // and at() throws std::out_of_range.
            const auto& point = results[{ seconds, blockSize }];
            std::map<Candidate, double> cpu, p999;

            for (const auto c : candidates)
            {
                // CPU uses the least of the runs, the one least slowed by other load, to match the
                // table's "fastest stretch". The percentile figure uses the median.
                cpu[c] = minimum (point.cpu.at (c));
                p999[c] = median (point.p999.at (c));
            }

            const auto cell = [&] (Candidate c) { return fixed (cpu[c], 4) + " (" + realTime (cpu[c]) + ")"; };

            // In the ratio columns, a value below 1 means the first-named candidate needed less
            // CPU. For example, 0.02 / 0.04 prints 0.500.
            table << "| " << seconds << " s | " << blockSize << " | " << cell (Candidate::processor)
                  << " | " << cell (Candidate::processorAllocating)
                  << " | " << cell (Candidate::juceFftw) << " | " << cell (Candidate::juceBuiltinFft)
                  << " | " << cell (Candidate::zita)
                  << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::juceFftw], 3)
                  << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::processorAllocating], 3)
                  << " | " << fixed (cpu[Candidate::juceFftw] / cpu[Candidate::juceBuiltinFft], 3)
                  << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::zita], 3)
                  << " | " << fixed (p999[Candidate::processor], 3)
                  << " | " << fixed (p999[Candidate::processorAllocating], 3) << " |\n";

            // Ownership passes to the reference-counted juce::var made when the object is added to
            // points.
            auto* object = new juce::DynamicObject();
            object->setProperty ("ir_seconds", seconds);
            object->setProperty ("block_size", blockSize);

            for (const auto c : candidates)
            {
                // Key names come from keyOf, one pair of keys per candidate.
                object->setProperty (juce::String (keyOf (c)) + "_cpu_per_audio_second", cpu[c]);
                object->setProperty (juce::String (keyOf (c)) + "_p999_block_fraction", p999[c]);
            }

            object->setProperty ("processor_over_juce_fftw", cpu[Candidate::processor] / cpu[Candidate::juceFftw]);
            object->setProperty ("processor_over_processor_fftw_allocating", cpu[Candidate::processor] / cpu[Candidate::processorAllocating]);
            object->setProperty ("fftw_over_builtin_fft", cpu[Candidate::juceFftw] / cpu[Candidate::juceBuiltinFft]);
            object->setProperty ("processor_over_zita", cpu[Candidate::processor] / cpu[Candidate::zita]);
            points.add (juce::var (object));
        }
    }

    root.setProperty ("audio_seconds_per_run", options.audioSeconds);
    root.setProperty ("points", points);
}
}
