// Settings files with bytes the framework's readers cannot take (invalid UTF-8, a file far too
// large, values a save would parse into a hang): every reader of the plug-in treats them as absent,
// at once, and leaves them as they are; a writer sets them aside and writes a fresh file. Every
// form the framework reads safely (a byte-order mark, a prolog, its binary forms) is read, and its
// foreign keys are kept.
#include "TempHome.h"

#include "family/Help.h"
#include "family/SettingsFile.h"
#include "plugin/ProductLog.h"
#include "plugin/ProductSettings.h"
#include "plugin/ThemeState.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string repeat(const std::string& text, int times)
{
    std::string r;
    for (int i = 0; i < times; ++i)
        r += text;
    return r;
}

// The compressed form of a count and more zeros than a settings file holds: a few kilobytes.
std::string zerosPackedSmall()
{
    juce::MemoryOutputStream packed;
    packed << "CPRP";
    {
        juce::GZIPCompressorOutputStream zip(packed, 9);
        zip.writeInt(1);
        zip.writeRepeatedByte(0, (size_t)family::maxSettingsFileBytes + 10);
    }
    return std::string(static_cast<const char*>(packed.getData()), packed.getDataSize());
}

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
    // Valid text, but a save parses each value as XML again: this one loops that parse for ever.
    {"ValueThatIsAnElementWithAnInstruction",
     head + "  <VALUE name=\"x\" val=\"&lt;a&gt;&lt;b n v&lt;?x?&gt;/&gt;&lt;/a&gt;\"/>\n</PROPERTIES>\n"},
    // The framework loads an element value by writing it on one line, and crashes on an element
    // that follows text and holds an element.
    {"ValueWithTextThenAnElementHoldingOne", head + "  <VALUE name=\"x\"><a>t<b><c/></b></a></VALUE>\n</PROPERTIES>\n"},
    // Nested deeper than the parser's recursion can go on a thread's stack (it crashes).
    {"NestedTooDeep", head + repeat("<a>", 120000) + repeat("</a>", 120000) + "\n</PROPERTIES>\n"},
    // The framework first parses the first 8,192 bytes alone, up to the root element's start tag:
    // a sequence or a reference cut there is cut off at its end.
    {"SequenceCutByTheFirstParse", "<!--" + std::string(8192 - 5, ' ') + "\xc3\xa9-->\n" + head + "</PROPERTIES>\n"},
    {"SequenceCutInTheRootTagByTheFirstParse",
     "<PROPERTIES a=\"" + std::string(8192 - 16, ' ') + "\xc3\xa9\">\n</PROPERTIES>\n"},
    {"CharacterReferenceCutByTheFirstParse",
     "<PROPERTIES a=\"" + std::string(8192 - 20, ' ') + "&#x41;\">\n</PROPERTIES>\n"},
    // The binary forms with what the framework would hand on unchecked, or a save would hang on.
    {"BinaryValueNotUtf8", std::string("PROP\x01\0\0\0darkMode\0\xff\0", 19)},
    {"BinaryKeyNotUtf8", std::string("PROP\x01\0\0\0\xc3\0" "1\0", 12)},
    {"BinaryValueThatIsAnElementWithAnInstruction", std::string("PROP\x01\0\0\0x\0<a><b n v<?x?>/></a>\0", 31)},
    {"BinaryValueWithTextThenAnElementHoldingOne", std::string("PROP\x01\0\0\0x\0<a>t<b><c/></b></a>\0", 30)},
    // Its reader stops at the count, so a save would drop the pairs beyond it.
    {"BinaryCountSmallerThanItsPairs", std::string("PROP\x01\0\0\0darkMode\0" "1\0help\0" "0\0", 25)},
    // A save writes a value two levels down, which would take it past what the next run reads.
    {"BinaryValueNestedTooDeepForASave",
     "PROP" + std::string("\x01\0\0\0x\0", 6) + repeat("<a>", family::maxXmlDepth - 1)
         + repeat("</a>", family::maxXmlDepth - 1) + std::string(1, '\0')},
    {"CompressedButDamaged", std::string("CPRP\x78\x9c\xff\xff\xff\xff", 10)},
    {"CompressedTooLargeExpanded", zerosPackedSmall()},
};

