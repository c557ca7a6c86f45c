#include "family/SettingsFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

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

    bool isParsableXmlText (const void* data, size_t size)
    {
        const auto* text = static_cast<const char*> (data);
        const char pi[] = { '<', '?' };
        const auto* end = text + size;
        const auto* later = size > 0 ? std::search (text + 1, end, pi, pi + 2) : end;
        return later == end && isValidUtf8 (data, size) && entitiesAreKnown (text, end);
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

        // The family stores its settings as XML only. The framework would first try its binary
        // forms, whose compressed one hands the readers unchecked bytes again, so those are refused,
        // and so is a zero byte, which no XML text holds.
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        const auto startsWith = [&] (const char* magic) { return bytes.getSize() >= 4 && std::equal (magic, magic + 4, begin); };

        if (startsWith ("PROP") || startsWith ("CPRP") || std::find (begin, end, '\0') != end)
            return false;

        return isParsableXmlText (bytes.getData(), bytes.getSize());
    }

    juce::File settingsFileToRead (const juce::PropertiesFile::Options& options)
    {
        const auto file = options.getDefaultFile();
        return isReadableSettingsFile (file) ? file : juce::File();
    }

    void removeUnreadableSettings (const juce::PropertiesFile::Options& options)
    {
        const auto file = options.getDefaultFile();

        if (file.existsAsFile() && ! isReadableSettingsFile (file))
            file.deleteFile();
    }
}
