// The session record checked before the plug-in sees it: whole records of every version the
// plug-in reads pass, and every kind of damage is refused.

#include "SessionRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using host::cli::readSessionRecord;
using host::cli::renamedSessionRecord;
using host::cli::sessionRecordBytes;

namespace
{
// Little-endian fields, as the plug-in writes them.
struct Record
{
    // Each appender adds its bytes to the end of this string and returns the same Record, so a
    // whole record can be written as one chain of calls.
    std::string bytes;
    // The signed value is cast to unsigned before it is split into bytes, so a negative count is
    // written in two's complement: -1 becomes ff ff ff ff.
    Record& i32 (int32_t v) { return raw ((uint32_t) v, 4); }
    Record& i64 (int64_t v) { return raw ((uint64_t) v, 8); }
    // A single byte with no range check, which lets the damage cases write a mode byte of 2.
    Record& flag (int v) { bytes += (char) v; return *this; }
    // The name's bytes and then a zero that ends it; an empty name is the lone zero byte.
    Record& name (const std::string& s) { bytes += s; bytes += '\0'; return *this; }
    // The double's own bit pattern is copied and written like an integer, so -0.0, NaN and
    // infinity keep their exact bits.
    Record& real (double d)
    {
        uint64_t bits = 0;
        std::memcpy (&bits, &d, sizeof d);
        return raw (bits, 8);
    }
    // Writes the low n bytes of v, the least significant first: 7 with n = 4 gives 07 00 00 00.
    Record& raw (uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes += (char) ((v >> (8 * i)) & 0xff);
        return *this;
    }
};

// A record of the version with every list filled, the way the plug-in writes it.
std::string record (int version, double selectionEnd = 5.0, int32_t trim = 7, int32_t choice = 2)
{
    // Each later version only appends one more section, so every record built here begins with the
    // bytes of the older versions apart from its version field.
    Record r;
    r.i32 (version).flag (1).name ("Overhead");
    // The names go in sorted order ("Kick In" before "Tom"), since a record whose names are out of
    // order is refused.
    r.i32 (2).name ("Kick In").name ("Tom");
    if (version >= 2)
        r.i32 (1).name ("Snare Bottom");
    if (version >= 3)
        r.i32 (1).name ("Kick In").i32 (trim);
    if (version >= 4)
        r.real (2.0).real (selectionEnd).i32 (2).name ("Kick In").i64 (179).name ("Tom").i64 (-12);
    if (version >= 5)
        r.i32 (1).name ("Tom").i32 (choice);
    if (version >= 6)
        r.i32 (1).name ("Tom").i32 (1).name ("Tom").real (163.5).real (0.7);
    return r.bytes;
}
}

TEST (SessionRecord, WholeRecordsOfEveryVersionThePlugInReadsPass)
{
    for (int version = 1; version <= 6; ++version)
    {
        SCOPED_TRACE (version);
        // The second argument is where the record starts, just past the 7 bytes of "header\n".
        const auto r = readSessionRecord ("header\n" + record (version), 7);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->version, version);
        EXPECT_EQ (r->names().count ("Overhead"), 1u);
        EXPECT_EQ (r->names().count ("Kick In"), 1u);
        // "Snare Bottom" is in the version 2 section only, so the set of names must grow with the
        // version.
        EXPECT_EQ (r->names().count ("Snare Bottom"), version >= 2 ? 1u : 0u);
    }
    // Empty settings, no selection: what a fresh plug-in stores.
    const auto fresh = Record().i32 (6).flag (0).name ("").i32 (0).i32 (0).i32 (0).real (0).real (0).i32 (0).i32 (0).i32 (0).i32 (0).bytes;
    // With no offset the record is read from its first byte.
    const auto r = readSessionRecord (fresh);
    ASSERT_TRUE (r.has_value());
    // The reference name here is empty and does not count as a name.
    EXPECT_TRUE (r->names().empty());
}

