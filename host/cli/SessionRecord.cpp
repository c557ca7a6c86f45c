#include "SessionRecord.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace host::cli
{

namespace
{
    constexpr int newestVersion = 6;

    // Reads the little-endian fields in order; any shortfall or stray value marks it bad.
    class Reader
    {
    public:
        Reader (const std::string& b, size_t from) : bytes (b), at (from) {}

        bool good() const noexcept { return ok; }
        bool atEnd() const noexcept { return at == bytes.size(); }
        bool fail() { ok = false; return false; }

        uint64_t raw (size_t n)
        {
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
            if (! std::isfinite (v))
                fail();
            return v;
        }

        bool flag()
        {
            const auto v = raw (1);
            if (v > 1)
                fail();
            return v == 1;
        }

        std::string name()
        {
            if (! ok)
                return {};
            const auto end = bytes.find ('\0', at);
            if (end == std::string::npos || end - at > longestSessionName)
                return fail(), std::string();
            auto text = bytes.substr (at, end - at);
            at = end + 1;
            return text;
        }

        // A count, then that many entries whose names ascend strictly (as the plug-in's ordered
        // sets and maps list them); entry reads the value after each name.
        void list (std::set<std::string>& names, const std::function<void (const std::string&)>& entry = {})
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
                if (i > 0 && n <= previous)
                    fail();
                if (entry)
                    entry (n);
                names.insert (n);
                previous = std::move (n);
            }
        }

    private:
        const std::string& bytes;
        size_t at;
        bool ok = true;
    };
}

std::optional<SessionRecord> readSessionRecord (const std::string& bytes, size_t from)
{
    if (from > bytes.size())
        return std::nullopt;

    Reader in (bytes, from);
    SessionRecord record;
    auto& names = record.names;
    const auto v = in.int32();
    if (! in.good() || v < 1 || v > newestVersion)
        return std::nullopt;
    record.version = v;

    in.flag();   // the mode
    if (auto reference = in.name(); ! reference.empty())
        names.insert (std::move (reference));
    in.list (names);   // applied
    if (v >= 2)
        in.list (names);   // flipped
    if (v >= 3)
        in.list (names, [&] (const std::string&)
        {
            const auto trim = in.int32();
            if (trim == 0 || trim < -5000 || trim > 5000)
                in.fail();
        });
    if (v >= 4)
    {
        const auto start = in.real();
        const auto end = in.real();
        const bool none = start == 0.0 && end == 0.0;
        if (! none && ! (end - start >= 0.02))
            in.fail();
        in.list (names, [&] (const std::string&) { in.int64(); });   // pinned delays
    }
    if (v >= 5)
        in.list (names, [&] (const std::string&)
        {
            if (in.int32() < 1)
                in.fail();
        });
    if (v >= 6)
    {
        in.list (names);   // all-pass switched off
        in.list (names, [&] (const std::string&)
        {
            in.real();   // frequency
            in.real();   // q
        });
    }

    if (! in.good() || ! in.atEnd())
        return std::nullopt;
    return record;
}

} // namespace host::cli
