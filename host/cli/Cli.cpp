#include "Cli.h"

#include "DemoRecording.h"
#include "Files.h"
#include "Json.h"
#include "NotMeasured.h"
#include "Outputs.h"
#include "Progress.h"
#include "ReleasedSettings.h"
#include "StopSignals.h"
#include "Workstation.h"

#include "host/TrackNames.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include <sys/stat.h>

#ifndef ORLITH_VERSION_STRING
 #define ORLITH_VERSION_STRING "unknown"
#endif

namespace host::cli
{

namespace
{
    const char* const overviewHelp =
        "Usage: orlith-host <command> [options] [recordings...]\n"
        "\n"
        "Lines up the recordings of several microphones of one performance in time, polarity and\n"
        "phase with the MB Orlith plug-in, loaded as a workstation loads it.\n"
        "\n"
        "Commands:\n"
        "  measure   measure the recordings and print the microphone list\n"
        "  align     measure, align and export the aligned files into a folder\n"
        "  bounce    measure, align and render every track as the plug-in plays it\n"
        "  demo      make a small drum recording, measure and align it, and compare with the truth\n"
        "  help      show this text, or a command's: orlith-host help <command>\n"
        "\n"
        "Options of every command:\n"
        "  --component PATH   the plug-in component (default: $ORLITH_COMPONENT, else the one built\n"
        "                     with orlith-host)\n"
        "  --session FILE     restore the settings from FILE when it exists, store them there after\n"
        "                     a good run\n"
        "  --json FILE        also write the measurement as JSON to FILE ('-': instead of the list,\n"
        "                     to standard output)\n"
        "  --editor-png FILE  at the end, paint the plug-in's editor (the first microphone's, or the\n"
        "                     first --mic's, with that mic selected) into FILE as a PNG picture\n"
        "  --editor-size WxH  the picture's size in pixels, kept within the editor's limits (default:\n"
        "                     the size it opens at)\n"
        "  --window           at the end, open that editor in a window on the display and wait until\n"
        "                     it is closed; the list is printed, the JSON written and the session\n"
        "                     stored then, with what was done in the window. Ctrl-C, SIGTERM or\n"
        "                     SIGHUP (the terminal closed) close the window as its close button does\n"
        "                     and store the same, then exit 128 + N; the display going away or the\n"
        "                     window destroyed by another program stores the same and exits 3\n"
        "  -q, --quiet        no progress on standard error (there is none when it is not a terminal)\n"
        "  -h, --help         this text\n"
        "  --version          the version\n"
        "\n"
        "Exit status: 0 done, 1 failed (the reason is printed; also when standard output is closed or\n"
        "cannot be written), 2 the command line is wrong, 3 the editor's window ended without being\n"
        "closed (the display went away, or another program destroyed the window: what was done is\n"
        "stored); 128 + N a signal N arrived (130 Ctrl-C, 129 the terminal closed, 143 SIGTERM; one\n"
        "line on standard error says what is on disk), 141 standard output's reader left before\n"
        "everything was printed (the files of the run are complete).\n";

    const char* const settingsHelp =
        "  --reference NAME   measure every microphone against NAME (another reference than the\n"
        "                     session's releases its alignment, flips, trims and chosen fits)\n"
        "  --mode MODE        latest: delay every mic to meet the latest (the default);\n"
        "                     reference: line every mic up with the reference\n"
        "  --selection A:B    measure only the part from A to B seconds ('all': the whole)\n"
        "  --flip NAME        flip NAME's polarity in the plug-in (may be repeated)\n"
        "  --trim NAME=N      add N samples (-5000..5000) to NAME's delay (may be repeated)\n";

    const char* const alignHelp =
        "  --mic NAME         align only NAME (may be repeated); without it every microphone is\n"
        "                     aligned (\"Align all\") unless the session already aligns some\n"
        "  --out FOLDER       where the files go (made when missing)\n";

