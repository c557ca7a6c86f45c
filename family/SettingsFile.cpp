#include "family/SettingsFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace family
{
    bool isValidUtf8 (const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*> (data);
        const auto* const end = p + size;

        while (p < end)
        {
            const uint8_t lead = *p++;

            if (lead < 0x80)
                continue;

            int extra = 0;
            uint8_t low = 0x80, high = 0xbf; // allowed range of the first continuation byte

            if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; }
            else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }  // no overlong forms
            else if (lead == 0xed)                 { extra = 2; high = 0x9f; } // no surrogates
            else if (lead >= 0xe1 && lead <= 0xef) { extra = 2; }
            else if (lead == 0xf0)                 { extra = 3; low = 0x90; }
            else if (lead >= 0xf1 && lead <= 0xf3) { extra = 3; }
            else if (lead == 0xf4)                 { extra = 3; high = 0x8f; } // up to U+10FFFF
            else
                return false;

            if (end - p < extra || *p < low || *p > high)
                return false;

            for (int i = 1; i < extra; ++i)
                if ((p[i] & 0xc0) != 0x80)
                    return false;

            p += extra;
        }

        return true;
    }

    // Every "&" must open one of the five predefined entities or a whole character reference
    // ("&#xHHHH;" or "&#DDDD;") of a character other than zero or a surrogate. The parser steps past
    // the end of its text after a cut-off reference, and parses any other entity's text again as
    // XML of its own, past that text's end.
    static bool entitiesAreKnown (const char* text, const char* end)
    {
        for (auto* at = std::find (text, end, '&'); at != end; at = std::find (at, end, '&'))
        {
            ++at;

            if (at == end || *at != '#')
            {
                const auto rest = juce::String::fromUTF8 (at, (int) std::min<std::ptrdiff_t> (end - at, 5));
                bool known = false;
                for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
                    known = known || rest.startsWithIgnoreCase (name);
                if (! known)
                    return false;
                continue;
            }

            ++at;
            const bool hex = at != end && (*at == 'x' || *at == 'X');
            if (hex)
                ++at;

            uint32_t code = 0;
            int digits = 0;

            for (; at != end && *at != ';'; ++at, ++digits)
            {
                const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) *at);
                if (digit < 0 || (! hex && digit > 9) || digits == 8)
                    return false;
                code = code * (hex ? 16u : 10u) + (uint32_t) digit;
            }

            if (at == end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
        }

        return true;
    }

    static bool startsWith (const char* at, const char* end, const char* prefix)
    {
        const auto n = std::strlen (prefix);
        return (size_t) (end - at) >= n && std::equal (prefix, prefix + n, at);
    }

    static const char* find (const char* from, const char* end, const char* what)
    {
        return std::search (from, end, what, what + std::strlen (what));
    }

    // Where the root element may begin: past a byte-order mark and whatever the parser skips before
    // it (ASCII white space, "<!--" to the next "-->", "<?" to the next "?>"). The parser may skip
    // more (it takes any Unicode white space), never less, so everything from here on is checked.
    // An unclosed comment or instruction ends the skipping where it opens.
    static const char* rootElementStart (const char* text, const char* end)
    {
        if (startsWith (text, end, "\xef\xbb\xbf"))
            text += 3;

        for (;;)
        {
            while (text != end && (*text == ' ' || (*text >= 9 && *text <= 13)))
                ++text;

            const bool comment = startsWith (text, end, "<!--");
            if (! comment && ! startsWith (text, end, "<?"))
                return text;

            const char* closing = comment ? "-->" : "?>";
            const auto* close = find (text + (comment ? 4 : 2), end, closing);
            if (close == end)
                return text;
            text = close + std::strlen (closing);
        }
    }

    bool isParsableXmlText (const void* data, size_t size)
    {
        const auto* text = static_cast<const char*> (data);
        const auto* end = text + size;

        if (! isValidUtf8 (data, size))
            return false;

        // The parser reads nothing more when the prolog is followed by a visible ASCII character
        // other than "<": no element starts there, and none of those can be white space to it.
        const auto* root = rootElementStart (text, end);
        if (root != end && *root > ' ' && *root < 0x7f && *root != '<')
            return true;

        // Every element the parser reads opens at a "<" of its own, and it recurses once per level
        // (a few hundred bytes of stack each): a cap on the "<"s caps the nesting.
        return find (root, end, "<?") == end && std::count (root, end, '<') <= (std::ptrdiff_t) maxXmlTags
            && entitiesAreKnown (root, end);
    }

    namespace
    {
        // The framework first parses only the root element of a file, from its first 8,192 bytes,
        // cut wherever that falls: a sequence or a character reference cut there is read past its
        // end just like one at the end of the file.
        constexpr size_t firstParseBytes = 8192;

        std::atomic<void (*) (const juce::String&)> settingsLog { nullptr };

        // The framework loads a value that is an element by writing it out on a single line, and
        // there an element that follows text in its parent makes it write a null line ending (a
        // crash). Such mixed content is refused wherever it lies in the element.
        bool holdsElementAfterText (const juce::XmlElement& top)
        {
            std::vector<const juce::XmlElement*> toVisit { &top };

            while (! toVisit.empty())
            {
                const auto* e = toVisit.back();
                toVisit.pop_back();
                bool afterText = false;

                for (auto* c = e->getFirstChildElement(); c != nullptr; c = c->getNextElement())
                {
                    if (c->isTextElement())
                        afterText = true;
                    else if (afterText)
                        return true;
                    else
                        toVisit.push_back (c);
                }
            }

            return false;
        }

        // A save parses every value as XML again and stores one that is an element as that element,
        // which the next load writes out on a single line.
        bool isSafeValue (const juce::String& value)
        {
            if (! isParsableXmlText (value.toRawUTF8(), value.getNumBytesAsUTF8()))
                return false;
            const auto element = juce::parseXML (value);
            return element == nullptr || ! holdsElementAfterText (*element);
        }

        bool isSafeXmlSettings (const char* begin, const char* end)
        {
            const auto size = (size_t) (end - begin);

            if (std::find (begin, end, '\0') != end || ! isParsableXmlText (begin, size))
                return false;

            if (size > firstParseBytes)
            {
                const auto* cut = begin + firstParseBytes;
                if (! isValidUtf8 (begin, firstParseBytes) || ! entitiesAreKnown (rootElementStart (begin, cut), cut))
                    return false;
            }

            // The values as the framework loads them: the text is safe to parse now.
            const auto* text = startsWith (begin, end, "\xef\xbb\xbf") ? begin + 3 : begin;
            const auto doc = juce::parseXMLIfTagMatches (juce::String::fromUTF8 (text, (int) (end - text)), "PROPERTIES");

            if (doc != nullptr)
                for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
                {
                    if (e->getStringAttribute ("name").isEmpty())
                        continue;

                    const auto* element = e->getFirstChildElement();
                    if (element != nullptr && holdsElementAfterText (*element))
                        return false;

                    if (! isSafeValue (element != nullptr ? element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                          : e->getStringAttribute ("val")))
                        return false;
                }

            return true;
        }

        // The framework's binary form after its magic number: a little-endian count, then that many
        // pairs of zero-terminated key and value. Its reader stops early where the bytes run out, so
        // a damaged file would read as a few keys or none and a save would replace it: only a body
        // that ends exactly after its last pair counts as this form.
        bool isSafeBinarySettings (const char* p, const char* end)
        {
            if (end - p < 4)
                return false;

            auto count = (int) juce::ByteOrder::littleEndianInt (p);
            p += 4;

            const auto nextString = [&p, end] (juce::String& s)
            {
                const auto* stop = std::find (p, end, '\0');
                if (stop == end || ! isValidUtf8 (p, (size_t) (stop - p)))
                    return false;
                s = juce::String::fromUTF8 (p, (int) (stop - p));
                p = stop + 1;
                return true;
            };

            for (juce::String key, value; count > 0; --count)
                if (! nextString (key) || ! nextString (value) || ! isSafeValue (value))
                    return false;

            return count == 0 && p == end;
        }

        // The compressed form's body, expanded; false when it is damaged or expands to more than a
        // settings file holds.
        bool expand (const char* begin, const char* end, juce::MemoryBlock& expanded)
        {
            juce::MemoryInputStream packed (begin, (size_t) (end - begin), false);
            juce::GZIPDecompressorInputStream unpacked (packed);
            juce::MemoryOutputStream out (expanded, false);
            char chunk[4096];

            for (;;)
            {
                const auto n = unpacked.read (chunk, (int) sizeof (chunk));
                if (n < 0)
                    return false;
                if (n == 0)
                    return true;
                if ((juce::int64) out.getDataSize() + n > maxSettingsFileBytes)
                    return false;
                out.write (chunk, (size_t) n);
            }
        }
    }

    bool isReadableSettingsFile (const juce::File& file)
    {
        std::error_code error;
        const std::filesystem::path path (file.getFullPathName().toStdString());
        const auto status = std::filesystem::status (path, error);

        if (status.type() == std::filesystem::file_type::not_found)
            return true;

        // A folder, a pipe or a device at the file's place is no settings file (and a pipe could
        // block the reader for ever).
        if (error || status.type() != std::filesystem::file_type::regular)
            return false;

        juce::FileInputStream in (file);

        if (! in.openedOk() || in.getTotalLength() > maxSettingsFileBytes)
            return false;

        juce::MemoryBlock bytes;
        in.readIntoMemoryBlock (bytes, maxSettingsFileBytes + 1);

        if ((juce::int64) bytes.getSize() > maxSettingsFileBytes)
            return false;

        // The framework tries its binary forms first, then XML.
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();

        if (startsWith (begin, end, "PROP"))
            return isSafeBinarySettings (begin + 4, end);

        if (startsWith (begin, end, "CPRP"))
        {
            juce::MemoryBlock expanded;
            if (! expand (begin + 4, end, expanded))
                return false;
            const auto* body = static_cast<const char*> (expanded.getData());
            return isSafeBinarySettings (body, body + expanded.getSize());
        }

        return isSafeXmlSettings (begin, end);
    }

    juce::File settingsFileToRead (const juce::PropertiesFile::Options& options)
    {
        const auto file = options.getDefaultFile();
        return isReadableSettingsFile (file) ? file : juce::File();
    }

    juce::File setAsideFileFor (const juce::File& settingsFile)
    {
        return settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
    }

    bool setAsideUnreadableSettings (const juce::PropertiesFile::Options& options)
    {
        const auto file = options.getDefaultFile();
        std::error_code error;
        const std::filesystem::path path (file.getFullPathName().toStdString());

        // Only a regular file is the user's settings; anything else at its place stays and makes
        // the save fail.
        if (std::filesystem::status (path, error).type() != std::filesystem::file_type::regular)
            return true;

        if (isReadableSettingsFile (file) && juce::PropertiesFile (file, options).isValidFile())
            return true;

        const auto aside = setAsideFileFor (file);
        std::filesystem::rename (path, aside.getFullPathName().toStdString(), error);

        if (error)
            return false;

        if (auto* log = settingsLog.load())
            log ("settings file " + file.getFullPathName() + " could not be read: set aside as " + aside.getFileName()
                 + ", a fresh one takes its place");
        return true;
    }

    void setSettingsLog (void (*write) (const juce::String& line))
    {
        settingsLog = write;
    }
}
