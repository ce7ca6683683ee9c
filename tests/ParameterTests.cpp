/*
 * Each parameter is checked, in list order, against one row of a table of expected values. Every
 * row gives the range, the snapping interval and the default as it takes effect, and its
 * normalised and text forms, plus the plain values at normalised 0.5 and 1.0. A second test asks
 * for filter frequencies off the grid and reads back the snapped values. A third test attaches a
 * listener to catch change reports, then prepares the processor and restores a state saved from it
 * before the listener was added.
 */
#include "TestUtilities.h"

// The six parameters as a host sees them: order, identity, ranges, snapping, defaults and texts.

namespace
{
    struct ParameterCase
    {
        const char* id;
        const char* name;
        // An interval of zero leaves the range continuous; 0.3 makes the value snap to start plus
        // a whole number of 0.3 steps.
        float start, end, interval;
        float defaultValue;        // as it takes effect (after snapping)
        // Here start maps to 0 and end to 1, e.g. lpfreq (19999.9 − 1000) / (20000 − 1000) =
        // 18999.9 / 19000, and outgain (0 + 24) / 48 = 0.5.
        float defaultNormalised;
        float valueAtHalf;         // normalised 0.5
        // The top is snapped too: lpfreq 19000 / 0.3 = 63333.3 steps, rounded to 63333, gives 1000
        // + 18999.9 = 19999.9.
        float valueAtOne;          // normalised 1.0
        // The texts show seven decimals where the interval is zero and one where it is 0.3.
        const char* defaultText;
    };

    const ParameterCase parameterCases[] {
        { "wet",      "Wet",              0.0f,    1.0f,     0.0f, 0.5f,     0.5f,                      0.5f,     1.0f,     "0.5000000" },
        { "dry",      "Dry",              0.0f,    1.0f,     0.0f, 0.5f,     0.5f,                      0.5f,     1.0f,     "0.5000000" },
        { "predelay", "PreDelay (ms)",    0.0f,    200.0f,   0.0f, 0.0f,     0.0f,                      100.0f,   200.0f,   "0.0000000" },
        { "outgain",  "Output Gain (dB)", -24.0f,  24.0f,    0.0f, 0.0f,     0.5f,                      0.0f,     24.0f,    "0.0000000" },
        { "hpfreq",   "HPF (Hz)",         20.0f,   2000.0f,  0.3f, 20.0f,    0.0f,                      1010.0f,  2000.0f,  "20.0" },
        { "lpfreq",   "LPF (Hz)",         1000.0f, 20000.0f, 0.3f, 19999.9f, 18999.9f / 19000.0f,       10500.1f, 19999.9f, "19999.9" },
    };
}

TEST (Parameters, SixInOrderWithTheirRangesDefaultsAndTexts)
{
    ConvolutionReverbAudioProcessor p;
    const auto& params = p.getParameters();
    // This must pass before the loop, because the loop indexes parameterCases by the parameter's
    // position.
    ASSERT_EQ (params.size(), (int) std::size (parameterCases));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& c = parameterCases[i];
        SCOPED_TRACE (c.id);

        auto* param = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getParameterID(), c.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), c.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = param->range;
        EXPECT_EQ (range.start, c.start);
        EXPECT_EQ (range.end, c.end);
        EXPECT_FLOAT_EQ (range.interval, c.interval);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // The value read through the tree state is the snapped default, e.g. 19999.9 for lpfreq,
        // not the range end.
        EXPECT_NEAR (testing_utils::parameterValue (p.apvts, c.id), c.defaultValue, 1.0e-3f);
        // Taking the base-class reference makes the next calls go through the interface a host
        // uses, where values are normalised.
        const juce::AudioProcessorParameter& hostView = *param;
        EXPECT_NEAR (hostView.getDefaultValue(), c.defaultNormalised, 1.0e-6f);
        EXPECT_EQ (hostView.getText (hostView.getValue(), 1024), c.defaultText);

        // The midpoint is snapped as well, e.g. lpfreq 1000 + 9500 = 10500, then 9500 / 0.3 =
        // 31666.7 steps rounds to 31667, giving 10500.1.
        EXPECT_NEAR (param->convertFrom0to1 (0.5f), c.valueAtHalf, 1.0e-3f);
        EXPECT_NEAR (param->convertFrom0to1 (1.0f), c.valueAtOne, 1.0e-3f);
        // Zero maps exactly to the start, so this is an exact comparison.
        EXPECT_EQ (param->convertFrom0to1 (0.0f), c.start);
    }
}

TEST (Parameters, FilterFrequenciesSnapToTheirGrid)
{
    ConvolutionReverbAudioProcessor p;

    // Values snap to the nearest step from the start, e.g. hpfreq 20.2 is 0.67 of a step, which
    // rounds up to 20.3, and 20.1 (0.33 of a step) rounds down to 20.0.
    const struct { const char* id; float requested, expected; } cases[] {
        { "hpfreq", 20.1f,    20.0f },
        { "hpfreq", 20.2f,    20.3f },
        { "hpfreq", 2000.0f,  2000.0f },
        { "lpfreq", 1000.4f,  1000.3f },
        { "lpfreq", 20000.0f, 19999.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.requested));
        testing_utils::setParameter (p.apvts, c.id, c.requested);
        EXPECT_NEAR (testing_utils::parameterValue (p.apvts, c.id), c.expected, 1.0e-3f);
    }
}

// Hosts hear of real changes only: preparing, or restoring a state that holds the values the
// processor has, reports none (a host would take a report for the user's edit, and record it).
TEST (Parameters, PreparingAndRestoringAnUnchangedStateReportNoChange)
{
    struct Reports final : public juce::AudioProcessorListener
    {
        // A map keyed by index, so a report for any parameter makes it non-empty; a repeated
        // report only overwrites the value.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> values;
    };

    const struct { const char* name; juce::AudioProcessor::WrapperType wrapper; } cases[] {
        { "VST3",    juce::AudioProcessor::wrapperType_VST3 },
        { "no host", juce::AudioProcessor::wrapperType_Undefined },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The wrapper type applies to the next processor built, so it is reset right after
        // construction, and later processors get no host type.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        ConvolutionReverbAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, c.wrapper);

        juce::MemoryBlock saved;
        // The state is saved before the listener exists, so it holds exactly the values the
        // processor already has.
        processor.getStateInformation (saved);

        Reports reports;
        processor.addListener (&reports);

        processor.prepareToPlay (48000.0, 256);
        EXPECT_TRUE (reports.values.empty()) << "prepared";

        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (reports.values.empty()) << "restored";

        // The listener is removed here because it goes out of scope before the processor does.
        processor.removeListener (&reports);
    }
}
