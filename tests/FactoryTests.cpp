/*
 * Loads the built plug-in's shared library with dlopen, calls its exported functions directly, and
 * checks the factory's info, its first two classes in all three class-info forms, and which IDs it
 * will create. LoadedModule owns the library and the factory for one test. Its constructor opens
 * the library, calls ModuleEntry, then GetPluginFactory. Its destructor releases the factory,
 * calls ModuleExit only if entry returned true, and then closes the library, so the factory is
 * released before its code is unloaded.
 */
#include "BundleUnderTest.h"

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

// The bundle's VST3 factory, called directly through the shared object's entry points the way a
// host's scanner does, checked field by field.

namespace
{
    using namespace Steinberg;

    // Found once, when the test binary starts, and shared by every test here.
    const juce::File bundle = vst3BundleUnderTest();

    // Expected 16-byte class IDs, compared byte for byte with what the factory reports.
    const juce::uint8 audioModuleID[16] { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'V', 'e', 'l', 'q', 'L', 'm', 'n', 's' };
    const juce::uint8 controllerID[16]  { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'V', 'e', 'l', 'q', 'L', 'm', 'n', 's' };

    // A TUID is a 16-char array; copying it into a vector lets gtest compare and print it.
    std::vector<juce::uint8> bytesOf (const TUID id)
    {
        return { reinterpret_cast<const juce::uint8*> (id), reinterpret_cast<const juce::uint8*> (id) + 16 };
    }

    std::vector<juce::uint8> bytesOf (const juce::uint8 (&id)[16])
    {
        return { id, id + 16 };
    }

