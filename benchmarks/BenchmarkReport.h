#pragma once

#include "BenchmarkCommon.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

// What the benchmark's driver and its sections share: the options, how a failure ends the run,
// and how figures are summarised and printed.
namespace bench
{
    struct Options
    {
        double audioSeconds = 2.0;
        int repeats = 5;
        juce::File json;
        juce::File builtinFftBenchmark;
        juce::File baselineRenderTool; // an earlier quelmira-render, measured beside this one
        juce::StringArray sections { "grid", "swaps", "instructions", "render", "load" };

        bool runs (const char* section) const { return sections.contains (section); }
    };

    /** The response lengths and block sizes the grid and the swaps cover. */
    inline const std::vector<double> responseSeconds { 0.5, 2.0, 6.0, 10.0 };
    inline const std::vector<int> blockSizes { 64, 128, 256, 512, 1024 };

    [[noreturn]] inline void fail (const juce::String& message)
    {
        std::cerr << "QuelmiraBenchmark: " << message << std::endl;
        std::exit (1);
    }

    inline double minimum (const std::vector<double>& values)
    {
        return *std::min_element (values.begin(), values.end());
    }

    inline double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    inline juce::String fixed (double value, int decimals) { return juce::String (value, decimals); }

    /** "x real time" with at most one decimal, and none once it is in the hundreds. */
    inline juce::String realTime (double cpuPerAudioSecond)
    {
        const auto factor = 1.0 / cpuPerAudioSecond;
        return (factor >= 100.0 ? juce::String (juce::roundToInt (factor)) : fixed (factor, 1)) + "x";
    }

    /** A section appends its table to the report and its figures to the JSON root. */
    using Section = void (const Options&, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root);

    Section runGrid, runSwaps, runInstructions, runRenders, runLoad;

    /** The child processes' sides: each prints its figures on standard output. */
    int measureOne (const juce::String& candidate, const MeasureArguments& arguments);
    int countOne (const juce::String& candidate, const MeasureArguments& arguments);
    int measureSwapsHere (double irSeconds, int blockSize, int swaps);
    int measureLoadHere();
}
