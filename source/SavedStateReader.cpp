#include "SavedStateReader.h"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace saved_state_reader
{
namespace
{
    static_assert (std::is_same_v<XML_Char, char>, "expat must hand over UTF-8");

    /** Builds the element tree from expat's events, and stops the parse at anything refused. */
    class TreeBuilder
    {
    public:
        explicit TreeBuilder (XML_Parser p) : parser (p)
        {
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, onStart, onEnd);
            XML_SetCharacterDataHandler (parser, onText);

            // Refusing the document type leaves no entity to declare or expand (expat then knows only
            // the five predefined ones and character references) and no external one to load.
            XML_SetStartDoctypeDeclHandler (parser, onDocumentType);
        }

        std::unique_ptr<juce::XmlElement> takeRoot() { return refused ? nullptr : std::move (root); }

    private:
        struct OpenElement
        {
            std::unique_ptr<juce::XmlElement> element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
        };

        XML_Parser parser;
        std::vector<OpenElement> open;   // outermost first
        std::unique_ptr<juce::XmlElement> root;
        std::string text;                // character data since the last tag; comments do not split it
        bool refused = false;

        static TreeBuilder& self (void* userData) { return *static_cast<TreeBuilder*> (userData); }

        static void XMLCALL onStart (void* b, const XML_Char* name, const XML_Char** attributes) { self (b).start (name, attributes); }
        static void XMLCALL onEnd (void* b, const XML_Char*)                                    { self (b).end(); }
        static void XMLCALL onText (void* b, const XML_Char* s, int length)                     { self (b).text.append (s, (size_t) length); }
        static void XMLCALL onDocumentType (void* b, const XML_Char*, const XML_Char*, const XML_Char*, int) { self (b).refuse(); }

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** attributes)
        {
            // expat may still deliver an event or two after being stopped.
            if (refused)
                return;

            if ((int) open.size() >= maximumDepth)
                return refuse();

            addText();
            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

            // In document order; expat has already refused repeated names.
            for (int i = 0; attributes[i] != nullptr; i += 2)
            {
                if (i / 2 >= maximumAttributes)
                    return refuse();

                element->setAttribute (juce::String::fromUTF8 (attributes[i]), juce::String::fromUTF8 (attributes[i + 1]));
            }

            open.push_back ({ std::move (element), {} });
        }

        void end()
        {
            if (refused)
                return;

            addText();
            auto closed = std::move (open.back());
            open.pop_back();

            // Prepending from the last keeps the order without walking the list for every child.
            for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                closed.element->prependChildElement (child->release());

            if (open.empty())
                root = std::move (closed.element);
            else
                open.back().children.push_back (std::move (closed.element));
        }

        /** Text that is not only whitespace becomes a text element, as JUCE's parser makes it
            (which ValueTree::fromXml then drops). */
        void addText()
        {
            if (! open.empty())
                if (auto content = juce::String::fromUTF8 (text.data(), (int) text.size()); content.containsNonWhitespaceChars())
                    open.back().children.push_back (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (content)));

            text.clear();
        }
    };

    std::unique_ptr<juce::XmlElement> parse (const char* text, int length)
    {
        // UTF-8 whatever the declaration claims: JUCE writes UTF-8 and its reader assumes it.
        const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);

        if (parser == nullptr)
            return nullptr;

        TreeBuilder builder (parser.get());

        if (XML_Parse (parser.get(), text, length, XML_TRUE) != XML_STATUS_OK)
            return nullptr;

        return builder.takeRoot();
    }

    /** Whether JUCE's number reader can take the text without overflowing its exponent, which it
        adds up digit by digit in an int. Follows the start of CharacterFunctions::readDoubleValue. */
    bool exponentFits (const juce::String& number)
    {
        auto p = number.getCharPointer().findEndOfWhitespace();

        if (*p == '-' || *p == '+')
            ++p;

        while (p.isDigit() || *p == '.')
            ++p;

        if (*p != 'e' && *p != 'E')
            return true;

        if (*++p == '-' || *p == '+')
            ++p;

        // Leaves room for the digits a long mantissa adds to the exponent.
        constexpr juce::int64 limit = std::numeric_limits<int>::max() / 2;
        juce::int64 exponent = 0;

        for (; p.isDigit() && exponent <= limit; ++p)
            exponent = exponent * 10 + (*p - '0');

        return exponent <= limit;
    }
}

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!", JUCE's tag for binary XML

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (declaredLength <= 0)
        return nullptr;

    // JUCE writes a zero byte after the text, outside the declared length; blocks that count it (or
    // carry more after it) read the same.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto* end = text + juce::jmin (sizeInBytes - 8, declaredLength);
    return parse (text, (int) (std::find (text, end, '\0') - text));
}

bool isSafeToRestore (const juce::ValueTree& tree, const std::function<bool (const juce::String&)>& isParameterID)
{
    for (const auto& child : tree)
    {
        const auto& value = child.getProperty ("value");

        if (value.isString() && isParameterID (child.getProperty ("id").toString()) && ! exponentFits (value.toString()))
            return false;
    }

    return true;
}
}