    std::string commandHelp (Command c)
    {
        switch (c)
        {
            case Command::measure:
                return std::string ("Usage: orlith-host measure [options] RECORDING...\n\n"
                       "Measures every recording against the reference microphone and prints the list as the\n"
                       "editor's \"Copy list\" gives it: per microphone the delay to add in ms, in samples and\n"
                       "as a distance, and whether to flip its polarity.\n\nOptions:\n")
                     + settingsHelp + "\nAnd the options of every command (orlith-host --help).\n";
            case Command::align:
                return std::string ("Usage: orlith-host align --out FOLDER [options] RECORDING...\n\n"
                       "Measures, aligns (\"Align all\") and writes every microphone aligned into a new folder\n"
                       "inside FOLDER with the plug-in's own export; prints the list and the export's sentence.\n\n"
                       "Options:\n")
                     + alignHelp + settingsHelp + "\nAnd the options of every command (orlith-host --help).\n";
            case Command::bounce:
                return std::string ("Usage: orlith-host bounce --out FOLDER [options] RECORDING...\n\n"
                       "Measures and aligns as align does, then renders every track through the plug-in's\n"
                       "playback renderer, offline, as \"NN <mic> bounced.wav\" into a new folder inside FOLDER\n"
                       "(\"MB Orlith bounce\" and the date and time): what the listener hears. The files cover the\n"
                       "same span as the exported ones.\n\nOptions:\n")
                     + alignHelp + settingsHelp + "\nAnd the options of every command (orlith-host --help).\n";
            case Command::demo:
                return "Usage: orlith-host demo [--out FOLDER] [options]\n\n"
                       "Makes a 6-second drum recording of five microphones at known distances (the snare's\n"
                       "bottom microphone inverted, the tom heard by the overhead through an all-pass), writes\n"
                       "it into a new folder FOLDER/recordings (default ./orlith-demo; 'recordings (2)' and so on\n"
                       "when there is one), measures and aligns it, exports the aligned files into FOLDER and\n"
                       "prints the measured values against the known ones.\n"
                       "Fails when a delay is off by half a sample or more or a polarity is wrong.\n"
                       "\nAnd the options of every command (orlith-host --help).\n";
            default:
                return overviewHelp;
        }
    }

    Command commandNamed (const std::string& name)
    {
        if (name == "measure") return Command::measure;
        if (name == "align")   return Command::align;
        if (name == "bounce")  return Command::bounce;
        if (name == "demo")    return Command::demo;
        if (name == "help")    return Command::help;
        return Command::none;
    }

    double parseSeconds (const std::string& text, const std::string& option)
    {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod (text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || errno != 0 || ! std::isfinite (v) || v < 0.0)
            throw UsageError (option + " wants seconds, not \"" + text + "\".");
        return v;
    }

    int parseSamples (const std::string& text, const std::string& option)
    {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol (text.c_str(), &end, 10);
        if (text.empty() || end != text.c_str() + text.size() || errno != 0 || v < -5000 || v > 5000)
            throw UsageError (option + " wants a whole number of samples from -5000 to 5000, not \"" + text + "\".");
        return (int) v;
    }

    // WIDTHxHEIGHT in pixels, each 1..16384.
    std::pair<uint32_t, uint32_t> parseSize (const std::string& text, const std::string& option)
    {
        const auto x = text.find ('x');
        auto number = [] (const std::string& digits) -> long
        {
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of ("0123456789") != std::string::npos)
                return 0;
            return std::stol (digits);
        };
        const long width = x == std::string::npos ? 0 : number (text.substr (0, x));
        const long height = x == std::string::npos ? 0 : number (text.substr (x + 1));
        if (width < 1 || height < 1 || width > 16384 || height > 16384)
            throw UsageError (option + " wants WIDTHxHEIGHT in pixels (such as 1200x700), not \"" + text + "\".");
        return { (uint32_t) width, (uint32_t) height };
    }

    // The editor's 100 ms timer must tick before it is painted, so that it shows the display.
    constexpr uint32_t editorSettleMilliseconds = 300;

    bool hasDisplay()
    {
        const char* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != '\0';
    }

    enum class WindowEnd { none, closed, signal, displayLost, destroyed };

    // The window's display went away, or another program destroyed the window: what was done in
    // it is stored as at a close, and the code tells a script that it was not closed.
    constexpr int exitCodeOfALostWindow = 3;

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

    //==========================================================================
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

        std::string componentPath() const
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

        static std::string absolute (const std::string& path)
        {
            char resolved[PATH_MAX];
            if (realpath (path.c_str(), resolved) != nullptr)
                return resolved;
            return path;
        }

