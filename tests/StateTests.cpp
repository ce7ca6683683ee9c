/*
 * Tests the processor's saved state from both sides: getStateInformation writes a block and
 * setStateInformation reads one back. Each test builds a block by hand, loads one from a file or
 * saves one, restores it into a new ConvolutionReverbAudioProcessor and compares the six parameter
 * values. The helpers in the anonymous namespace write the container themselves: a four-byte
 * magic, a little-endian 32-bit length field and then the XML text. This lets the length, the
 * terminating zero and the encoding each be set wrong on purpose. Malformed blocks must change
 * nothing, and accepted variants must change only the ids they list.
 */
#include "SavedStateReader.h"
#include "TestUtilities.h"

#include <cstring>

// The saved state: JUCE's binary XML container around the "PARAMETERS" tree, and a restore that
// ignores anything malformed.

namespace
{
    // Returns the bytes getStateInformation writes for the current parameter values. Tests either
    // compare them with a fixture byte for byte or parse them with getXmlFromBinary.
    juce::MemoryBlock save (juce::AudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Lets the length field disagree with the text. The block is the magic, lengthField, the
    // text's UTF-8 bytes and one zero. For example, "<a/>" gives 4 + 4 + 4 + 1 = 13 bytes whatever
    // lengthField says.
    juce::MemoryBlock containerFor (const juce::String& xmlText, int lengthField)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);   // "VC2!"
        // Written exactly as given, even zero or negative, so the malformed cases can claim more,
        // fewer or impossible byte counts.
        out.writeInt (lengthField);
        out << xmlText;
        // This terminating zero is the byte the length field leaves out when it equals the text
        // length; rawContainer omits it.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** A container around bytes taken as they are, valid UTF-8 or not, without the terminating zero. */
    juce::MemoryBlock rawContainer (const char* bytes)
    {
        // strlen stops at the first zero byte, so the input cannot itself contain NUL, and the
        // length field counts exactly the bytes written after the header.
        const auto length = (int) std::strlen (bytes);
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (length);
        // No terminating zero follows, unlike containerFor; the "no terminating zero" case depends
        // on this.
        out.write (bytes, (size_t) length);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock containerFor (const juce::String& xmlText)
    {
        // Counts UTF-8 bytes, not characters, and leaves out the zero, which is the layout
        // SavedBlockLayout expects from a real save.
        return containerFor (xmlText, (int) xmlText.getNumBytesAsUTF8());
    }

    /** As JUCE writes it, but with bytes after the terminating zero, all counted by the length field. */
    juce::MemoryBlock withBytesAfterTheZero (const juce::String& xmlText, const char* after)
    {
        auto block = containerFor (xmlText);
        // The extra bytes land after the terminating zero that containerFor already wrote.
        block.append (after, std::strlen (after));
        // Overwrites the second 32-bit word with the block size less the 8-byte header, stored
        // little-endian. The field then counts the text, the zero and the extra bytes. For
        // example, 50 bytes of text plus "\xff<junk" (6 bytes) gives 65 bytes and a field of 57.
        static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() - 8);
        return block;
    }

    /** Sets wet to 0.1, beside elements nested so many levels below the root. */
    juce::MemoryBlock nestedBelowTheRoot (int levels)
    {
        // Counting the root as level 1, the deepest <a> sits at levels + 1. The tests call this
        // with maximumDepth (rejected) and maximumDepth - 1 (accepted).
        return containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/>" + juce::String::repeatedString ("<a>", levels)
                             + juce::String::repeatedString ("</a>", levels) + "</PARAMETERS>");
    }

    /** Sets wet to 0.1 with a PARAM carrying so many attributes in all. */
    juce::MemoryBlock withAttributes (int count)
    {
        juce::String extra;

        // Starts at 2 because id and value already make two attributes. A count of 5 adds a2, a3
        // and a4, giving five in all; counts below 3 add nothing.
        for (int i = 2; i < count; ++i)
            extra << " a" << i << "=\"" << i << "\"";

        return containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"" + extra + "/></PARAMETERS>");
    }

    // Collects the six plain parameter values keyed by id. Tests compare whole maps, so a restore
    // that touched any parameter shows up as a difference.
    std::map<juce::String, float> currentValues (ConvolutionReverbAudioProcessor& p)
    {
        std::map<juce::String, float> values;

        for (const auto* id : { "wet", "dry", "predelay", "outgain", "hpfreq", "lpfreq" })
            values[id] = testing_utils::parameterValue (p.apvts, id);

        return values;
    }

    // Sets all six plain values through setParameter. The tests pass values that differ from the
    // saved defaults, so a restore that quietly fell back to defaults would be seen.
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

