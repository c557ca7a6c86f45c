#include "family/SettingsFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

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

    // Characters of a name to the parser, as far as ASCII goes.
    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':'
            || c == '.' || c == '-';
    }

    static bool isBlank (char c)
    {
        return c == ' ' || (c >= 9 && c <= 13);
    }

    // Whether the parser takes these as white space or as part of a name depends on the locale.
    static bool isUncertain (char c)
    {
        return (uint8_t) c >= 0x80 || (c >= 0x1c && c <= 0x1f);
    }

    namespace
    {
        struct StartTag
        {
            const char* end = nullptr; // past its ">"; null when the parser may read it otherwise
            bool closesItself = false; // "/>"
        };
    }

    // The start tag at a "<" as the parser reads it: a name, then attributes (a name, "=", a quoted
    // value, white space around each part), up to ">" or "/>". A tag of another form makes the
    // parser stop where a reading from here would not (it carries on with the rest as content), and
    // so does a character of uncertain class outside a value: neither has an end here.
    static StartTag startTag (const char* p, const char* end)
    {
        const auto skipBlanks = [&p, end] { while (p != end && isBlank (*p)) ++p; };

        if (++p == end || ! isNameChar (*p))
            return {};
        while (p != end && isNameChar (*p))
            ++p;

        for (;;)
        {
            skipBlanks();
            if (p == end || isUncertain (*p))
                return {};
            if (*p == '>')
                return { p + 1, false };
            if (*p == '/' && p + 1 != end && p[1] == '>')
                return { p + 2, true };
            if (! isNameChar (*p))
                return {};
            while (p != end && isNameChar (*p))
                ++p;
            skipBlanks();
            if (p == end || *p != '=')
                return {};
            ++p;
            skipBlanks();
            if (p == end || (*p != '"' && *p != '\''))
                return {};
            // Entities are known ones, so none holds the quote.
            p = std::find (p + 1, end, *p);
            if (p == end)
                return {};
            ++p;
        }
    }

    // At least as deep as the parser's recursion goes on text whose root element may start at
    // root: it enters one level per element it opens and leaves it at the element's "/>" or end
    // tag. The text is read as the parser reads it (comments and character data hold no elements,
    // nor do quoted values) as long as that does not depend on the locale; from where it might,
    // every "<" still to come that may open an element counts as one level more.
    static int nestingBound (const char* p, const char* end)
    {
        int depth = 0, deepest = 0;

        const auto fromHereOn = [&] (const char* at)
        {
            int opens = 0;
            for (at = std::find (at, end, '<'); at != end; at = std::find (at + 1, end, '<'))
                opens += (at + 1 == end || at[1] != '/') ? 1 : 0;
            return std::max (deepest, depth + opens);
        };

        if (p == end || *p != '<')
            return p != end && isUncertain (*p) ? fromHereOn (p) : 0;

        do
        {
            if (startsWith (p, end, "<!--") || startsWith (p, end, "<![CDATA["))
            {
                const bool comment = p[2] == '-';
                const auto* close = find (p + (comment ? 4 : 9), end, comment ? "-->" : "]]>");
                if (close == end)
                    break; // the parser runs out of text
                p = close + 3;
            }
            else if (p + 1 != end && p[1] == '/')
            {
                --depth;
                p = std::find (p, end, '>');
                if (p == end)
                    break;
                ++p;
            }
            else
            {
                const auto tag = startTag (p, end);
                if (tag.end == nullptr)
                    return fromHereOn (p);
                deepest = std::max (deepest, depth + 1);
                depth += tag.closesItself ? 0 : 1;
                p = tag.end;
            }

            // Content up to the next "<": text and entities, which hold none.
            p = std::find (p, end, '<');
        } while (depth > 0 && p != end);

        return deepest;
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

        return find (root, end, "<?") == end && entitiesAreKnown (root, end) && nestingBound (root, end) <= maxXmlDepth;
    }

    namespace
    {
        // The framework first parses only the root element's start tag, from the file's first 8,192
        // bytes cut wherever that falls: a sequence or a character reference cut there, where that
        // parse reads, is read past its end just like one at the end of the file.
        constexpr size_t firstParseBytes = 8192;

        // Where the first parse stops reading: past the root element's start tag, or past the
        // character that shows no element starts; null when that is not certain.
        const char* firstParseEnd (const char* begin, const char* end)
        {
            const auto* root = rootElementStart (begin, end);
            if (root == end || isUncertain (*root))
                return nullptr;
            if (*root != '<')
                return root + 1;
            return startTag (root, end).end;
        }

        // The bytes of XML text without the spaces that indent its lines.
        juce::int64 unindentedSize (const char* p, const char* end)
        {
            juce::int64 n = 0;
            for (bool lineStart = false; p != end; ++p)
            {
                if (lineStart && *p == ' ')
                    continue;
                lineStart = *p == '\n';
                ++n;
            }
            return n;
        }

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
        // two levels down (in the root and its VALUE), which the next load writes out on a single line.
        bool isSafeValue (const juce::String& value)
        {
            const auto* text = value.toRawUTF8();
            const auto* end = text + value.getNumBytesAsUTF8();
            if (! isParsableXmlText (text, (size_t) (end - text))
                || nestingBound (rootElementStart (text, end), end) > maxXmlDepth - 2)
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
                const auto* stop = firstParseEnd (begin, end);
                if ((stop == nullptr || stop > cut)
                    && (! isValidUtf8 (begin, firstParseBytes) || ! entitiesAreKnown (rootElementStart (begin, cut), cut)))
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

        if (! in.openedOk() || in.getTotalLength() > maxSettingsFileBytesIndented)
            return false;

        juce::MemoryBlock bytes;
        in.readIntoMemoryBlock (bytes, maxSettingsFileBytesIndented + 1);

        if ((juce::int64) bytes.getSize() > maxSettingsFileBytesIndented)
            return false;

        // The framework tries its binary forms first, then XML.
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        const bool binary = startsWith (begin, end, "PROP") || startsWith (begin, end, "CPRP");

        if ((binary ? (juce::int64) bytes.getSize() : unindentedSize (begin, end)) > maxSettingsFileBytes)
            return false;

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

    juce::File setAsideFileFor (const juce::File& settingsFile, int number)
    {
        const auto name = settingsFile.getFileName();
        return settingsFile.getSiblingFile (number <= 1 ? name + ".unreadable"
                                                        : name + " (" + juce::String (number) + ").unreadable");
    }

    namespace
    {
        // The file at the end of a chain of symbolic links (a relative one leads from its own
        // folder, whose own links the system follows too), or the path itself when it is no link;
        // empty when the chain goes round.
        std::filesystem::path behindLinks (std::filesystem::path path)
        {
            std::error_code error;
            for (int hop = 0; hop < 40; ++hop)
            {
                if (! std::filesystem::is_symlink (std::filesystem::symlink_status (path, error)))
                    return hop == 0 ? path : std::filesystem::weakly_canonical (path, error);
                const auto target = std::filesystem::read_symlink (path, error);
                if (error)
                    return {};
                path = target.is_absolute() ? target : path.parent_path() / target;
            }
            return {};
        }

        // Moves the file to the first free set-aside name. A hard link claims a name without ever
        // replacing one; where the file system has none, a name found free is taken by renaming.
        juce::File moveAside (const juce::File& file)
        {
            const auto from = file.getFullPathName();

            for (int n = 1; n <= 999; ++n)
            {
                const auto aside = setAsideFileFor (file, n);
                const auto to = aside.getFullPathName();

                if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
                {
                    if (::unlink (from.toRawUTF8()) == 0)
                        return aside;
                    ::unlink (to.toRawUTF8());
                    return {};
                }
                if (errno == EEXIST)
                    continue;

                std::error_code error;
                if (std::filesystem::symlink_status (to.toStdString(), error).type() != std::filesystem::file_type::not_found)
                    continue;
                return ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0 ? aside : juce::File();
            }
            return {};
        }
    }

    std::unique_ptr<juce::PropertiesFile> openSettingsToWrite (const juce::PropertiesFile::Options& options)
    {
        const auto path = behindLinks (options.getDefaultFile().getFullPathName().toStdString());
        if (path.empty())
            return nullptr;

        const juce::File file (juce::String (path.string()));
        std::error_code error;
        const auto type = std::filesystem::status (path, error).type();

        if (type == std::filesystem::file_type::not_found)
            return std::make_unique<juce::PropertiesFile> (file, options);

        // Only a regular file is the user's settings: anything else there stays as it is.
        if (type != std::filesystem::file_type::regular)
            return nullptr;

        if (isReadableSettingsFile (file))
            if (auto opened = std::make_unique<juce::PropertiesFile> (file, options); opened->isValidFile())
                return opened;

        const auto aside = moveAside (file);
        if (aside == juce::File())
            return nullptr;

        if (auto* log = settingsLog.load())
            log ("settings file " + file.getFullPathName() + " could not be read: set aside as " + aside.getFileName()
                 + ", a fresh one takes its place");
        return std::make_unique<juce::PropertiesFile> (file, options);
    }

    void setSettingsLog (void (*write) (const juce::String& line))
    {
        settingsLog = write;
    }
}
