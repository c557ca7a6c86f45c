#pragma once

// orlith-host's workstation: the recordings in one session of the plug-in (one instance per
// microphone, one ARA document, the message loop on this thread), driven through the commands that
// the editor's buttons give, with the display model read back as JSON.

#include "Json.h"
#include "Progress.h"

#include "host/Session.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host::cli
{

/** One microphone as the display shows it, with the delay that the editor's list gives it. */
struct Mic
{
    std::string name;
    std::string label;
    bool reference = false;
    bool measured = false;
    double lag = 0.0;
    int polarity = 1;
    double allPassFrequency = 0.0;
    double allPassQ = 1.0;
    bool allPassOn = true;
    double confidence = 0.0;
    double coherence = 0.0;
    bool played = true;
    bool differentSound = false;
    bool applied = false;
    bool stale = false;         // its pinned delay no longer agrees with the measurement
    bool flipped = false;
    int trim = 0;
    bool hasAppliedDelay = false;
    int64_t appliedDelay = 0;
    int checkStatus = 0;
    int choice = 0;
    int choiceCount = 1;
    double delayToAdd = 0.0;    // samples, as the list counts it
};

struct DisplayState
{
    json::Value raw;
    int measureState = 0;
    int trackCount = 0;
    int readyCount = 0;
    double sampleRate = 48000.0;
    bool toLatest = true;
    double progress = -1.0;
    std::string progressText;
    std::string problemText;
    bool exporting = false;
    std::string exportMessage;
    bool exportFailed = false;
    bool hasSelection = false;
    double selectionStart = 0.0, selectionEnd = 0.0;
    int checkingCount = 0;
    std::vector<Mic> mics;

    static DisplayState fromJson (json::Value display);
    /** The last microphone of that name; the pointer lives as long as this display, so asking a
        temporary display is refused at compile time. */
    const Mic* find (const std::string& name) const&;
    const Mic* find (const std::string& name) const&& = delete;
    std::string referenceName() const;
};

/** The plan delay of one microphone as the list gives it: for an applied, measured microphone the
    pinned delay (or the mode's rule) plus the trim; otherwise 0. */
int64_t planDelay (const Mic& mic);

class Workstation
{
public:
    Workstation (const std::string& componentPath, std::vector<std::shared_ptr<const AudioSource>> recordings,
                 Progress& progress);
    ~Workstation();

    Session& session() noexcept { return *hostSession; }

    /** Runs an editor operation; throws host::Error when the plug-in refuses it. */
    std::string command (const std::string& operation, const std::vector<std::string>& arguments = {});
    DisplayState display();

    /** Pumps messages until the plug-in knows every track; returns the display. */
    DisplayState waitForTracks();
    /** Pumps messages until every track is read and measured and no measuring or checking job
        runs, showing progress. Throws host::Error with the plug-in's problem text when a recording
        cannot be read (too long to keep in memory), naming the recording and the place when it
        fails to read the same way twice, or when the work does not end in time. */
    DisplayState waitUntilSettled();
    /** Exports into the folder with the plug-in's own export; returns the final sentence or throws
        it when the export failed. stop, when given, is asked while waiting: when it answers true,
        this throws host::Error at once, and destroying the workstation then cancels the export
        as closing the plug-in does. */
    std::string exportAligned (const std::string& folder, const std::function<bool()>& stop = {});

    /** The alternative fits of every measured microphone that is not aligned, the chosen one
        first, as the editor's fit button steps through them ({lag, polarity, coherence, allPass});
        each microphone's own choice is given back afterwards. Aligned microphones are left alone
        (stepping would move their pinned delay), so they get none. */
    std::map<std::string, json::Value> alternativeFits();

    /** The editor's "Copy list" text. */
    std::string copyList();

    /** What the names of a session's settings stand for in this run: old to new, for the names
        the plug-in is to find the settings under another name (see host::storedNamesByBytes). */
    using SessionRenames = std::function<std::map<std::string, std::string> (const std::set<std::string>& stored)>;

    /** Session archive: restore and store. Restoring hands the plug-in the session's settings,
        those of each name in renames under its new name, and gives the names of the microphones
        that the settings speak of as handed over, or nothing when the file does not exist; throws
        host::Error when the file is not a whole session, leaving the settings as they were.
        Storing writes only over a session (or where there is no file): throws host::Error when
        something else was put there meanwhile. */
    std::optional<std::set<std::string>> restoreSession (const std::string& path, const SessionRenames& renames = {});
    void storeSession (const std::string& path);

    /** Renders every track through the plug-in's playback renderer, offline, over [start, end),
        handing each block to the sink as it is made (on the rendering thread), so that nothing
        rendered is held. */
    void bounce (int64_t start, int64_t end, const Session::BlockSink& sink);

    /** Longest time to wait for reading, measuring or exporting. */
    std::chrono::seconds patience { 900 };

private:
    /** The sentence of a recording that cannot be read however often it is tried; empty when none. */
    std::string lastingReadFault() const;
    /** What ran out when the plug-in keeps a recording out of memory: which limit, told with the
        plug-in's own figures (memoryLimitSentence); with a component that does not tell them, the
        recording with the most samples and its length. */
    std::string whatRanOut();

    std::unique_ptr<Session> hostSession;
    Progress& progress;
};

} // namespace host::cli