        // The length of the path made absolute, also of a folder not made yet.
        static size_t absoluteBytes (const std::string& path)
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
        void print (const std::string& text)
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
        int printingOutcome() const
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
        std::string whatIsStored() const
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

        std::string sessionLeft() const
        {
            return options.session.empty() ? std::string (".") : std::string ("; the session was left as it was.");
        }

        // What a stop left of the work it cancelled, read off the disk once the plug-in's export has
        // ended (the workstation is gone by now): the files complete, and what was removed.
        std::string cancelledSentence (int signal) const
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

        std::string micNames (const DisplayState& d) const
        {
            std::string names;
            for (auto& m : d.mics)
                names += (names.empty() ? "" : ", ") + m.name;
            return names;
        }

        // Microphones are named as printed or by the file name's own bytes; only the recordings
        // tell which one a name means, so names are kept as typed until they are known.
        void resolveNames()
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

        void checkNames (const DisplayState& d)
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

        static std::string flag (bool b) { return b ? "true" : "false"; }

        static bool sameSelection (const DisplayState& d, std::pair<double, double> s)
        {
            const bool wanted = s.second - s.first >= 0.02;
            if (wanted != d.hasSelection)
                return false;
            return ! wanted || (std::abs (d.selectionStart - s.first) < 1e-9 && std::abs (d.selectionEnd - s.second) < 1e-9);
        }

