#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// The bundle the host-level tests load: the one this build made, unless QUELMIRA_VST3_BUNDLE in the
// environment names another (the package test points it at the bundle unpacked from the .deb).
inline juce::File bundleUnderTest()
{
    if (const auto* path = std::getenv ("QUELMIRA_VST3_BUNDLE"); path != nullptr && *path != '\0')
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path));

    return juce::File { QUELMIRA_VST3_BUNDLE };
}
