#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

/** Keeps a host's saved-state block away from the places where JUCE's XML parser and number reader
    misbehave on hostile input (found by fuzzing): out-of-bounds reads on broken UTF-8 and on some
    character references, unbounded recursion on deep nesting or entity expansion, an endless loop
    on a processing instruction followed by text inside an element, and an integer overflow on very
    long exponents. Everything else, well-formed or not, is left to JUCE, which
    parses it or refuses it safely. */
namespace saved_state_guard
{
    /** Whether the text of a block in JUCE's binary-XML container may go to getXmlFromBinary:
        strict UTF-8, elements nested no deeper than maximumDepth, no processing instruction
        followed by text inside an element, and only character references that stand for a valid
        XML character or one of the five predefined entities. Blocks whose
        framing getXmlFromBinary refuses pass, because it never parses them. Any thread. */
    bool isSafeToParse (const void* data, int sizeInBytes);

    /** Whether a parsed state may replace the tree state: no element repeats an attribute (which
        a save would not write back faithfully), and every "value" that the tree state will read as
        a number has an exponent JUCE's number reader can hold. isParameterID names the children
        the tree state binds, by their "id". Any thread. */
    bool isSafeToRestore (const juce::XmlElement& root, const juce::ValueTree& tree,
                          const std::function<bool (const juce::String&)>& isParameterID);

    /** Far more than any state of ours needs (two levels), and shallow enough for the small stacks
        some hosts give the threads that restore state. */
    constexpr int maximumDepth = 64;
}