    // The unicode class info stores 16-bit strings, and this converts them for comparison with
    // plain literals.
    juce::String fromUTF16 (const char16* text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    /** Opens the bundle's shared object and holds its factory, as a host's scanner does. */
    class LoadedModule
    {
    public:
        LoadedModule()
        {
            // Only the x86_64 Linux binary inside the bundle is loaded.
            const auto binary = bundle.getChildFile ("Contents/x86_64-linux/QuelmiraConvolutionReverb.so");
            // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and shows
            // up in dlerror; RTLD_LOCAL keeps the library's symbols out of the global namespace.
            handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            // On failure, factory stays null and entered stays false, so the destructor does
            // nothing.
            if (handle == nullptr)
                return;

            using EntryFunction = bool (*) (void*);
            using FactoryFunction = IPluginFactory* (*)();

            // The result is kept because the destructor calls ModuleExit only after a successful
            // entry.
            if (auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry")))
                entered = entry (handle);

            // The factory is fetched even if entry is missing or failed; tests check the factory
            // separately.
            if (auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory")))
                factory = getFactory();
        }

        ~LoadedModule()
        {
            if (factory != nullptr)
                factory->release();

            if (handle != nullptr)
            {
                if (auto exitFunction = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")); exitFunction != nullptr && entered)
                    exitFunction();

                dlclose (handle);
            }
        }

        // On success queryInterface hands out a reference that the caller must release, as the
        // class-info test does at its end.
        template <typename Interface>
        Interface* query (const TUID iid)
        {
            void* result = nullptr;
            return factory->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
        }

        void* handle = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
    };

    struct ExpectedClass
    {
        const char* category;
        // A reference to one of the namespace-level ID arrays, which outlive every use.
        const juce::uint8 (&id)[16];
    };

    // Listed in the factory's class order, indices 0 and 1.
    const ExpectedClass expectedClasses[] {
        { "Audio Module Class", audioModuleID },
        { "Component Controller Class", controllerID },
    };
}

TEST (Factory, EntryPointsAndFactoryInfo)
{
    LoadedModule module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    EXPECT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    // Zero-initialised so any field the factory leaves unset reads as an empty string.
    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Velkor Quelmira");
    EXPECT_STREQ (info.url, "https://velkorquelmira.example");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
}

TEST (Factory, TwoClassesInAllThreeForms)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    // JUCE 8.0.6 appends a third class of its own ("Plugin Compatibility Class"); the plug-in's own
    // two come first.
    ASSERT_GE (module.factory->countClasses(), 2);

    auto* factory2 = module.query<IPluginFactory2> (IPluginFactory2_iid);
    auto* factory3 = module.query<IPluginFactory3> (IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // Only the first two indices are checked; any later class belongs to the framework.
    for (int i = 0; i < 2; ++i)
    {
        const auto& expected = expectedClasses[i];
        SCOPED_TRACE (expected.category);

        PClassInfo basic {};
        ASSERT_EQ (module.factory->getClassInfo (i, &basic), kResultOk);
        EXPECT_EQ (bytesOf (basic.cid), bytesOf (expected.id));
        EXPECT_EQ (basic.cardinality, PClassInfo::kManyInstances);
        // kManyInstances is checked both by name and as INT32_MAX.
        EXPECT_EQ (basic.cardinality, 2147483647);
        EXPECT_STREQ (basic.category, expected.category);
        EXPECT_STREQ (basic.name, "QuelmiraConvolutionReverb");

        PClassInfo2 extended {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &extended), kResultOk);
        EXPECT_EQ (bytesOf (extended.cid), bytesOf (expected.id));
        EXPECT_EQ (extended.cardinality, 2147483647);
        EXPECT_STREQ (extended.category, expected.category);
        EXPECT_STREQ (extended.name, "QuelmiraConvolutionReverb");
        EXPECT_EQ (extended.classFlags, 0u);
        EXPECT_STREQ (extended.subCategories, "Fx");
        EXPECT_STREQ (extended.vendor, "Velkor Quelmira");
        EXPECT_STREQ (extended.version, "1.0.0");
        EXPECT_STREQ (extended.sdkVersion, "VST 3.7.12");

        PClassInfoW unicode {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &unicode), kResultOk);
        EXPECT_EQ (bytesOf (unicode.cid), bytesOf (expected.id));
        EXPECT_EQ (unicode.cardinality, 2147483647);
        EXPECT_STREQ (unicode.category, expected.category);
        EXPECT_EQ (fromUTF16 (unicode.name), "QuelmiraConvolutionReverb");
        EXPECT_EQ (unicode.classFlags, 0u);
        EXPECT_STREQ (unicode.subCategories, "Fx");
        EXPECT_EQ (fromUTF16 (unicode.vendor), "Velkor Quelmira");
        EXPECT_EQ (fromUTF16 (unicode.version), "1.0.0");
        EXPECT_EQ (fromUTF16 (unicode.sdkVersion), "VST 3.7.12");
    }

    // Releases the references taken by the two queries.
    factory2->release();
    factory3->release();
}

TEST (Factory, CreatesTheRegisteredClassesAndNothingElse)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    TUID unknownID {};
    // An ID made of one repeated byte, which is not one of the two registered IDs.
    std::fill (std::begin (unknownID), std::end (unknownID), (char) 0x5A);
    void* object = nullptr;
    EXPECT_NE (module.factory->createInstance (unknownID, FUnknown_iid, &object), kResultOk);
    // A refused creation must also leave the out-pointer null.
    EXPECT_EQ (object, nullptr);

    for (const auto& expected : expectedClasses)
    {
        SCOPED_TRACE (expected.category);
        TUID id;
        // TUID is an array of char, so the expected unsigned bytes are copied in.
        std::copy (std::begin (expected.id), std::end (expected.id), reinterpret_cast<juce::uint8*> (id));
        void* created = nullptr;
        ASSERT_EQ (module.factory->createInstance (id, FUnknown_iid, &created), kResultOk);
        ASSERT_NE (created, nullptr);
        // Releases the created instance, so it is destroyed before the library unloads.
        static_cast<FUnknown*> (created)->release();
    }
}
