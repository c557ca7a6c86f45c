#include "Run.h"

#include "NotMeasured.h"
#include "Outputs.h"
#include "ReleasedSettings.h"
#include "SessionNames.h"

#include "host/TrackNames.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unistd.h>

namespace host::cli
{

namespace
{
    // The editor's 100 ms timer must tick before it is painted, so that it shows the display.
    constexpr uint32_t editorSettleMilliseconds = 300;

    bool hasDisplay()
    {
        const char* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != '\0';
    }

    // 'Edtr' has no question for the window's state, but refuses to paint while the window is
    // open: that refusal says it is still open, and a window that ended without being closed is
    // answered with how it ended. The request names no file, so once the window is closed it is
    // refused for that instead and nothing is painted.
    WindowEnd editorWindowEnd (const Instance& instance)
    {
        au::EditorRequest request;
        request.action = au::EditorRequest::renderPng;
        request.path = nullptr;
        uint32_t size = sizeof (request);
        switch (instance.getProperty (au::property::editor, au::Scope::global, 0, &request, &size))
        {
            case au::editorInWindow:  return WindowEnd::none;
            case au::displayLost:     return WindowEnd::displayLost;
            case au::windowDestroyed: return WindowEnd::destroyed;
            default:                  return WindowEnd::closed;
        }
    }