TEST (SessionRecord, DamageOfEveryKindIsRefused)
{
    const auto good = record (6);
    // The whole record followed by 64 bytes from (i * 37 + 11) & 0xff: 11, 48, 85 and so on.
    std::string noisy = good;
    for (int i = 0; i < 64; ++i)
        noisy += (char) ((i * 37 + 11) & 0xff);
    // Replaces only the four version bytes of the version 6 record.
    auto withVersion = [&] (int32_t v) { return Record().i32 (v).bytes + good.substr (4); };
    // The offset of the first list count: version (4) + mode byte (1) + "Overhead" (8) + its zero
    // (1) = 14.
    auto endOfApplied = 4 + 1 + std::string ("Overhead").size() + 1;

    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {
        { "nothing after the header", "" },
        { "random bytes after the record", noisy },
        { "random bytes instead of it", noisy.substr (good.size()) },
        { "cut in half", good.substr (0, good.size() / 2) },
        { "one byte short", good.substr (0, good.size() - 1) },
        { "version 0", withVersion (0) },
        { "version 7", withVersion (7) },
        { "version -1", withVersion (-1) },
        { "a list count of 2^31-1", good.substr (0, endOfApplied) + Record().i32 (std::numeric_limits<int32_t>::max()).bytes
                                        + good.substr (endOfApplied + 4) },
        { "a negative list count", good.substr (0, endOfApplied) + Record().i32 (-1).bytes + good.substr (endOfApplied + 4) },
        { "a 5 MB name", Record().i32 (6).flag (1).name (std::string (5 << 20, 'k')).bytes + good.substr (endOfApplied) },
        { "a name without its end", Record().i32 (1).flag (1).bytes + "Overhead" },
        { "a mode byte of 2", Record().i32 (6).flag (2).bytes + good.substr (5) },
        { "names out of order", Record().i32 (1).flag (1).name ("").i32 (2).name ("Tom").name ("Kick In").bytes },
        { "a name twice", Record().i32 (1).flag (1).name ("").i32 (2).name ("Tom").name ("Tom").bytes },
        { "a trim of 0", record (6, 5.0, 0) },
        { "a trim of 7000", record (6, 5.0, 7000) },
        { "a choice of 0", record (6, 5.0, 7, 0) },
        { "a selection shorter than 0.02 s", record (6, 2.01) },
        { "a selection that is not a number", record (6, std::nan ("")) },
        { "a selection without end", record (6, INFINITY) },
    };
    // Every case is given after the same 7-byte header.
    for (const auto& c : cases)
        EXPECT_FALSE (readSessionRecord ("header\n" + c.bytes, 7).has_value()) << c.what;

    // A start offset past the end of the bytes is refused as well.
    EXPECT_FALSE (readSessionRecord (good, good.size() + 1).has_value());
}

TEST (SessionRecord, WrittenAgainItIsTheSameBytes)
{
    std::vector<std::string> records;
    for (int version = 1; version <= 6; ++version)
        records.push_back (record (version));
    // Extremes the plug-in may hold: a negative trim, the largest pin, a negative zero, names
    // that are not UTF-8 and the empty name.
    records.push_back (Record().i32 (6).flag (0).name ("Tom\xe9").i32 (2).name ("").name ("Tom\xe9").i32 (0)
                           .i32 (1).name ("Kick").i32 (-5000).real (-0.0).real (0.0)
                           .i32 (1).name ("Kick").i64 (std::numeric_limits<int64_t>::max())
                           .i32 (1).name ("a\nb").i32 (9).i32 (1).name ("\xff").i32 (1).name ("Kick").real (1e300).real (-0.0).bytes);
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& bytes = records[i];
        const auto r = readSessionRecord (bytes);
        ASSERT_TRUE (r.has_value());
        // Written back, the bytes must be identical, so no field may be normalised: not -0.0, the
        // largest 64-bit value, names that are not UTF-8 or the empty name.
        EXPECT_EQ (sessionRecordBytes (*r), bytes);
    }
}

TEST (SessionRecord, RenamedNamesKeepTheirSettingsInTheOrderThePlugInWrites)
{
    // Tom becomes "A Tom", which sorts before "Kick In"; the reference Overhead becomes "Room".
    const auto r = readSessionRecord (record (6));
    ASSERT_TRUE (r.has_value());
    const auto renamed = renamedSessionRecord (*r, { { "Tom", "A Tom" }, { "Overhead", "Room" } });
    // After renaming, each list is sorted again: "A Tom" now comes before "Kick In", and the
    // pinned values follow their names (-12 now first).
    const auto expected = Record().i32 (6).flag (1).name ("Room")
                              .i32 (2).name ("A Tom").name ("Kick In")
                              .i32 (1).name ("Snare Bottom")
                              .i32 (1).name ("Kick In").i32 (7)
                              .real (2.0).real (5.0).i32 (2).name ("A Tom").i64 (-12).name ("Kick In").i64 (179)
                              .i32 (1).name ("A Tom").i32 (2)
                              .i32 (1).name ("A Tom").i32 (1).name ("A Tom").real (163.5).real (0.7).bytes;
    EXPECT_EQ (sessionRecordBytes (renamed), expected);
    EXPECT_EQ (renamed.names(), (std::set<std::string> { "A Tom", "Kick In", "Room", "Snare Bottom" }));
    // The renamed bytes read back, so they keep every rule of the order.
    EXPECT_TRUE (readSessionRecord (expected).has_value());

    // Of an older version, only what it holds.
    const auto old = readSessionRecord (record (2));
    ASSERT_TRUE (old.has_value());
    // A version 2 record is written with the sections of version 2 only, none added by the rename.
    EXPECT_EQ (sessionRecordBytes (renamedSessionRecord (*old, { { "Tom", "A Tom" } })),
               Record().i32 (2).flag (1).name ("Overhead").i32 (2).name ("A Tom").name ("Kick In")
                   .i32 (1).name ("Snare Bottom").bytes);
}