// Checks a default save byte by byte: the magic, the length field, the final zero, one line of XML
// with its declaration, and one PARAM per parameter.
TEST (State, SavedBlockLayout)
{
    ConvolutionReverbAudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    // Needs at least the 8-byte header, one byte of text and the zero, so the reads below stay
    // inside the block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The field equals the size less 9: the 8 header bytes and the terminating zero are not
    // counted.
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

    // Children come out in alphabetical id order, not the order in which setAll sets them.
    EXPECT_EQ (ids, juce::StringArray ({ "dry", "hpfreq", "lpfreq", "outgain", "predelay", "wet" }));
    // wet's default is 0.5, so an untouched processor saves that value.
    EXPECT_NEAR (xml->getChildByAttribute ("id", "wet")->getDoubleAttribute ("value"), 0.5, 1.0e-6);
}

// Saves one set of values, changes them all and loads an impulse response, then restores. The
// values come back while irLoaded stays true, so a restore does not unload a response. A fresh
// processor restored from the same block has none, so the block does not carry one.
TEST (State, RoundTripRestoresEveryValueAndLeavesTheResponseAlone)
{
    ConvolutionReverbAudioProcessor p;
    setAll (p, 0.25f, 0.75f, 42.0f, -6.0f, 150.2f, 8000.3f);
    const auto saved = save (p);
    const auto expected = currentValues (p);

    setAll (p, 1.0f, 0.0f, 200.0f, 24.0f, 2000.0f, 1000.0f);
    const auto response = testing_utils::uniqueTempFile ("state-response.wav");
    ASSERT_TRUE (audio_file_io::write (response, testing_utils::impulse (2, 64), 48000.0));
    ASSERT_TRUE (p.loadImpulseResponse (response).wasOk());
    p.prepareToPlay (48000.0, 64);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    // Deleted only after the restore; irLoaded below still reports the response that was loaded
    // from it.
    response.deleteFile();

    EXPECT_EQ (currentValues (p), expected);
    EXPECT_TRUE (p.irLoaded.load());

    ConvolutionReverbAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (currentValues (fresh), expected);
    EXPECT_FALSE (fresh.irLoaded.load());
}

