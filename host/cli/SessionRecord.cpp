/*
 * Reads and writes the plug-in's versioned settings record: a little-endian int32 version, a flag,
 * a reference name and then, gated by version, sets and maps of names, each written as a count
 * followed by NUL-terminated names in ascending byte order. The reader turns the whole record down
 * on any shortfall, out-of-range value, disorder or trailing byte. The writer emits the same
 * layout field for field, so a record that is read and written again gives equal bytes. Renaming
 * rebuilds each set and map so their keys keep the order the reader requires.
 */
#include "SessionRecord.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace host::cli
{

namespace
{
    // A version above this is refused as a whole, not read in part.
    constexpr int newestVersion = 6;

    // Reads the little-endian fields in order; any shortfall or stray value marks it bad.
    class Reader
    {
    public:
        Reader (const std::string& b, size_t from) : bytes (b), at (from) {}

        bool good() const noexcept { return ok; }
        bool atEnd() const noexcept { return at == bytes.size(); }
        // Once ok is false every later read returns a zero value without advancing, so callers
        // need only check good() at the end.
        bool fail() { ok = false; return false; }

        uint64_t raw (size_t n)
        {
            // Comparing against what is left keeps at + n from overflowing; at never passes the
            // size.
            if (! ok || bytes.size() - at < n)
                return fail(), 0;
            uint64_t v = 0;
            for (size_t i = 0; i < n; ++i)
                v |= (uint64_t) (unsigned char) bytes[at + i] << (8 * i);
            at += n;
            return v;
        }

        int32_t int32() { return (int32_t) (uint32_t) raw (4); }
        int64_t int64() { return (int64_t) raw (8); }

        double real()
        {
            const auto bits = raw (8);
            double v = 0.0;
            std::memcpy (&v, &bits, sizeof v);
            // A NaN or infinity in any real field makes the whole record bad.
            if (! std::isfinite (v))
                fail();
            return v;
        }

        bool flag()
        {
            const auto v = raw (1);
            // A flag byte of 2 to 255 is refused rather than read as true.
            if (v > 1)
                fail();
            return v == 1;
        }

        std::string name()
        {
            if (! ok)
                return {};
            const auto end = bytes.find ('\0', at);
            // A name runs to the next NUL; with no NUL left, or more than longestSessionName bytes
            // before it, the read fails.
            if (end == std::string::npos || end - at > longestSessionName)
                return fail(), std::string();
            auto text = bytes.substr (at, end - at);
            at = end + 1;
            return text;
        }

        // A count, then that many entries whose names ascend strictly (as the plug-in's ordered
        // sets and maps list them); entry reads the value after each name.
        void list (const std::function<void (const std::string&)>& entry)
        {
            const auto count = int32();
            // Each entry takes at least its name's terminating byte.
            if (! ok || count < 0 || (size_t) count > bytes.size() - at)
            {
                fail();
                return;
            }
            std::string previous;
            for (int32_t i = 0; i < count && ok; ++i)
            {
                auto n = name();
                // Strict ascent refuses both disorder and duplicates: "b" after "a" passes, "a"
                // after "a" fails.
                if (i > 0 && n <= previous)
                    fail();
                // Called even after a failure; its reads then return zero and ok stays false.
                entry (n);
                previous = std::move (n);
            }
        }

    private:
        const std::string& bytes;
        size_t at;
        bool ok = true;
    };
}

// Names from every set and map are merged, so a name used by several settings appears once; an
// empty reference is left out.
std::set<std::string> SessionRecord::names() const
{
    std::set<std::string> all;
    if (! reference.empty())
        all.insert (reference);
    all.insert (applied.begin(), applied.end());
    all.insert (flipped.begin(), flipped.end());
    all.insert (allPassOff.begin(), allPassOff.end());
    for (const auto* keyed : { &trims, &choices })
        for (auto& entry : *keyed)
            all.insert (entry.first);
    for (auto& entry : pinnedDelays)
        all.insert (entry.first);
    for (auto& entry : pinnedAllPass)
        all.insert (entry.first);
    return all;
}

std::optional<SessionRecord> readSessionRecord (const std::string& bytes, size_t from)
{
    // A start past the end gives no record, which keeps the reader's remaining-size subtraction
    // from wrapping.
    if (from > bytes.size())
        return std::nullopt;

    Reader in (bytes, from);
    SessionRecord record;
    const auto v = in.int32();
    if (! in.good() || v < 1 || v > newestVersion)
        return std::nullopt;
    record.version = v;

    // into makes an entry callback that only adds each name to the given set.
    const auto into = [] (std::set<std::string>& names) { return [&names] (const std::string& n) { names.insert (n); }; };
    record.toLatest = in.flag();
    record.reference = in.name();
    in.list (into (record.applied));
    if (v >= 2)
        in.list (into (record.flipped));
    if (v >= 3)
        in.list ([&] (const std::string& n)
        {
            const auto trim = in.int32();
            // Zero and values beyond plus or minus 5000 are refused.
            if (trim == 0 || trim < -5000 || trim > 5000)
                in.fail();
            record.trims[n] = trim;
        });
    if (v >= 4)
    {
        record.selectionStart = in.real();
        record.selectionEnd = in.real();
        // Both ends zero mean no selection; otherwise the end must be at least 0.02 past the
        // start, so 1.0 to 1.01 is refused, as is an end before the start.
        const bool none = record.selectionStart == 0.0 && record.selectionEnd == 0.0;
        if (! none && ! (record.selectionEnd - record.selectionStart >= 0.02))
            in.fail();
        in.list ([&] (const std::string& n) { record.pinnedDelays[n] = in.int64(); });
    }
    if (v >= 5)
        in.list ([&] (const std::string& n)
        {
            const auto choice = in.int32();
            // Choices count from 1; zero or negative fails.
            if (choice < 1)
                in.fail();
            record.choices[n] = choice;
        });
    if (v >= 6)
    {
        in.list (into (record.allPassOff));
        in.list ([&] (const std::string& n)
        {
            const auto frequency = in.real();
            const auto q = in.real();
            record.pinnedAllPass[n] = { frequency, q };
        });
    }

    // The record must use up every byte: one byte more than its version's fields makes it bad.
    if (! in.good() || ! in.atEnd())
        return std::nullopt;
    return record;
}

namespace
{
    class Writer
    {
    public:
        std::string bytes;

        // Least significant byte first, the order Reader::raw reads.
        void raw (uint64_t v, size_t n)
        {
            for (size_t i = 0; i < n; ++i)
                bytes += (char) ((v >> (8 * i)) & 0xff);
        }
        void int32 (int32_t v) { raw ((uint32_t) v, 4); }
        void int64 (int64_t v) { raw ((uint64_t) v, 8); }
        void flag (bool v) { raw (v ? 1 : 0, 1); }
        void real (double v)
        {
            uint64_t bits = 0;
            std::memcpy (&bits, &v, sizeof v);
            raw (bits, 8);
        }
        void name (const std::string& n)
        {
            bytes += n;
            bytes += '\0';
        }

        void names (const std::set<std::string>& all)
        {
            // A std::set iterates in ascending order, which gives the strict ascent the reader
            // demands.
            int32 ((int32_t) all.size());
            for (auto& n : all)
                name (n);
        }
        template <typename Value, typename Write>
        void keyed (const std::map<std::string, Value>& all, Write&& value)
        {
            int32 ((int32_t) all.size());
            for (auto& [n, v] : all)
            {
                name (n);
                value (v);
            }
        }
    };

    // Ordered containers list their names as the plug-in writes them: ascending bytes.
    template <typename Value>
    std::map<std::string, Value> renamedKeys (const std::map<std::string, Value>& all, const std::map<std::string, std::string>& renamed)
    {
        std::map<std::string, Value> result;
        for (auto& [n, v] : all)
        {
            const auto found = renamed.find (n);
            // A fresh map lets a renamed key take its sorted place; if two keys land on one name,
            // the one later in the old order overwrites the other.
            result[found != renamed.end() ? found->second : n] = v;
        }
        return result;
    }

    std::set<std::string> renamedNames (const std::set<std::string>& all, const std::map<std::string, std::string>& renamed)
    {
        std::set<std::string> result;
        for (auto& n : all)
        {
            const auto found = renamed.find (n);
            result.insert (found != renamed.end() ? found->second : n);
        }
        return result;
    }
}

// Fields follow the same version gates as readSessionRecord, so a field set beyond r.version is
// not written.
std::string sessionRecordBytes (const SessionRecord& r)
{
    Writer out;
    out.int32 (r.version);
    out.flag (r.toLatest);
    out.name (r.reference);
    out.names (r.applied);
    if (r.version >= 2)
        out.names (r.flipped);
    if (r.version >= 3)
        out.keyed (r.trims, [&] (int32_t trim) { out.int32 (trim); });
    if (r.version >= 4)
    {
        out.real (r.selectionStart);
        out.real (r.selectionEnd);
        out.keyed (r.pinnedDelays, [&] (int64_t delay) { out.int64 (delay); });
    }
    if (r.version >= 5)
        out.keyed (r.choices, [&] (int32_t choice) { out.int32 (choice); });
    if (r.version >= 6)
    {
        out.names (r.allPassOff);
        out.keyed (r.pinnedAllPass, [&] (const std::pair<double, double>& allPass)
        {
            out.real (allPass.first);
            out.real (allPass.second);
        });
    }
    return std::move (out.bytes);
}

SessionRecord renamedSessionRecord (const SessionRecord& record, const std::map<std::string, std::string>& renamed)
{
    // Works on a copy; names absent from renamed keep their own.
    auto r = record;
    if (const auto found = renamed.find (r.reference); found != renamed.end())
        r.reference = found->second;
    r.applied = renamedNames (r.applied, renamed);
    r.flipped = renamedNames (r.flipped, renamed);
    r.allPassOff = renamedNames (r.allPassOff, renamed);
    r.trims = renamedKeys (r.trims, renamed);
    r.choices = renamedKeys (r.choices, renamed);
    r.pinnedDelays = renamedKeys (r.pinnedDelays, renamed);
    r.pinnedAllPass = renamedKeys (r.pinnedAllPass, renamed);
    return r;
}

} // namespace host::cli
