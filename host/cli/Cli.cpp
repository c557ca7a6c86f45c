/*
 * Turns the orlith-host command line into Options, holds the help texts, and runs one command,
 * mapping each outcome to an exit status. run parses and checks the arguments first, where a
 * UsageError gives 2, and prints help or the version without building a Run. Otherwise it ignores
 * SIGPIPE, builds a Run and calls the command's method, then picks the status in order: the
 * command's own nonzero code, a caught stop signal, a window that ended without closing, and last
 * the printing outcome. An exception is mapped through the caught signal, the cancellation state
 * and whether it is a UsageError.
 */
#include "Cli.h"

#include "Run.h"

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifndef ORLITH_VERSION_STRING
 // When the build defines no version, --version prints "orlith-host unknown".
 #define ORLITH_VERSION_STRING "unknown"
#endif

namespace host::cli
{

namespace
{
    // Shown for --help without a command and for help with no topic; commandHelp falls back to it
    // for anything that is not a command.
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

    // Command usage texts: align and bounce put alignHelp before settingsHelp, measure has only
    // settingsHelp, demo neither; none, help and version get the overview.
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

    // Exact, case-sensitive names; "version" is not among them, so "orlith-host version" is
    // refused as no command while --version works.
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
        // The whole text must be one finite, non-negative number: "2s", "" and "-1" fail, and
        // errno, cleared before the call, catches a value out of range such as 1e400. strtod skips
        // leading white space, so " 1.5" passes.
        if (text.empty() || end != text.c_str() + text.size() || errno != 0 || ! std::isfinite (v) || v < 0.0)
            throw UsageError (option + " wants seconds, not \"" + text + "\".");
        return v;
    }

    int parseSamples (const std::string& text, const std::string& option)
    {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol (text.c_str(), &end, 10);
        // Base 10 with an optional sign, so "+12" and "-5000" pass while "12.0" or "0x10" stop
        // early and fail.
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
            // Digits only, at most five, so signs, spaces and huge numbers are refused before
            // stol, which then cannot overflow; 0 marks a bad part and fails the range check
            // below.
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of ("0123456789") != std::string::npos)
                return 0;
            return std::stol (digits);
        };
        // Split at the first 'x': "1200x700" gives 1200 by 700, while "1200X700" and "1200x700x2"
        // are refused.
        const long width = x == std::string::npos ? 0 : number (text.substr (0, x));
        const long height = x == std::string::npos ? 0 : number (text.substr (x + 1));
        if (width < 1 || height < 1 || width > 16384 || height > 16384)
            throw UsageError (option + " wants WIDTHxHEIGHT in pixels (such as 1200x700), not \"" + text + "\".");
        return { (uint32_t) width, (uint32_t) height };
    }
}

//==============================================================================
Options parseArguments (const std::vector<std::string>& arguments)
{
    Options o;
    // After "--" every argument is positional, so a file whose name starts with '-' can be given.
    bool onlyFiles = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        // The option's value: after the first '=' for "--name=value", else the next argument
        // whatever it is, even one starting with '-' ("--out --json" takes "--json" as the
        // folder); taking it advances i. A value missing at the end is a usage error.
        auto value = [&] () -> std::string
        {
            const auto eq = a.find ('=');
            if (a.rfind ("--", 0) == 0 && eq != std::string::npos)
                return a.substr (eq + 1);
            if (i + 1 >= arguments.size())
                throw UsageError (a + " needs a value.");
            return arguments[++i];
        };
        // Only long options lose an "=..." part; flags are compared with the whole argument, so
        // "--window=1" or "--quiet=x" reach the last branch and are refused.
        const auto name = a.rfind ("--", 0) == 0 ? a.substr (0, a.find ('=')) : a;

        // Positional arguments, "-" and empty ones included: the first names the command, the
        // first after help is its topic, the rest are recordings, so options and files may be
        // interleaved.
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
            // --help turns the run into help: after measure, align, bounce or demo the topic is
            // that command, so "orlith-host bounce --help" prints bounce's usage; before a command
            // or after help the topic stays as it was.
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
                // Also refuses an end before the start: 1:1.01 and 3:2 both fail, 1:1.5 passes.
                if (end - start < 0.02)
                    throw UsageError ("--selection must end at least 0.02 seconds after it starts.");
                o.selection = std::make_pair (start, end);
            }
        }
        else if (name == "--trim")
        {
            const auto v = value();
            // Split at the last '=', since value() already took the part after the first:
            // "--trim=a=b=4" yields the name "a=b" and 4 samples; "--trim =4" has an empty name
            // and is refused.
            const auto eq = v.rfind ('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError ("--trim wants NAME=SAMPLES, not \"" + v + "\".");
            o.trims.emplace_back (v.substr (0, eq), parseSamples (v.substr (eq + 1), "--trim"));
        }
        else
            throw UsageError ("There is no option " + name + " (try orlith-host --help).");
    }

    // The help topic is checked after the whole line is read, so "orlith-host help nosuch" is a
    // usage error with status 2.
    if (o.command == Command::help && ! o.helpTopic.empty() && commandNamed (o.helpTopic) == Command::none)
        throw UsageError ("There is no command \"" + o.helpTopic + "\" (try orlith-host --help).");
    return o;
}

std::string helpText (const std::string& topic)
{
    // An empty topic gives the overview.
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
        // Measure, align and bounce need at least one recording; demo makes its own.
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
        // errno is cleared so that a failure which sets none is reported as EIO rather than by a
        // stale value.
        errno = 0;
        if (std::fputs (text.c_str(), out) != EOF && std::fflush (out) == 0)
            return 0;
        const int error = errno != 0 ? errno : EIO;
        // A reader that left gives the same status as one that leaves while a run prints.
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
        // Reached only when the command returned; a thrown error skips it.
        r.madeFolders.keep();
        if (code != 0)
            return code;
        // Taken now but returned last: a caught signal or a lost window decides the status first,
        // even when printing failed.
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
        // The window ended by the display going away or by another program: what was done is
        // stored, with the status the help gives as 3.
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
        // Cleared first, so the error line does not mix with a progress line.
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
        // A UsageError thrown inside a command, such as align without --out, still gives 2; any
        // other error gives 1.
        return dynamic_cast<const UsageError*> (&e) != nullptr ? 2 : 1;
    }
}

} // namespace host::cli
