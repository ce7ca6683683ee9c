#include "SavedStateGuard.h"

#include <cstring>
#include <limits>

namespace saved_state_guard
{
namespace
{
    /** Strict UTF-8 up to the first zero byte: every sequence complete, continuation bytes where
        they belong, no overlong forms, surrogates or code points past U+10FFFF. JUCE steps over a
        sequence by its lead byte alone, so anything less lets it read past the end of the text. */
    bool isStrictUtf8 (const unsigned char* text, int numBytes)
    {
        for (int i = 0; i < numBytes && text[i] != 0;)
        {
            const auto lead = text[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            juce::uint32 codePoint = 0, smallest = 0;

            if      ((lead & 0xe0) == 0xc0) { extra = 1; codePoint = lead & 0x1fu; smallest = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; smallest = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; smallest = 0x10000; }
            else return false;

            if (i + extra >= numBytes)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = text[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    bool isXmlCharacter (juce::int64 c)
    {
        return c == 0x9 || c == 0xa || c == 0xd
            || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    /** Walks the text the way juce::XmlDocument does, with the same character primitives and the
        same recovery after errors (it keeps reading after most of them and only drops the result at
        the end), building nothing. It refuses what JUCE would handle unsafely and lets JUCE itself
        judge everything else. */
    class ParserWalk
    {
    public:
        explicit ParserWalk (juce::String::CharPointerType text) : input (text) {}

        bool isSafe()
        {
            skipWhitespaceCommentsAndInstructions();   // also steps over the "<?xml ...?>" declaration
            skipDocumentType();
            element (1);
            return safe;
        }

    private:
        juce::String::CharPointerType input;
        bool outOfData = false, safe = true;

        void refuse() { safe = false; outOfData = true; }

        static bool isIdentifierChar (juce::juce_wchar c)
        {
            if (c < 160)
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                    || c == '_' || c == '-' || c == ':' || c == '.';

            return juce::CharacterFunctions::isLetterOrDigit (c);
        }

        juce::String::CharPointerType endOfToken (juce::String::CharPointerType p) const
        {
            while (isIdentifierChar (*p))
                ++p;

            return p;
        }

        bool startsWith (const char* text) const
        {
            return juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII (text), (int) std::strlen (text)) == 0;
        }

        /** Moves past the first occurrence of the delimiter; false (and out of data) if there is none. */
        bool skipPast (const char* delimiter)
        {
            const auto index = input.indexOf (juce::CharPointer_ASCII (delimiter));

            if (index < 0)
            {
                outOfData = true;
                return false;
            }

            input += index + (int) std::strlen (delimiter);
            return true;
        }

        void skipWhitespaceCommentsAndInstructions()
        {
            while (! outOfData)
            {
                input.incrementToEndOfWhitespace();

                if (input.isEmpty())
                {
                    outOfData = true;
                }
                else if (startsWith ("<!--"))
                {
                    input += 4;
                    skipPast ("-->");
                }
                else if (startsWith ("<?"))
                {
                    input += 2;
                    skipPast ("?>");
                }
                else
                {
                    break;
                }
            }
        }

        // JUCE reads a document type by counting angle brackets and keeps its text; it only ever
        // expands what it declares through an entity reference, which entity() refuses.
        void skipDocumentType()
        {
            if (outOfData || ! startsWith ("<!DOCTYPE"))
                return;

            input += 9;

            for (int depth = 1; depth > 0 && ! outOfData;)
            {
                const auto c = readNextChar();
                depth += c == '<' ? 1 : c == '>' ? -1 : 0;
            }
        }

        // Only the predefined entities (which JUCE matches without regard to case) and character
        // references to real characters. JUCE expands any other name through the document type,
        // recursively and without bound, or, undeclared, re-parses its text as markup; and it turns
        // a bad character reference into a NUL, an invalid code point, or a read past the end.
        void entity()
        {
            ++input; // '&'

            for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto length = (int) std::strlen (name);

                if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
                {
                    input += length;
                    return;
                }
            }

            if (*input != '#')
                return refuse();

            ++input;
            const auto hex = *input == 'x' || *input == 'X';

            if (hex)
                ++input;

            juce::int64 code = 0;
            int digits = 0;

            for (; *input != ';'; ++input, ++digits)
            {
                const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (*input)
                                       : (*input >= '0' && *input <= '9' ? (int) (*input - '0') : -1);

                if (digit < 0 || digits >= (hex ? 8 : 12))
                    return refuse();

                code = code * (hex ? 16 : 10) + digit;
            }

            ++input; // ';'

            if (! isXmlCharacter (code))
                refuse();
        }

        void quotedString()
        {
            const auto quote = input.getAndAdvance();

            while (! outOfData)
            {
                const auto c = *input;

                if (c == 0)
                    outOfData = true;
                else if (c == quote)
                    return void (++input);
                else if (c == '&')
                    entity();
                else
                    ++input;
            }
        }

        juce::juce_wchar readNextChar()
        {
            const auto c = input.getAndAdvance();

            if (c == 0)
            {
                outOfData = true;
                --input;
            }

            return c;
        }

        /** One element, at the given depth; mirrors XmlDocument::readNextElement, and like it
            returns whether an element was started. */
        bool element (int depth)
        {
            skipWhitespaceCommentsAndInstructions();

            if (outOfData || *input != '<')
                return false;

            if (depth > maximumDepth)
            {
                refuse();
                return false;
            }

            ++input;
            auto end = endOfToken (input);

            if (end == input)
            {
                skipWhitespaceCommentsAndInstructions();
                end = endOfToken (input);

                if (end == input)
                    return false; // JUCE: "tag name missing"
            }

            input = end;

            for (;;)
            {
                skipWhitespaceCommentsAndInstructions();
                const auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    return true;
                }

                if (c == '>')
                {
                    ++input;
                    children (depth);
                    return true;
                }

                // After any error in the tag JUCE keeps the element and its caller reads on from here.
                if (! isIdentifierChar (c))
                    return true;

                input = endOfToken (input);
                skipWhitespaceCommentsAndInstructions();

                if (readNextChar() != '=')
                    return true;

                skipWhitespaceCommentsAndInstructions();

                if (*input != '"' && *input != '\'')
                    return true;

                quotedString();
            }
        }

        /** The content of an element; mirrors XmlDocument::readChildElements. */
        void children (int depth)
        {
            while (safe)
            {
                const auto beforeWhitespace = input;
                skipWhitespaceCommentsAndInstructions();

                if (outOfData)
                    return;

                if (*input != '<')
                {
                    // JUCE rolls back over the whitespace it skipped and reads text from there. If a
                    // processing instruction was skipped, the text stops at once on its '<', and JUCE
                    // goes round this loop for ever (found by fuzzing).
                    input = beforeWhitespace;
                    text();

                    if (input == beforeWhitespace && ! outOfData)
                        return refuse();
                }
                else if (input[1] == '/')
                {
                    if (const auto close = input.indexOf ((juce::juce_wchar) '>'); close >= 0)
                        input += close + 1;

                    return;
                }
                else if (startsWith ("<![CDATA["))
                {
                    input += 9;

                    if (! skipPast ("]]>"))
                        return;
                }
                else if (! element (depth + 1))
                {
                    return;
                }
            }
        }

        void text()
        {
            while (safe)
            {
                const auto c = *input;

                if (c == 0)
                    return void (outOfData = true);

                if (c == '<')
                {
                    if (! startsWith ("<!--"))
                        return;

                    input += 4;

                    if (! skipPast ("-->"))
                        return;
                }
                else if (c == '&')
                {
                    entity();
                }
                else
                {
                    ++input;
                }
            }
        }
    };

    /** Whether JUCE's number reader can take the text without overflowing its exponent, which it
        adds up digit by digit in an int. Mirrors the start of CharacterFunctions::readDoubleValue. */
    bool exponentFits (const juce::String& number)
    {
        auto p = number.getCharPointer();
        p.incrementToEndOfWhitespace();

        if (*p == '-' || *p == '+')
            ++p;

        while (p.isDigit() || *p == '.')
            ++p;

        if (*p != 'e' && *p != 'E')
            return true;

        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        juce::int64 exponent = 0;

        for (; p.isDigit(); ++p)
        {
            exponent = exponent * 10 + (*p - '0');

            // Leaves room for the digits a long mantissa adds to the exponent.
            if (exponent > std::numeric_limits<int>::max() / 2)
                return false;
        }

        return true;
    }

    bool hasDuplicateAttributes (const juce::XmlElement& element)
    {
        juce::StringArray names;

        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            if (names.contains (element.getAttributeName (i)))
                return true;

            names.add (element.getAttributeName (i));
        }

        for (const auto* child : element.getChildIterator())
            if (hasDuplicateAttributes (*child))
                return true;

        return false;
    }
}

bool isSafeToParse (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return true;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, storedLength);
    const auto* text = static_cast<const char*> (data) + 8;

    if (length <= 0)
        return true;

    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (text), length))
        return false;

    // The same String that getXmlFromBinary builds, so the walk reads exactly what JUCE will.
    const auto xml = juce::String::fromUTF8 (text, length);
    return ParserWalk (xml.getCharPointer()).isSafe();
}

bool isSafeToRestore (const juce::XmlElement& root, const juce::ValueTree& tree,
                      const std::function<bool (const juce::String&)>& isParameterID)
{
    if (hasDuplicateAttributes (root))
        return false;

    for (const auto& child : tree)
    {
        const auto& value = child.getProperty ("value");

        if (value.isString() && isParameterID (child.getProperty ("id").toString()) && ! exponentFits (value.toString()))
            return false;
    }

    return true;
}
}
