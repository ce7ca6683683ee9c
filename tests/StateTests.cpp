#include "SavedStateGuard.h"
#include "TestUtilities.h"

#include <clocale>
#include <cstring>

// The saved state: JUCE's binary XML container around the "PARAMETERS" tree, and a restore that
// ignores anything malformed.

namespace
{
    juce::MemoryBlock save (juce::AudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::MemoryBlock containerFor (const juce::String& xmlText, int lengthField)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);   // "VC2!"
        out.writeInt (lengthField);
        out << xmlText;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** A container around bytes taken as they are, valid UTF-8 or not. */
    juce::MemoryBlock rawContainer (const char* bytes)
    {
        const auto length = (int) std::strlen (bytes);
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (length);
        out.write (bytes, (size_t) length);
        return out.getMemoryBlock();
    }

    struct ScopedUtf8Locale
    {
        ScopedUtf8Locale()
        {
            if (const auto* current = std::setlocale (LC_CTYPE, nullptr))
                previous = current;

            active = std::setlocale (LC_CTYPE, "C.UTF-8") != nullptr;
        }

        ~ScopedUtf8Locale() { std::setlocale (LC_CTYPE, previous.c_str()); }

        std::string previous { "C" };
        bool active = false;
    };

    juce::MemoryBlock containerFor (const juce::String& xmlText)
    {
        return containerFor (xmlText, (int) xmlText.getNumBytesAsUTF8());
    }

    std::map<juce::String, float> currentValues (ConvolutionReverbAudioProcessor& p)
    {
        std::map<juce::String, float> values;

        for (const auto* id : { "wet", "dry", "predelay", "outgain", "hpfreq", "lpfreq" })
            values[id] = testing_utils::parameterValue (p.apvts, id);

        return values;
    }

    void setAll (ConvolutionReverbAudioProcessor& p, float wet, float dry, float predelay, float outgain, float hp, float lp)
    {
        using testing_utils::setParameter;
        setParameter (p.apvts, "wet", wet);
        setParameter (p.apvts, "dry", dry);
        setParameter (p.apvts, "predelay", predelay);
        setParameter (p.apvts, "outgain", outgain);
        setParameter (p.apvts, "hpfreq", hp);
        setParameter (p.apvts, "lpfreq", lp);
    }
}

TEST (State, SavedBlockLayout)
{
    ConvolutionReverbAudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");

    juce::StringArray ids;

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }

    EXPECT_EQ (ids, juce::StringArray ({ "dry", "hpfreq", "lpfreq", "outgain", "predelay", "wet" }));
    EXPECT_NEAR (xml->getChildByAttribute ("id", "wet")->getDoubleAttribute ("value"), 0.5, 1.0e-6);
}

TEST (State, RoundTripRestoresEveryValueAndLeavesTheResponseAlone)
{
    ConvolutionReverbAudioProcessor p;
    setAll (p, 0.25f, 0.75f, 42.0f, -6.0f, 150.2f, 8000.3f);
    const auto saved = save (p);
    const auto expected = currentValues (p);

    setAll (p, 1.0f, 0.0f, 200.0f, 24.0f, 2000.0f, 1000.0f);
    p.irLoaded = true;
    p.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (currentValues (p), expected);
    EXPECT_TRUE (p.irLoaded.load());

    ConvolutionReverbAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (currentValues (fresh), expected);
    EXPECT_FALSE (fresh.irLoaded.load());
}

