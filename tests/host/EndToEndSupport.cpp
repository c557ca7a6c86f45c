/*
 * Starts the host program in a forked child and inspects what it leaves behind. Running forks in
 * its constructor and sends standard output and error to files in its own TempFolder. alive() and
 * finish() reap the child with wait4 and record its peak resident size; the destructor kills and
 * reaps a child that was never reaped. run() is a Running finished at once, and runInTerminal
 * merges both streams on a pseudo-terminal. The remaining helpers list folders, read files and
 * audio headers, locate a correlation peak and build the expected line for an interrupted export.
 */
#include "EndToEndSupport.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <regex>
#include <stdexcept>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sndfile.h>

namespace e2e
{

namespace
{
    // The returned pointers point into storage, so storage must outlive them; the first entry is
    // the program path and a trailing nullptr ends the list, as execv requires.
    std::vector<char*> argv (const std::vector<std::string>& arguments, std::vector<std::string>& storage)
    {
        storage.assign (1, ORLITH_HOST_PROGRAM);
        storage.insert (storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& s : storage)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers;
    }

    int exitCodeOf (int status)
    {
        // Follows the shell convention: a child killed by SIGKILL (9) gives 128 + 9 = 137, and a
        // status that is neither an exit nor a signal gives 128.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    }
}

Running::Running (const std::vector<std::string>& arguments, long fileSizeLimit, int asUser, const std::vector<int>& closed)
    : capture (std::make_unique<TempFolder>())
{
    const auto outPath = *capture / "out", errPath = *capture / "err";
    std::vector<std::string> storage;
    auto args = argv (arguments, storage);

    child = fork();
    if (child < 0)
        throw std::runtime_error ("fork failed");
    if (child == 0)
    {
        const int out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open ("/dev/null", O_RDONLY);
        dup2 (in, 0);
        dup2 (out, 1);
        dup2 (err, 2);
        // Runs after the dup2 calls, so listing 1 or 2 leaves that stream truly closed when the
        // program starts.
        for (const int fd : closed)
            close (fd);
        // The plug-in's settings files and log go to a home of the run's own.
        setenv ("HOME", capture->path.c_str(), 1);
        if (fileSizeLimit > 0)
        {
            // A disk that fills up: writes past the limit fail with EFBIG instead of a signal.
            ::signal (SIGXFSZ, SIG_IGN);
            const struct rlimit limit { (rlim_t) fileSizeLimit, (rlim_t) fileSizeLimit };
            setrlimit (RLIMIT_FSIZE, &limit);
        }
        // Groups and gid must be dropped before setuid, which removes the right to change them;
        // 126 keeps this failure apart from an exec failure (127).
        if (asUser >= 0 && (setgroups (0, nullptr) != 0 || setgid ((gid_t) asUser) != 0 || setuid ((uid_t) asUser) != 0))
            _exit (126);
        execv (args[0], args.data());
        _exit (127);
    }
}

Running::~Running()
{
    // Reaping after the kill leaves no zombie before the capture folder is removed.
    if (! ended)
    {
        kill (child, SIGKILL);
        waitpid (child, &status, 0);
    }
}

bool Running::alive()
{
    struct rusage usage {};
    // With WNOHANG, wait4 returns the pid only once the child has ended; ru_maxrss is then its
    // peak in kilobytes.
    if (! ended && wait4 (child, &status, WNOHANG, &usage) == child)
    {
        ended = true;
        peakKb = usage.ru_maxrss;
    }
    return ! ended;
}

void Running::signal (int number)
{
    // Checks alive() first, so no signal reaches a pid that has already been reaped and could be
    // reused.
    if (alive())
        kill (child, number);
}

Result Running::finish()
{
    if (! ended)
    {
        struct rusage usage {};
        wait4 (child, &status, 0, &usage);
        peakKb = usage.ru_maxrss;
    }
    ended = true;
    return { exitCodeOf (status), readText (*capture / "out"), readText (*capture / "err"), peakKb };
}

std::string Running::printedSoFar() const
{
    return readText (*capture / "out");
}

Result run (const std::vector<std::string>& arguments, long fileSizeLimit, int asUser)
{
    // finish() reads both capture files before the temporary's destructor removes its folder.
    return Running (arguments, fileSizeLimit, asUser).finish();
}

bool terminalsAvailable()
{
    const int master = posix_openpt (O_RDWR | O_NOCTTY);
    if (master < 0)
        return false;
    const bool usable = grantpt (master) == 0 && unlockpt (master) == 0 && ptsname (master) != nullptr;
    close (master);
    return usable;
}

Result runInTerminal (const std::vector<std::string>& arguments, unsigned short columns)
{
    TempFolder home;
    std::vector<std::string> storage;
    auto args = argv (arguments, storage);
    int master = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    // The terminal becomes the child's standard input, output and error, so everything lands in
    // result.out, while err stays empty and peakMemoryKb stays 0.
    const pid_t child = forkpty (&master, nullptr, nullptr, &size);
    if (child < 0)
        throw std::runtime_error ("forkpty failed");
    if (child == 0)
    {
        setenv ("HOME", home.path.c_str(), 1);
        execv (args[0], args.data());
        _exit (127);
    }

    Result result;
    char buffer[4096];
    for (;;)
    {
        // The terminal is drained before waitpid; otherwise a child that fills the terminal's
        // buffer would block and never end.
        const auto n = read (master, buffer, sizeof buffer);
        if (n <= 0)
            break;   // EIO once the child has closed the terminal
        result.out.append (buffer, (size_t) n);
    }
    close (master);
    int status = 0;
    waitpid (child, &status, 0);
    result.exitCode = exitCodeOf (status);
    return result;
}

TempFolder::TempFolder()
{
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
    char name[] = "/tmp/orlith-host-e2e-XXXXXX";
    if (mkdtemp (name) == nullptr)
        throw std::runtime_error ("no temporary folder");
    path = name;
}

TempFolder::~TempFolder()
{
    // Give back permissions that a test took away, then remove everything.
    const auto command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    // The exit status is ignored, and the single quotes keep the path as one word for the shell.
    [[maybe_unused]] const int ignored = std::system (command.c_str());
}

std::vector<std::string> bounceFolders (const std::string& out)
{
    // regex_match must match the whole name, with an optional " (n)" suffix for a repeated folder
    // name.
    const std::regex name (R"(MB Orlith bounce \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}( \(\d+\))?)");
    std::vector<std::string> folders;
    for (auto& entry : list (out))
        if (std::regex_match (entry, name))
            folders.push_back (out + "/" + entry);
    return folders;
}

std::vector<std::string> list (const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir (folder.c_str()))
    {
        while (auto* entry = readdir (d))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back (name);
        }
        closedir (d);
    }
    // readdir returns names in no set order, so sorting makes results repeatable.
    std::sort (names.begin(), names.end());
    return names;
}

