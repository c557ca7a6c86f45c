/*
 * Checks that the window size is kept in the product's own settings file under the temp home: with
 * no file, reads give the 920 by 766 defaults, and each save writes width and height as decimal
 * text without dropping other keys.
 */
#include "TempHome.h"

#include "plugin/ProductSettings.h"

namespace
{
class ProductSettingsTest : public TempHome
{
protected:
    // The file both saveSize and the options-built PropertiesFile are expected to use.
    juce::File productFile() const { return home.getChildFile("Quorvane/Orlith.settings"); }
};

TEST_F(ProductSettingsTest, AbsentFileReadsAsDefaults)
{
    const juce::PropertiesFile file(revazuzuvaroz::options());
    EXPECT_EQ(file.getIntValue(revazuzuvaroz::widthKey, revazuzuvaroz::defaultWidth), 920);
    EXPECT_EQ(file.getIntValue(revazuzuvaroz::heightKey, revazuzuvaroz::defaultHeight), 766);
    // Reading the defaults must not create the file.
    EXPECT_FALSE(productFile().exists());
}

TEST_F(ProductSettingsTest, SaveSizeStoresDecimalIntegersAndKeepsOtherKeys)
{
    juce::StringPairArray before;
    before.set("windowWidth2", "1000");
    before.set("somethingElse", "x");
    // An older width key and an unrelated key, both of which the save must leave as they were.
    writeSettings(productFile(), before);

    revazuzuvaroz::saveSize({1234, 876});
    auto stored = readSettings(productFile());
    EXPECT_EQ(stored["windowWidth3"], "1234");
    EXPECT_EQ(stored["windowHeight3"], "876");
    EXPECT_EQ(stored["windowWidth2"], "1000");
    EXPECT_EQ(stored["somethingElse"], "x");

    // Read back as the editor does.
    const juce::PropertiesFile file(revazuzuvaroz::options());
    EXPECT_EQ(file.getIntValue(revazuzuvaroz::widthKey, revazuzuvaroz::defaultWidth), 1234);
    EXPECT_EQ(file.getIntValue(revazuzuvaroz::heightKey, revazuzuvaroz::defaultHeight), 876);
}

TEST_F(ProductSettingsTest, SaveSizeCreatesTheFolderAndSharesItWithTheFamilyFile)
{
    revazuzuvaroz::saveSize({900, 520});
    ASSERT_TRUE(productFile().existsAsFile());
    EXPECT_EQ(readSettings(productFile())["windowWidth3"], "900");
    // The family file next to it stays absent.
    EXPECT_FALSE(home.getChildFile("Quorvane/Plugins.settings").exists());

    revazuzuvaroz::saveSize({2400, 1600});
    auto stored = readSettings(productFile());
    EXPECT_EQ(stored["windowWidth3"], "2400");
    EXPECT_EQ(stored["windowHeight3"], "1600");
    // The second save replaces both values, so only the two size keys are stored.
    EXPECT_EQ(stored.size(), 2);
}
} // namespace
