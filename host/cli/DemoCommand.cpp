// demo: make a drum recording of known delays, measure and align it, and compare with the truth.

#include "Run.h"

#include <cmath>
#include <cstdio>

namespace host::cli
{

int Run::demoCommand()
{
    if (! options.files.empty())
        throw UsageError ("demo makes its own recordings: give no files.");
    const auto folder = options.out.empty() ? std::string ("orlith-demo") : options.out;
    checkOutputs();
    checkJsonFolder();
    holdSession();

    // The recordings go into a folder of their own, new on every run ("recordings", else
    // "recordings (2)"...), so that no file already there is written over, and each takes only a
    // name where none is: a file another program put there meanwhile stays.
    progress.show ("Making the demo recording");
    const auto recordingsFolder = makeNewFolder (folder, "recordings", madeFolders.list());
    auto demo = demo::makeDrumRecording();
    std::vector<std::string> paths;
    for (auto& track : demo.tracks)
        paths.push_back (joinPath (recordingsFolder, track.name + ".wav"));
    refuseOutputsOverInputs (paths);
    for (size_t t = 0; t < paths.size(); ++t)
        writeAudioFile (paths[t], demo.tracks[t].channels, demo.sampleRate, false);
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
std::string Run::offTheKnownValues (const demo::Recording& demo, const DisplayState& d, bool printTable)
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

} // namespace host::cli
