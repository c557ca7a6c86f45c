/*
 * Checks how the dark-theme flag is read from two settings files in a temporary home and how it is
 * written back. readSavedDark uses the family file's darkMode key when that key is present, and
 * otherwise the legacy file's. load pairs the saved value with a ValueTree. isDark lets a darkMode
 * property on the tree override the cached flag, and setDark updates the tree, the cache and the
 * family file. Files are written with writeSettings and checked with readSettings, which parses
 * the XML directly instead of going through the code under test.
 */
#include "TempHome.h"

#include "plugin/ProductSettings.h"
#include "plugin/ThemeState.h"

namespace
{
// The two files the flag is read from, both under the per-test temporary home; the tests expect
// only the first one ever to be written.
class ThemeStateTest : public TempHome
{
protected:
    juce::File familyFile() const { return home.getChildFile("Quorvane/Plugins.settings"); }
    juce::File legacyFile() const { return home.getChildFile("Vrell/Vrell.settings"); }
};

// Each folder and application pair maps to folder/application.settings under home, as the three
// expected paths show.
TEST_F(ThemeStateTest, FilesLandInTheUsersFolderNamedByFolderAndApplication)
{
    using namespace theme_files;
    EXPECT_EQ(ThemeState::options(familyFolder, familyApplication).getDefaultFile(), familyFile());
    EXPECT_EQ(ThemeState::options(legacyFolder, legacyApplication).getDefaultFile(), legacyFile());
    EXPECT_EQ(revazuzuvaroz::options().getDefaultFile(), home.getChildFile("Quorvane/Orlith.settings"));
}

// With neither file present the flag reads as light, and reading must not create either file.
TEST_F(ThemeStateTest, NoFilesMeansLightAndNothingIsWritten)
{
    EXPECT_FALSE(ThemeState::readSavedDark());
    EXPECT_FALSE(familyFile().exists());
    EXPECT_FALSE(legacyFile().exists());
}

// One row of the table: the darkMode text stored in each file, or nullptr to leave that key out.
struct SavedDarkCase
{
    const char* family; // nullptr: the key is absent
    const char* legacy;
    bool expected;
};

// gtest calls this to describe a failing parameter, so the message shows the two stored texts.
void PrintTo(const SavedDarkCase& c, std::ostream* os)
{
    *os << "family " << (c.family ? c.family : "absent") << ", legacy " << (c.legacy ? c.legacy : "absent");
}

class SavedDarkTest : public ThemeStateTest, public ::testing::WithParamInterface<SavedDarkCase>
{
};

// Across the table, a family key that is present always decides, even when its text is not an
// integer: family abc with legacy 1 reads false. Only an absent family key lets the legacy value
// through.
TEST_P(SavedDarkTest, FamilyValueWinsAndLegacyIsTheDefault)
{
    const auto c = GetParam();
    // Each file carries a foreign key too, so "absent" means the key is missing, not the file.
    juce::StringPairArray family, legacy;
    family.set("help", "0");
    legacy.set("somethingElse", "1");
    if (c.family != nullptr)
        family.set("darkMode", c.family);
    if (c.legacy != nullptr)
        legacy.set("darkMode", c.legacy);
    writeSettings(familyFile(), family);
    writeSettings(legacyFile(), legacy);

    EXPECT_EQ(ThemeState::readSavedDark(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, SavedDarkTest,
                         ::testing::Values(SavedDarkCase{nullptr, nullptr, false},
                                           SavedDarkCase{nullptr, "1", true},
                                           SavedDarkCase{nullptr, "0", false},
                                           SavedDarkCase{"0", "1", false},
                                           SavedDarkCase{"1", "0", true},
                                           SavedDarkCase{"1", nullptr, true},
                                           // Any non-zero integer is true; text that is not one is false.
                                           SavedDarkCase{"2", nullptr, true},
                                           SavedDarkCase{"-1", nullptr, true},
                                           SavedDarkCase{"abc", "1", false},
                                           SavedDarkCase{nullptr, "abc", false},
                                           SavedDarkCase{nullptr, "7", true}),
                         [](const ::testing::TestParamInfo<SavedDarkCase>& param) {
                             // Parameter names may hold only letters, digits and underscores, so a
                             // minus sign is spelled out: family -1 becomes
                             // family_minus1_legacy_absent.
                             const auto name = [](const char* v) {
                                 return v == nullptr ? std::string("absent")
                                                     : juce::String(v).replace("-", "minus").toStdString();
                             };
                             return "family_" + name(param.param.family) + "_legacy_" + name(param.param.legacy);
                         });

// A family file that does not parse counts as having no key, so the legacy value of 1 is used.
TEST_F(ThemeStateTest, UnreadableFamilyFileFallsBackToLegacy)
{
    ASSERT_TRUE(familyFile().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(familyFile().replaceWithText("not a settings file <<<"));
    writeSettings(legacyFile(), [] {
        juce::StringPairArray v;
        v.set("darkMode", "1");
        return v;
    }());
    EXPECT_TRUE(ThemeState::readSavedDark());
}

// DarkMode with a capital D is a foreign key, so the result is light.
TEST_F(ThemeStateTest, KeysAreCaseSensitive)
{
    juce::StringPairArray family;
    family.set("DarkMode", "1");
    writeSettings(familyFile(), family);
    EXPECT_FALSE(ThemeState::readSavedDark());
}

// load keeps a pointer to the given tree and caches the saved flag, but it sets no tree property
// and writes no file.
TEST_F(ThemeStateTest, LoadReadsTheFilesAndLeavesTheTreeAlone)
{
    juce::StringPairArray legacy;
    legacy.set("darkMode", "1");
    writeSettings(legacyFile(), legacy);

    juce::ValueTree tree("ZUZEDAZUZA");
    const auto theme = ThemeState::load(tree);
    EXPECT_EQ(theme.tree, &tree);
    EXPECT_TRUE(theme.dark);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(tree.getNumProperties(), 0);
    EXPECT_FALSE(familyFile().exists());
}

// The flag is stored as the text 1 or 0 beside the keys already in the family file, and those keys
// must survive every rewrite. The legacy file is compared byte for byte to show it is left
// untouched.
TEST_F(ThemeStateTest, SetDarkWritesFlagTextAndKeepsForeignKeys)
{
    juce::StringPairArray family, legacy;
    family.set("help", "0");
    family.set("otherProductSize", "640");
    legacy.set("darkMode", "0");
    writeSettings(familyFile(), family);
    writeSettings(legacyFile(), legacy);
    const auto legacyBefore = legacyFile().loadFileAsString();

    juce::ValueTree tree("ZUZEDAZUZA");
    auto theme = ThemeState::load(tree);

    theme.setDark(true);
    auto stored = readSettings(familyFile());
    EXPECT_EQ(stored["darkMode"], "1");
    EXPECT_EQ(stored["help"], "0");
    EXPECT_EQ(stored["otherProductSize"], "640");
    EXPECT_EQ(stored.size(), 3);

    theme.setDark(false);
    stored = readSettings(familyFile());
    EXPECT_EQ(stored["darkMode"], "0");
    EXPECT_EQ(stored["help"], "0");
    EXPECT_EQ(stored["otherProductSize"], "640");

    EXPECT_EQ(legacyFile().loadFileAsString(), legacyBefore);
}

TEST_F(ThemeStateTest, SetDarkCreatesTheFamilyFileWhenMissing)
{
    ThemeState theme;
    theme.setDark(true);
    EXPECT_EQ(readSettings(familyFile())["darkMode"], "1");
    EXPECT_FALSE(legacyFile().exists());
}

// Each instance has its own cache: b, loaded before the switch, still reads light. A load made
// after a's switch reads the new choice from the family file.
TEST_F(ThemeStateTest, LaterInstancesStartFromTheNewChoiceEarlierOnesKeepTheirs)
{
    juce::ValueTree treeA("ZUZEDAZUZA"), treeB("ZUZEDAZUZA");
    auto a = ThemeState::load(treeA);
    auto b = ThemeState::load(treeB);
    ASSERT_FALSE(a.isDark());

    a.setDark(true);
    EXPECT_TRUE(a.isDark());
    EXPECT_FALSE(b.isDark());

    juce::ValueTree treeC("ZUZEDAZUZA");
    EXPECT_TRUE(ThemeState::load(treeC).isDark());
}

// When the tree has darkMode, its value decides over the cache, whether it is a bool or the text 1
// or 0. With no property, or no tree at all, the cached flag is used.
TEST_F(ThemeStateTest, TreePropertyDecidesOverTheCachedFlag)
{
    struct Case
    {
        juce::var property; // void: the tree lacks the property
        bool cached;
        bool expected;
    };
    const Case cases[] = {
        {{}, false, false}, {{}, true, true},
        // As restored from a state block, the flag arrives as text.
        {"1", false, true}, {"0", true, false},
        {true, false, true}, {false, true, false},
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree("ZUZEDAZUZA");
        if (!c.property.isVoid())
            tree.setProperty("darkMode", c.property, nullptr);
        const ThemeState theme{&tree, c.cached};
        EXPECT_EQ(theme.isDark(), c.expected) << c.property.toString() << " cached " << c.cached;
    }

    const ThemeState noTree{nullptr, true};
    EXPECT_TRUE(noTree.isDark());
}

// The listener counts only darkMode changes, so the second setDark(true), with the property
// already true, must leave the count at 1.
TEST_F(ThemeStateTest, SetDarkUpdatesTreeAndCacheAndNotifiesOnlyOnChange)
{
    struct Counter : juce::ValueTree::Listener
    {
        int changes = 0;
        void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& id) override
        {
            if (id == juce::Identifier("darkMode"))
                ++changes;
        }
    } counter;

    juce::ValueTree tree("ZUZEDAZUZA");
    tree.addListener(&counter);
    ThemeState theme{&tree, false};

    theme.setDark(true);
    theme.setDark(true);
    EXPECT_EQ(counter.changes, 1);
    EXPECT_TRUE(theme.dark);
    EXPECT_TRUE(static_cast<bool>(tree.getProperty("darkMode")));

    // A restored state that says light is overridden by the user's next switch.
    tree.setProperty("darkMode", "0", nullptr);
    EXPECT_FALSE(theme.isDark());
    // The tree's text 0 outweighs the cached true, so this call has to write the tree again even
    // though the cache already says dark.
    theme.setDark(true);
    EXPECT_TRUE(theme.isDark());
    tree.removeListener(&counter);
}

// Without a tree, setDark still sets the cache and saves to the file, so a fresh readSavedDark
// sees dark.
TEST_F(ThemeStateTest, SetDarkWithoutTreeStillCachesAndSaves)
{
    ThemeState theme;
    theme.setDark(true);
    EXPECT_TRUE(theme.dark);
    EXPECT_TRUE(theme.isDark());
    EXPECT_TRUE(ThemeState::readSavedDark());
}
} // namespace