// Every case must leave the six values exactly as setAll set them, so exact map equality is used
// rather than a tolerance.
TEST (State, MalformedBlocksChangeNothing)
{
    const auto validXml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>");

    // The fixed seed makes the random case the same bytes on every run.
    juce::MemoryBlock random (256);
    juce::Random rng (7);
    rng.fillBitsRandomly (random.getData(), random.getSize());

    auto wrongMagic = containerFor (validXml);
    // Only the first magic byte changes; the length and text stay valid, so the magic alone
    // decides the result.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    // Found by fuzzing: 0xFF bytes inside the XML declaration sent JUCE's parser past the end of
    // its text (heap overflow under AddressSanitizer).
    const auto invalidUtf8 = rawContainer ("<?xm6l version=\"1.0\" encodxng=\"\xff\xff\xff\xff\xff\xff\xff\xffUTF-8\"?> <PARAMETERS><PAR@M id");

    // "header only" claims 10 bytes of text but holds just the zero. "length zero" and "negative
    // length" hold valid text, yet the field alone must reject them. The two limit cases sit one
    // step past the variants that AcceptedVariants accepts.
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
        // No document type is read, so no entity is ever declared, expanded or loaded.
        { "self-referencing entity", containerFor ("<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY a \"&a;\">]><PARAMETERS><PARAM id=\"wet\" value=\"&a;\"/></PARAMETERS>") },
        { "external entity", containerFor ("<!DOCTYPE PARAMETERS [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><PARAMETERS><PARAM id=\"wet\" value=\"&e;\"/></PARAMETERS>") },
        { "undeclared entity", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"&zero;\"/></PARAMETERS>") },
        { "reference to NUL", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.&#0;1\"/></PARAMETERS>") },
        // What JUCE writes for a control character, which XML does not allow.
        { "reference to U+0001", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\" note=\"&#1;\"/></PARAMETERS>") },
        { "reference past U+10FFFF", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"&#x110000;\"/></PARAMETERS>") },
        { "hex reference cut off by the end", rawContainer ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/>&#x") },
        { "nested deeper than the limit", nestedBelowTheRoot (saved_state_reader::maximumDepth) },
        { "more attributes than the limit", withAttributes (saved_state_reader::maximumAttributes + 1) },
        { "deep nesting behind a quote JUCE does not read as a value",
          containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><a b \"" + juce::String::repeatedString ("<a>", 200) + "\"></a></PARAMETERS>") },
        { "unclosed root",          containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/>") },
        { "mismatched tags",        containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><a><b></a></PARAMETERS>") },
        { "unquoted value",         containerFor ("<PARAMETERS><PARAM id=\"wet\" value=0.1 /></PARAMETERS>") },
        { "attribute without value", containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\" y/></PARAMETERS>") },
        { "comment never closed",   containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><!-- </PARAMETERS>") },
        // Not well-formed, yet JUCE's parser took these; no JUCE writer produces them.
        { "text after the root",    containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>trailing <junk") },
        { "entity in capitals",     containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\" note=\"&AMP;\"/></PARAMETERS>") },
        { "name starting with a digit", containerFor ("<PARAMETERS><1x/><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>") },
        { "whitespace before the declaration", containerFor (" <?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>") },
        { "document type without entities", containerFor ("<!DOCTYPE PARAMETERS><PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/></PARAMETERS>") },
    };

    for (const auto& c : cases)
    {
        // Names the failing case in the test output, since every case runs in the same test.
        SCOPED_TRACE (c.name);
        // A new processor for each case, so one case's restore cannot carry over into the next.
        ConvolutionReverbAudioProcessor p;
        setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
        const auto before = currentValues (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (currentValues (p), before);
    }
}

// Each case lists only the ids it changes; every other parameter must keep the value setAll gave
// it, so a restore leaves absent parameters alone.
TEST (State, AcceptedVariants)
{
    // "lower-case root" is accepted where "another root" is rejected, so the root's name matches
    // regardless of case. In "exponent with leading zeros", 1e-00000000000001 is 1 × 10^-1, so wet
    // becomes 0.1.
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
        { "CDATA and character references",
          containerFor ("<PARAMETERS><![CDATA[ <a> & ]]><PARAM id=\"wet\" value=\"0&#46;1\" note=\"&lt;&amp;&#x263A;\"/></PARAMETERS>"),
          { { "wet", 0.1f } } },
        // JUCE's parser looped for ever on this.
        { "processing instruction followed by text",
          containerFor ("<PARAMETERS><PARAM id=\"wet\" value=\"0.1\"/><?pi?> text</PARAMETERS>"),
          { { "wet", 0.1f } } },
        { "length field counting the terminating zero and bytes after it",
          withBytesAfterTheZero ("<PARAMETERS><PARAM id=\"dry\" value=\"0.9\"/></PARAMETERS>", "\xff<junk"),
          { { "dry", 0.9f } } },
        { "no terminating zero",
          rawContainer ("<PARAMETERS><PARAM id=\"dry\" value=\"0.9\"/></PARAMETERS>"),
          { { "dry", 0.9f } } },
        { "nested as deep as the limit", nestedBelowTheRoot (saved_state_reader::maximumDepth - 1), { { "wet", 0.1f } } },
        { "as many attributes as the limit", withAttributes (saved_state_reader::maximumAttributes), { { "wet", 0.1f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ConvolutionReverbAudioProcessor p;
        setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
        auto expected = currentValues (p);

        // Starts from the values after setAll and overwrites only the listed ids, which builds the
        // full expected state.
        for (const auto& [id, value] : c.changes)
            expected[id] = value;

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        for (const auto& [id, value] : expected)
            EXPECT_NEAR (testing_utils::parameterValue (p.apvts, id.toRawUTF8()), value, 1.0e-4f) << id;
    }
}

// Each file under the "state" folder of the regressions directory must restore to no change at
// all.
TEST (State, FuzzFindingsChangeNothing)
{
    // Inputs that once crashed or hung a restore (kept for the fuzz target's replay as well).
    const auto files = juce::File (QUELMIRA_FUZZ_REGRESSIONS_DIR).getChildFile ("state").findChildFiles (juce::File::findFiles, false);
    // Stops the test if the folder is missing or empty; otherwise a wrong path would pass with no
    // cases run.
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

// A restore keeps what it does not use: root attributes, extra PARAM attributes, a PARAM with an
// unknown id and nested unknown elements. The next save writes all of these back.
TEST (State, UnknownChildrenAndAttributesAreSavedAgain)
{
    ConvolutionReverbAudioProcessor p;
    const auto block = containerFor ("<PARAMETERS future=\"2\"><PARAM id=\"wet\" value=\"0.1\" colour=\"red\"/>"
                                     "<PARAM id=\"reverse\" value=\"1\"/><EXTRA note=\"kept\"><INNER depth=\"2\"/></EXTRA></PARAMETERS>");
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (testing_utils::parameterValue (p.apvts, "wet"), 0.1f, 1.0e-6f);

    const auto saved = save (p);
    // Parsed with JUCE's own reader, which here only sees bytes this processor just wrote.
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

// After a partial restore, the save keeps the restored children in their order, unknown elements
// included. It then appends the parameters the block lacked, sorted by id and holding their
// earlier values.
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

    // NOTE has no id, so it shows as "NOTE:". wet and outgain keep their restored positions, and
    // the four missing ids follow alphabetically.
    EXPECT_EQ (order.joinIntoString (" "), "PARAM:wet NOTE: PARAM:outgain PARAM:dry PARAM:hpfreq PARAM:lpfreq PARAM:predelay");

    for (const auto* id : { "dry", "hpfreq", "lpfreq", "predelay" })
    {
        // The saved text is compared within 1e-3, while the live value must match exactly because
        // the restore never touched it.
        EXPECT_NEAR ((float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), before.at (id), 1.0e-3f) << id;
        EXPECT_EQ (testing_utils::parameterValue (p.apvts, id), before.at (id)) << id;
    }

    EXPECT_NEAR (testing_utils::parameterValue (p.apvts, "outgain"), -3.0f, 1.0e-6f);
}

TEST (State, BlocksThisVersionSavedRestoreExactly)
{
    // Blocks getStateInformation wrote, kept byte for byte in tests/state-fixtures/: each restores to
    // exactly the values saved and saves back to the same bytes.
    const struct { const char* file; std::map<juce::String, float> values; } cases[] {
        { "defaults.bin",
          { { "wet", 0.5f }, { "dry", 0.5f }, { "predelay", 0.0f }, { "outgain", 0.0f }, { "hpfreq", 20.0f }, { "lpfreq", 19999.9004f } } },
        { "all-six-changed.bin",
          { { "wet", 0.25f }, { "dry", 0.75f }, { "predelay", 42.5f }, { "outgain", -6.5f }, { "hpfreq", 150.200012f }, { "lpfreq", 8000.2002f } } },
        { "minimum-values.bin",
          { { "wet", 0.0f }, { "dry", 0.0f }, { "predelay", 0.0f }, { "outgain", -24.0f }, { "hpfreq", 20.0f }, { "lpfreq", 1000.0f } } },
        { "maximum-values.bin",
          { { "wet", 1.0f }, { "dry", 1.0f }, { "predelay", 200.0f }, { "outgain", 24.0f }, { "hpfreq", 2000.0f }, { "lpfreq", 19999.9004f } } },
        // Values that need all of a float's digits, and one written in exponent form.
        { "fine-values.bin",
          { { "wet", 0.123456791f }, { "dry", 9.99999997e-07f }, { "predelay", 0.0500000007f }, { "outgain", -0.000999450684f },
            { "hpfreq", 20.2999992f }, { "lpfreq", 19999.6016f } } },
        // Saved after restoring a state with children and attributes this version does not know,
        // escaped text and characters past ASCII among them.
        { "with-unknown-children.bin",
          { { "wet", 0.100000001f }, { "dry", 0.5f }, { "predelay", 0.0f }, { "outgain", 0.0f }, { "hpfreq", 20.0f }, { "lpfreq", 19999.9004f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::MemoryBlock block;
        ASSERT_TRUE (juce::File (QUELMIRA_STATE_FIXTURES_DIR).getChildFile (c.file).loadFileAsData (block));

        ConvolutionReverbAudioProcessor p;
        setAll (p, 0.3f, 0.6f, 12.0f, 3.0f, 100.1f, 5000.2f);
        // setAll runs first so that a fixture value equal to a default still proves the restore
        // wrote it.
        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (currentValues (p), c.values);
        // The restored state must save back to the fixture's exact bytes, layout and number
        // formatting included.
        EXPECT_EQ (save (p), block);
    }
}

TEST (State, ReaderBuildsWhatJuceBuildsFromWhatJuceWrites)
{
    // The reader must give the very tree JUCE's own parser gives for anything JUCE writes. (That
    // parser is trusted here only with text this test has just written.)
    juce::XmlElement root ("PARAMETERS");
    // Characters that need escaping in an attribute, together with tab and line breaks, whose
    // escaped forms must survive the round trip.
    root.setAttribute ("escaped", "& < > \" ' \t\n\r end");
    root.setAttribute ("unicode", juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"));
    root.setAttribute ("empty", "");
    // The attribute name contains a colon.
    root.setAttribute ("base64:blob", juce::MemoryBlock ("\x01\x02\x03", 3).toBase64Encoding());

    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "wet");
    param->setAttribute ("value", 0.1);

    auto* mixed = root.createNewChildElement ("MIXED");
    mixed->addTextElement (juce::CharPointer_UTF8 ("text & <markup> \xc3\xa9 "));
    mixed->createNewChildElement ("B")->addTextElement ("   ");   // whitespace only, which neither keeps
    mixed->addTextElement (" more\ttext\r\nlines\n");

    auto* deepest = root.createNewChildElement ("LIST");

    // 500 siblings exercise breadth, while the NESTED chain below exercises depth.
    for (int i = 0; i < 500; ++i)
        deepest->createNewChildElement ("ITEM")->setAttribute ("index", i);

    // Starts at 3 because the root is level 1 and LIST is level 2, so the deepest NESTED sits
    // exactly at maximumDepth, the deepest the reader accepts.
    for (int depth = 3; depth <= saved_state_reader::maximumDepth; ++depth)
        deepest = deepest->createNewChildElement ("NESTED");

    // copyXmlToBinary writes a single line; the other layout JUCE writes is indented and wrapped.
    for (const auto singleLine : { true, false })
    {
        SCOPED_TRACE (singleLine);
        juce::MemoryBlock block;

        if (singleLine)
            juce::AudioProcessor::copyXmlToBinary (root, block);
        else
            block = containerFor (root.toString());

        const auto ours = saved_state_reader::readXml (block.getData(), (int) block.getSize());
        // JUCE's tree from the same bytes, used as the reference for ours.
        const auto juces = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (juces, nullptr);
        // false means attribute order must match as well as names and values; both trees are
        // printed on failure.
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false)) << ours->toString() << "\n" << juces->toString();
    }
}
