// "Export aligned...": the request on the message thread, the job on a pool thread, and the files.

#include "plugin/AlignExport.h"
#include "plugin/AlignDocumentController.h"
#include "plugin/ProductLog.h"

#include "engine/TrackRender.h"

#include "files/Placing.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ruduriru
{

namespace
{
// The last plan entry of the key, or null: the rule every plan user follows.
const align::PlanEntry* entryFor (const std::vector<align::PlanEntry>& plan, const std::string& key)
{
    const align::PlanEntry* found = nullptr;
    for (const auto& e : plan)
        if (e.key == key)
            found = &e;
    return found;
}

size_t channelsOf (const align::Track& track)
{
    size_t c = 1;
    for (const auto& piece : track.pieces)
        if (piece.audio != nullptr)
            c = std::max (c, piece.audio->channels.size());
    return c;
}

// A new folder, never one that exists already: an export in the same second into the same place
// gets " (2)", " (3)"... so nothing an earlier export wrote is replaced. The name is claimed with
// an exclusive mkdir, so two documents exporting at once cannot share a folder either.
juce::File makeNewFolder (const juce::File& parent, const juce::String& name)
{
    for (int n = 1; n <= 999; ++n)
    {
        const auto candidate = parent.getChildFile (n == 1 ? name : name + " (" + juce::String (n) + ")");
        if (::mkdir (candidate.getFullPathName().toRawUTF8(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Anything at the name, a dangling symbolic link included.
bool isTaken (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// Waits until the file's bytes are on the disk, so that after a power cut the name it takes next
// never stands for fewer bytes than were written; of a folder, until its names are.
bool syncToDisk (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}

juce::StringPairArray broadcastMetadata (const juce::String& safeName, int64_t firstSample)
{
    const auto now = juce::Time::getCurrentTime();
    juce::StringPairArray m;
    m.set (juce::WavAudioFormat::bwavDescription, safeName + " aligned by MB Orlith");
    m.set (juce::WavAudioFormat::bwavOriginator, "Marrowby Audio");
    m.set (juce::WavAudioFormat::bwavOriginatorRef, "");
    m.set (juce::WavAudioFormat::bwavOriginationDate, now.formatted ("%Y-%m-%d"));
    m.set (juce::WavAudioFormat::bwavOriginationTime, now.formatted ("%H:%M:%S"));
    // The field is unsigned: a span that starts before the timeline is placed at its start (the
    // closing sentence tells the real start).
    m.set (juce::WavAudioFormat::bwavTimeReference, juce::String ((juce::int64) std::max<int64_t> (firstSample, 0)));
    m.set (juce::WavAudioFormat::bwavCodingHistory, "");
    return m;
}
} // namespace

std::unique_ptr<juce::OutputStream> openExportFile (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk())
        return nullptr;
    return stream;
}

//==============================================================================
ExportSpan exportSpan (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan)
{
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    for (const auto& track : tracks)
    {
        const auto* entry = entryFor (plan, track.key);
        const int64_t delay = entry != nullptr ? entry->delay : 0;
        for (const auto& piece : track.pieces)
        {
            lo = std::min (lo, piece.position + delay);
            hi = std::max (hi, piece.position + delay + piece.length);
        }
    }
    if (lo >= hi)
        return {};
    return { lo, hi };
}

int countNotAligned (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan)
{
    int count = 0;
    for (const auto& track : tracks)
    {
        bool changed = false;
        for (const auto& e : plan)
            if (e.key == track.key && (e.delay != 0 || e.flip))
                changed = true;
        count += changed ? 0 : 1;
    }
    return count;
}

juce::String exportFolderName (const juce::Time& when)
{
    return "MB Orlith " + when.formatted ("%Y-%m-%d %H.%M.%S");
}

juce::String exportFileName (size_t index, const juce::String& displayName)
{
    return juce::String ((juce::int64) index + 1).paddedLeft ('0', 2) + " " + align::fileSafe (displayName) + " aligned.wav";
}

juce::String exportTemporaryName (size_t index)
{
    return "." + juce::String ((juce::int64) index + 1).paddedLeft ('0', 2) + ".partial";
}

juce::String projectTimeText (int64_t firstSample, double sampleRate)
{
    // Whole minutes, then the rest of the seconds with three decimals. Seconds that round to 60.000
    // carry into the minutes (never "0:60.000"), and a start before the timeline gets one sign in
    // front instead of one on each part.
    const double t = (double) firstSample / sampleRate;
    const double magnitude = std::abs (t);
    auto minutes = (long long) (magnitude / 60.0);
    const double seconds = std::max (0.0, magnitude - 60.0 * (double) minutes);
    char secondsText[32];
    std::snprintf (secondsText, sizeof (secondsText), "%06.3f", seconds);
    if (std::strcmp (secondsText, "60.000") == 0)
    {
        ++minutes;
        std::snprintf (secondsText, sizeof (secondsText), "%06.3f", 0.0);
    }
    const bool negative = t < 0.0 && (minutes > 0 || std::strcmp (secondsText, "00.000") != 0);
    char text[64];
    std::snprintf (text, sizeof (text), "%s%lld:%s", negative ? "-" : "", minutes, secondsText);
    return text;
}

juce::String exportSuccessSentence (int filesWritten, const juce::String& folderName, int64_t firstSample,
                                    double sampleRate, int notAligned)
{
    auto text = "Wrote " + juce::String (filesWritten) + " files to " + folderName + ". Start them all at "
              + projectTimeText (firstSample, sampleRate) + " of the project.";
    if (notAligned >= 1)
        text << " " << notAligned << (notAligned == 1 ? " mic was" : " mics were") << " not aligned.";
    return text;
}

//==============================================================================
ExportOutcome writeAlignedFiles (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan,
                                 double sampleRate, const juce::File& folder, int notAligned,
                                 const std::function<bool()>& cancel, const std::function<void (double)>& progress,
                                 const ExportFileOpener& openFile)
{
    ExportOutcome out;
    juce::File writing; // the temporary being written: cut short when the export stops, so it goes

    // A failed or cancelled export removes only the file it was writing; the files it completed
    // stay, and the dated folder goes only when nothing is left in it.
    auto fail = [&out, &writing] (juce::String message)
    {
        if (writing != juce::File())
            writing.deleteFile();
        if (out.folder != juce::File() && ::rmdir (out.folder.getFullPathName().toRawUTF8()) == 0)
            out.folder = juce::File();
        out.ok = false;
        out.message = std::move (message);
        return out;
    };

    const auto span = exportSpan (tracks, plan);
    if (tracks.empty() || span.lo >= span.hi)
        return fail ("There is nothing to export yet.");

    out.folder = makeNewFolder (folder, exportFolderName (juce::Time::getCurrentTime()));
    if (out.folder == juce::File())
        return fail ("Could not make a folder in " + folder.getFullPathName() + ".");

    const int64_t total = span.hi - span.lo;
    juce::WavAudioFormat wav;
    std::vector<std::vector<float>> block;
    std::vector<const float*> channels;

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        const auto* entry = entryFor (plan, track.key);
        const auto c = (int) channelsOf (track);
        const auto file = out.folder.getChildFile (exportFileName (i, track.displayName));
        const auto partial = out.folder.getChildFile (exportTemporaryName (i));
        const auto path = file.getFullPathName();

        // The folder is new, so a file there can only be another writer's: never append to it.
        if (isTaken (file) || isTaken (partial))
            return fail ("Could not write " + path + ".");
        auto stream = openFile ? openFile (partial) : openExportFile (partial);
        if (partial.exists())
            writing = partial;
        if (stream == nullptr)
            return fail ("Could not write " + path + ".");
        auto* const written = stream.get();

        const auto metadata = broadcastMetadata (align::fileSafe (track.displayName), span.lo);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) c,
                                                                              32, metadata, 0));
        if (writer == nullptr)
        {
            stream.reset();
            return fail ("Could not write " + path + ".");
        }
        stream.release(); // the writer owns it now

        for (int64_t pos = 0; pos < total; pos += exportBlockSamples)
        {
            if (cancel && cancel())
            {
                writer.reset();
                return fail ("Export cancelled.");
            }

            const auto n = (int32_t) std::min<int64_t> (total - pos, exportBlockSamples);
            align::renderAligned (track, entry, span.lo + pos, n, block);

            channels.clear();
            for (const auto& ch : block)
                channels.push_back (ch.data());
            if (! writer->writeFromFloatArrays (channels.data(), c, n))
            {
                writer.reset();
                return fail ("Could not write " + path + " (is the disk full?).");
            }

            if (progress)
                progress (((double) (pos + n) / (double) total + (double) i) / (double) tracks.size());
        }

        // Closing writes the header and the last buffered bytes, and a stream cannot report a write
        // that fails there: a file shorter than what was written to it was cut short by a full disk.
        const auto length = written->getPosition();
        writer.reset();
        if (partial.getSize() != length || ! syncToDisk (partial))
            return fail ("Could not write " + path + " (is the disk full?).");

        // Complete: only now does it take its name, and only where no name is (on every disk): a
        // file another program put there meanwhile is never replaced.
        if (const int error = files::placeWithoutReplacing (partial.getFullPathName().toStdString(), path.toStdString()))
            return fail ("Could not write " + path + ": "
                         + (error == EEXIST ? juce::String ("something else was put there while the export ran")
                                            : juce::String (std::strerror (error)))
                         + ".");
        writing = juce::File();
        ++out.filesWritten;
    }

    // The files' names on the disk too, so that after a power cut the folder holds them.
    syncToDisk (out.folder);
    out.ok = true;
    out.message = exportSuccessSentence (out.filesWritten, out.folder.getFileName(), span.lo, sampleRate, notAligned);
    return out;
}

//==============================================================================
class AlignDocumentController::ExportJob : public juce::ThreadPoolJob
{
public:
    ExportJob (AlignDocumentController& c, std::vector<align::Track> t, std::vector<align::PlanEntry> p, double rate,
               juce::File chosen, int notAligned)
        : juce::ThreadPoolJob ("orlith export"),
          controller (c),
          tracks (std::move (t)),
          plan (std::move (p)),
          sampleRate (rate),
          folder (std::move (chosen)),
          notAlignedCount (notAligned)
    {
    }

    JobStatus runJob() override
    {
        const auto progress = [this] (double fraction)
        {
            const auto text = "Writing the aligned files... " + juce::String (juce::roundToInt (fraction * 100.0)) + "%";
            const auto now = controller.clockNow();
            const juce::ScopedLock hold (controller.statusLock);
            controller.exportProgress = (float) fraction;
            controller.exportMessage = text;
            controller.exportMessageTime = now;
        };
        const auto cancel = [this] { return shouldExit(); };

        const auto outcome = writeAlignedFiles (tracks, plan, sampleRate, folder, notAlignedCount, cancel, progress);

        {
            const auto now = controller.clockNow();
            const juce::ScopedLock hold (controller.statusLock);
            controller.exportFailed = ! outcome.ok;
            controller.exportMessage = outcome.message;
            controller.exportMessageTime = now;
        }
        if (outcome.ok)
            dididere::write ("export finished: " + juce::String (outcome.filesWritten) + " files in "
                             + outcome.folder.getFullPathName());
        else
            dididere::write ("export finished: " + outcome.message);

        controller.exporting = false;
        return jobHasFinished;
    }

private:
    AlignDocumentController& controller;
    const std::vector<align::Track> tracks;
    const std::vector<align::PlanEntry> plan;
    const double sampleRate;
    const juce::File folder;
    const int notAlignedCount;
};

//==============================================================================
void AlignDocumentController::exportAligned (const juce::File& folder)
{
    if (exporting.load())
        return;

    const auto m = measurementNow();
    std::vector<align::Track> tracks;
    double rate = 48000.0;
    {
        const juce::ScopedLock hold (statusLock);
        tracks = statusTracks;
        rate = statusRate;
    }

    auto failNow = [this] (const juce::String& text)
    {
        const auto now = clockNow();
        const juce::ScopedLock hold (statusLock);
        exportMessage = text;
        exportFailed = true;
        exportMessageTime = now;
    };

    if (m == nullptr || tracks.empty())
        return failNow ("There is nothing to export yet: wait until the mics are measured.");

    for (const auto& track : tracks)
        for (const auto& piece : track.pieces)
            if (piece.audio == nullptr)
                return failNow ("Some recordings have not been read yet: wait a moment and try again.");

    auto plan = planNow_by_id (*m);
    const int notAligned = countNotAligned (tracks, plan);

    {
        const auto now = clockNow();
        const juce::ScopedLock hold (statusLock);
        exportProgress = 0.0f;
        exportMessage = "Writing the aligned files... 0%";
        exportFailed = false;
        exportMessageTime = now;
    }
    exporting = true;

    dididere::write ("exporting " + juce::String ((int) tracks.size()) + " tracks to " + folder.getFullPathName());
    pool.addJob (new ExportJob (*this, std::move (tracks), std::move (plan), rate, folder, notAligned), true);
}

} // namespace ruduriru
