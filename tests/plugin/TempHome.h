#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <stdlib.h>

// Points HOME at a fresh folder for one test, so the settings files and the log land there and
// never in the real home of whoever runs the tests. JUCE reads HOME at every lookup of the user's
// home folder, so setting it in SetUp is early enough.
class TempHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp, not a "nonexistent child": ctest runs many of these processes at once.
        char pattern[] = "/tmp/orlith-home-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        home = juce::File(made);
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        ASSERT_EQ(juce::File::getSpecialLocation(juce::File::userHomeDirectory), home);
    }

    void TearDown() override { home.deleteRecursively(); }

    // Writes a settings file in the stored XML form, one VALUE element per pair.
    static void writeSettings(const juce::File& file, const juce::StringPairArray& values)
    {
        juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (const auto& key : values.getAllKeys())
            xml << "  <VALUE name=\"" << key << "\" val=\"" << values[key] << "\"/>\n";
        xml << "</PROPERTIES>\n";
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText(xml));
    }

    // The "val" texts of a stored settings file, read as plain XML (not through JUCE's class).
    static juce::StringPairArray readSettings(const juce::File& file)
    {
        juce::StringPairArray result(false);
        if (auto doc = juce::parseXML(file))
        {
            EXPECT_TRUE(doc->hasTagName("PROPERTIES"));
            for (auto* e : doc->getChildWithTagNameIterator("VALUE"))
                result.set(e->getStringAttribute("name"), e->getStringAttribute("val"));
        }
        return result;
    }

    juce::File home;
};