        // Mode, reference and selection: each changes the measurement, and choosing the reference
        // starts the settings afresh (said when it releases any), so each is sent only when it differs.
        bool sendMeasureSettings (Workstation& w, const DisplayState& d, bool referenceKnown)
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
        DisplayState measure (Workstation& w, const std::function<void (const DisplayState&)>& checkTracks = {})
        {
            std::optional<std::set<std::string>> sessionNames;
            if (! options.session.empty())
                sessionNames = w.restoreSession (options.session);
            const bool restored = sessionNames.has_value();
            if (restored)
                progress.note ("Restored the session " + options.session + ".");

            auto d = w.waitForTracks();
            if (restored && ! sessionNames->empty()
                && std::none_of (d.mics.begin(), d.mics.end(), [&] (const Mic& m) { return sessionNames->count (m.name) > 0; }))
            {
                progress.clear();
                std::fprintf (err, "orlith-host: The session %s was made for other recordings (it names none of these "
                                   "microphones): only its mode and selection apply.\n", options.session.c_str());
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

        DisplayState applyAlignment (Workstation& w, DisplayState d, bool alignAll)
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
        void refuseMicsNotAligned (const DisplayState& d) const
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
        void reportStaleDelays (const DisplayState& d)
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
        void checkSelection (const std::vector<std::shared_ptr<const AudioSource>>& recordings) const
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

        json::Value measurementJson (const DisplayState& d, const std::string& list)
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

        json::Value candidatesOf (const Mic& m) const
        {
            const auto found = fits.find (m.name);
            return found != fits.end() ? found->second : json::Value::array();
        }

        // Taken before anything is aligned, when the JSON is wanted.
        void gatherFits (Workstation& w)
        {
            if (! options.json.empty())
                fits = w.alternativeFits();
        }

        std::map<std::string, json::Value> fits;

        void writeJson (const DisplayState& d, const std::string& list, const json::Value* extra = nullptr)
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

        void printList (const std::string& list)
        {
            if (options.json != "-")
            {
                print (list);
                listPrinted = outputError == 0;
            }
        }

        void storeSession (Workstation& w)
        {
            if (options.session.empty())
                return;
            w.storeSession (options.session);
            sessionStored = true;
        }

        using Printing = std::function<void (const std::string& list)>;

        // After the work: the editor's picture and window, then what is printed (the list as the
        // printing gives it), the JSON and the session, so that all hold what the person did in
        // the window. Without the window the printing comes first, before the picture. From here
        // a signal is noted: what the run stores is completed, and the exit code tells of it.
        void finish (Workstation& w, const DisplayState& d, const std::string& list, const Printing& printing,
                     const json::Value* extra = nullptr)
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

        //======================================================================
        int measureCommand()
        {
            checkOutputs();
            refuseOutputsOverInputs (options.files);
            auto recordings = readRecordings (options.files);
            checkSelection (recordings);
            checkJsonFolder();
            Workstation w (componentPath(), std::move (recordings), progress);
            auto d = measure (w);
            gatherFits (w);
            d = applyAlignment (w, d, false);
            finish (w, d, w.copyList(), [this] (const std::string& list) { printList (list); });
            return 0;
        }

        // Every output is a regular file or new, and each is its own (two on one file would leave
        // only the later); checked before anything is made or loaded.
        void checkOutputs() const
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
            const auto& json = options.json;
            const auto& png = options.editorPng;
            if (! json.empty() && json != "-" && ! png.empty() && sameFile (json, png))
                throw UsageError ("--json " + json + " and --editor-png " + png + " name one file: give each its own.");
            checkSessionFile (options.session);
        }

        static const std::string& labelOf (const Mic& m) { return m.label.empty() ? m.name : m.label; }

        // The files named after the tracks ("NN <mic> aligned.wav" in the export's new folder
        // inside --out, "NN <mic> bounced.wav" in the bounce's) must have names the file system takes.
        void checkFileNames (const DisplayState& d, const std::string& ending) const
        {
            std::vector<std::string> labels;
            for (auto& m : d.mics)
                labels.push_back (labelOf (m));
            checkFileNames (labels, ending);
        }

        // The export's dated folder, "MB Orlith YYYY-MM-DD HH.MM.SS", and the bounce's, "MB Orlith
        // bounce YYYY-MM-DD HH.MM.SS", each with " (NNN)" when taken.
        static constexpr size_t datedFolderBytes = 35;
        static constexpr size_t bounceFolderBytes = 42;

        // Before anything is read, by the names the tracks will have; recordings that cannot be
        // told apart are refused later, where they are read.
        void checkFileNamesEarly (const std::string& ending) const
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

        void checkFileNames (const std::vector<std::string>& labels, const std::string& ending) const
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
        void refuseOutputsOverInputs (const std::vector<std::string>& recordings) const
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
        void checkJsonFolder()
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

        // After the work: the editor of the first microphone named with --mic, with that mic
        // selected as a click on its name selects it, else of the first (which shows the first
        // measured mic), painted into the picture file and/or shown in its window until the
        // person closes it. Whether the window was shown: the settings may have changed in it.
        bool showEditor (Workstation& w, const DisplayState& d)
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

        int alignCommand()
        {
            if (options.out.empty())
                throw UsageError ("align needs --out FOLDER: where to put the aligned files.");
            checkOutputs();
            checkFileNamesEarly (" aligned.wav");
            refuseOutputsOverInputs (options.files);
            auto recordings = readRecordings (options.files);
            checkSelection (recordings);
            prepareOutputFolder (options.out, madeFolders.list());
            checkJsonFolder();
            Workstation w (componentPath(), std::move (recordings), progress);
            auto d = measure (w, [&] (const DisplayState& tracks) { checkFileNames (tracks, " aligned.wav"); });
            gatherFits (w);
            d = applyAlignment (w, d, true);
            refuseMicsNotAligned (d);
            const auto list = w.copyList();
            const auto sentence = exportStoppably (w, options.out, d.mics.size());
            auto extra = json::Value::object();
            extra["export"] = sentence;
            finish (w, d, list, [&] (const std::string& shown)
            {
                printList (shown);
                if (options.json != "-")
                    print (sentence + "\n");
            }, &extra);
            return 0;
        }

        // From here a stop cancels the export: leaving the command destroys the workstation, which
        // cancels the plug-in's export as closing the plug-in does. What it left is looked at then.
        std::string exportStoppably (Workstation& w, const std::string& folder, size_t files)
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

        static std::string fileSafe (const std::string& name)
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

        static std::string numbered (size_t index, const std::string& label, const std::string& ending)
        {
            auto number = std::to_string (index + 1);
            if (number.size() < 2)
                number = "0" + number;
            return number + " " + fileSafe (label) + ending;
        }

        // The plug-in's bus is mono or stereo and its renderer plays a track's first channels into
        // it: a wider recording would bounce narrowed, or silent from nine channels on, while the
        // export writes every channel. Said before anything is measured or written.
        void refuseWiderThanTheBus (const std::vector<std::shared_ptr<const AudioSource>>& recordings) const
        {
            for (size_t i = 0; i < recordings.size(); ++i)
                if (const int count = recordings[i]->channelCount(); count > 2)
                    throw Error ("Cannot bounce " + options.files.at (i) + ": it has " + std::to_string (count)
                                 + " channels, and the plug-in plays at most two of a track (align exports every channel).");
        }

        // "MB Orlith bounce" and the local date and time, as the export names its folders.
        static std::string bounceFolderName()
        {
            const auto now = std::time (nullptr);
            std::tm local {};
            localtime_r (&now, &local);
            char name[64];
            std::strftime (name, sizeof name, "MB Orlith bounce %Y-%m-%d %H.%M.%S", &local);
            return name;
        }

        int bounceCommand()
        {
            if (options.out.empty())
                throw UsageError ("bounce needs --out FOLDER: where to put the rendered files.");
            checkOutputs();
            checkFileNamesEarly (" bounced.wav");
            refuseOutputsOverInputs (options.files);
            auto recordings = readRecordings (options.files);
            refuseWiderThanTheBus (recordings);
            checkSelection (recordings);
            std::vector<int64_t> lengths;
            std::vector<int> channels;
            for (auto& r : recordings)
            {
                lengths.push_back (r->frameCount());
                channels.push_back (std::min (2, r->channelCount()));
            }
            prepareOutputFolder (options.out, madeFolders.list());
            checkJsonFolder();

            Workstation w (componentPath(), std::move (recordings), progress);
            auto d = measure (w, [&] (const DisplayState& tracks) { checkFileNames (tracks, " bounced.wav"); });
            gatherFits (w);
            d = applyAlignment (w, d, true);
            refuseMicsNotAligned (d);
            if (d.mics.size() != lengths.size())
                throw Error ("The plug-in shows " + std::to_string (d.mics.size()) + " microphones for "
                             + std::to_string (lengths.size()) + " recordings.");

            // The span of the export: every track moved by its plan delay, all files as long.
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (size_t t = 0; t < lengths.size(); ++t)
            {
                const auto delay = planDelay (d.mics[t]);
                lo = std::min (lo, delay);
                hi = std::max (hi, lengths[t] + delay);
            }

            // Each bounce goes into a new folder of its own inside --out, as the export does, so it
            // never replaces a file nor mixes with an earlier bounce. Each block goes to its file as
            // it is rendered, so a long bounce is never held whole. The files appear together, and
            // only when the run succeeds: until then each is a temporary of this run's own, and a
            // failure or a stop removes those and the new folder, and nothing else.
            stopSignals.emplace();
            cancelled = "Bounce";
            const auto stop = [] { return StopSignals::any(); };
            const auto folder = makeNewFolder (options.out, bounceFolderName(), madeFolders.list());
            std::vector<std::string> paths;
            for (size_t t = 0; t < d.mics.size(); ++t)
                paths.push_back (joinPath (folder, numbered (t, labelOf (d.mics[t]), " bounced.wav")));
            filesToWrite = paths.size();
            std::vector<std::unique_ptr<TemporaryFile>> files;
            std::vector<std::unique_ptr<AudioFileWriter>> writers;
            for (size_t t = 0; t < paths.size(); ++t)
            {
                files.push_back (std::make_unique<TemporaryFile> (paths[t]));
                writers.push_back (std::make_unique<AudioFileWriter> (*files.back(), channels[t], d.sampleRate));
            }
            w.bounce (lo, hi, [&] (size_t track, int64_t, const float* const* rendered, uint32_t frames)
            {
                if (stop())
                    throw Error ("Bounce cancelled.");
                writers.at (track)->write (rendered, frames);
            });
            for (auto& writer : writers)
                writer->finish();
            const size_t bouncedCount = writers.size();
            writers.clear();
            if (stop())
                throw Error ("Bounce cancelled.");
            // The folder is new, so anything at a file's name was put there by another program
            // meanwhile: it is never replaced, and no file is placed.
            for (auto& file : files)
                if (struct stat there {}; lstat (file->finalPath().c_str(), &there) == 0)
                    throw Error ("Cannot put the bounced file " + file->finalPath() + " in place: something else was "
                                 "put there while the bounce ran.");
            for (auto& file : files)
            {
                if (! file->putInPlace())
                    throw Error ("Cannot put the bounced file " + file->finalPath() + " in place: "
                                 + std::strerror (file->error()) + ".");
                ++filesComplete;
            }

            // The files are in place: only now may anything say they were bounced.
            char start[64];
            std::snprintf (start, sizeof start, "%.3f", (double) lo / d.sampleRate);
            const auto sentence = "Bounced " + std::to_string (bouncedCount) + " files into the new folder " + folder
                                + ", starting at " + start + " s of the project.";
            auto extra = json::Value::object();
            extra["bounce"] = sentence;
            extra["bounceStart"] = lo;
            finish (w, d, w.copyList(), [&] (const std::string& shown)
            {
                printList (shown);
                if (options.json != "-")
                    print (sentence + "\n");
            }, &extra);
            return 0;
        }

        //======================================================================
        int demoCommand()
        {
            if (! options.files.empty())
                throw UsageError ("demo makes its own recordings: give no files.");
            const auto folder = options.out.empty() ? std::string ("orlith-demo") : options.out;
            checkOutputs();
            checkJsonFolder();

            // The recordings go into a folder of their own, new on every run ("recordings", else
            // "recordings (2)"...), so that no file already there is written over.
            progress.show ("Making the demo recording");
            const auto recordingsFolder = makeNewFolder (folder, "recordings", madeFolders.list());
            auto demo = demo::makeDrumRecording();
            std::vector<std::string> paths;
            for (auto& track : demo.tracks)
                paths.push_back (joinPath (recordingsFolder, track.name + ".wav"));
            refuseOutputsOverInputs (paths);
            for (size_t t = 0; t < paths.size(); ++t)
                writeAudioFile (paths[t], demo.tracks[t].channels, demo.sampleRate);
            progress.clear();

            options.files = paths;
            auto recordings = readRecordings (paths);
            Workstation w (componentPath(), std::move (recordings), progress);
            auto d = measure (w);
            gatherFits (w);
            d = applyAlignment (w, d, true);
            const auto list = w.copyList();
            const auto sentence = exportStoppably (w, folder, d.mics.size());

            // With --json -, standard output holds the JSON alone, as for measure.
            const bool printing = options.json != "-";
            std::string off;
            auto extra = json::Value::object();
            extra["export"] = sentence;
            finish (w, d, list, [&] (const std::string& shown)
            {
                if (printing)
                    print ("MB Orlith demo: " + std::to_string (demo.tracks.size()) + " microphones of a drum kit, "
                           + std::to_string ((int) (demo.sampleRate / 1000)) + " kHz, recorded into " + recordingsFolder + "\n\n");
                off = offTheKnownValues (demo, d, printing);
                if (printing)
                {
                    print ("\nThe list, as \"Copy list\" gives it:\n" + shown + "\n" + sentence + "\n");
                    listPrinted = outputError == 0;
                }
            }, &extra);
            if (! off.empty())
            {
                std::fprintf (err, "orlith-host: the demo's measurement of %s is off the known values%s.\n", off.c_str(),
                              printing ? " (see above)" : "");
                return 1;
            }
            return 0;
        }

        // The measured values against the known ones, printed as a table when asked; returns the
        // names of the microphones that are off ("" when none is).
        std::string offTheKnownValues (const demo::Recording& demo, const DisplayState& d, bool printTable)
        {
            char line[256];
            std::snprintf (line, sizeof line, "%-14s %10s %10s %9s %9s  %s\n", "mic", "known lag", "measured", "known pol",
                           "measured", "all-pass known / measured");
            std::string text = line;
            std::string off;
            const auto markOff = [&off] (const std::string& name) { off += (off.empty() ? "" : ", ") + name; };
            double worst = 0.0;
            for (auto& truth : demo.truth)
            {
                const auto* m = d.find (truth.name);
                if (m == nullptr)
                {
                    text += truth.name + ": not in the plug-in's list\n";
                    markOff (truth.name);
                    continue;
                }
                if (truth.reference)
                {
                    std::snprintf (line, sizeof line, "%-14s %10s %10s %9s %9s\n", truth.name.c_str(), "reference",
                                   m->reference ? "reference" : "NOT REF", "", "");
                    text += line;
                    if (! m->reference)
                        markOff (truth.name);
                    continue;
                }
                auto allPassText = [] (double f, double q)
                {
                    char b[64];
                    if (f > 0.0)
                        std::snprintf (b, sizeof b, "%g Hz Q %g", f, q);
                    else
                        std::snprintf (b, sizeof b, "none");
                    return std::string (b);
                };
                char measured[32];
                if (m->measured)
                    std::snprintf (measured, sizeof measured, "%.2f", m->lag);
                else
                    std::snprintf (measured, sizeof measured, "-");
                std::snprintf (line, sizeof line, "%-14s %10.2f %10s %9s %9s  %s / %s\n", truth.name.c_str(), truth.lag, measured,
                               truth.polarity > 0 ? "+" : "-", m->measured ? (m->polarity > 0 ? "+" : "-") : "-",
                               allPassText (truth.allPassFrequency, truth.allPassQ).c_str(),
                               allPassText (m->allPassFrequency, m->allPassQ).c_str());
                text += line;
                const double difference = std::abs (m->lag - truth.lag);
                worst = std::max (worst, difference);
                if (! (m->measured && difference < 0.5 && m->polarity == truth.polarity))
                    markOff (truth.name);
            }
            std::snprintf (line, sizeof line, "\nLags in samples against the reference (negative: the mic hears its drum earlier); "
                                              "worst difference %.2f samples.\n", worst);
            text += line;
            if (printTable)
                print (text);
            return off;
        }
    };
}