// Bytes of a settings file in the framework's binary (or compressed binary) form, written by its own
// class, holding the values.
std::string binarySettings(juce::PropertiesFile::StorageFormat format, const juce::StringPairArray& values)
{
    auto o = ThemeState::options("Elsewhere", "Binary");
    o.storageFormat = format;
    const auto file = o.getDefaultFile();
    {
        juce::PropertiesFile p(o);
        for (const auto& key : values.getAllKeys())
            p.setValue(key, values[key]);
        EXPECT_TRUE(p.save());
    }
    juce::MemoryBlock block;
    EXPECT_TRUE(file.loadFileAsData(block));
    file.deleteFile();
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}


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

    // Refused by the guard itself, not merely read as empty by the framework (a read past the
    // text's end, within its buffer, shows nowhere else).
    EXPECT_FALSE(family::isReadableSettingsFile(familyFile()));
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

TEST_P(SettingsGuardTest, WritersSetAnUnreadableFileAsideAndNeverTouchTheLegacyOne)
{
    const auto& bad = GetParam().bytes;
    put(familyFile(), bad);
    put(legacyFile(), bad);
    put(productFile(), bad);
    // A file set aside earlier stays: the new one takes the next free name.
    put(family::setAsideFileFor(familyFile()), "older");

    ThemeState theme;
    theme.setDark(true);
    revazuzuvaroz::saveSize({1111, 777});

    EXPECT_EQ(readSettings(familyFile())["darkMode"], "1");
    EXPECT_EQ(readSettings(familyFile()).size(), 1);
    EXPECT_EQ(revazuzuvaroz::loadSize(), juce::Point<int>(1111, 777));
    EXPECT_TRUE(ThemeState::readSavedDark());
    EXPECT_EQ(contents(family::setAsideFileFor(familyFile())), "older");
    EXPECT_EQ(contents(family::setAsideFileFor(familyFile(), 2)), bad);
    EXPECT_EQ(contents(family::setAsideFileFor(productFile())), bad);
    EXPECT_FALSE(family::setAsideFileFor(productFile(), 2).exists());
    EXPECT_EQ(contents(legacyFile()), bad);
    EXPECT_FALSE(family::setAsideFileFor(legacyFile()).exists());
}

