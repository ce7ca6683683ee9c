#include "RenderOptions.h"

#include "FileRenderer.h"
#include "RenderError.h"

#include <cstdlib>
#include <iostream>
#include <optional>

namespace render_tool
{
namespace
{

    juce::RangedAudioParameter& parameterFor (ConvolutionReverbAudioProcessor& processor, const juce::String& id)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);
        return *parameter;
    }

    juce::String formatNumber (float value)
    {
        return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    juce::String rangeText (juce::RangedAudioParameter& parameter)
    {
        const auto& range = parameter.getNormalisableRange();
        return formatNumber (range.start) + " to " + formatNumber (range.end);
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty())
            return std::nullopt;

        char* end = nullptr;
        const auto value = std::strtod (trimmed.toRawUTF8(), &end);

        if (end == nullptr || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    /** The value of --block or --jobs: a whole number from 1 to the maximum. */
    int wholeNumberOption (const juce::String& name, const juce::String& valueText, int maximum)
    {
        const auto number = parseNumber (valueText);

        if (! number.has_value() || ! juce::exactlyEqual (*number, std::floor (*number)) || *number < 1 || *number > maximum)
            throw RenderError { "--" + name + " " + valueText + ": must be a whole number from 1 to " + juce::String (maximum), 2 };

        return (int) *number;
    }

    /** The value of one of the plug-in's parameters, within the parameter's range. */
    float parameterOption (ConvolutionReverbAudioProcessor& processor, const juce::String& name, const juce::String& valueText)
    {
        const auto arg = "--" + name;

        if (std::none_of (std::begin (parameters::table), std::end (parameters::table),
                          [&] (const parameters::Definition& d) { return name == d.id; }))
            throw RenderError { "unknown option " + arg + " (see --help)", 2 };

        auto& parameter = parameterFor (processor, name);
        const auto& range = parameter.getNormalisableRange();
        const auto number = parseNumber (valueText);

        if (! number.has_value())
            throw RenderError { arg + " " + valueText + ": not a number", 2 };

        if (*number < range.start || *number > range.end)
            throw RenderError { arg + " " + valueText + ": out of range " + rangeText (parameter), 2 };

        return (float) *number;
    }

    /** The file arguments, relative to the working folder: INPUT and OUTPUT, or the batch's inputs. */
    void addFiles (RenderOptions& options, const juce::StringArray& positional)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (options.isBatch())
        {
            if (positional.isEmpty())
                throw RenderError { "--output-dir needs at least one INPUT (see --help)", 2 };

            for (const auto& path : positional)
                options.inputs.add (cwd.getChildFile (path));

            return;
        }

        if (options.jobs != 0)
            throw RenderError { "--jobs goes with --output-dir (see --help)", 2 };

        if (positional.size() != 2)
            throw RenderError { "expected INPUT and OUTPUT, got " + juce::String (positional.size()) + " file argument(s) (see --help)", 2 };

        options.inputs.add (cwd.getChildFile (positional[0]));
        options.output = cwd.getChildFile (positional[1]);
    }

    juce::String helpLine (const juce::String& name, const juce::String& label, const juce::String& range, const juce::String& defaultText)
    {
        return "  --" + name.paddedRight (' ', 10) + label.paddedRight (' ', 18) + range.paddedRight (' ', 16) + defaultText + "\n";
    }
}

RenderOptions parseCommandLine (const juce::StringArray& args, ConvolutionReverbAudioProcessor& processor)
{
    RenderOptions options;
    juce::StringArray positional;
    juce::String impulseResponsePath;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--help" || arg == "-h")
        {
            options.showHelp = true;
            return options;
        }

        if (! arg.startsWith ("--"))
        {
            positional.add (arg);
            continue;
        }

        // Every option takes a value, whatever it looks like: "--outgain -6" is a value, not an option.
        if (i + 1 >= args.size())
            throw RenderError { arg + " needs a value", 2 };

        const auto name = arg.substring (2);
        const auto valueText = args[++i];

        if (name == "ir")
            impulseResponsePath = valueText;
        else if (name == "output-dir")
            options.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (valueText);
        else if (name == "block")
            options.blockSize = wholeNumberOption (name, valueText, maximumBlockSize);
        else if (name == "jobs")
            options.jobs = wholeNumberOption (name, valueText, maximumJobs);
        else if (name == "channels")
            options.channels = wholeNumberOption (name, valueText, maximumChannels);
        else
            options.parameterValues.emplace_back (name, parameterOption (processor, name, valueText));
    }

    if (impulseResponsePath.isEmpty())
        throw RenderError { "--ir is required (see --help)", 2 };

    options.impulseResponse = juce::File::getCurrentWorkingDirectory().getChildFile (impulseResponsePath);
    addFiles (options, positional);
    return options;
}

void printHelp (ConvolutionReverbAudioProcessor& processor)
{
    std::cout << "usage: " << toolName << " --ir IR [options] INPUT OUTPUT\n"
              << "       " << toolName << " --ir IR [options] [--jobs N] --output-dir DIR INPUT...\n\n"
              << "Runs INPUT (WAV or AIFF, mono or stereo, any sample rate) through the convolution reverb\n"
              << "with the impulse response IR and writes OUTPUT at the input's rate and channel count:\n"
              << "32-bit float for .wav, 24-bit integer for .aif/.aiff. The reverb tail is rendered after\n"
              << "the input until it falls below " << tailFloorDecibels << " dBFS, at most "
              << processor.getTailLengthSeconds() << " s.\n"
              << "With --output-dir, each INPUT is written to DIR under its own file name, by N workers at\n"
              << "once; a file that fails is reported and skipped.\n"
              << "An INPUT or IR is never overwritten, and an OUTPUT is replaced only once it is complete.\n"
              << "A stereo IR on a mono INPUT uses the IR's first channel, unless --channels 2 renders the\n"
              << "INPUT in stereo, fed to both inputs as a DAW's mono track feeds a stereo insert.\n\n"
              << "options (the plug-in's parameters, in their own units):\n";

    for (const auto& definition : parameters::table)
    {
        const auto* id = definition.id;
        auto& parameter = parameterFor (processor, id);
        // A fresh processor holds the defaults, unsnapped.
        const auto defaultValue = processor.apvts.getRawParameterValue (id)->load();
        std::cout << helpLine (id, parameter.getName (64), rangeText (parameter), "default " + formatNumber (defaultValue));
    }

    std::cout << "\nother options:\n"
              << helpLine ("block", "block size", "1 to " + juce::String (maximumBlockSize), "default " + juce::String (defaultBlockSize))
              << helpLine ("jobs", "workers", "1 to " + juce::String (maximumJobs),
                           "default: one per core (" + juce::String (juce::SystemStats::getNumCpus()) + ")")
              << helpLine ("channels", "render channels", "1 to " + juce::String (maximumChannels), "default: the input's")
              << "  --output-dir DIR      write each INPUT to DIR under its own name\n"
              << "  --help                this text\n";
}

void applyParameters (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor)
{
    for (const auto& [id, value] : options.parameterValues)
    {
        auto& parameter = parameterFor (processor, id);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }
}
}
