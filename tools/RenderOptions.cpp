/*
 * Turns the tool's arguments into a RenderOptions, checking each value and throwing a RenderError
 * with status 2 at the first fault. The plug-in processor supplies the parameter options: their
 * ids come from parameters::table and their ranges from the processor's parameters, so the checks
 * and the --help text follow the plug-in. parseCommandLine walks the arguments once and sets the
 * file arguments apart. It then requires --ir and checks the files against the single or the batch
 * form. applyParameters later writes the parsed values into a processor.
 */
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

    // Every id passed in comes from parameters::table, either directly or after isParameter has
    // matched it.
    juce::RangedAudioParameter& parameterFor (ConvolutionReverbAudioProcessor& processor, const juce::String& id)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);
        return *parameter;
    }

    juce::String formatNumber (float value)
    {
        // Two decimals, then trailing zeros and a bare point are dropped: 20000 gives "20000"
        // (through "20000.00" and "20000."), and 0.5 gives "0.5".
        return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    juce::String rangeText (juce::RangedAudioParameter& parameter)
    {
        const auto& range = parameter.getNormalisableRange();
        return formatNumber (range.start) + " to " + formatNumber (range.end);
    }

    // Accepts text only when strtod consumes all of it after trimming and the result is finite.
    // "0.3", "-6" and "1e3" pass, while "", "6dB", "nan" and "inf" give nullopt.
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

    /** The value of --block, --jobs or --channels: a whole number within its range. A whole
        number from 1 to below the minimum is refused with the reason given, if any. */
    int wholeNumberOption (const juce::String& name, const juce::String& valueText, int minimum, int maximum,
                           const juce::String& whyNotBelowMinimum = {})
    {
        const auto number = parseNumber (valueText);
        const auto arg = "--" + name + " " + valueText;
        // A number equal to its own floor: 4096 is whole, but 4096.5 and a failed parse are not.
        const auto isWhole = number.has_value() && juce::exactlyEqual (*number, std::floor (*number));

        // With minimum 16, "--block 8" gets the reason, while "--block 0" or "-3", being below 1,
        // get the plain range message. --jobs and --channels pass no reason, so they always get
        // the range message.
        if (isWhole && whyNotBelowMinimum.isNotEmpty() && *number >= 1 && *number < minimum)
            throw RenderError { text (arg + ": below " + juce::String (minimum) + "; " + whyNotBelowMinimum), 2 };

        if (! isWhole || *number < minimum || *number > maximum)
            throw RenderError { text (arg + ": must be a whole number from " + juce::String (minimum) + " to " + juce::String (maximum)), 2 };

        // Lies within minimum and maximum here, so the cast cannot overflow.
        return (int) *number;
    }

    /** The value of one of the plug-in's parameters, within the parameter's range. */
    float parameterOption (ConvolutionReverbAudioProcessor& processor, const juce::String& name, const juce::String& valueText)
    {
        const auto arg = "--" + name;
        auto& parameter = parameterFor (processor, name);
        const auto& range = parameter.getNormalisableRange();
        const auto number = parseNumber (valueText);

        if (! number.has_value())
            throw RenderError { text (arg + " " + valueText + ": not a number"), 2 };

        // Compared in the parameter's own units against the ends of its range, before any
        // conversion to 0 to 1. A value of 13 against a range ending at 12 is refused.
        if (*number < range.start || *number > range.end)
            throw RenderError { text (arg + " " + valueText + ": out of range " + rangeText (parameter)), 2 };

        return (float) *number;
    }

    /** The file arguments as typed: INPUT and OUTPUT, or the batch's inputs. */
    void addFiles (RenderOptions& options, const std::vector<std::string>& positional)
    {
        // In the batch form every file argument is an input. Otherwise there must be exactly two,
        // and --jobs is refused.
        if (options.isBatch())
        {
            if (positional.empty())
                throw RenderError { "--output-dir needs at least one INPUT (see --help)", 2 };

            // isBatch holds, so the folder is set. An empty value such as "--output-dir=" still
            // reaches this check.
            if (options.outputFolder->empty())
                throw RenderError { "--output-dir needs a folder (see --help)", 2 };

            options.inputs = positional;
            return;
        }

        if (options.jobs != 0)
            throw RenderError { "--jobs goes with --output-dir (see --help)", 2 };

        if (positional.size() != 2)
            throw RenderError { "expected INPUT and OUTPUT, got " + std::to_string (positional.size()) + " file argument(s) (see --help)", 2 };

        options.inputs = { positional[0] };
        options.output = positional[1];
    }

    bool isParameter (const juce::String& name)
    {
        // A linear scan of the plug-in's parameter table by id.
        return std::any_of (std::begin (parameters::table), std::end (parameters::table),
                            [&] (const parameters::Definition& d) { return name == d.id; });
    }

    bool takesAValue (const juce::String& name)
    {
        // Every known option except overwrite takes a value; --help and --version are matched
        // before this is asked.
        return juce::StringArray { "ir", "output-dir", "block", "jobs", "channels" }.contains (name) || isParameter (name);
    }

    juce::String helpLine (const juce::String& name, const juce::String& label, const juce::String& range, const juce::String& defaultText)
    {
        // Fixed columns of 10, 18 and 16 characters after "--". paddedRight only pads, so a longer
        // field pushes the rest of its line right instead of being cut.
        return "  --" + name.paddedRight (' ', 10) + label.paddedRight (' ', 18) + range.paddedRight (' ', 16) + defaultText + "\n";
    }
}