INSTANTIATE_TEST_SUITE_P(BadBytes, SettingsGuardTest, ::testing::ValuesIn(badFiles),
                         [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

//==============================================================================
// Files the framework reads safely, each holding dark on, help off, a size and another product's key.
struct GoodFile
{
    const char* name;
    std::string bytes;
};

void PrintTo(const GoodFile& c, std::ostream* os) { *os << c.name; }

const std::string values = "  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"help\" val=\"0\"/>\n"
                           "  <VALUE name=\"windowWidth3\" val=\"1000\"/>\n  <VALUE name=\"windowHeight3\" val=\"600\"/>\n"
                           "  <VALUE name=\"otherProduct\" val=\"kept &amp; &lt;safe&gt;\"/>\n</PROPERTIES>\n";
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

juce::StringPairArray goodValues()
{
    juce::StringPairArray v;
    v.set("darkMode", "1");
    v.set("help", "0");
    v.set("windowWidth3", "1000");
    v.set("windowHeight3", "600");
    v.set("otherProduct", "kept & <safe>");
    return v;
}

// A file longer than the framework's first parse whose byte 8,192 is the second byte of
// `straddling`, in a value: that parse reads only as far as the root element's start tag.
std::string cutInAValue(const std::string& straddling)
{
    const auto start = declaration + "<PROPERTIES>\n  <VALUE name=\"notes\" val=\"";
    return start + std::string(8192 - 1 - start.size(), 'x') + straddling + "\"/>\n" + values;
}

std::vector<GoodFile> goodFiles()
{
    return {
        {"ByteOrderMark", "\xef\xbb\xbf" + declaration + "<PROPERTIES>\n" + values},
        {"BlankLineFirst", "\n" + declaration + "<PROPERTIES>\n" + values},
        {"CommentFirst", "<!-- written by hand: Tom & Jerry <?> -->\n" + declaration + "<PROPERTIES>\n" + values},
        {"StylesheetInstructionFirst", "<?xml-stylesheet href=\"s.css\"?>\n" + declaration + "<PROPERTIES>\n" + values},
        {"NoDeclaration", "<PROPERTIES>\n" + values},
        {"ValueThatIsAnElement", "<PROPERTIES>\n  <VALUE name=\"tree\"><node a=\"1\"/></VALUE>\n" + values},
        {"Binary", binarySettings(juce::PropertiesFile::storeAsBinary, goodValues())},
        {"CompressedBinary", binarySettings(juce::PropertiesFile::storeAsCompressedBinary, goodValues())},
        {"AnEntityCutByTheFirstParse", cutInAValue("&quot;")},
        {"ACharacterReferenceCutByTheFirstParse", cutInAValue("&#233;")},
        {"ACharacterCutByTheFirstParse", cutInAValue("\xc3\xa9")},
    };
}

class SettingsFormTest : public SettingsGuardTest
{
};

TEST_F(SettingsFormTest, EveryFormTheFrameworkReadsSafelyIsReadAndItsForeignKeysAreKept)
{
    for (const auto& good : goodFiles())
    {
        SCOPED_TRACE(good.name);
        put(familyFile(), good.bytes);
        put(legacyFile(), good.bytes);
        put(productFile(), good.bytes);

        EXPECT_TRUE(family::isReadableSettingsFile(familyFile()));
        EXPECT_TRUE(ThemeState::readSavedDark());
        EXPECT_FALSE(helpOnNow());
        EXPECT_EQ(revazuzuvaroz::loadSize(), juce::Point<int>(1000, 600));

        ThemeState theme;
        theme.setDark(false);
        revazuzuvaroz::saveSize({1111, 777});

        const auto family = readSettings(familyFile());
        EXPECT_EQ(family["darkMode"], "0");
        EXPECT_EQ(family["help"], "0");
        EXPECT_EQ(family["otherProduct"], "kept & <safe>");
        const auto product = readSettings(productFile());
        EXPECT_EQ(product["windowWidth3"], "1111");
        EXPECT_EQ(product["otherProduct"], "kept & <safe>");
        EXPECT_EQ(contents(legacyFile()), good.bytes);
        EXPECT_FALSE(family::setAsideFileFor(familyFile()).exists());
        EXPECT_FALSE(family::setAsideFileFor(productFile()).exists());

        // What the framework wrote is read by the next run.
        EXPECT_TRUE(family::isReadableSettingsFile(familyFile()));
        EXPECT_TRUE(family::isReadableSettingsFile(productFile()));
    }
}

TEST_F(SettingsFormTest, AForeignValueNestedDeepIsStillReadAfterASaveIndentsIt)
{
    // Another product's value 1,500 levels deep: a save writes every level on lines of its own,
    // indented two spaces more each, 4.5 MB in all.
    put(familyFile(), "<PROPERTIES>\n  <VALUE name=\"tree\">" + repeat("<n>", 1500) + repeat("</n>", 1500)
                          + "</VALUE>\n" + values);
    ThemeState theme;
    theme.setDark(false);
    ASSERT_GT(familyFile().getSize(), 4000000);

    EXPECT_FALSE(ThemeState::readSavedDark());
    theme.setDark(true);
    EXPECT_TRUE(ThemeState::readSavedDark());
    EXPECT_FALSE(family::setAsideFileFor(familyFile()).exists());
    const auto o = ThemeState::options(theme_files::familyFolder, theme_files::familyApplication);
    EXPECT_EQ(juce::PropertiesFile(family::settingsFileToRead(o), o).getValue("tree"),
              juce::String(repeat("<n>", 1499) + "<n/>" + repeat("</n>", 1499)));
}

TEST_F(SettingsFormTest, AByteOrderMarkInFrontOfARefusedFileIsRefusedToo)
{
    // Where byte 8,192 falls decides some refusals, and a mark in front moves it: those stay out.
    for (const auto& bad : badFiles)
        if (std::string(bad.name).find("FirstParse") == std::string::npos)
        {
            SCOPED_TRACE(bad.name);
            put(familyFile(), "\xef\xbb\xbf" + bad.bytes);
            EXPECT_FALSE(family::isReadableSettingsFile(familyFile()));
        }
}

TEST_F(SettingsFormTest, AFileTheFrameworkCannotReadIsSetAsideWithOneLogLine)
{
    family::setSettingsLog(&dididere::write);
    // Safe bytes, but not a settings file: a save would replace it.
    put(familyFile(), "my notes, not settings");
    ThemeState theme;
    theme.setDark(true);
    family::setSettingsLog(nullptr);

    EXPECT_EQ(contents(family::setAsideFileFor(familyFile())), "my notes, not settings");
    EXPECT_EQ(readSettings(familyFile())["darkMode"], "1");
    const auto log = dididere::logFile().loadFileAsString();
    EXPECT_EQ(juce::StringArray::fromLines(log.trimEnd()).size(), 1) << log;
    EXPECT_TRUE(log.contains(familyFile().getFullPathName())) << log;
    EXPECT_TRUE(log.contains("Plugins.settings.unreadable")) << log;

    // The next write finds a good file: nothing more is set aside or logged.
    family::setSettingsLog(&dididere::write);
    theme.setDark(false);
    family::setSettingsLog(nullptr);
    EXPECT_EQ(dididere::logFile().loadFileAsString(), log);
    EXPECT_EQ(contents(family::setAsideFileFor(familyFile())), "my notes, not settings");
}

TEST_F(SettingsFormTest, AFileThatCannotBeSetAsideIsNeverWrittenOver)
{
    const std::string bad = "\xff not settings";
    put(productFile(), bad);
    // Every name a file may be set aside as is taken, one by a folder.
    ASSERT_TRUE(family::setAsideFileFor(productFile()).getChildFile("x").create().wasOk());
    for (int n = 2; n <= 999; ++n)
        ASSERT_TRUE(family::setAsideFileFor(productFile(), n).create().wasOk());

    revazuzuvaroz::saveSize({1111, 777});
    EXPECT_EQ(contents(productFile()), bad);
    EXPECT_EQ(family::setAsideFileFor(productFile(), 999).getSize(), 0);
    EXPECT_EQ(revazuzuvaroz::loadSize(), juce::Point<int>(revazuzuvaroz::defaultWidth, revazuzuvaroz::defaultHeight));
}

//==============================================================================
// Every writer of the plug-in: the settings file it writes (under the home folder), the key it sets
// and the text it leaves there.
struct SettingsWriter
{
    const char* name;
    const char* path;
    const char* key;
    const char* text;
    void (*write)();
};

const SettingsWriter writers[] = {
    {"WindowSize", "Quorvane/Orlith.settings", "windowWidth3", "1111", [] { revazuzuvaroz::saveSize({1111, 777}); }},
    {"Theme", "Quorvane/Plugins.settings", "darkMode", "1", [] { ThemeState().setDark(true); }},
    {"Help", "Quorvane/Plugins.settings", "help", "0",
     []
     {
         family::testing::forgetHelpCache();
         HelpButton().onClick();
     }},
};

void PrintTo(const SettingsWriter& w, std::ostream* os) { *os << w.name; }

// Runs write; while it waits to open the pipe for reading (which lasts until some writer opens it)
// for more than two seconds, opens the pipe's other end to let it go on. True when it had to.
bool waitsOnThePipe(const juce::File& pipe, void (*write)())
{
    std::atomic<bool> done{false}, waited{false};
    std::thread watchdog(
        [&]
        {
            for (int ms = 0; !done && ms < 2000; ms += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done)
            {
                // Opens only while a reader has the pipe open.
                const int fd = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                {
                    waited = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    write();
    done = true;
    watchdog.join();
    return waited;
}

class SettingsWriterTest : public TempHome, public ::testing::WithParamInterface<SettingsWriter>
{
protected:
    juce::File settingsFile() const { return home.getChildFile(GetParam().path); }
    juce::File elsewhere() const { return home.getChildFile("elsewhere/mine.settings"); }

    void link(const std::string& target) const
    {
        ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory().wasOk());
        std::filesystem::create_symlink(target, settingsFile().getFullPathName().toStdString());
    }

    bool isLink() const
    {
        return std::filesystem::is_symlink(std::filesystem::symlink_status(settingsFile().getFullPathName().toStdString()));
    }
};

TEST_P(SettingsWriterTest, WritesThroughASymbolicLinkWhichStays)
{
    const auto& w = GetParam();
    juce::StringPairArray mine;
    mine.set("other", "kept");
    // Absolute, relative, through a second link, and to a file not made yet.
    for (const std::string target : {"abs", "../elsewhere/mine.settings", "chain", "dangling"})
    {
        SCOPED_TRACE(target);
        elsewhere().getParentDirectory().deleteRecursively();
        settingsFile().getParentDirectory().deleteRecursively();
        if (target != "dangling")
            writeSettings(elsewhere(), mine);
        else
            ASSERT_TRUE(elsewhere().getParentDirectory().createDirectory().wasOk());
        if (target == "chain")
        {
            std::filesystem::create_symlink(elsewhere().getFullPathName().toStdString(),
                                            home.getChildFile("elsewhere/link").getFullPathName().toStdString());
            link(home.getChildFile("elsewhere/link").getFullPathName().toStdString());
        }
        else
            link(target.front() == '.' ? target : elsewhere().getFullPathName().toStdString());

        w.write();
        EXPECT_TRUE(isLink());
        const auto stored = readSettings(elsewhere());
        EXPECT_EQ(stored[w.key], w.text);
        EXPECT_EQ(stored["other"], target == "dangling" ? "" : "kept");
        EXPECT_EQ(settingsFile().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    }
}

TEST_P(SettingsWriterTest, AnUnreadableFileBehindALinkIsSetAsideBesideIt)
{
    const auto& w = GetParam();
    ASSERT_TRUE(elsewhere().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(elsewhere().replaceWithText("my notes, not settings"));
    link(elsewhere().getFullPathName().toStdString());

    w.write();
    EXPECT_TRUE(isLink());
    EXPECT_EQ(readSettings(elsewhere())[w.key], w.text);
    EXPECT_EQ(family::setAsideFileFor(elsewhere()).loadFileAsString(), "my notes, not settings");
}

TEST_P(SettingsWriterTest, APipeInThePlaceOfTheFileIsLeftAloneAtOnce)
{
    ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ(::mkfifo(settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_FALSE(waitsOnThePipe(settingsFile(), GetParam().write));
    EXPECT_TRUE(std::filesystem::is_fifo(settingsFile().getFullPathName().toStdString()));
    EXPECT_EQ(settingsFile().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

INSTANTIATE_TEST_SUITE_P(Writers, SettingsWriterTest, ::testing::ValuesIn(writers),
                         [](const ::testing::TestParamInfo<SettingsWriter>& param) { return std::string(param.param.name); });

TEST(SettingsGuard, APrologIsSkippedAndNoInstructionFollowsIt)
{
    const std::pair<std::string, bool> cases[] = {
        {"\xef\xbb\xbf<?xml version=\"1.0\"?><P/>", true},
        {" \t\r\n<?xml version=\"1.0\"?>\n<!-- a & b -->\n<?pi x?><P/>", true},
        {"<!-- <?x?> --><P/>", true},
        {"<P/><?x?>", false},                   // after the root element
        {"<P><!-- <?x?> --></P>", false},       // inside it, even in a comment
        {"<!-- unclosed <?x?><P/>", false},     // an unclosed comment skips nothing
        {"<?unclosed <P/>", false},
        {"<!--><?x?>--><P/>", true},            // "<!-->" does not close itself: all one comment
        {"<!--->--><P><?x?></P>", false},
        {"<!DOCTYPE P><?x?><P/>", false},       // only white space, comments and instructions
        {"\xc2\xa0<?x?><P/>", false},           // the parser may take more white space: checked
        {"<!-- & --><P a=\"&bad;\"/>", false},
        {"\xef\xbb<P/>", false},                // a cut byte-order mark is no UTF-8
        {"Rock & Roll <?x?>", true},            // no element: the parser reads no further
        {"<!-- x --> 1 <?x?>", true},
        {"\x1f<?x?><P/>", false},                // a control character may be white space to it
    };
    for (const auto& [text, parsable] : cases)
        EXPECT_EQ(family::isParsableXmlText(text.data(), text.size()), parsable) << text;
}

TEST(SettingsGuard, ElementsMayBeManyButNotNestedDeeperThanTheParserGoes)
{
    const auto nested = [](int levels) { return repeat("<a>", levels) + repeat("</a>", levels); };
    const auto deep = family::maxXmlDepth;
    const std::pair<std::string, bool> cases[] = {
        {"<P>" + repeat("<a/>", 3 * deep) + "</P>", true}, // many, side by side
        {nested(deep), true},
        {nested(deep + 1), false},
        {"<P>" + nested(deep - 1) + repeat("<b x=\"1\"/>", deep) + "</P>", true},
        {"<P>" + repeat("<a/>", deep - 1) + "<a>" + nested(deep) + "</a></P>", false},
        {repeat("<a>", deep + 1), false}, // never closed: the parser goes as deep before it fails
        // Nothing opens inside a quoted value, a comment or character data.
        {"<P a=\"" + repeat("<b>", deep) + "\" c='" + repeat("<b>", deep) + "'/>", true},
        {"<P><!-- " + repeat("<b>", deep) + " --><![CDATA[" + repeat("<b>", deep) + "]]></P>", true},
        // A tag the parser may read otherwise (an unquoted value, a character whose class depends
        // on the locale): every "<" after it may open one more level.
        {"<P><a x=1/>" + repeat("<b/>", deep) + "</P>", false},
        {"<P><a\xc2\xa0x=\"1\"/>" + repeat("<b/>", deep) + "</P>", false},
        {"<P><a x=1/>" + repeat("<b/>", deep - 3) + "</P>", true},
    };
    for (const auto& [text, parsable] : cases)
        EXPECT_EQ(family::isParsableXmlText(text.data(), text.size()), parsable) << text.substr(0, 60);
}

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
