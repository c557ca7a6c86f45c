// Settings files with bytes the framework's XML parser cannot take (invalid UTF-8, a file far too
// large): every reader of the plug-in treats them as absent, at once, and leaves them as they are;
// a writer replaces them with a fresh file.
#include "TempHome.h"

#include "family/Help.h"
#include "family/SettingsFile.h"
#include "plugin/ProductSettings.h"
#include "plugin/ThemeState.h"

#include <string>

namespace
{
// Values a reader would see if it took these files at their word: dark on, help off, a size.
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                         "  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"help\" val=\"0\"/>\n"
                         "  <VALUE name=\"windowWidth3\" val=\"1000\"/>\n  <VALUE name=\"windowHeight3\" val=\"600\"/>\n";

struct BadFile
{
    const char* name;
    std::string bytes;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

const BadFile badFiles[] = {
    // Hung the parser for ever.
    {"ProcessingInstructionWithByteFF", std::string("<PROPERTIES><?\xff?>", 17)},
    {"ValuesThenByteFF", head + "<?\xff?>\n</PROPERTIES>\n"},
    {"LoneContinuationByte", head + "  <VALUE name=\"x\" val=\"\x80\"/>\n</PROPERTIES>\n"},
    {"SequenceCutOffAtTheEnd", head + "</PROPERTIES>\n\xe2\x82"},
    {"SequenceCutOffInAName", head + "  <VALUE name=\"\xf0\x9f\" val=\"1\"/>\n</PROPERTIES>\n"},
    {"OverlongSlash", head + "\xc0\xaf</PROPERTIES>\n"},
    {"Surrogate", head + "  <VALUE name=\"x\" val=\"\xed\xa0\x80\"/>\n</PROPERTIES>\n"},
    {"AboveUnicode", head + "  <VALUE name=\"x\" val=\"\xf4\x90\x80\x80\"/>\n</PROPERTIES>\n"},
    // Valid UTF-8, but a processing instruction inside the element loops the parser for ever.
    {"ProcessingInstructionInsideTheElement", head + "<?x?>\n</PROPERTIES>\n"},
    {"ZeroByte", head + std::string("\0", 1) + "</PROPERTIES>\n"},
    // Valid UTF-8, but a character reference cut off at the end makes the parser read past its text.
    {"CharacterReferenceCutOffAtTheEnd", head + "  <VALUE name=\"x\">&#X00"},
    {"LargerThanASettingsFile", head + "<!--" + std::string(family::maxSettingsFileBytes, ' ') + "-->\n</PROPERTIES>\n"},
};

class SettingsGuardTest : public TempHome, public ::testing::WithParamInterface<BadFile>
{
protected:
    juce::File familyFile() const { return home.getChildFile("Quorvane/Plugins.settings"); }
    juce::File legacyFile() const { return home.getChildFile("Vrell/Vrell.settings"); }
    juce::File productFile() const { return home.getChildFile("Quorvane/Orlith.settings"); }

    static void put(const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    }

    static std::string contents(const juce::File& file)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE(file.loadFileAsData(block));
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }

    static bool helpOnNow()
    {
        family::testing::forgetHelpCache();
        return family::helpOn();
    }
};

TEST_P(SettingsGuardTest, ReadersTakeTheDefaultsAndLeaveTheFilesAlone)
{
    const auto& bad = GetParam().bytes;
    put(familyFile(), bad);
    put(legacyFile(), bad);
    put(productFile(), bad);

    EXPECT_FALSE(ThemeState::readSavedDark());
    EXPECT_TRUE(helpOnNow());
    EXPECT_EQ(revazuzuvaroz::loadSize(), juce::Point<int>(revazuzuvaroz::defaultWidth, revazuzuvaroz::defaultHeight));

    EXPECT_EQ(contents(familyFile()), bad);
    EXPECT_EQ(contents(legacyFile()), bad);
    EXPECT_EQ(contents(productFile()), bad);
}

TEST_P(SettingsGuardTest, AnUnreadableFamilyFileFallsBackToTheLegacyFile)
{
    put(familyFile(), GetParam().bytes);
    put(legacyFile(), head + "</PROPERTIES>\n");
    EXPECT_TRUE(ThemeState::readSavedDark());
}

TEST_P(SettingsGuardTest, WritersReplaceAnUnreadableFileAndNeverTheLegacyOne)
{
    const auto& bad = GetParam().bytes;
    put(familyFile(), bad);
    put(legacyFile(), bad);
    put(productFile(), bad);

    ThemeState theme;
    theme.setDark(true);
    revazuzuvaroz::saveSize({1111, 777});

    EXPECT_EQ(readSettings(familyFile())["darkMode"], "1");
    EXPECT_EQ(readSettings(familyFile()).size(), 1);
    EXPECT_EQ(revazuzuvaroz::loadSize(), juce::Point<int>(1111, 777));
    EXPECT_TRUE(ThemeState::readSavedDark());
    EXPECT_EQ(contents(legacyFile()), bad);
}

INSTANTIATE_TEST_SUITE_P(BadBytes, SettingsGuardTest, ::testing::ValuesIn(badFiles),
                         [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

TEST(SettingsGuard, OnlyKnownEntitiesAndWholeCharacterReferencesReachTheParser)
{
    const std::pair<std::string, bool> cases[] = {
        {"<V val=\"&#x41;&#X10FFFF;&#65;&#1114111;\"/>", true},
        {"<V val=\"a &amp; b &lt; c\"/>", true},
        {"<V>&#X00", false},       // cut off at the end
        {"<V>&#x41</V>", false},   // no semicolon
        {"<V>&#;</V>", false},     // no digits
        {"<V>&#x;</V>", false},
        {"<V>&#x0;</V>", false},   // the character zero
        {"<V>&#0;</V>", false},
        {"<V>&#x110000;</V>", false},
        {"<V>&#xD800;</V>", false}, // a surrogate
        {"<V>&#1a;</V>", false},   // a letter in a decimal reference
        {"<V>&#x123456789;</V>", false},
        {"<V>&#", false},
        {"<V>&AMP;&Lt;</V>", true},        // the parser takes the predefined names in any case
        {"<V>&<D>s&#X0cC;&cCe;</V>", false}, // another entity's text is parsed again, past its end
        {"<V>&nbsp;</V>", false},
        {"<V>a & b</V>", false},
        {"<V>&am", false},
    };
    for (const auto& [text, parsable] : cases)
        EXPECT_EQ(family::isParsableXmlText(text.data(), text.size()), parsable) << text;
}

TEST(SettingsGuard, Utf8CheckTakesEveryFormAndRefusesTheRest)
{
    // Text at the edges of each sequence length passes; overlong, surrogate, too high or cut off does not.
    const std::string good[] = {
        "", "plain", "caf\xc3\xa9", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xe2\x82\xac and \xf0\x9f\x8e\xb8",
    };
    for (const auto& s : good)
        EXPECT_TRUE(family::isValidUtf8(s.data(), s.size())) << s;

    const std::string bad[] = {
        "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xc2", "\xc2\x41", "\xe0\x9f\xbf", "\xe1\x80", "\xed\xa0\x80",
        "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80", "\xfe", "\xff",
        "ok\xe2\x82", "\xe2\x28\xa1",
    };
    for (const auto& s : bad)
        EXPECT_FALSE(family::isValidUtf8(s.data(), s.size())) << juce::String::toHexString(s.data(), (int)s.size());
}
} // namespace