TEST (State, MalformedBlocksChangeNothing)
{
    const auto validXml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>");

    juce::MemoryBlock random (256);
    juce::Random rng (7);
    rng.fillBitsRandomly (random.getData(), random.getSize());

    auto wrongMagic = containerFor (validXml);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    // Found by fuzzing: 0xFF bytes inside the XML declaration sent JUCE's parser past the end of
    // its text (heap overflow under AddressSanitizer).
    const auto invalidUtf8 = rawContainer ("<?xm6l version=\"1.0\" encodxng=\"\xff\xff\xff\xff\xff\xff\xff\xffUTF-8\"?> <PARAMETERS><PAR@M id");

    const struct { const char* name; juce::MemoryBlock block; } cases[] {
        { "empty",            {} },
        { "four bytes",       juce::MemoryBlock ("VC2!", 4) },
        { "random bytes",     random },
        { "wrong magic",      wrongMagic },
        { "length zero",      containerFor (validXml, 0) },
        { "negative length",  containerFor (validXml, -5) },
        { "broken xml",       containerFor ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"wet\" value=\"0.1\"") },
        { "another root",     containerFor ("<?xml version=\"1.0\"?><SETTINGS><PARAM id=\"wet\" value=\"0.1\"/></SETTINGS>") },
        { "header only",      containerFor ("", 10) },
        { "invalid UTF-8",    invalidUtf8 },
        // Found by fuzzing: a two-byte lead followed by no continuation byte, and a lead byte last.
        { "broken UTF-8 sequence", rawContainer ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"l\xcd\xcd\xcd\"/></PARAMETERS>\xcd") },
        // Found by fuzzing: an exponent too long for JUCE's number parser (integer overflow).
        { "ten-digit exponent", containerFor ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"wet\" value=\"1e2000000029\"/></PARAMETERS>") },
        // Found by fuzzing: saved back without the first id, so a second restore differed.
        { "duplicate attribute", containerFor ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"dry\" value=\"0.9\" id=\"wet\" value=\"0.2\"/></PARAMETERS>") },
        // JUCE expands a declared entity recursively, without bound.
        { "self-referencing entity", containerFor ("<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY a \"&a;\">]><PARAMETERS><PARAM id=\"wet\" value=\"&a;\"/></PARAMETERS>") },
        // JUCE's parser loops for ever on a processing instruction followed by text in an element.
        { "processing instruction followed by text", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><?pi?> text</PARAMETERS>") },
        { "undeclared entity", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"&zero;\"/></PARAMETERS>") },
        { "reference to NUL", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.&#0;1\"/></PARAMETERS>") },
        { "reference past U+10FFFF", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"&#x110000;\"/></PARAMETERS>") },
        { "hex reference cut off by the end", rawContainer ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/>&#x") },
        { "nested deeper than the limit",
          containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/>" + juce::String::repeatedString ("<a>", saved_state_guard::maximumDepth)
                        + juce::String::repeatedString ("</a>", saved_state_guard::maximumDepth) + "</PARAMETERS>") },
        { "deep nesting behind a quote JUCE does not read as a value",
          containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><a b \"" + juce::String::repeatedString ("<a>", 200) + "\"></a></PARAMETERS>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ConvolutionReverbAudioProcessor p;
        setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
        const auto before = currentValues (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (currentValues (p), before);
    }
}

TEST (State, AcceptedVariants)
{
    const struct { const char* name; juce::MemoryBlock block; std::map<juce::String, float> changes; } cases[] {
        { "lower-case root",
          containerFor ("<?xml version=\"1.0\"?><parameters><PARAM id=\"wet\" value=\"0.1\"/></parameters>"),
          { { "wet", 0.1f } } },
        { "only dry",
          containerFor ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"dry\" value=\"0.9\"/></PARAMETERS>"),
          { { "dry", 0.9f } } },
        { "PARAM without value takes the default",
          containerFor ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"predelay\"/></PARAMETERS>"),
          { { "predelay", 0.0f } } },
        { "length field larger than the block is cut to the bytes present",
          containerFor ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"outgain\" value=\"-12\"/></PARAMETERS>", 100000),
          { { "outgain", -12.0f } } },
        { "comments and processing instructions after the declaration",
          containerFor ("<?xml version=\"1.0\"?><!-- written by a host --><?host hint=\"1\"?><PARAMETERS><!-- a -->"
                        "<PARAM id=\"wet\" value=\"0.1\"/><?pi?></PARAMETERS><!-- end -->"),
          { { "wet", 0.1f } } },
        { "non-ASCII names, attribute values and text",
          containerFor (juce::CharPointer_UTF8 ("<PARAMETERS><\xc3\x9c" "berblick na\xc3\xafve=\"\xe2\x82\xac\">Gr\xc3\xb6\xc3\x9f" "e</\xc3\x9c" "berblick>"
                                                "<PARAM id=\"wet\" value=\"0.1\" caf\xc3\xa9=\"\xe6\x97\xa5\"/></PARAMETERS>")),
          { { "wet", 0.1f } } },
        { "long exponent-like text in attributes that are not numbers",
          containerFor ("<PARAMETERS><PARAM id=\"dry\" value=\"0.9\" note=\"e123456789012\"/><EXTRA id=\"x\" value=\"1e99999999999\"/></PARAMETERS>"),
          { { "dry", 0.9f } } },
        { "exponent with leading zeros",
          containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"1e-00000000000001\"/></PARAMETERS>"),
          { { "wet", 0.1f } } },
        { "CDATA, character references and a document type without entities",
          containerFor ("<!DOCTYPE PARAMETERS><PARAMETERS><![CDATA[ <a> & ]]><PARAM id=\"wet\" value=\"0&#46;1\" note=\"&lt;&AMP;&#x263A;\"/></PARAMETERS>"),
          { { "wet", 0.1f } } },
    };

    // JUCE reads names by the C library's character classes; a UTF-8 locale, as desktops have,
    // lets it take non-ASCII names.
    const ScopedUtf8Locale utf8;
    ASSERT_TRUE (utf8.active);


    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ConvolutionReverbAudioProcessor p;
        setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
        auto expected = currentValues (p);

        for (const auto& [id, value] : c.changes)
            expected[id] = value;

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        for (const auto& [id, value] : expected)
            EXPECT_NEAR (testing_utils::parameterValue (p.apvts, id.toRawUTF8()), value, 1.0e-4f) << id;
    }
}

