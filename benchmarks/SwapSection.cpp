/*
 * Measures the cost of swapping one impulse response for another while processing, by running this
 * same executable with --measure-swap once per response length and block size, `repeats` times
 * over, and parsing the key=value lines each child prints. measureSwapsHere is the child side: it
 * prints one described line per swap, or exits with 1 when measureSwaps gives nothing. runSwaps
 * gathers every child's swaps under its (seconds, block size) point. It then writes one markdown
 * row and one JSON object per point, and fails after printing the table if any swap made heap
 * calls on the audio thread.
 */
#include "BenchmarkReport.h"
#include "SwapMeasurement.h"

#include <map>

// Swaps: the slowest blocks from a load request until JUCE's crossfade to the new response has
// ended, on a paced audio thread (SwapMeasurement.h), each point in child processes of its own.
namespace bench
{
namespace
{
    // Passed to every child and checked against the number of lines it prints, so each point gains
    // exactly this many swaps per process.
    constexpr int swapsPerRun = 3;

    std::vector<SwapFigures> measureSwapsInChild (const juce::File& self, double irSeconds, int blockSize)
    {
        juce::ChildProcess child;

        if (! child.start (juce::StringArray { self.getFullPathName(), "--measure-swap", juce::String (irSeconds),
                                               juce::String (blockSize), juce::String (swapsPerRun) },
                           juce::ChildProcess::wantStdOut))
            fail ("cannot start the swap measurement");

        // Reads until the child's output ends; only after that is the exit code checked, and a
        // failing child's output goes into the message.
        const auto output = child.readAllProcessOutput();

        if (child.getExitCode() != 0)
            fail ("the swap measurement failed: " + output);

        std::vector<SwapFigures> result;

        for (const auto& line : juce::StringArray::fromLines (output.trim()))
        {
            // Splits each line on spaces; tokens without '=' are ignored, and a key the line lacks
            // reads as 0.0 through the map's operator[]. For example, "slowest=0.412 over=0" gives
            // slowest 0.412 and overPeriod 0.
            const auto tokens = juce::StringArray::fromTokens (line, " ", "");
            std::map<juce::String, double> fields;

            for (const auto& t : tokens)
                if (t.contains ("="))
                    fields[t.upToFirstOccurrenceOf ("=", false, false)] = t.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();

            SwapFigures f;
            f.slowest = fields["slowest"];
            f.overPeriod = (int) fields["over"];
            f.requestBlock = fields["request"];
            f.waiting = fields["waiting"];
            f.waitingBlocks = (int) fields["waiting_blocks"];
            f.crossfade = fields["crossfade"];
            f.blocks = (int) fields["blocks"];
            f.heapCalls = (int) fields["heap_calls"];
            // Any value above 0.5 counts as real-time, so a printed 1 does, while a 0 or a missing
            // field does not.
            f.realtime = fields["realtime"] > 0.5;
            result.push_back (f);
        }

        // Catches a child that printed more or fewer swaps than it was asked for, which would
        // otherwise skew the medians.
        if ((int) result.size() != swapsPerRun)
            fail ("the swap measurement printed " + juce::String ((int) result.size()) + " swaps");

        return result;
    }
}

/** The child side of --measure-swap: one line per swap. */
int measureSwapsHere (double irSeconds, int blockSize, int swaps)
{
    const auto figures = measureSwaps (irSeconds, blockSize, swaps);

    if (! figures.has_value())
        return 1;

    for (const auto& f : *figures)
        std::cout << f.describe() << "\n";

    // Flushed before returning, so the parent reads every line before the child exits.
    std::cout << std::flush;
    return 0;
}

/** Swaps between two responses of the same length, `swapsPerRun` per process and `repeats`
    processes per point: the slowest block of the least disturbed swap (as the other timings take
    the least disturbed run), with the median and the worst beside it. */
void runSwaps (const Options& options, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
{
    // Keyed by (seconds, block size), so the swaps from all repeats of a point end up in one
    // vector. With 3 repeats a point holds 9 swaps.
    std::map<std::pair<double, int>, std::vector<SwapFigures>> results;

    // Repeats form the outer loop, so each point's processes are spread across the whole run
    // instead of running back to back.
    for (int repeat = 0; repeat < options.repeats; ++repeat)
        for (const auto seconds : responseSeconds)
            for (const auto blockSize : blockSizes)
                for (const auto& f : measureSwapsInChild (self, seconds, blockSize))
                    results[{ seconds, blockSize }].push_back (f);

    // The header calls the priority real-time only if every swap of every point ran at it.
    auto allRealtime = true, heapCallsInAnySwap = false;

    for (const auto& [point, swaps] : results)
        for (const auto& f : swaps)
            allRealtime = allRealtime && f.realtime;

    table << "\nSwapping one response for another of the same length while processing (processBlock), from the load "
             "request until the 50 ms crossfade has ended, one block per period on an audio thread at "
          << (allRealtime ? "real-time" : "normal (real-time refused)") << " priority; wall time of a block / its period, over "
          << options.repeats * swapsPerRun << " swaps in " << options.repeats << " processes (least disturbed swap, "
             "median, worst); the slowest block of each phase and the blocks over their period (median swap):\n\n"
          << "| IR | block | slowest block: least · median · worst | blocks over period: least · median · worst "
             "| request block | while loading | crossfade | blocks in the swap | heap calls on the audio thread |\n"
          << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";

    juce::Array<juce::var> points;

    for (const auto seconds : responseSeconds)
    {
        for (const auto blockSize : blockSizes)
        {
            const auto& swaps = results[{ seconds, blockSize }];
            // Takes a pointer to a SwapFigures member and returns that field of each swap as a
            // double, so int and double fields share minimum, median and maximum.
            const auto of = [&] (auto field)
            {
                std::vector<double> values;

                for (const auto& f : swaps)
                    values.push_back ((double) (f.*field));

                return values;
            };

            const auto maximum = [] (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); };
            const auto slowest = of (&SwapFigures::slowest);
            const auto over = of (&SwapFigures::overPeriod);
            // The worst swap's count is kept, so a single swap with heap calls marks the whole
            // point.
            const auto heapCalls = maximum (of (&SwapFigures::heapCalls));
            heapCallsInAnySwap = heapCallsInAnySwap || heapCalls > 0.0;

            // Swaps whose response arrived in the block right after the request had no block to wait in.
            std::vector<double> waiting;

            // Only swaps that spent at least one block waiting add to this. With none, the table
            // shows a dash and the JSON shows 0.0.
            for (const auto& f : swaps)
                if (f.waitingBlocks > 0)
                    waiting.push_back (f.waiting);

            table << "| " << seconds << " s | " << blockSize
                  << " | " << fixed (minimum (slowest), 3) << " · " << fixed (median (slowest), 3) << " · " << fixed (maximum (slowest), 3)
                  << " | " << minimum (over) << " · " << median (over) << " · " << maximum (over)
                  << " | " << fixed (median (of (&SwapFigures::requestBlock)), 3)
                  << " | " << (waiting.empty() ? juce::String ("–") : fixed (median (waiting), 3))
                  << " | " << fixed (median (of (&SwapFigures::crossfade)), 3)
                  << " | " << median (of (&SwapFigures::blocks))
                  << " | " << heapCalls << " |\n";

            // The var built from this object takes it over by reference count; points then holds
            // it.
            auto* object = new juce::DynamicObject();
            object->setProperty ("ir_seconds", seconds);
            object->setProperty ("block_size", blockSize);
            object->setProperty ("slowest_block_fraction_least", minimum (slowest));
            object->setProperty ("slowest_block_fraction_median", median (slowest));
            object->setProperty ("slowest_block_fraction_worst", maximum (slowest));
            object->setProperty ("blocks_over_period_least", minimum (over));
            object->setProperty ("blocks_over_period_median", median (over));
            object->setProperty ("blocks_over_period_worst", maximum (over));
            object->setProperty ("request_block_fraction_median", median (of (&SwapFigures::requestBlock)));
            object->setProperty ("loading_block_fraction_median", waiting.empty() ? 0.0 : median (waiting));
            object->setProperty ("crossfade_block_fraction_median", median (of (&SwapFigures::crossfade)));
            object->setProperty ("audio_thread_heap_calls", heapCalls);
            points.add (juce::var (object));
        }
    }

    root.setProperty ("swaps", points);
    root.setProperty ("swaps_audio_thread_realtime", allRealtime);

    // Swaps too are heap-free on the audio thread: JUCE hands a replaced engine to its loader
    // thread to free. The tables are printed first, so the failure comes with its figures.
    if (heapCallsInAnySwap)
    {
        // Written out before fail so the figures that triggered the failure are shown with it.
        std::cout << table.str() << std::flush;
        fail ("a swap made heap calls on the audio thread (last column)");
    }
}
}
