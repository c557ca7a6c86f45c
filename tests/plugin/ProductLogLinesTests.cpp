// The product log shared by processes: several workstations (or runs of orlith-host) log at once,
// and every line still reaches the file whole.

#include "TempHome.h"

#include "plugin/ProductLog.h"

#include <map>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
class ProductLogLines : public TempHome
{
};
} // namespace

TEST_F(ProductLogLines, LinesOfProcessesLoggingAtOnceStayWhole)
{
    constexpr int processes = 4;
    constexpr int linesEach = 300;
    const std::string padding(60, 'x');

    // The processes start together, so that their lines meet.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(go[1]);
            char start = 0;
            (void) ! ::read(go[0], &start, 1);
            for (int i = 0; i < linesEach; ++i)
                dididere::write("process " + juce::String(p) + " line " + juce::String(i) + " " + padding
                                + "\nand its second line " + juce::String(i));
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const auto child : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE(home.getChildFile("Library/Logs/Orlith/orlith.log").loadFileAsData(bytes));
    const auto text = bytes.toString().toStdString();
    ASSERT_LT(text.size(), (size_t) dididere::maxLogBytes);   // within the size rule: nothing deleted

    // Every message whole: its first line right before its second, each ending in CR LF.
    const std::regex message("([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  process ([0-9]) line ([0-9]+) " + padding
                             + "\r\nand its second line \\3\r\n");
    std::map<int, int> next;
    size_t at = 0;
    std::smatch m;
    while (at < text.size())
    {
        const auto rest = text.substr(at, 200);
        ASSERT_TRUE(std::regex_search(rest, m, message, std::regex_constants::match_continuous))
            << "a cut line at byte " << at << ": " << rest;
        const int process = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), next[process]) << "process " << process;
        next[process] = std::stoi(m[3]) + 1;
        at += (size_t) m.length(0);
    }
    for (int p = 0; p < processes; ++p)
        EXPECT_EQ(next[p], linesEach) << "process " << p;
}