TEST (State, FuzzFindingsChangeNothing)
{
    // Inputs that once crashed or hung a restore (kept for the fuzz target's replay as well).
    const auto files = juce::File (QUELMIRA_FUZZ_REGRESSIONS_DIR).getChildFile ("state").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));

        ConvolutionReverbAudioProcessor p;
        setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
        const auto before = currentValues (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (currentValues (p), before);
    }
}

TEST (State, UnknownChildrenAndAttributesAreSavedAgain)
{
    ConvolutionReverbAudioProcessor p;
    const auto block = containerFor ("<PARAMETERS future=\"2\"><PARAM id=\"wet\" value=\"0.1\" colour=\"red\"/>"
                                     "<PARAM id=\"reverse\" value=\"1\"/><EXTRA note=\"kept\"><INNER depth=\"2\"/></EXTRA></PARAMETERS>");
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (testing_utils::parameterValue (p.apvts, "wet"), 0.1f, 1.0e-6f);

    const auto saved = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getStringAttribute ("future"), "2");
    EXPECT_EQ (xml->getChildByAttribute ("id", "wet")->getStringAttribute ("colour"), "red");
    ASSERT_NE (xml->getChildByAttribute ("id", "reverse"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "reverse")->getStringAttribute ("value"), "1");
    ASSERT_NE (xml->getChildByName ("EXTRA"), nullptr);
    EXPECT_EQ (xml->getChildByName ("EXTRA")->getStringAttribute ("note"), "kept");
    ASSERT_NE (xml->getChildByName ("EXTRA")->getChildByName ("INNER"), nullptr);
    EXPECT_EQ (xml->getChildByName ("EXTRA")->getChildByName ("INNER")->getStringAttribute ("depth"), "2");
}

TEST (State, RestoredOrderIsKeptAndMissingParametersFollowInIdOrder)
{
    ConvolutionReverbAudioProcessor p;
    setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
    const auto before = currentValues (p);

    const auto block = containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><NOTE/><PARAM id=\"outgain\" value=\"-3\"/></PARAMETERS>");
    p.setStateInformation (block.getData(), (int) block.getSize());

    const auto saved = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    juce::StringArray order;

    for (auto* child : xml->getChildIterator())
        order.add (child->getTagName() + ":" + child->getStringAttribute ("id"));

    EXPECT_EQ (order.joinIntoString (" "), "PARAM:wet NOTE: PARAM:outgain PARAM:dry PARAM:hpfreq PARAM:lpfreq PARAM:predelay");

    for (const auto* id : { "dry", "hpfreq", "lpfreq", "predelay" })
    {
        EXPECT_NEAR ((float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), before.at (id), 1.0e-3f) << id;
        EXPECT_EQ (testing_utils::parameterValue (p.apvts, id), before.at (id)) << id;
    }

    EXPECT_NEAR (testing_utils::parameterValue (p.apvts, "outgain"), -3.0f, 1.0e-6f);
}

TEST (State, GuardLetsJuceJudgeWhatItParsesSafely)
{
    // Text that is not well-formed but that JUCE's parser reads (or refuses) without harm passes the
    // guard: the decision is JUCE's.
    for (const auto* text : { "<PARAMETERS><PARAM id=\"wet\"", "<PARAMETERS>< / >", "<a b c=d>", "<a><b></a>", "<?pi never closed",
                              "<!-- never closed", "<a x=\"1\" y>", "<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>trailing <junk" })
    {
        SCOPED_TRACE (text);
        const auto block = containerFor (text);
        EXPECT_TRUE (saved_state_guard::isSafeToParse (block.getData(), (int) block.getSize()));

        ConvolutionReverbAudioProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Nesting up to the limit is fine; one level more is not.
    const auto nested = [] (int depth) { return containerFor (juce::String::repeatedString ("<a>", depth - 1) + "<a/>"
                                                              + juce::String::repeatedString ("</a>", depth - 1)); };
    const auto atLimit = nested (saved_state_guard::maximumDepth);
    const auto beyond = nested (saved_state_guard::maximumDepth + 1);
    EXPECT_TRUE (saved_state_guard::isSafeToParse (atLimit.getData(), (int) atLimit.getSize()));
    EXPECT_FALSE (saved_state_guard::isSafeToParse (beyond.getData(), (int) beyond.getSize()));
}
