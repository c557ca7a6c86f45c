// Track names made from file paths: readable text, and distinct as the plug-in shows them.

#include "host/TrackNames.h"
#include "host/Component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdlib.h>

using host::shownName;
using host::textName;
using host::trackNames;

TEST (HostTrackNames, DistinctAndAsShortAsTheyCanBe)
{
    struct Case
    {
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        { { "/s/Kick.wav", "/s/Snare.wav" }, { "Kick", "Snare" } },
        { { "/s/kick/take1.wav", "/s/snare/take1.wav", "/s/oh/take1.wav" }, { "kick/take1", "snare/take1", "oh/take1" } },
        { { "/s/x/Tom.wav", "/s/y/Tom.wav", "/s/y/Kick.wav" }, { "x/Tom", "y/Tom", "Kick" } },
        // Only the end that tells each apart.
        { { "/a/x/Tom.wav", "/b/x/Tom.wav", "/c/y/Tom.wav" }, { "a/x/Tom", "b/x/Tom", "y/Tom" } },
        // One folder deeper than the other.
        { { "/s/a/b/Tom.wav", "/s/b/Tom.wav" }, { "a/b/Tom", "s/b/Tom" } },
        // The extension only when nothing else differs.
        { { "/s/Tom.wav", "/s/Tom.flac" }, { "Tom.wav", "Tom.flac" } },
        // Names the plug-in would show alike ("Tom #1" and "Tom #2" are both "Tom" to it).
        { { "/s/Tom #1.wav", "/s/Tom #2.wav" }, { "Tom #1.wav", "Tom #2.wav" } },
        { { "/s/1a/take.wav", "/s/2a/take.wav" }, { "s/1a/take", "s/2a/take" } },
        // Spellings of one place are one name (such recordings are refused before this).
        { { "/s/x/../Tom.wav", "/s/Tom.wav" }, { "Tom", "Tom" } },
        { { "/s/Latin\xe9/take.wav", "/s/b/take.wav" }, { "Latin\u00e9/take", "b/take" } },
        // Names that read alike as text ("a\ufffdb", "Tom\u00e9") are told apart where they are
        // shown apart, else by their bytes written out.
        { { "/x/a\nb.wav", "/y/a\tb.wav" }, { "x/a\ufffdb", "y/a\ufffdb" } },
        { { "/s/a\nb.wav", "/s/a\tb.flac" }, { "a\ufffdb.wav", "a\ufffdb.flac" } },
        { { "/s/a\nb.wav", "/s/a\tb.wav", "/s/Kick.wav" }, { "a\\x0ab", "a\\x09b", "Kick" } },
        { { "/s/Tom\xe9.wav", "/s/Tom\xc3\xa9.wav" }, { "Tom\\xe9", "Tom\u00e9" } },
        { { "/s/Sn\xc2\x85" "are.wav", "/s/Sn\x85" "are.wav" }, { "Sn\\xc2\\x85" "are", "Sn\\x85" "are" } },
        { { "/s/caf\xe9/Tom.wav", "/s/caf\xc3\xa9/Tom.wav" }, { "caf\\xe9/Tom", "caf\u00e9/Tom" } },
        // A name written out that another recording has as text goes one folder further.
        { { "/s/a\nb.wav", "/s/a\tb.wav", "/s/a\\x0ab.wav" }, { "s/a\\x0ab", "a\\x09b", "a\\x0ab" } },
        { { "/s/1a\nb.wav", "/s/01a\tb.wav" }, { "s/1a\ufffdb", "s/01a\ufffdb" } },
        { { "/1a\nb.wav", "/01a\tb.wav" }, { "1a\\x0ab", "01a\\x09b" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.paths.front());
        const auto names = trackNames (c.paths);
        EXPECT_EQ (names, c.names);
        if (c.paths.front().find ("..") == std::string::npos)
        {
            std::set<std::string> shown;
            for (auto& name : names)
                shown.insert (shownName (name));
            EXPECT_EQ (shown.size(), names.size());
        }
    }
}

TEST (HostTrackNames, RecordingsThatCannotBeToldApartAreRefusedNamingBoth)
{
    // Without an extension nothing shows "Tom #1" and "Tom #2" apart (the plug-in drops the tag).
    try
    {
        trackNames ({ "/s/Kick.wav", "/s/Tom #1", "/s/Tom #2" });
        ADD_FAILURE() << "named";
    }
    catch (const host::Error& e)
    {
        EXPECT_STREQ (e.what(), "The recordings /s/Tom #1 and /s/Tom #2 would both be named s/Tom: rename one of them.");
    }
}

// Relative paths are named from where they are: the folder a name needs is the real one.
TEST (HostTrackNames, RelativePathsAreToldApartByWhereTheyAre)
{
    // Works in a folder of its own, and goes back wherever the test ends.
    struct InFolder
    {
        std::filesystem::path previous = std::filesystem::current_path(), made;
        InFolder()
        {
            char name[] = "/tmp/orlith-names-XXXXXX";
            made = mkdtemp (name);
            std::filesystem::create_directory (made / "take 3");
            std::filesystem::current_path (made / "take 3");
        }
        ~InFolder()
        {
            std::filesystem::current_path (previous);
            std::filesystem::remove_all (made);
        }
    } folder;

    struct Case
    {
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        { { "Tom.wav", "sub/Tom.wav" }, { "take 3/Tom", "sub/Tom" } },
        { { "./Tom.wav", "../x/Tom.wav" }, { "take 3/Tom", "x/Tom" } },
        { { "sub/../Tom.wav", "a/sub/Tom.wav", "Kick.wav" }, { "take 3/Tom", "sub/Tom", "Kick" } },
        { { "a\nb.wav", "sub/a\tb.wav" }, { "take 3/a\ufffdb", "sub/a\ufffdb" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.paths.front() + ", " + c.paths.back());
        EXPECT_EQ (trackNames (c.paths), c.names);
    }
}

TEST (HostTrackNames, BytesWrittenOut)
{
    const std::pair<std::string, std::string> cases[] = {
        { "Kick In", "Kick In" },
        { "Tom\xc3\xa9", "Tom\xc3\xa9" },                    // UTF-8 stays
        { "Tom\xe9", "Tom\\xe9" },                            // Latin-1 is written out
        { "a\nb\t\x7f", "a\\x0ab\\x09\\x7f" },
        { "\xc2\x85" "caf\xc3\xa9", "\\xc2\\x85" "caf\xc3\xa9" },   // a C1 control in UTF-8
        { "\xc2\xa0nbsp", "\xc2\xa0nbsp" },                  // not a control
        { "\x85" "caf\xe9", "\\x85" "caf\\xe9" },
    };
    for (auto& [bytes, text] : cases)
        EXPECT_EQ (host::writtenOut (bytes), text) << bytes;
}

// A name on the command line names one recording: as printed, or by the file name's own bytes.
TEST (HostTrackNames, ATypedNamePicksExactlyOneRecording)
{
    const std::vector<std::string> paths { "/s/a\nb.wav", "/s/a\tb.wav", "/s/Tom\xe9.wav", "/s/Tom\xc3\xa9.wav",
                                           "/s/x/Kick.wav", "/s/y/Kick.wav", "/s/Tom #1.wav", "/s/Tom #2.wav" };
    const auto names = trackNames (paths);
    ASSERT_EQ (names, (std::vector<std::string> { "a\\x0ab", "a\\x09b", "Tom\\xe9", "Tom\u00e9", "x/Kick", "y/Kick",
                                                   "Tom #1.wav", "Tom #2.wav" }));
    const std::pair<std::string, std::string> cases[] = {
        { "a\\x0ab", "a\\x0ab" },           // as printed
        { "a\nb", "a\\x0ab" },               // the file name's bytes
        { "a\tb", "a\\x09b" },
        { "a\ufffdb", "a\ufffdb" },           // reads as both: names neither
        { "Tom\xe9", "Tom\\xe9" },
        { "Tom\u00e9", "Tom\u00e9" },
        { "Tom #1", "Tom #1.wav" },
        { "x/Kick", "x/Kick" },
        { "Kick", "Kick" },                   // two files of that name: names neither
        { "Snare\x85", "Snare\ufffd" },       // no such file: the text that names none
    };
    for (auto& [typed, name] : cases)
        EXPECT_EQ (host::trackNamed (typed, paths, names), name) << typed;
}

// Settings that a session keeps under a recording's file-name bytes (as earlier builds named
// tracks) reach the track that recording is now, when the bytes are one recording's only.
TEST (HostTrackNames, AStoredNameMeetsItsRecordingByTheFileNameBytes)
{
    using Renames = std::map<std::string, std::string>;
    struct Case
    {
        std::vector<std::string> paths;
        std::set<std::string> stored;
        Renames meant;
    };
    const Case cases[] = {
        { { "/s/Tom\xe9.wav", "/s/Kick.wav" }, { "Tom\xe9", "Kick", "Floor" }, { { "Tom\xe9", "Tom\u00e9" } } },
        // The names of today need nothing.
        { { "/s/Tom\xe9.wav", "/s/Kick.wav" }, { "Tom\u00e9", "Kick" }, {} },
        // Settings under the track's own name are the newer: the older are left alone.
        { { "/s/Tom\xe9.wav" }, { "Tom\xe9", "Tom\u00e9" }, {} },
        { { "/s/Tom\xe9.wav", "/s/Tom\xc3\xa9.wav" }, { "Tom\xe9" }, { { "Tom\xe9", "Tom\\xe9" } } },
        { { "/s/a\nb.wav", "/s/a\tb.wav" }, { "a\nb", "a\tb", "a\rb" }, { { "a\nb", "a\\x0ab" }, { "a\tb", "a\\x09b" } } },
        // As the plug-in showed the old name: without the number stuck to it.
        { { "/s/01Tom\xe9.wav" }, { "Tom\xe9" }, { { "Tom\xe9", "Tom\u00e9" } } },
        // Bytes of two recordings name neither.
        { { "/x/Tom\xe9.wav", "/y/Tom\xe9.wav" }, { "Tom\xe9" }, {} },
        { { "/s/Kick.wav" }, { "Kick.wav", "kick", "" }, {} },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.paths.front());
        EXPECT_EQ (host::storedNamesByBytes (c.stored, c.paths, trackNames (c.paths)), c.meant);
    }
}

TEST (HostTrackNames, FileNamesBecomeText)
{
    struct Case
    {
        std::string bytes, text;
    };
    const Case cases[] = {
        { "Kick In", "Kick In" },
        { "Grosse caisse \xc3\xa9t\xc3\xa9", "Grosse caisse \u00e9t\u00e9" },          // UTF-8 stays
        { "Tom\xe9", "Tom\u00e9" },                                                      // Latin-1
        { "Grosse caisse \xe9t\xe9 \xe0 droite", "Grosse caisse \u00e9t\u00e9 \u00e0 droite" },
        { "Sn\x85" "are", "Sn\ufffd" "are" },                                            // a C1 control byte
        { "Tab\there", "Tab\ufffdhere" },
        { "Line\nbreak\x7f", "Line\ufffdbreak\ufffd" },
        { "\xc2\x85next", "\ufffdnext" },                                                // C1 control in UTF-8
        { "\xc0\xafoverlong", "\u00c0\u00afoverlong" },                                  // not UTF-8: Latin-1
        { "\xed\xa0\x80surrogate", "\u00ed\u00a0\ufffdsurrogate" },
        { "cut\xe2\x82", "cut\u00e2\ufffd" },
        { "\xf0\x9f\xa5\x81 drum", "\U0001F941 drum" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        const auto text = textName (c.bytes);
        EXPECT_EQ (text, c.text);
        EXPECT_EQ (textName (text), text);    // text stays as it is
        for (unsigned char b : text)
            EXPECT_FALSE (b < 0x20 || b == 0x7f);
    }
}

TEST (HostTrackNames, AsThePlugInShowsThem)
{
    const std::pair<std::string, std::string> cases[] = {
        { "  Kick In  ", "Kick In" },
        { "Snare Top [0a1b2c3d]", "Snare Top" },
        { "Snare [0a]", "Snare [0a]" },
        { "Snare [0a1b2c3x]", "Snare [0a1b2c3x]" },
        { "Tom #2.1", "Tom" },
        { "#12", "#12" },
        { "01Kick", "Kick" },
        { "1 Kick", "1 Kick" },
        { "123Kick", "123Kick" },
        { "[0123456789abcdef]", "[0123456789abcdef]" },
    };
    for (auto& [raw, shown] : cases)
        EXPECT_EQ (shownName (raw), shown) << raw;
}