//==============================================================================
Options parseArguments (const std::vector<std::string>& arguments)
{
    Options o;
    bool onlyFiles = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        auto value = [&] () -> std::string
        {
            const auto eq = a.find ('=');
            if (a.rfind ("--", 0) == 0 && eq != std::string::npos)
                return a.substr (eq + 1);
            if (i + 1 >= arguments.size())
                throw UsageError (a + " needs a value.");
            return arguments[++i];
        };
        const auto name = a.rfind ("--", 0) == 0 ? a.substr (0, a.find ('=')) : a;

        if (onlyFiles || a == "-" || a.empty() || a[0] != '-')
        {
            if (o.command == Command::none)
            {
                o.command = commandNamed (a);
                if (o.command == Command::none)
                    throw UsageError ("There is no command \"" + a + "\" (try orlith-host --help).");
            }
            else if (o.command == Command::help && o.helpTopic.empty())
                o.helpTopic = a;
            else
                o.files.push_back (a);
            continue;
        }

        if (a == "--")                              onlyFiles = true;
        else if (a == "-h" || a == "--help")
        {
            o.helpTopic = o.command == Command::none || o.command == Command::help ? o.helpTopic
                        : o.command == Command::measure ? "measure" : o.command == Command::align ? "align"
                        : o.command == Command::bounce ? "bounce" : "demo";
            o.command = Command::help;
        }
        else if (a == "--version")                  o.command = Command::version;
        else if (a == "-q" || a == "--quiet")       o.quiet = true;
        else if (name == "--component")             o.component = value();
        else if (name == "--session")               o.session = value();
        else if (name == "--json")                  o.json = value();
        else if (name == "--out")                   o.out = value();
        else if (name == "--reference")             o.reference = value();
        else if (name == "--mic")                   o.mics.push_back (value());
        else if (name == "--editor-png")            o.editorPng = value();
        else if (a == "--window")                   o.window = true;
        else if (name == "--editor-size")           o.editorSize = parseSize (value(), "--editor-size");
        else if (name == "--flip")                  o.flips.push_back (value());
        else if (name == "--mode")
        {
            const auto v = value();
            if (v == "latest")          o.toLatest = true;
            else if (v == "reference")  o.toLatest = false;
            else throw UsageError ("--mode is latest or reference, not \"" + v + "\".");
        }
        else if (name == "--selection")
        {
            const auto v = value();
            if (v == "all")
                o.selection = std::make_pair (0.0, 0.0);
            else
            {
                const auto colon = v.find (':');
                if (colon == std::string::npos)
                    throw UsageError ("--selection wants START:END in seconds (or all), not \"" + v + "\".");
                const auto start = parseSeconds (v.substr (0, colon), "--selection");
                const auto end = parseSeconds (v.substr (colon + 1), "--selection");
                if (end - start < 0.02)
                    throw UsageError ("--selection must end at least 0.02 seconds after it starts.");
                o.selection = std::make_pair (start, end);
            }
        }
        else if (name == "--trim")
        {
            const auto v = value();
            const auto eq = v.rfind ('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError ("--trim wants NAME=SAMPLES, not \"" + v + "\".");
            o.trims.emplace_back (v.substr (0, eq), parseSamples (v.substr (eq + 1), "--trim"));
        }
        else
            throw UsageError ("There is no option " + name + " (try orlith-host --help).");
    }

    if (o.command == Command::help && ! o.helpTopic.empty() && commandNamed (o.helpTopic) == Command::none)
        throw UsageError ("There is no command \"" + o.helpTopic + "\" (try orlith-host --help).");
    return o;
}