    /** "a", "a and b", "a, b and c". */
    std::string listed (const std::vector<std::string>& items)
    {
        std::string text;
        for (size_t i = 0; i < items.size(); ++i)
            text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
        return text;
    }
}

//==============================================================================
std::string Run::componentPath() const
{
    if (! options.component.empty())
        return options.component;
    if (const char* env = std::getenv ("ORLITH_COMPONENT"); env != nullptr && *env != '\0')
        return env;
#ifdef ORLITH_DEFAULT_COMPONENT
    return ORLITH_DEFAULT_COMPONENT;
#else
    throw Error ("No plug-in component is known: give its path with --component.");
#endif
}

std::string Run::absolute (const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath (path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

// The length of the path made absolute, also of a folder not made yet.
size_t Run::absoluteBytes (const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath (path.c_str(), resolved) != nullptr)
        return std::strlen (resolved);
    char here[PATH_MAX];
    if (path.empty() || path[0] == '/' || getcwd (here, sizeof here) == nullptr)
        return path.size();
    return std::strlen (here) + 1 + path.size();
}

// Standard output that cannot be written (a reader that left, as | head -1 does) ends the
// printing, not the run: its files are still written.
void Run::print (const std::string& text)
{
    progress.clear();
    if (outputError != 0)
        return;
    errno = 0;
    if (std::fputs (text.c_str(), out) == EOF || std::fflush (out) != 0)
        outputError = errno != 0 ? errno : EIO;
}

// The run's files are complete. When standard output's reader left early, the exit code is
// the one a shell gives a program that SIGPIPE ended (141), as for any other writer in a
// pipeline; when standard output failed otherwise, the run failed to say what it did.
int Run::printingOutcome() const
{
    if (outputError == 0)
        return 0;
    if (outputError == EPIPE)
        return exitCodeFor (SIGPIPE);
    if (outputError == EBADF)
        std::fprintf (err, "orlith-host: Standard output is closed, so nothing could be printed; the files of the run "
                           "are complete.\n");
    else
        std::fprintf (err, "orlith-host: Standard output could not be written (%s); the files of the run are complete.\n",
                      std::strerror (outputError));
    return 1;
}

// What the run stored, as said at its end: "all 3 exported files are complete, the list was
// printed, the JSON written and the session stored".
std::string Run::whatIsStored() const
{
    std::vector<std::string> parts;
    if (filesToWrite > 0 && filesComplete == filesToWrite)
        parts.push_back ("all " + std::to_string (filesToWrite) + (cancelled == "Bounce" ? " bounced files are in place"
                                                                                         : " exported files are complete"));
    if (listPrinted)
        parts.push_back ("the list was printed");
    if (jsonWritten)
        parts.push_back ("the JSON was written");
    if (sessionStored)
        parts.push_back ("the session was stored");
    return parts.empty() ? std::string ("the run had nothing to store") : listed (parts);
}

std::string Run::sessionLeft() const
{
    return options.session.empty() ? std::string (".") : std::string ("; the session was left as it was.");
}

// What a stop left of the work it cancelled, read off the disk once the plug-in's export has
// ended (the workstation is gone by now): the files complete, and what was removed.
std::string Run::cancelledSentence (int signal) const
{
    const auto by = signalName (signal);
    const auto total = std::to_string (filesToWrite);
    if (cancelled == "Bounce")
        return "Bounce cancelled by " + by + ": none of its " + total + " files was put in place, the ones being "
               "written were removed and " + options.out + " is as it was" + sessionLeft();

    std::string dated;
    for (auto& name : folderNames (exportParent))
        if (name.rfind ("MB Orlith ", 0) == 0 && ! std::binary_search (namesBefore.begin(), namesBefore.end(), name))
            dated = name;
    size_t complete = 0, hidden = 0;
    for (auto& name : dated.empty() ? std::vector<std::string>() : folderNames (joinPath (exportParent, dated)))
        ++(name[0] == '.' ? hidden : complete);
    const auto where = joinPath (options.out.empty() ? std::string ("orlith-demo") : options.out, dated);
    const auto left = hidden > 0 ? std::string (", and a hidden temporary of the file being written is left in it")
                                 : std::string();
    if (dated.empty())
        return "Export cancelled by " + by + " before any of its " + total + " files was complete: nothing of it "
               "is left" + sessionLeft();
    if (complete >= filesToWrite)
        return by + " arrived as the export ended: all " + total + " files are complete in " + where
               + ", none was removed" + left + sessionLeft();
    return "Export cancelled by " + by + ": " + std::to_string (complete) + " of its " + total
           + " files are complete in " + where + (hidden > 0 ? left : std::string (", the one being written was removed"))
           + sessionLeft();
}

std::string Run::micNames (const DisplayState& d) const
{
    std::string names;
    for (auto& m : d.mics)
        names += (names.empty() ? "" : ", ") + m.name;
    return names;
}

// Microphones are named as printed or by the file name's own bytes; only the recordings
// tell which one a name means, so names are kept as typed until they are known.
void Run::resolveNames()
{
    const auto names = host::trackNames (options.files);
    auto resolve = [&] (std::string& typed) { typed = host::trackNamed (typed, options.files, names); };
    std::for_each (options.mics.begin(), options.mics.end(), resolve);
    std::for_each (options.flips.begin(), options.flips.end(), resolve);
    for (auto& trim : options.trims)
        resolve (trim.first);
    if (options.reference)
        resolve (*options.reference);
}

void Run::checkNames (const DisplayState& d)
{
    std::vector<std::string> asked = options.mics;
    asked.insert (asked.end(), options.flips.begin(), options.flips.end());
    for (auto& t : options.trims)
        asked.push_back (t.first);
    if (options.reference)
        asked.push_back (*options.reference);
    for (auto& name : asked)
        if (d.find (name) == nullptr)
            throw UsageError ("There is no microphone named \"" + name + "\" (the microphones are: " + micNames (d) + ").");
}

bool Run::sameSelection (const DisplayState& d, std::pair<double, double> s)
{
    const bool wanted = s.second - s.first >= 0.02;
    if (wanted != d.hasSelection)
        return false;
    return ! wanted || (std::abs (d.selectionStart - s.first) < 1e-9 && std::abs (d.selectionEnd - s.second) < 1e-9);
}

// Mode, reference and selection: each changes the measurement, and choosing the reference
// starts the settings afresh (said when it releases any), so each is sent only when it differs.
bool Run::sendMeasureSettings (Workstation& w, const DisplayState& d, bool referenceKnown)
{
    bool sent = false;
    if (options.toLatest && *options.toLatest != d.toLatest)
    {
        w.command ("setToLatest", { flag (*options.toLatest) });
        sent = true;
    }
    if (options.reference && (! referenceKnown || d.referenceName() != *options.reference))
    {
        w.command ("setReference", { *options.reference });
        if (const auto released = releasedSettingsLine (d, *options.reference); ! released.empty())
        {
            progress.clear();
            std::fprintf (err, "orlith-host: %s\n", released.c_str());
        }
        sent = true;
    }
    if (options.selection && ! sameSelection (d, *options.selection))
    {
        w.command ("setSelection", { std::to_string (options.selection->first), std::to_string (options.selection->second) });
        sent = true;
    }
    return sent;
}

// Measures with the session's and the command line's settings; returns the settled display.
DisplayState Run::measure (Workstation& w, const std::function<void (const DisplayState&)>& checkTracks)
{
    std::optional<std::set<std::string>> sessionNames;
    if (! options.session.empty())
    {
        // Settings stored under a recording's file-name bytes (as earlier builds named tracks)
        // reach the track that recording has now.
        const auto names = host::trackNames (options.files);
        sessionNames = w.restoreSession (options.session, [&] (const std::set<std::string>& stored)
                                         { return host::storedNamesByBytes (stored, options.files, names); });
    }
    const bool restored = sessionNames.has_value();
    if (restored)
        progress.note ("Restored the session " + options.session + ".");

    auto d = w.waitForTracks();
    if (restored)
        if (const auto line = sessionNamesLine (options.session, *sessionNames, d); ! line.empty())
        {
            progress.clear();
            std::fprintf (err, "orlith-host: %s\n", line.c_str());
        }
    resolveNames();
    checkNames (d);
    if (checkTracks)
        checkTracks (d);
    // Without a restored session nothing is lost by choosing before the first measurement.
    if (! restored)
        sendMeasureSettings (w, d, false);
    d = w.waitUntilSettled();
    if (restored && sendMeasureSettings (w, d, true))
        d = w.waitUntilSettled();
    return d;
}

DisplayState Run::applyAlignment (Workstation& w, DisplayState d, bool alignAll)
{
    bool sent = false;
    if (! options.mics.empty())
        for (auto& name : options.mics)
        {
            w.command ("setApply", { name, "true" });
            sent = true;
        }
    else if (alignAll && std::none_of (d.mics.begin(), d.mics.end(), [] (const Mic& m) { return m.applied; }))
    {
        w.command ("setApplyAll", { "true" });
        sent = true;
    }
    for (auto& name : options.flips)
    {
        w.command ("setFlip", { name, "true" });
        sent = true;
    }
    for (auto& [name, samples] : options.trims)
    {
        w.command ("setTrim", { name, std::to_string (samples) });
        sent = true;
    }
    if (sent)
        d = w.waitUntilSettled();
    reportStaleDelays (d);
    return d;
}

// A microphone named with --mic that the plug-in leaves as recorded fails the run before
// anything is written: an export of unaligned copies is not what was asked for.
void Run::refuseMicsNotAligned (const DisplayState& d) const
{
    std::vector<std::string> refused;
    for (auto& name : options.mics)
    {
        const auto* m = d.find (name);
        if (m == nullptr || m->reference)
            continue;
        const char* why = ! m->measured ? "it could not be measured"
                        : m->differentSound ? "it hears a different sound from the reference: no delay would line them up"
                        : ! m->played ? "it is not played: it hears only the other mics"
                        : nullptr;
        if (why != nullptr)
            refused.push_back (name + " (" + why + ")");
    }
    if (refused.empty())
        return;
    std::string names;
    for (size_t i = 0; i < refused.size(); ++i)
        names += (i == 0 ? "" : i + 1 == refused.size() ? " and " : ", ") + refused[i];
    throw Error ("Cannot align " + names + ", so nothing was "
                 + (options.command == Command::bounce ? "bounced." : "exported."));
}

// Pinned delays that no longer agree with the measurement were taken from other audio: a
// session reused on another take of the same names, with mics added or left out, or over
// another selection (a mode change re-pins them to this measurement). They are applied as
// kept, so say so, and how to take the new values.
void Run::reportStaleDelays (const DisplayState& d)
{
    std::string names;
    for (auto& m : d.mics)
        if (m.stale)
            names += (names.empty() ? "" : ", ") + m.name;
    if (names.empty())
        return;
    progress.clear();
    std::fprintf (err, "orlith-host: The delays kept for %s no longer agree with this measurement (the session "
                       "may come from another take or other recordings, or from these measured over another "
                       "--selection): they are applied as kept; to take this measurement's values, align them "
                       "again (align --mic NAME for each).\n", names.c_str());
}

// A selection that starts after the end of every recording holds nothing to measure.
void Run::checkSelection (const std::vector<std::shared_ptr<const AudioSource>>& recordings) const
{
    if (! options.selection || options.selection->second <= 0.0 || recordings.empty())
        return;
    double longest = 0.0;
    for (auto& r : recordings)
        longest = std::max (longest, (double) r->frameCount() / r->sampleRate());
    if (options.selection->first < longest)
        return;
    char text[160];
    std::snprintf (text, sizeof text, "The selection %g:%g lies after the end of every recording (the longest "
                                      "ends at %.3f s).", options.selection->first, options.selection->second, longest);
    throw Error (text);
}

json::Value Run::measurementJson (const DisplayState& d, const std::string& list)
{
    auto root = json::Value::object();
    root["sampleRate"] = d.sampleRate;
    root["mode"] = d.toLatest ? "latest" : "reference";
    root["reference"] = d.referenceName();
    if (d.hasSelection)
    {
        auto s = json::Value::object();
        s["start"] = d.selectionStart;
        s["end"] = d.selectionEnd;
        root["selection"] = std::move (s);
    }
    auto mics = json::Value::array();
    for (auto& m : d.mics)
    {
        auto o = json::Value::object();
        o["name"] = m.name;
        o["reference"] = m.reference;
        o["measured"] = m.measured;
        if (const auto reason = notMeasuredReason (d, m); ! reason.empty())
            o["notMeasuredReason"] = reason;
        o["lag"] = m.lag;
        o["polarity"] = m.polarity;
        auto ap = json::Value::object();
        ap["frequency"] = m.allPassFrequency;
        ap["q"] = m.allPassQ;
        ap["on"] = m.allPassOn;
        o["allPass"] = std::move (ap);
        o["confidence"] = m.confidence;
        if (m.measured)
        {
            o["delayToAdd"] = m.delayToAdd;
            o["delayMs"] = m.delayToAdd / d.sampleRate * 1000.0;
            o["delaySamples"] = (int64_t) std::nearbyint (m.delayToAdd);
            o["distanceMetres"] = std::abs (m.delayToAdd) / d.sampleRate * 343.0;
        }
        else
            o["delayToAdd"] = json::Value();
        o["played"] = m.played;
        o["soundsDifferent"] = m.differentSound;
        o["applied"] = m.applied;
        o["flipped"] = m.flipped;
        o["trim"] = m.trim;
        o["choice"] = m.choice;
        o["choiceCount"] = m.choiceCount;
        o["candidates"] = candidatesOf (m);
        mics.push_back (std::move (o));
    }
    root["microphones"] = std::move (mics);
    root["list"] = list;
    return root;
}

json::Value Run::candidatesOf (const Mic& m) const
{
    const auto found = fits.find (m.name);
    return found != fits.end() ? found->second : json::Value::array();
}

// Taken before anything is aligned, when the JSON is wanted.
void Run::gatherFits (Workstation& w)
{
    if (! options.json.empty())
        fits = w.alternativeFits();
}

void Run::writeJson (const DisplayState& d, const std::string& list, const json::Value* extra)
{
    if (options.json.empty())
        return;
    auto root = measurementJson (d, list);
    if (extra != nullptr)
        for (auto& item : extra->items())
            root[item.key()] = item.value();
    const auto text = json::dump (root, true) + "\n";
    if (options.json == "-")
        print (text);
    else
    {
        writeTextFile (options.json, text);
        jsonWritten = true;
    }
}

void Run::printList (const std::string& list)
{
    if (options.json != "-")
    {
        print (list);
        listPrinted = outputError == 0;
    }
}

void Run::storeSession (Workstation& w)
{
    if (options.session.empty())
        return;
    w.storeSession (options.session);
    sessionStored = true;
}

// After the work: the editor's picture and window, then what is printed (the list as the
// printing gives it), the JSON and the session, so that all hold what the person did in
// the window. Without the window the printing comes first, before the picture. From here
// a signal is noted: what the run stores is completed, and the exit code tells of it.
void Run::finish (Workstation& w, const DisplayState& d, const std::string& list, const Printing& printing,
                  const json::Value* extra)
{
    if (! stopSignals)
        stopSignals.emplace();
    if (! options.window)
        printing (list);
    bool shown = false;
    try
    {
        shown = showEditor (w, d);
    }
    catch (const Error&)
    {
        // The work is done: the list is printed even when the window cannot be opened.
        if (options.window)
            printing (list);
        throw;
    }
    if (shown)
    {
        const auto after = w.waitUntilSettled();
        const auto listAfter = w.copyList();
        printing (listAfter);
        writeJson (after, listAfter, extra);
    }
    else
        writeJson (d, list, extra);
    storeSession (w);
}

// Every output is a regular file or new, and each is its own (two on one file would leave
// only the later); checked before anything is made or loaded.
void Run::checkOutputs() const
{
    for (const auto& [path, option] : { std::make_pair (&options.json, "--json"),
                                        std::make_pair (&options.editorPng, "--editor-png") })
        if (const auto fault = outputFault (option, *path); ! fault.empty())
            throw UsageError (fault);
    // A name the file system does not take would fail only at the end, after the work.
    for (const auto& [path, option] : { std::make_pair (&options.json, "--json"), std::make_pair (&options.session, "--session"),
                                        std::make_pair (&options.editorPng, "--editor-png") })
        for (const auto& fault : { nameLengthFault (option, *path), pathLengthFault (option, *path) })
            if (! fault.empty())
                throw UsageError (fault);
    // Nor would a name that its disk refuses (":" on FAT32 and exFAT): each is tried there, the
    // folders the run makes for it too, and nothing that is there is touched.
    for (const auto& [path, option] : { std::make_pair (&options.json, "--json"), std::make_pair (&options.session, "--session"),
                                        std::make_pair (&options.editorPng, "--editor-png") })
        if (const auto fault = refusedNameFault (option, *path); ! fault.empty())
            throw UsageError (fault);
    if (options.command != Command::measure)
        if (const auto fault = refusedNameFault ("--out", options.out, true); ! fault.empty())
            throw UsageError (fault);
    const auto& json = options.json;
    const auto& png = options.editorPng;
    if (! json.empty() && json != "-" && ! png.empty() && sameFile (json, png))
        throw UsageError ("--json " + json + " and --editor-png " + png + " name one file: give each its own.");
    checkSessionFile (options.session);
}

// The files named after the tracks ("NN <mic> aligned.wav" in the export's new folder
// inside --out, "NN <mic> bounced.wav" in the bounce's) must have names the file system takes.
void Run::checkFileNames (const DisplayState& d, const std::string& ending) const
{
    std::vector<std::string> labels;
    for (auto& m : d.mics)
        labels.push_back (labelOf (m));
    checkFileNames (labels, ending);
}

// Before anything is read, by the names the tracks will have; recordings that cannot be
// told apart are refused later, where they are read.
void Run::checkFileNamesEarly (const std::string& ending) const
{
    std::vector<std::string> names;
    try
    {
        names = host::trackNames (options.files);
    }
    catch (const Error&)
    {
        return;
    }
    checkFileNames (names, ending);
}

void Run::checkFileNames (const std::vector<std::string>& labels, const std::string& ending) const
{
    const bool bounced = ending == " bounced.wav";
    for (size_t t = 0; t < labels.size(); ++t)
    {
        const auto name = numbered (t, labels[t], ending);
        const auto what = std::string ("The ") + (bounced ? "bounced" : "exported") + " file \"" + name + "\"";
        if (const auto tooLong = nameTooLong (joinPath (options.out, name)))
            throw UsageError (what + " would have a name of " + std::to_string (tooLong->bytes) + " bytes, and at most "
                              + std::to_string (tooLong->room) + " can be written in " + options.out
                              + ": give the recording a shorter file name.");
        // The whole path, as written: the bounce's temporary beside it in its new folder
        // inside --out as given, the export's file in its dated folder inside --out made absolute.
        const auto bytes = bounced ? temporaryPathBytes (joinPath (joinPath (options.out, std::string (bounceFolderBytes, 'x')), name),
                                                         textTemporaryBytes)
                                   : absoluteBytes (options.out) + 1 + datedFolderBytes + 1 + name.size();
        if (bytes > longestPath())
            throw UsageError (what + " would have a path of " + std::to_string (bytes) + " bytes in "
                              + options.out.substr (0, 60) + "..., more than the " + std::to_string (longestPath())
                              + " the system takes: give a shorter --out folder.");
    }
}

// No output may be one of the inputs, however its path is spelt: writing it would destroy
// a recording or the session before anything could be noticed.
void Run::refuseOutputsOverInputs (const std::vector<std::string>& recordings) const
{
    struct Output { const std::string* path; const char* option; };
    for (const auto& o : { Output { &options.json, "--json" }, Output { &options.editorPng, "--editor-png" },
                           Output { &options.session, "--session" } })
    {
        if (o.path->empty() || *o.path == "-")
            continue;
        for (auto& recording : recordings)
            if (sameFile (*o.path, recording))
                throw UsageError (std::string (o.option) + " " + *o.path + " is the recording " + recording
                                  + ": give another file, so that the recording is not written over.");
        if (o.path != &options.session && ! options.session.empty() && sameFile (*o.path, options.session))
            throw UsageError (std::string (o.option) + " " + *o.path + " is the session file: give another file, "
                              "so that the session is not written over.");
    }
}

// The folders of the files written at the end, and the display for the editor's window,
// are checked before the work starts.
void Run::checkJsonFolder()
{
    if (options.window && ! hasDisplay())
        throw Error ("--window needs a display to open the editor on, and DISPLAY is not set.");
    for (auto* path : { &options.json, &options.session, &options.editorPng })
    {
        if (path->empty() || *path == "-")
            continue;
        const auto slash = path->find_last_of ('/');
        prepareOutputFolder (slash == std::string::npos ? "." : path->substr (0, std::max<size_t> (1, slash)),
                             madeFolders.list());
    }
}

void Run::holdSession()
{
    if (! options.session.empty())
        sessionLock.emplace (options.session);
}

// After the work: the editor of the first microphone named with --mic, with that mic
// selected as a click on its name selects it, else of the first (which shows the first
// measured mic), painted into the picture file and/or shown in its window until the
// person closes it. Whether the window was shown: the settings may have changed in it.
bool Run::showEditor (Workstation& w, const DisplayState& d)
{
    if (options.editorPng.empty() && ! options.window)
        return false;

    size_t track = 0;
    if (! options.mics.empty())
        for (size_t t = 0; t < d.mics.size(); ++t)
            if (d.mics[t].name == options.mics.front())
            {
                track = t;
                break;
            }
    auto& session = w.session();
    if (track >= session.trackCount())
        track = 0;
    auto& instance = session.instance (track);
    const auto name = track < d.mics.size() ? d.mics[track].name : std::string ("the first microphone");
    const bool selectNamedMic = ! options.mics.empty();
    Instance::Gesture select { "selectMic", { options.mics.empty() ? std::string() : options.mics.front() }, {} };

    if (! options.editorPng.empty())
    {
        progress.show ("Painting the editor");
        const auto size = options.editorSize.value_or (std::make_pair (0u, 0u));
        Instance::EditorSize painted;
        try
        {
            painted = instance.renderEditorToPng (options.editorPng, size.first, size.second, editorSettleMilliseconds,
                                                  selectNamedMic ? &select : nullptr);
        }
        catch (const Error& e)
        {
            if (e.status() == au::fileNotWritten)
                throw Error ("Cannot write the picture " + options.editorPng + ".");
            throw;
        }
        progress.clear();
        if (options.json != "-")
            print ("Painted the editor of " + name + " (" + std::to_string (painted.width) + " x "
                   + std::to_string (painted.height) + " pixels) into " + options.editorPng + ".\n");
    }

    // A signal that came before the window opened ends the run as it would have closed it.
    if (options.window && ! StopSignals::any())
    {
        progress.clear();
        try
        {
            instance.openEditorWindow();
            if (selectNamedMic)
                instance.command (select.operation, select.arguments);
        }
        catch (const Error& e)
        {
            if (e.status() == au::noDisplay)
                throw Error ("Cannot open the editor's window: there is no display at DISPLAY="
                             + std::string (std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "") + ".");
            // Shown, and lost at once: as a window lost later.
            if (e.status() == au::displayLost)
                windowEnd = WindowEnd::displayLost;
            else if (e.status() == au::windowDestroyed)
                windowEnd = WindowEnd::destroyed;
            else
                throw;
        }
        if (windowEnd == WindowEnd::none)
            progress.note ("The editor of " + name + " is open: close its window, or press Ctrl-C, to finish.");
        while (windowEnd == WindowEnd::none)
        {
            windowEnd = StopSignals::any() ? WindowEnd::signal : editorWindowEnd (instance);
            if (windowEnd == WindowEnd::none)
                session.pumpMessages (50);
        }
        instance.closeEditorWindow();
    }
    return options.window;
}

// From here a stop cancels the export: leaving the command destroys the workstation, which
// cancels the plug-in's export as closing the plug-in does. What it left is looked at then.
std::string Run::exportStoppably (Workstation& w, const std::string& folder, size_t files)
{
    // Removed while the run measured: the plug-in would only refuse a path that names no folder.
    if (! isFolder (folder))
        throw Error ("The folder " + folder + " given with --out is gone (it was removed or renamed while the "
                     "run worked): nothing was exported.");
    stopSignals.emplace();
    cancelled = "Export";
    exportParent = absolute (folder);
    namesBefore = folderNames (exportParent);
    filesToWrite = files;
    auto sentence = w.exportAligned (exportParent, [] { return StopSignals::any(); });
    filesComplete = files;
    return sentence;
}

std::string Run::fileSafe (const std::string& name)
{
    std::string cleaned;
    for (char c : name)
        if (std::string ("\\/:*?\"<>|").find (c) == std::string::npos)
            cleaned += c;
    const auto first = cleaned.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return "track";
    const auto last = cleaned.find_last_not_of (" \t\r\n");
    return cleaned.substr (first, last - first + 1);
}

std::string Run::numbered (size_t index, const std::string& label, const std::string& ending)
{
    auto number = std::to_string (index + 1);
    if (number.size() < 2)
        number = "0" + number;
    return number + " " + fileSafe (label) + ending;
}

} // namespace host::cli
