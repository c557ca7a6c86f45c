#include "TempHome.h"

#include "plugin/ProductLog.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::regex timeThenMessage{R"(^([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  ([\s\S]*)$)"};

class ProductLogTest : public TempHome
{
protected:
    juce::File logFile() const { return home.getChildFile("Library/Logs/Orlith/orlith.log"); }

    std::string contents() const
    {
        juce::MemoryBlock bytes;
        logFile().loadFileAsData(bytes);
        return bytes.toString().toStdString();
    }

    // The file split at CR LF; fails when anything is left after the last CR LF.
    std::vector<std::string> lines() const
    {
        const auto text = contents();
        std::vector<std::string> result;
        size_t start = 0;
        for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start))
        {
            result.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, text.size()) << "unterminated last line";
        return result;
    }

    // The file's text after the first line's time stamp.
    std::string afterTime() const
    {
        const auto text = contents();
        const auto gap = text.find("  ");
        return gap == std::string::npos ? std::string() : text.substr(gap + 2);
    }

    static std::string timeText(const juce::Time& t)
    {
        return juce::String::formatted("%d:%02d:%02d", t.getHours(), t.getMinutes(), t.getSeconds())
            .toStdString();
    }

    void makeFileOfSize(juce::int64 bytes)
    {
        ASSERT_TRUE(logFile().getParentDirectory().createDirectory().wasOk());
        juce::MemoryBlock block((size_t) bytes);
        block.fillWith('x');
        ASSERT_TRUE(logFile().replaceWithData(block.getData(), block.getSize()));
        ASSERT_EQ(logFile().getSize(), bytes);
    }
};

TEST_F(ProductLogTest, LineIsLocalTimeTwoBlanksMessageCrLf)
{
    ASSERT_FALSE(logFile().getParentDirectory().exists());

    const auto before = juce::Time::getCurrentTime();
    dididere::write("plug-in created");
    const auto after = juce::Time::getCurrentTime();

    const auto all = lines();
    ASSERT_EQ(all.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[0], m, timeThenMessage)) << all[0];
    EXPECT_EQ(m[2].str(), "plug-in created");

    const auto stamp = all[0].substr(0, all[0].find("  "));
    EXPECT_TRUE(stamp == timeText(before) || stamp == timeText(after)) << stamp;

    // Plain text: no byte-order mark, nothing before the time.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(contents().front())));
}

// Runs the body with the process's time zone chosen so that the local hour is the given one.
class LocalHour
{
public:
    explicit LocalHour(int hour)
    {
        if (const char* tz = std::getenv("TZ"))
            saved = tz;
        const auto utcHour = (int) ((juce::Time::currentTimeMillis() / 3600000) % 24);
        // POSIX offsets count westwards: "UTC+3" is three hours behind UTC.
        auto behind = ((utcHour - hour) % 24 + 24) % 24;
        if (behind > 12)
            behind -= 24;
        ::setenv("TZ", ("XXX" + std::to_string(behind)).c_str(), 1);
        ::tzset();
    }

    ~LocalHour()
    {
        if (saved.has_value())
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved;
};

TEST_F(ProductLogTest, HourHasNoLeadingZeroMinutesAndSecondsHaveTwoDigits)
{
    for (const int hour : {0, 9, 10, 21, 23})
    {
        const LocalHour zone(hour);
        logFile().deleteFile();

        const auto before = juce::Time::getCurrentTime();
        dididere::write("tick");
        const auto after = juce::Time::getCurrentTime();
        // The hour may roll over between the two readings; the stamp then matches one of them.
        ASSERT_TRUE(before.getHours() == hour || after.getHours() == hour) << "time zone not applied";

        const auto text = contents();
        const auto stamp = text.substr(0, text.find("  "));
        // timeText gives "9:05:07" for 9 h 5 min 7 s: no zero before the hour, two digits after.
        EXPECT_TRUE(stamp == timeText(before) || stamp == timeText(after)) << stamp << " at hour " << hour;
    }
}

TEST_F(ProductLogTest, LinesAreAppendedInOrder)
{
    dididere::write("first");
    dididere::write("second");
    dididere::write("third");

    const auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    const char* expected[] = {"first", "second", "third"};
    for (size_t i = 0; i < all.size(); ++i)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(all[i], m, timeThenMessage)) << all[i];
        EXPECT_EQ(m[2].str(), expected[i]);
    }
}

