#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

/** Reads a host's saved-state block. JUCE's XML parser never sees these bytes: on hostile input it
    reads out of bounds, recurses without bound and loops for ever (all found by fuzzing). The text is
    parsed by expat, a strict and hardened parser, into the same XmlElement tree JUCE would build
    from anything JUCE writes. */
namespace saved_state_reader
{
    /** The root element of a block in JUCE's binary-XML container (what
        AudioProcessor::copyXmlToBinary writes), or nullptr. As AudioProcessor::getXmlFromBinary
        does, it takes a declared length past the end of the block as the bytes present, and ends
        the text at its first zero byte. Refused: other framing, text that is not well-formed
        UTF-8 XML, any document type declaration (and so every entity but the five predefined
        ones), elements nested deeper than maximumDepth or carrying more than maximumAttributes
        attributes. Text between elements becomes text elements, as JUCE's parser makes them.
        Any thread. */
    std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

    /** Whether a parsed state may replace the tree state: every "value" that the tree state will
        read as a number has an exponent JUCE's number reader can hold (it sums the digits in an
        int). isParameterID names the children the tree state binds, by their "id". Any thread. */
    bool isSafeToRestore (const juce::ValueTree& tree, const std::function<bool (const juce::String&)>& isParameterID);

    /** Far more than any state of ours needs (two levels), and shallow enough for the small stacks
        some hosts give the threads that restore state. */
    constexpr int maximumDepth = 64;

    /** Ours carry two. JUCE adds each attribute to an element, and saves each property of a tree,
        by walking all those before it, so thousands on one element would cost a host seconds. */
    constexpr int maximumAttributes = 256;
}
