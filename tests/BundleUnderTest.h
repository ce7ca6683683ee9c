#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// The bundles the host-level tests load: the ones this build made, unless QUELMIRA_VST3_BUNDLE or
// QUELMIRA_LV2_BUNDLE in the environment names another (the package test points them at the bundles
// unpacked from the .deb).
inline juce::File bundleUnderTest (const char* environmentVariable, const char* builtBundle)
{
    if (const auto* path = std::getenv (environmentVariable); path != nullptr && *path != '\0')
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path));

    return juce::File { builtBundle };
}

inline juce::File vst3BundleUnderTest() { return bundleUnderTest ("QUELMIRA_VST3_BUNDLE", QUELMIRA_VST3_BUNDLE); }
inline juce::File lv2BundleUnderTest()  { return bundleUnderTest ("QUELMIRA_LV2_BUNDLE", QUELMIRA_LV2_BUNDLE); }
