// Side-by-side cost of the reverb: our whole processBlock (and the same with FFTW allocating its
// buffers on every transform, as before the scratch arena), a bare juce::dsp::Convolution on FFTW
// (the plug-in's build) and on JUCE's built-in FFT, and zita-convolver with uniform partitions of
// the block size (the same zero-latency class). Candidates run interleaved on identical buffers;
// each figure is the minimum over many short stretches of the repeats, the run least disturbed by
// the rest of the machine. Every measurement runs in a fresh child process, so no candidate
// inherits another's heap layout or cache state.
//
// Swaps: the slowest blocks from a load request until JUCE's crossfade to the new response has
// ended, on a paced audio thread (SwapMeasurement.h), and the heap calls made there.
//
// The driver: each section lives in a unit of its own (GridSection, SwapSection,
// InstructionSection, RenderSection, LoadSection), the candidates in Candidates.
//
// Figures no neighbour on the machine can move: the instructions per second of audio of our
// processBlock and of the bare convolution, counted by valgrind (callgrind, switched on around the
// processing alone), and where a render's instructions go. And the render tool against ffmpeg's
// afir filter on the same files (and an earlier build of the tool, with --baseline-render), the
// block sizes its default is chosen from, and a batch by one worker and by two.
//
//   QuelmiraBenchmark [--seconds S] [--repeats N] [--json FILE] [--builtin-fft PATH] [--baseline-render PATH]
//                     [--only SECTION,...]
//   QuelmiraBenchmark --measure CANDIDATE IR_SECONDS BLOCK_SIZE AUDIO_SECONDS
//   QuelmiraBenchmark --count CANDIDATE IR_SECONDS BLOCK_SIZE AUDIO_SECONDS   (under valgrind)
//   QuelmiraBenchmark --measure-load
//   QuelmiraBenchmark --measure-swap IR_SECONDS BLOCK_SIZE SWAPS

#include "BenchmarkReport.h"

#include <juce_events/juce_events.h>

namespace
{
    bench::Options parseOptions (int argc, char** argv)
    {
        bench::Options options;
        options.builtinFftBenchmark = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                          .getSiblingFile ("QuelmiraBuiltinFftBenchmark");

        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg (argv[i]);
            const juce::String value = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();

            if (arg == "--seconds")           { options.audioSeconds = value.getDoubleValue(); ++i; }
            else if (arg == "--repeats")      { options.repeats = value.getIntValue(); ++i; }
            else if (arg == "--json")         { options.json = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else if (arg == "--builtin-fft")  { options.builtinFftBenchmark = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else if (arg == "--only")         { options.sections = juce::StringArray::fromTokens (value, ",", ""); ++i; }
            else if (arg == "--baseline-render") { options.baselineRenderTool = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else bench::fail ("unknown option " + arg + " (options: --seconds S --repeats N --json FILE --builtin-fft PATH "
                       "--baseline-render PATH --only grid,swaps,instructions,render,load)");
        }

        if (options.audioSeconds < 1.0 || options.repeats < 1)
            bench::fail ("--seconds must be at least 1 and --repeats at least 1");

        return options;
    }
}

int main (int argc, char** argv)
{
    using namespace bench;

    // The processor's parameter tree needs JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc >= 2 && juce::String (argv[1]) == "--measure-load")
        return measureLoadHere();

    if (argc == 5 && juce::String (argv[1]) == "--measure-swap")
    {
        const auto irSeconds = juce::String (argv[2]).getDoubleValue();
        const auto blockSize = juce::String (argv[3]).getIntValue();
        const auto swaps = juce::String (argv[4]).getIntValue();

        if (irSeconds <= 0.0 || blockSize <= 0 || swaps <= 0)
            fail ("usage: --measure-swap IR_SECONDS BLOCK_SIZE SWAPS");

        return measureSwapsHere (irSeconds, blockSize, swaps);
    }

    if (argc >= 3 && juce::String (argv[1]) == "--count")
    {
        const auto arguments = MeasureArguments::parse (argc, argv, 3);

        if (! arguments.has_value())
            fail ("usage: --count processor|juce_fftw IR_SECONDS BLOCK_SIZE AUDIO_SECONDS");

        return countOne (argv[2], *arguments);
    }

    if (argc >= 3 && juce::String (argv[1]) == "--measure")
    {
        const auto arguments = MeasureArguments::parse (argc, argv, 3);

        if (! arguments.has_value())
            fail ("usage: --measure processor|juce_fftw|zita IR_SECONDS BLOCK_SIZE AUDIO_SECONDS");

        return measureOne (argv[2], *arguments);
    }

    const auto options = parseOptions (argc, argv);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    std::ostringstream table;
    auto* root = new juce::DynamicObject();
    const juce::var json (root);

    root->setProperty ("sample_rate", sampleRate);
    root->setProperty ("repeats", options.repeats);

    const std::pair<const char*, Section*> sections[] {
        { "grid", runGrid }, { "swaps", runSwaps }, { "instructions", runInstructions }, { "render", runRenders }, { "load", runLoad },
    };

    for (const auto& [name, run] : sections)
        if (options.runs (name))
            run (options, self, table, *root);

    std::cout << table.str() << std::flush;

    if (options.json != juce::File())
    {
        root->setProperty ("table_markdown", juce::String (table.str()));
        options.json.getParentDirectory().createDirectory();

        if (! options.json.replaceWithText (juce::JSON::toString (json)))
            fail ("cannot write " + options.json.getFullPathName());

        std::cerr << "written " << options.json.getFullPathName() << std::endl;
    }

    return 0;
}