std::string helpText (const std::string& topic)
{
    return commandHelp (commandNamed (topic));
}

int run (const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err)
{
    Options options;
    try
    {
        options = parseArguments (arguments);
        if (options.command == Command::none)
            throw UsageError ("Give a command: measure, align, bounce or demo (try orlith-host --help).");
        if ((options.command == Command::measure || options.command == Command::align || options.command == Command::bounce)
            && options.files.empty())
            throw UsageError ("Give the recordings to work on (audio files, one per microphone).");
        if (options.command != Command::align && options.command != Command::bounce && ! options.mics.empty())
            throw UsageError ("--mic belongs to align and bounce.");
        if (options.editorSize && options.editorPng.empty())
            throw UsageError ("--editor-size belongs with --editor-png.");
    }
    catch (const UsageError& e)
    {
        std::fprintf (err, "orlith-host: %s\n", e.what());
        return 2;
    }

    if (options.command == Command::help || options.command == Command::version)
    {
        const auto text = options.command == Command::help ? helpText (options.helpTopic)
                                                           : std::string ("orlith-host ") + ORLITH_VERSION_STRING + "\n";
        errno = 0;
        if (std::fputs (text.c_str(), out) != EOF && std::fflush (out) == 0)
            return 0;
        const int error = errno != 0 ? errno : EIO;
        if (error == EPIPE)
            return exitCodeFor (SIGPIPE);
        std::fprintf (err, "orlith-host: Standard output %s.\n", error == EBADF ? "is closed" : "could not be written");
        return 1;
    }

    // A closed standard output is noticed where it is written (see Run::print), not by a signal
    // that would end the run before its files are complete.
    std::signal (SIGPIPE, SIG_IGN);

    Run r (std::move (options), out, err);
    try
    {
        int code = 2;
        switch (r.options.command)
        {
            case Command::measure: code = r.measureCommand(); break;
            case Command::align:   code = r.alignCommand(); break;
            case Command::bounce:  code = r.bounceCommand(); break;
            case Command::demo:    code = r.demoCommand(); break;
            default:               break;
        }
        r.madeFolders.keep();
        if (code != 0)
            return code;
        const int printed = r.printingOutcome();
        // A signal that came while the window was open or the last files were written: what the
        // run stores is stored, and the exit code tells that a signal ended it.
        if (const int signal = StopSignals::caught(); signal != 0 && r.stopSignals)
        {
            std::fprintf (err, "orlith-host: %s%s: %s.\n", signalName (signal).c_str(),
                          r.windowEnd == WindowEnd::signal ? " closed the editor's window as its close button does"
                                                           : " arrived as the run ended",
                          r.whatIsStored().c_str());
            return exitCodeFor (signal);
        }
        if (r.windowEnd == WindowEnd::displayLost || r.windowEnd == WindowEnd::destroyed)
        {
            std::fprintf (err, "orlith-host: %s, and it was taken as closed: %s.\n",
                          r.windowEnd == WindowEnd::displayLost ? "The connection to the display was lost while the editor's window was open"
                                                                : "Another program destroyed the editor's window",
                          r.whatIsStored().c_str());
            return exitCodeOfALostWindow;
        }
        return printed;
    }
    catch (const std::exception& e)
    {
        r.progress.clear();
        const int signal = StopSignals::caught();
        // A stop while writing ends the work through its cleanup, by whatever error it surfaces.
        if (signal != 0 && r.stopSignals && ! r.cancelled.empty() && r.filesComplete < r.filesToWrite)
        {
            std::fprintf (err, "orlith-host: %s\n", r.cancelledSentence (signal).c_str());
            return exitCodeFor (signal);
        }
        std::fprintf (err, "orlith-host: %s\n", e.what());
        if (signal != 0 && r.stopSignals)
            return exitCodeFor (signal);
        return dynamic_cast<const UsageError*> (&e) != nullptr ? 2 : 1;
    }
}

} // namespace host::cli