int64_t framesOf (const std::string& path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return -1;
    sf_close (f);
    return info.frames;
}

std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

std::pair<double, int> peakLag (const std::vector<float>& a, const std::vector<float>& b, int range)
{
    auto corr = [&] (int lag)
    {
        double s = 0.0;
        // For a negative lag, i starts at -lag, so b's index never goes below zero; lag -2 pairs
        // a[2] with b[0].
        for (size_t i = (size_t) std::max (0, -lag); i < a.size() && i + (size_t) lag < b.size(); ++i)
            s += (double) a[i] * b[i + (size_t) lag];
        return s;
    };
    int best = -range;
    // Starting below any absolute value means the first lag is always taken, and a tie keeps the
    // earlier lag.
    double bestValue = -1.0;
    for (int lag = -range; lag <= range; ++lag)
        if (const auto c = std::abs (corr (lag)); c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    const double sign = corr (best) < 0.0 ? -1.0 : 1.0;
    // Multiplying by the sign turns a negative peak into a maximum, so one parabola formula fits
    // both cases.
    const double l = sign * corr (best - 1), m = sign * corr (best), r = sign * corr (best + 1);
    const double denominator = l - 2.0 * m + r;
    // The vertex offset is 0.5(l−r)/(l−2m+r): with l=1, m=3 and r=2 it is 0.5·(−1)/(−3) ≈ 0.17,
    // which moves the lag towards the larger right neighbour.
    return { best + (denominator != 0.0 ? 0.5 * (l - r) / denominator : 0.0), (int) sign };
}

std::string exportStoppedLine (const std::string& out, const std::string& signal, size_t files, bool session,
                               const std::vector<std::string>& earlier)
{
    std::string dated;
    // Because list() is sorted, the last new "MB Orlith " name wins.
    for (auto& name : list (out))
        if (name.rfind ("MB Orlith ", 0) == 0 && std::find (earlier.begin(), earlier.end(), name) == earlier.end())
            dated = name;
    size_t complete = 0, hidden = 0;
    for (auto& name : dated.empty() ? std::vector<std::string>() : list (out + "/" + dated))
        ++(name[0] == '.' ? hidden : complete);
    const std::string sessionLeft = session ? "; the session was left as it was.\n" : ".\n";
    const auto total = std::to_string (files);
    // A leftover temporary is reported before any other outcome.
    if (hidden > 0)
        return "a hidden temporary is left in " + dated;
    if (dated.empty())
        return "orlith-host: Export cancelled by " + signal + " before any of its " + total + " files was complete: "
               "nothing of it is left" + sessionLeft;
    if (complete == files)
        return "orlith-host: " + signal + " arrived as the export ended: all " + total + " files are complete in "
               + out + "/" + dated + ", none was removed" + sessionLeft;
    return "orlith-host: Export cancelled by " + signal + ": " + std::to_string (complete) + " of its " + total
           + " files are complete in " + out + "/" + dated + ", the one being written was removed" + sessionLeft;
}

} // namespace e2e
