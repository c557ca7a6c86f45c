#include "host/TrackNames.h"
#include "host/Component.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>

namespace host
{

namespace
{
    const std::string replacement = "\xef\xbf\xbd";   // U+FFFD

    bool isControl (uint32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

    void append (std::string& out, uint32_t c)
    {
        if (isControl (c))
            out += replacement;
        else if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // The code points of strict UTF-8 (no overlong forms, no surrogates); false when it is not.
    bool decodeUtf8 (const std::string& bytes, std::vector<uint32_t>& points)
    {
        for (size_t i = 0; i < bytes.size();)
        {
            const auto b = (uint8_t) bytes[i];
            int more = 0;
            uint32_t c = 0, least = 0;
            if (b < 0x80)                { c = b; }
            else if ((b & 0xe0) == 0xc0) { c = b & 0x1fu; more = 1; least = 0x80; }
            else if ((b & 0xf0) == 0xe0) { c = b & 0x0fu; more = 2; least = 0x800; }
            else if ((b & 0xf8) == 0xf0) { c = b & 0x07u; more = 3; least = 0x10000; }
            else return false;
            if (i + (size_t) more >= bytes.size())
                return false;
            for (int k = 1; k <= more; ++k)
            {
                const auto next = (uint8_t) bytes[i + (size_t) k];
                if ((next & 0xc0) != 0x80)
                    return false;
                c = (c << 6) | (next & 0x3fu);
            }
            if (c < least || c > 0x10ffff || (c >= 0xd800 && c < 0xe000))
                return false;
            points.push_back (c);
            i += (size_t) more + 1;
        }
        return true;
    }

    bool isBlank (char c) { return c == ' '; }

    void trimBlanks (std::string& s)
    {
        while (! s.empty() && isBlank (s.back()))
            s.pop_back();
        size_t first = 0;
        while (first < s.size() && isBlank (s[first]))
            ++first;
        s.erase (0, first);
    }

    std::string recordingStem (const std::string& fileName)
    {
        const auto dot = fileName.find_last_of ('.');
        return dot != std::string::npos && dot > 0 ? fileName.substr (0, dot) : fileName;
    }

    // Every way of naming one recording, shortest first: the end of its path without the
    // extension, one folder more at a time, then the same with the extension.
    std::vector<std::string> candidates (const std::vector<std::string>& parts)
    {
        std::vector<std::string> names;
        if (parts.empty())
            return names;
        for (const bool withExtension : { false, true })
        {
            std::string name = withExtension ? parts.back() : recordingStem (parts.back());
            names.push_back (name);
            for (size_t k = parts.size() - 1; k-- > 0;)
            {
                name = parts[k] + "/" + name;
                names.push_back (name);
            }
        }
        return names;
    }

    std::vector<std::string> pathParts (const std::string& path)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        auto where = fs::absolute (fs::path (path), error);
        if (error)
            where = fs::path (path);
        std::vector<std::string> parts;
        for (auto& part : where.lexically_normal())
        {
            const auto bytes = part.string();
            if (! bytes.empty() && bytes != "/")
                parts.push_back (bytes);
        }
        return parts;
    }
}

std::string textName (const std::string& bytes)
{
    std::vector<uint32_t> points;
    points.reserve (bytes.size());
    if (! decodeUtf8 (bytes, points))
    {
        points.clear();
        for (char b : bytes)
            points.push_back ((uint8_t) b);
    }
    std::string text;
    text.reserve (bytes.size() + 8);
    for (auto c : points)
        append (text, c);
    return text;
}

std::string shownName (const std::string& raw)
{
    auto name = raw;
    trimBlanks (name);

    if (name.size() >= 3 && name.back() == ']')
    {
        const auto open = name.find_last_of ('[');
        if (open != std::string::npos && name.size() - open >= 10)
        {
            bool tag = true;
            for (size_t i = open + 1; i + 1 < name.size(); ++i)
                tag = tag && (std::isxdigit ((unsigned char) name[i]) != 0 || name[i] == '-');
            if (tag)
            {
                name.erase (open);
                trimBlanks (name);
            }
        }
    }

    const auto hash = name.find_last_of ('#');
    if (hash != std::string::npos && hash > 0 && hash + 1 < name.size())
    {
        bool tag = true;
        for (size_t i = hash + 1; i < name.size(); ++i)
            tag = tag && (std::isdigit ((unsigned char) name[i]) != 0 || name[i] == '.');
        if (tag)
        {
            name.erase (hash);
            trimBlanks (name);
        }
    }

    size_t digits = 0;
    while (digits < name.size() && std::isdigit ((unsigned char) name[digits]) != 0)
        ++digits;
    if ((digits == 1 || digits == 2) && digits < name.size() && std::isalpha ((unsigned char) name[digits]) != 0)
        name.erase (0, digits);

    return name.empty() ? raw : name;
}

std::string writtenOut (const std::string& bytes)
{
    std::vector<uint32_t> points;
    const bool utf8 = decodeUtf8 (bytes, points);
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const auto b = (uint8_t) bytes[i];
        // In UTF-8 only the control characters are hidden (C1 ones are 0xc2 0x80 to 0xc2 0x9f);
        // in Latin-1 every byte above ASCII reads as some other name's character too.
        const bool c1 = utf8 && b == 0xc2 && i + 1 < bytes.size() && (uint8_t) bytes[i + 1] < 0xa0;
        if (b < 0x20 || b == 0x7f || (! utf8 && b >= 0x80) || c1)
        {
            const int count = c1 ? 2 : 1;
            for (int k = 0; k < count; ++k)
            {
                char hex[8];
                std::snprintf (hex, sizeof hex, "\\x%02x", (unsigned) (uint8_t) bytes[i + (size_t) k]);
                text += hex;
            }
            i += (size_t) count - 1;
        }
        else
            text += (char) b;
    }
    return text;
}

std::vector<std::string> trackNames (const std::vector<std::string>& paths)
{
    struct Recording
    {
        std::vector<std::string> place;             // the parts of its absolute path, as bytes
        std::vector<std::string> asText, asBytes;   // its possible names, shortest first
        std::set<std::string> seenAsText, seenAsBytes;   // those names as the plug-in shows them
        std::string name;
    };
    auto partsAs = [] (const std::vector<std::string>& place, std::string (*form) (const std::string&))
    {
        std::vector<std::string> parts;
        for (auto& part : place)
            parts.push_back (form (part));
        return parts;
    };
    auto seen = [] (const std::vector<std::string>& names)
    {
        std::set<std::string> shown;
        for (auto& n : names)
            shown.insert (shownName (n));
        return shown;
    };

    std::vector<Recording> all (paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        auto& r = all[i];
        r.place = pathParts (paths[i]);
        r.asText = candidates (partsAs (r.place, textName));
        r.asBytes = candidates (partsAs (r.place, writtenOut));
        r.seenAsText = seen (r.asText);
        r.seenAsBytes = seen (r.asBytes);
    }

    // A name is taken only when no other recording could be shown by it, whatever it is named
    // itself; so the names chosen can never meet. Recordings at one place are one.
    for (auto& r : all)
        for (auto& name : r.asText)
        {
            const auto shown = shownName (name);
            if (std::none_of (all.begin(), all.end(), [&] (const Recording& other)
                              { return other.place != r.place && other.seenAsText.count (shown) > 0; }))
            {
                r.name = name;
                break;
            }
        }

    // Names that read alike however much of their paths is shown (a control character is shown
    // as U+FFFD, a Latin-1 name reads as its UTF-8 twin) are told apart by their bytes written
    // out, away from every name taken above and from every such name of the others.
    std::set<std::string> taken;
    std::vector<Recording*> unnamed;
    for (auto& r : all)
        if (r.name.empty())
            unnamed.push_back (&r);
        else
            taken.insert (shownName (r.name));
    for (auto* r : unnamed)
        for (auto& name : r->asBytes)
        {
            const auto shown = shownName (name);
            if (taken.count (shown) == 0
                && std::none_of (unnamed.begin(), unnamed.end(), [&] (const Recording* other)
                                 { return other->place != r->place && other->seenAsBytes.count (shown) > 0; }))
            {
                r->name = name;
                break;
            }
        }

    std::vector<std::string> result;
    for (size_t i = 0; i < all.size(); ++i)
    {
        auto& r = all[i];
        if (r.name.empty())
            r.name = r.asBytes.empty() ? textName (paths[i]) : r.asBytes.back();
        // The plug-in keeps a setting per shown name: two recordings under one would share them.
        for (size_t j = 0; j < i; ++j)
            if (all[j].place != r.place && shownName (all[j].name) == shownName (r.name))
                throw Error ("The recordings " + textName (paths[j]) + " and " + textName (paths[i])
                             + " would both be named " + shownName (r.name) + ": rename one of them.");
        result.push_back (r.name);
    }
    return result;
}

std::string trackNamed (const std::string& typed, const std::vector<std::string>& paths,
                        const std::vector<std::string>& names)
{
    if (std::find (names.begin(), names.end(), typed) != names.end())
        return typed;
    // The file name's own bytes tell "a<LF>b" from "a<TAB>b", which read alike as text.
    std::vector<size_t> matches;
    for (size_t i = 0; i < paths.size() && i < names.size(); ++i)
    {
        const auto parts = pathParts (paths[i]);
        if (! parts.empty() && recordingStem (parts.back()) == typed)
            matches.push_back (i);
    }
    if (matches.size() == 1)
        return names[matches.front()];
    return textName (typed);
}

std::map<std::string, std::string> storedNamesByBytes (const std::set<std::string>& stored,
                                                       const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& names)
{
    std::set<std::string> shown;
    for (auto& name : names)
        shown.insert (shownName (name));

    std::map<std::string, std::string> meant;
    for (auto& name : stored)
    {
        if (shown.count (name) > 0)
            continue;
        std::vector<size_t> matches;
        for (size_t i = 0; i < paths.size() && i < names.size(); ++i)
        {
            const auto parts = pathParts (paths[i]);
            if (! parts.empty() && shownName (recordingStem (parts.back())) == name)
                matches.push_back (i);
        }
        if (matches.size() != 1)
            continue;
        // Settings of the track's own name are the newer: the older stay as they are, unused.
        const auto track = shownName (names[matches.front()]);
        if (stored.count (track) == 0)
            meant[name] = track;
    }
    return meant;
}

} // namespace host
