// bounce: measure and align as align does, then render every track through the plug-in's playback
// renderer into a new folder of its own.

#include "Run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

namespace host::cli
{

// The plug-in's bus is mono or stereo and its renderer plays a track's first channels into
// it: a wider recording would bounce narrowed, or silent from nine channels on, while the
// export writes every channel. Said before anything is measured or written.
void Run::refuseWiderThanTheBus (const std::vector<std::shared_ptr<const AudioSource>>& recordings) const
{
    for (size_t i = 0; i < recordings.size(); ++i)
        if (const int count = recordings[i]->channelCount(); count > 2)
            throw Error ("Cannot bounce " + options.files.at (i) + ": it has " + std::to_string (count)
                         + " channels, and the plug-in plays at most two of a track (align exports every channel).");
}

// "MB Orlith bounce" and the local date and time, as the export names its folders.
std::string Run::bounceFolderName()
{
    const auto now = std::time (nullptr);
    std::tm local {};
    localtime_r (&now, &local);
    char name[64];
    std::strftime (name, sizeof name, "MB Orlith bounce %Y-%m-%d %H.%M.%S", &local);
    return name;
}

int Run::bounceCommand()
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
    holdSession();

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
    // Each takes its name only where no name is, so a file that another program puts there even
    // now is never replaced. Whatever fails on the way (a sync, a rename, a name taken) takes back
    // the files already placed, so that the new folder goes with them and --out is as it was.
    for (auto& file : files)
    {
        if (file->putInPlace (false))
        {
            ++filesComplete;
            continue;
        }
        const int error = file->error();
        for (auto& placed : files)
            placed->withdraw();
        filesComplete = 0;
        throw Error ("Cannot put the bounced file " + file->finalPath() + " in place: "
                     + (error == EEXIST ? std::string ("something else was put there while the bounce ran")
                                        : std::string (std::strerror (error))) + ".");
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

} // namespace host::cli