int defaultBlockSizeFor (double responseSeconds)
{
    // 60 s of stereo through responses of 0.5 to 10 s, CPU seconds at each block (performance.md):
    // 8192 is the fastest or within noise of it below 1 s, 16384 from 1 s, and 32768 from 2 s, where
    // it takes 10 to 40 % less than 8192; 65536 is no faster at any length.
    if (responseSeconds < 1.0)
        return 8192;

    // 0.9 s gives 8192 and 1.5 s gives 16384. From 2 s up it gives 32768, so a value on a boundary
    // takes the larger block.
    return responseSeconds < 2.0 ? 16384 : 32768;
}

// Arguments are checked in order, and --help or --version returns at once. So "--help --bogus"
// prints the help, but "--bogus --help" fails on the unknown option.
RenderOptions parseCommandLine (const std::vector<std::string>& args, ConvolutionReverbAudioProcessor& processor)
{
    RenderOptions options;
    std::vector<std::string> positional;
    juce::StringArray given;
    std::optional<std::string> impulseResponsePath;
    auto optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // After "--" everything is a file, so a file named "-take.wav" can be given.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
        {
            // A lone "-", an empty argument and anything not starting with '-' are files as well.
            positional.push_back (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (arg == "--help" || arg == "-h")
        {
            options.showHelp = true;
            return options;
        }

        if (arg == "--version")
        {
            options.showVersion = true;
            return options;
        }

        // "--wet=0.3" is "--wet 0.3".
        const auto equals = arg.find ('=');
        // Only a "--" option takes a value after '='. "-w=1" keeps its whole text as the option
        // and is refused below as unknown.
        const auto hasInlineValue = arg.rfind ("--", 0) == 0 && equals != std::string::npos;
        const auto option = hasInlineValue ? arg.substr (0, equals) : arg;
        const auto name = juce::String::fromUTF8 (option.c_str() + 2); // "-w" leaves nothing

        // Refuses short options and unknown long ones. "--wet=0.3" arrives here as option "--wet"
        // with name "wet".
        if (option.rfind ("--", 0) != 0 || (name != "overwrite" && ! takesAValue (name)))
            throw RenderError { "unknown option " + option + " (see --help; put -- before a file name that starts with -)", 2 };

        // "--overwrite=yes" is refused rather than read as a switch.
        if (name == "overwrite" && hasInlineValue)
            throw RenderError { "--overwrite takes no value", 2 };

        // The last of two values would silently win: a typo in a script, most likely.
        if (given.contains (name))
            throw RenderError { option + " is given more than once", 2 };

        // Names are recorded without any value, so "--wet 1 --wet=2" counts as a duplicate too.
        given.add (name);

        if (name == "overwrite")
        {
            options.overwrite = true;
            continue;
        }

        // Every other option takes a value, whatever it looks like: "--outgain -6" is a value, not an option.
        if (! hasInlineValue && i + 1 >= args.size())
            throw RenderError { option + " needs a value", 2 };

        // "++i" consumes the next argument as the value, so the loop does not read it again as a
        // file or option.
        const auto value = hasInlineValue ? arg.substr (equals + 1) : args[++i];
        // The text form serves number parsing and messages; --ir and --output-dir keep the raw
        // bytes in value.
        const auto valueText = juce::String::fromUTF8 (value.data(), (int) value.size());

        if (name == "ir")
            impulseResponsePath = value;
        else if (name == "output-dir")
            options.outputFolder = value;
        else if (name == "block")
            options.blockSize = wholeNumberOption (name, valueText, minimumBlockSize, maximumBlockSize,
                                                   "smaller blocks only make the render slower (at 1, minutes for seconds "
                                                   "of audio), not different");
        else if (name == "jobs")
            options.jobs = wholeNumberOption (name, valueText, 1, maximumJobs);
        else if (name == "channels")
            options.channels = wholeNumberOption (name, valueText, 1, maximumChannels);
        else
            options.parameterValues.emplace_back (name, parameterOption (processor, name, valueText));
    }

    // "--ir=" yields an empty path and is refused just like a missing --ir.
    if (! impulseResponsePath.has_value() || impulseResponsePath->empty())
        throw RenderError { "--ir is required (see --help)", 2 };

    options.impulseResponse = *impulseResponsePath;
    // Files are checked only after every option is read, so options and files may come in any
    // order.
    addFiles (options, positional);
    return options;
}

void printHelp (ConvolutionReverbAudioProcessor& processor)
{
    std::cout << "usage: " << toolName << " --ir IR [options] [--] INPUT OUTPUT\n"
              << "       " << toolName << " --ir IR [options] [--jobs N] --output-dir DIR [--] INPUT...\n\n"
              << "Runs INPUT (WAV or AIFF, mono or stereo, any sample rate) through the convolution reverb\n"
              << "with the impulse response IR and writes OUTPUT at the input's rate and channel count:\n"
              << "32-bit float for .wav, 24-bit integer for .aif/.aiff. An INPUT is read to the end of what\n"
              << "the file holds, whatever its header claims (a WAV written through a pipe gives no length).\n"
              << "After the input the tail runs until the response (cut at " << processor.getTailLengthSeconds() << " s) has fully\n"
              << "sounded behind the pre-delay and the wet filters have rung out, less its trailing samples\n"
              << "below " << tailFloorDecibels << " dBFS. As in the plug-in, silence (below -80 dBFS) at the\n"
              << "start and end of IR is trimmed, so a gap before its first sound is not played;\n"
              << "--predelay puts it back. Every IR is scaled to the same energy: at --wet 1 the reverb\n"
              << "of ordinary rooms and halls sits about 16 to 19 dB under the dry sound.\n"
              << "With --output-dir, each INPUT is written to DIR under its own file name, by N workers at\n"
              << "once; a file that fails is reported and skipped, and the run ends with status 1.\n"
              << "An existing OUTPUT is refused unless --overwrite is given, also one that appears during\n"
              << "the render; --overwrite replaces regular files only, keeping their permissions. An INPUT or\n"
              << "IR is never overwritten, and an OUTPUT is moved into place only once it is complete.\n"
              << "A stereo IR on a mono INPUT uses the IR's first channel, unless --channels 2 renders the\n"
              << "INPUT in stereo, fed to both inputs as a DAW's mono track feeds a stereo insert.\n\n"
              << "options (the plug-in's parameters, in their own units):\n";

    for (const auto& definition : parameters::table)
    {
        const auto* id = definition.id;
        auto& parameter = parameterFor (processor, id);
        // A fresh processor holds the defaults, unsnapped.
        const auto defaultValue = processor.apvts.getRawParameterValue (id)->load();
        // getName (64) caps the label at 64 characters before it is padded into its column.
        std::cout << helpLine (id, parameter.getName (64), rangeText (parameter), "default " + formatNumber (defaultValue));
    }

    std::cout << "\nother options:\n"
              << helpLine ("block", "block size", juce::String (minimumBlockSize) + " to " + juce::String (maximumBlockSize),
                           "default: by the response's length")
              << helpLine ("jobs", "workers", "1 to " + juce::String (maximumJobs),
                           "default: one per core (" + juce::String (juce::SystemStats::getNumCpus()) + ")")
              << helpLine ("channels", "render channels", "1 to " + juce::String (maximumChannels), "default: the input's")
              << "  --output-dir DIR      write each INPUT to DIR under its own name\n"
              << "  --overwrite           replace an existing OUTPUT (never an INPUT or IR)\n"
              << "  --help                this text\n"
              << "  --version             the version\n"
              << "  --                    the arguments after it are files, even if they start with -\n"
              << "An option's value may also follow an equals sign: --wet=0.3.\n\n"
              << "exit status: 0 all written; 1 a file failed or holds a non-finite sample; 2 a bad command\n"
              << "line; 129, 130, 143 ended by SIGHUP, SIGINT (Ctrl-C) or SIGTERM: the OUTPUT being written\n"
              << "is removed and any earlier file of its name stays (in a batch, outputs already written stay).\n";
}

void printVersion()
{
    std::cout << toolName << " " << QUELMIRA_VERSION << std::endl;
}

void applyParameters (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor)
{
    for (const auto& [id, value] : options.parameterValues)
    {
        auto& parameter = parameterFor (processor, id);
        // convertTo0to1 maps the value from its own units to the normalised form that
        // setValueNotifyingHost takes. Values are applied in command-line order, each id at most
        // once.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }
}
}
