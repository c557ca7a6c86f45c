#pragma once

// Running orlith-host as a person does, and looking at what it left behind.

#include "host/AudioFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace e2e
{

struct Result
{
    int exitCode = -1;
    std::string out;   // standard output
    std::string err;   // standard error
    long peakMemoryKb = 0;   // the program's largest resident size (run() and Running only)
};

/** Runs orlith-host with the arguments, standard output and error captured apart (not terminals).
    With a file size limit (bytes), every file it writes fails beyond that size, as on a full disk.
    With a user id (>= 0), it runs as that user, groups dropped (a root test as an ordinary user). */
Result run (const std::vector<std::string>& arguments, long fileSizeLimit = 0, int asUser = -1);

/** Whether this machine can give a process a pseudo-terminal (a bare chroot without /dev/pts cannot). */
bool terminalsAvailable();

/** Runs it on a pseudo-terminal of that many columns: what a person at a terminal sees, both
    streams together. */
Result runInTerminal (const std::vector<std::string>& arguments, unsigned short columns = 80);

/** A fresh folder, removed with everything in it at the end. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    std::string operator/ (const std::string& name) const { return path + "/" + name; }
    std::string path;
};

/** orlith-host started as run() starts it, left running until finish(). */
class Running
{
public:
    /** closed: standard descriptors (1, 2) it is started without, as `>&-` and `2>&-` start it. */
    explicit Running (const std::vector<std::string>& arguments, long fileSizeLimit = 0, int asUser = -1,
                      const std::vector<int>& closed = {});
    ~Running();
    Running (const Running&) = delete;
    Running& operator= (const Running&) = delete;

    /** True while the program runs. */
    bool alive();
    void signal (int number);
    /** Waits for the program's end. */
    Result finish();
    /** What it has printed on standard output so far. */
    std::string printedSoFar() const;

private:
    std::unique_ptr<TempFolder> capture;
    int child = -1;
    int status = 0;
    long peakKb = 0;
    bool ended = false;
};

/** The names in a folder (not . and ..), sorted. */
std::vector<std::string> list (const std::string& folder);
std::string readText (const std::string& path);
/** The bounce's folders in out ("MB Orlith bounce" and a date and time, " (2)"...), sorted. */
std::vector<std::string> bounceFolders (const std::string& out);
/** The frames libsndfile reads in an audio file's header; -1 when it cannot be opened. */
int64_t framesOf (const std::string& path);

/** The one line a run stopped by a signal (named as orlith-host names it: "SIGTERM") during the
    export into out says, as what is on disk after it tells it: the files complete in the export's
    dated folder, and whether the one being written was removed. Folders named in earlier were in out
    before the run: none of them is the export's. */
std::string exportStoppedLine (const std::string& out, const std::string& signal, size_t files, bool session,
                               const std::vector<std::string>& earlier = {});

/** Lag (samples, positive when b is later than a) of the largest |cross-correlation| within
    +-range, refined by a parabola; and the sign of the correlation there. */
std::pair<double, int> peakLag (const std::vector<float>& a, const std::vector<float>& b, int range);

} // namespace e2e