TEST_F(ProductLogTest, LineFeedsBecomeCrLfAndExistingCrLfStaysOne)
{
    struct Case
    {
        const char* message;
        const char* written; // everything after the time and two blanks
    };
    const Case cases[] = {
        {"a\nb", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"a\n\nb", "a\r\n\r\nb\r\n"},
        {"a\r\n\nb", "a\r\n\r\nb\r\n"},
        {"ends with newline\n", "ends with newline\r\n\r\n"},
        {"lone\rreturn", "lone\rreturn\r\n"},
        {"", "\r\n"},
    };

    for (const auto& c : cases)
    {
        logFile().deleteFile();
        dididere::write(c.message);
        EXPECT_EQ(afterTime(), c.written) << juce::String(c.message).replace("\n", "\\n").replace("\r", "\\r");
        const auto all = lines();
        ASSERT_FALSE(all.empty());
        EXPECT_TRUE(std::regex_match(all[0], timeThenMessage));
        // Only the first line carries a time.
        for (size_t i = 1; i < all.size(); ++i)
            EXPECT_FALSE(std::regex_search(all[i], std::regex(R"(^\d{1,2}:\d\d:\d\d  )")));
    }
}

TEST_F(ProductLogTest, MessageTextIsWrittenUnchangedAsUtf8)
{
    const auto message = juce::String(juce::CharPointer_UTF8("Gr\xc3\xb6\xc3\x9f" "e \xe2\x88\x92" "3 ms\t<tab>"));
    dididere::write(message);
    EXPECT_EQ(afterTime(), message.toStdString() + "\r\n");
}

TEST_F(ProductLogTest, FileIsDeletedOnlyWhenPastTheCap)
{
    struct Case
    {
        juce::int64 size;
        bool deleted;
    };
    for (const auto c : {Case{409600, false}, Case{409601, true}, Case{409599, false}, Case{1000000, true}})
    {
        makeFileOfSize(c.size);
        dididere::write("next");
        const auto text = contents();
        if (c.deleted)
        {
            EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - 2), timeThenMessage)) << c.size;
            EXPECT_EQ(text.substr(text.size() - 6), "next\r\n");
        }
        else
        {
            ASSERT_GT(text.size(), (size_t) c.size) << c.size;
            EXPECT_EQ(text.find_first_not_of('x'), (size_t) c.size);
            const auto line = text.substr((size_t) c.size);
            EXPECT_TRUE(std::regex_match(line.substr(0, line.size() - 2), timeThenMessage)) << c.size;
        }
    }
}

TEST_F(ProductLogTest, UnwritableLogIsDroppedSilently)
{
    // A plain file where the log's folder should be: the folder cannot be made, the file not opened.
    const auto blocker = home.getChildFile("Library/Logs/Orlith");
    ASSERT_TRUE(blocker.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(blocker.replaceWithText("in the way"));

    dididere::write("lost");
    dididere::write("lost too");

    EXPECT_TRUE(blocker.existsAsFile());
    EXPECT_EQ(blocker.loadFileAsString(), "in the way");
    EXPECT_FALSE(logFile().exists());

    // Once the obstacle is gone the log works again.
    ASSERT_TRUE(blocker.deleteFile());
    dididere::write("back");
    EXPECT_EQ(afterTime(), "back\r\n");
}

// A workstation keeps the plug-in loaded for hours: a descriptor left open per line would run the
// process out of them, and from then on every line (and every file the host opens) would be lost.
TEST_F(ProductLogTest, ALineLeavesNoDescriptorOpen)
{
    const auto openDescriptors = [] {
        const std::filesystem::directory_iterator all("/proc/self/fd");
        return std::distance(begin(all), end(all));
    };
    dididere::write("first"); // what the first line sets up once (folders, time zone) is not counted
    const auto before = openDescriptors();
    for (int i = 0; i < 20; ++i)
        dididere::write("line " + juce::String(i));
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ProductLogTest, ConcurrentWritersProduceWholeLines)
{
    constexpr int threads = 8;
    constexpr int perThread = 100;
    const std::string padding(300, '.');

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, &padding] {
            for (int n = 0; n < perThread; ++n)
                dididere::write("writer " + juce::String(t) + " line " + juce::String(n) + " " + padding);
        });
    for (auto& w : writers)
        w.join();

    // Well under the cap, so nothing was deleted on the way.
    ASSERT_LT(logFile().getSize(), dididere::maxLogBytes);

    std::set<std::string> seen;
    for (const auto& line : lines())
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, timeThenMessage)) << line.substr(0, 80);
        seen.insert(m[2].str());
    }
    ASSERT_EQ(seen.size(), (size_t) threads * perThread);
    for (int t = 0; t < threads; ++t)
        for (int n = 0; n < perThread; ++n)
            EXPECT_EQ(seen.count("writer " + std::to_string(t) + " line " + std::to_string(n) + " " + padding), 1u);
}
} // namespace
