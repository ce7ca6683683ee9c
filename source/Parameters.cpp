/*
 * Turns each row of the shared parameter table into a float parameter, in table order, and returns
 * them as one layout.
 */
#include "Parameters.h"

namespace parameters
{
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;

    // Skew 1 keeps every range linear; interval 0 leaves it continuous.
    for (const auto& d : table)
        list.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { d.id, 1 },
                                                                     d.name,
                                                                     juce::NormalisableRange<float> (d.start, d.end, d.interval, 1.0f),
                                                                     d.defaultValue));

    return { list.begin(), list.end() };
}
}
