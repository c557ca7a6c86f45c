#pragma once

// One run of orlith-host: what it was asked, what it has stored so far, and the steps the commands
// share (measuring, aligning, the output checks, the editor, the last writes and the endings).
// Each command has a file of its own: MeasureCommand.cpp, AlignCommand.cpp, BounceCommand.cpp and
// DemoCommand.cpp.

#include "Cli.h"
#include "DemoRecording.h"
#include "Files.h"
#include "Json.h"
#include "Outputs.h"
#include "Progress.h"
#include "SessionLock.h"
#include "StopSignals.h"
#include "Workstation.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host::cli
{

enum class WindowEnd { none, closed, signal, displayLost, destroyed };

// The window's display went away, or another program destroyed the window: what was done in
// it is stored as at a close, and the code tells a script that it was not closed.
constexpr int exitCodeOfALostWindow = 3;

struct Run
{
    Options options;
    std::FILE* out;
    std::FILE* err;
    Progress progress;
    MadeFolders madeFolders;
    // Once files are being written or the window is open, SIGINT, SIGTERM and SIGHUP are
    // noted: the run stops through its cleanup, or completes what it stores, and exits 128 + N.
    std::optional<StopSignals> stopSignals;
    std::string cancelled;   // what a stop cancels: "Export", "Bounce"
    int outputError = 0;     // why standard output could not be written (EPIPE: its reader left)

    // What is on disk, for the one sentence that ends a run that a signal or the window's loss ended.
    std::string exportParent;                 // the folder the export makes its dated folder in
    std::vector<std::string> namesBefore;     // what was in it before
    size_t filesToWrite = 0;                  // of the export or the bounce
    size_t filesComplete = 0;                 // exported or bounced files that took their names
    bool listPrinted = false, jsonWritten = false, sessionStored = false;
    WindowEnd windowEnd = WindowEnd::none;

    Run (Options o, std::FILE* o1, std::FILE* e)
        : options (std::move (o)), out (o1), err (e), progress (e, options.quiet) {}

    // The commands, each in its own file.
    int measureCommand();
    int alignCommand();
    int bounceCommand();
    int demoCommand();

    std::string componentPath() const;
    static std::string absolute (const std::string& path);
    static size_t absoluteBytes (const std::string& path);

    // Printing and the endings.
    void print (const std::string& text);
    int printingOutcome() const;
    std::string whatIsStored() const;
    std::string sessionLeft() const;
    std::string cancelledSentence (int signal) const;

    // Names and the measurement.
    std::string micNames (const DisplayState& d) const;
    void resolveNames();
    void checkNames (const DisplayState& d);
    static std::string flag (bool b) { return b ? "true" : "false"; }
    static bool sameSelection (const DisplayState& d, std::pair<double, double> s);
    bool sendMeasureSettings (Workstation& w, const DisplayState& d, bool referenceKnown);
    DisplayState measure (Workstation& w, const std::function<void (const DisplayState&)>& checkTracks = {});
    DisplayState applyAlignment (Workstation& w, DisplayState d, bool alignAll);
    void refuseMicsNotAligned (const DisplayState& d) const;
    void reportStaleDelays (const DisplayState& d);
    void checkSelection (const std::vector<std::shared_ptr<const AudioSource>>& recordings) const;

    // The last writes.
    json::Value measurementJson (const DisplayState& d, const std::string& list);
    json::Value candidatesOf (const Mic& m) const;
    void gatherFits (Workstation& w);
    std::map<std::string, json::Value> fits;
    void writeJson (const DisplayState& d, const std::string& list, const json::Value* extra = nullptr);
    void printList (const std::string& list);
    void storeSession (Workstation& w);
    using Printing = std::function<void (const std::string& list)>;
    void finish (Workstation& w, const DisplayState& d, const std::string& list, const Printing& printing,
                 const json::Value* extra = nullptr);

    // The output checks, before anything is made or loaded.
    void checkOutputs() const;
    static const std::string& labelOf (const Mic& m) { return m.label.empty() ? m.name : m.label; }
    void checkFileNames (const DisplayState& d, const std::string& ending) const;
    // The export's dated folder, "MB Orlith YYYY-MM-DD HH.MM.SS", and the bounce's, "MB Orlith
    // bounce YYYY-MM-DD HH.MM.SS", each with " (NNN)" when taken.
    static constexpr size_t datedFolderBytes = 35;
    static constexpr size_t bounceFolderBytes = 42;
    void checkFileNamesEarly (const std::string& ending) const;
    void checkFileNames (const std::vector<std::string>& labels, const std::string& ending) const;
    void refuseOutputsOverInputs (const std::vector<std::string>& recordings) const;
    void checkJsonFolder();

    // One run at a time on a session: held from before the measurement to the run's end.
    std::optional<SessionLock> sessionLock;
    void holdSession();

    bool showEditor (Workstation& w, const DisplayState& d);

    // The export, of align and demo.
    std::string exportStoppably (Workstation& w, const std::string& folder, size_t files);
    static std::string fileSafe (const std::string& name);
    static std::string numbered (size_t index, const std::string& label, const std::string& ending);

    // The bounce.
    void refuseWiderThanTheBus (const std::vector<std::shared_ptr<const AudioSource>>& recordings) const;
    static std::string bounceFolderName();

    // The demo.
    std::string offTheKnownValues (const demo::Recording& demo, const DisplayState& d, bool printTable);
};

} // namespace host::cli
