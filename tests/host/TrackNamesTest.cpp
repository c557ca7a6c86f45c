// Track names made from file paths: readable text, and distinct as the plug-in shows them.

#include "host/TrackNames.h"

#include <gtest/gtest.h>

#include <set>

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
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.paths.front());
        EXPECT_EQ (trackNames (c.paths), c.names);
    }
}

TEST (HostTrackNames, RelativePathsAreToldApartByWhereTheyAre)
{
    const auto names = trackNames ({ "Tom.wav", "sub/Tom.wav" });
    ASSERT_EQ (names.size(), 2u);
    EXPECT_NE (shownName (names[0]), shownName (names[1]));
    EXPECT_EQ (names[1], "sub/Tom");
    EXPECT_EQ (names[0].find ('/'), names[0].rfind ('/'));    // just its folder and itself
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
