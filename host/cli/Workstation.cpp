#include "Workstation.h"

#include "Files.h"
#include "MemoryLimit.h"
#include "Outputs.h"
#include "SessionRecord.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host::cli
{

namespace
{
    using Clock = std::chrono::steady_clock;

    // How long the display must stay settled before the work counts as done: the plug-in's
    // heartbeat (100 ms) starts new jobs a tick after a change, so a settled look right after a
    // command may be the old state.
    constexpr auto settleTime = std::chrono::milliseconds (350);
    // A check that does not come is not waited for beyond this.
    constexpr auto checkPatience = std::chrono::seconds (5);
    constexpr uint32_t pumpMilliseconds = 20;

    double numberOr (const json::Value& object, const char* key, double fallback)
    {
        const auto* v = json::member (object, key);
        return v != nullptr && v->is_number() ? v->get<double>() : fallback;
    }

    bool flagOr (const json::Value& object, const char* key, bool fallback)
    {
        const auto* v = json::member (object, key);
        return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
    }

    std::string textOr (const json::Value& object, const char* key)
    {
        const auto* v = json::member (object, key);
        return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
    }

    uint32_t channelsFor (const std::vector<std::shared_ptr<const AudioSource>>& recordings)
    {
        int most = 1;
        for (auto& r : recordings)
            most = std::max (most, r->channelCount());
        return (uint32_t) std::min (most, 2);    // the plug-in's bus is mono or stereo
    }
}

DisplayState DisplayState::fromJson (json::Value display)
{
    if (! display.is_object())
        throw Error ("The plug-in's display is not a record.");

    DisplayState d;
    d.measureState = (int) json::number (display, "measureState");
    d.trackCount = (int) json::number (display, "trackCount");
    d.readyCount = (int) json::number (display, "readyCount");
    d.sampleRate = json::number (display, "sampleRate");
    d.toLatest = json::boolean (display, "toLatest");
    d.progress = numberOr (display, "progress", -1.0);
    d.progressText = textOr (display, "progressText");
    d.problemText = textOr (display, "problemText");
    d.exporting = flagOr (display, "exporting", false);
    d.exportMessage = textOr (display, "exportMessage");
    d.exportFailed = flagOr (display, "exportFailed", false);
    d.hasSelection = flagOr (display, "hasSelection", false);
    d.selectionStart = numberOr (display, "selectionStart", 0.0);
    d.selectionEnd = numberOr (display, "selectionEnd", 0.0);
    d.checkingCount = (int) numberOr (display, "checkingCount", 0.0);

    for (auto& row : json::array (display, "rows"))
    {
        Mic m;
        m.name = json::string (row, "name");
        m.label = textOr (row, "label");
        m.reference = json::boolean (row, "isReference");
        m.measured = json::boolean (row, "measured");
        m.lag = json::number (row, "lag");
        m.polarity = (int) json::number (row, "polarity");
        m.allPassFrequency = numberOr (row, "allPassFrequency", 0.0);
        m.allPassQ = numberOr (row, "allPassQ", 1.0);
        m.allPassOn = flagOr (row, "allPassOn", true);
        m.confidence = json::number (row, "confidence");
        m.played = flagOr (row, "played", true);
        m.differentSound = flagOr (row, "differentSound", false);
        m.applied = json::boolean (row, "applied");
        m.stale = flagOr (row, "stale", false);
        m.flipped = json::boolean (row, "flipped");
        m.trim = (int) json::number (row, "trim");
        m.hasAppliedDelay = flagOr (row, "hasAppliedDelay", false);
        m.appliedDelay = (int64_t) numberOr (row, "appliedDelay", 0.0);
        m.checkStatus = (int) numberOr (row, "checkStatus", 0.0);
        m.coherence = numberOr (row, "coherence", 0.0);
        m.choice = (int) numberOr (row, "choice", 0.0);
        m.choiceCount = (int) numberOr (row, "choiceCount", 1.0);
        d.mics.push_back (std::move (m));
    }

    // The delay to add, by the rule of the editor's list: against the latest of the microphones
    // that may set it (the reference, or played, not sounding different and at least 30 sure).
    bool anyLatest = false;
    double latest = 0.0;
    for (auto& m : d.mics)
        if (m.measured && (m.reference || (m.played && ! m.differentSound && m.confidence >= 30.0)))
        {
            latest = anyLatest ? std::max (latest, m.lag) : m.lag;
            anyLatest = true;
        }
    for (auto& m : d.mics)
    {
        if (! m.measured)
            continue;
        const double base = m.applied && m.hasAppliedDelay ? (double) m.appliedDelay
                          : d.toLatest ? std::max (latest - m.lag, 0.0) : -m.lag;
        m.delayToAdd = m.trim + base;
    }

    d.raw = std::move (display);
    return d;
}

const Mic* DisplayState::find (const std::string& name) const&
{
    for (auto it = mics.rbegin(); it != mics.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

std::string DisplayState::referenceName() const
{
    for (auto& m : mics)
        if (m.reference)
            return m.name;
    return {};
}

int64_t planDelay (const Mic& mic)
{
    if (! mic.applied || ! mic.measured)
        return 0;
    // Halves away from zero, as the plug-in rounds the rule's delay.
    return (int64_t) std::llround (mic.delayToAdd);
}

//==============================================================================
Workstation::Workstation (const std::string& componentPath, std::vector<std::shared_ptr<const AudioSource>> recordings,
                          Progress& p)
    : progress (p)
{
    SessionOptions options;
    options.documentName = "orlith-host";
    options.blockSize = 512;
    options.channels = channelsFor (recordings);
    progress.show ("Loading the plug-in");
    hostSession = std::make_unique<Session> (componentPath, std::move (recordings), options);

    // A component that is not this plug-in loads, but does not know its operations.
    try
    {
        display();
    }
    catch (const Error&)
    {
        progress.clear();
        throw Error ("The component " + componentPath + " is not MB Orlith: it does not answer the editor's operations.");
    }
}

Workstation::~Workstation()
{
    progress.clear();
}

std::string Workstation::command (const std::string& operation, const std::vector<std::string>& arguments)
{
    auto result = hostSession->instance (0).command (operation, arguments);
    if (! result.ok)
        throw Error ("The plug-in refused \"" + operation + "\": " + result.reply);
    return result.reply;
}

DisplayState Workstation::display()
{
    const auto reply = command ("getDisplay");
    try
    {
        return DisplayState::fromJson (json::parse (reply));
    }
    catch (const json::ParseError& e)
    {
        throw Error (std::string ("The plug-in's display could not be read: ") + e.what() + ".");
    }
}

DisplayState Workstation::waitForTracks()
{
    const auto deadline = Clock::now() + std::chrono::seconds (30);
    for (;;)
    {
        auto d = display();
        if (d.trackCount >= (int) hostSession->trackCount() && (int) d.mics.size() >= d.trackCount)
            return d;
        if (Clock::now() > deadline)
            throw Error ("The plug-in did not take up the recordings.");
        progress.show ("Opening the recordings");
        hostSession->pumpMessages (pumpMilliseconds);
    }
}

DisplayState Workstation::waitUntilSettled()
{
    const auto deadline = Clock::now() + patience;
    auto settledSince = Clock::time_point::max();
    auto measuredSince = Clock::time_point::max();

    for (;;)
    {
        hostSession->pumpMessages (pumpMilliseconds);
        auto d = display();
        const auto now = Clock::now();

        if (! d.problemText.empty() && d.readyCount < d.trackCount)
        {
            progress.clear();
            throw Error (d.problemText + " " + whatRanOut());
        }
        if (const auto fault = lastingReadFault(); ! fault.empty())
        {
            progress.clear();
            throw Error (fault);
        }

        if (d.measureState == 1)
            progress.show ("Reading the recordings (" + std::to_string (d.readyCount) + " of " + std::to_string (d.trackCount) + ")",
                           d.trackCount > 0 ? (double) d.readyCount / d.trackCount : -1.0);
        else if (d.progress >= 0.0)
            progress.show (d.progressText.empty() ? std::string ("Measuring") : d.progressText, d.progress);
        else if (d.measureState == 2)
            progress.show ("Measuring");

        const bool measured = d.measureState == 3 && d.progress < 0.0;
        measuredSince = measured ? std::min (measuredSince, now) : Clock::time_point::max();
        const bool checked = d.checkingCount == 0 || now - measuredSince > checkPatience;
        if (measured && checked)
        {
            settledSince = std::min (settledSince, now);
            if (now - settledSince >= settleTime)
            {
                progress.clear();
                return d;
            }
        }
        else
        {
            settledSince = Clock::time_point::max();
            if (measured && d.checkingCount > 0)
                progress.show ("Checking the aligned mics");
        }

        if (now > deadline)
        {
            progress.clear();
            throw Error ("The plug-in did not finish measuring within "
                         + std::to_string (patience.count() / 60) + " minutes.");
        }
    }
}

std::string Workstation::whatRanOut()
{
    // The plug-in's sentence names neither the recording nor the limit; the recordings' headers
    // and the limits it tells are enough to say which.
    auto& document = hostSession->document();
    std::vector<RecordingSize> sizes;
    for (size_t t = 0; t < document.trackCount(); ++t)
    {
        const auto& track = document.track (t);
        sizes.push_back ({ track.name, track.audio->channelCount(), track.audio->frameCount(), track.audio->sampleRate() });
    }
    std::optional<MemoryLimits> limits;
    try
    {
        limits = memoryLimitsFromJson (command ("memoryLimits"));
    }
    catch (const Error&)
    {
        // A component of another build: it keeps its limits to itself.
    }
    if (limits.has_value())
        return memoryLimitSentence (sizes, *limits);

    const RecordingSize* longest = nullptr;
    for (const auto& r : sizes)
        if (longest == nullptr || (int64_t) r.channels * r.frames > (int64_t) longest->channels * longest->frames)
            longest = &r;
    if (longest == nullptr)
        return {};
    char length[64];
    std::snprintf (length, sizeof length, "%.1f minutes", (double) longest->frames / longest->sampleRate / 60.0);
    return "The longest recording is " + longest->name + ": " + std::to_string (longest->channels)
         + (longest->channels == 1 ? " channel of " : " channels of ") + length + ".";
}

std::string Workstation::lastingReadFault() const
{
    // The plug-in retries a failed read forever, rightly for failures that pass; the recording's
    // own reader knows when a failure is the file's and will come again.
    auto& document = hostSession->document();
    for (size_t t = 0; t < document.trackCount(); ++t)
        if (auto fault = document.track (t).audio->lastingReadFault(); ! fault.empty())
            return fault;
    return {};
}

std::string Workstation::exportAligned (const std::string& folder, const std::function<bool()>& stop)
{
    command ("exportAligned", { folder });
    const auto deadline = Clock::now() + patience;
    for (;;)
    {
        if (stop && stop())
        {
            progress.clear();
            throw Error ("Export cancelled.");
        }
        auto d = display();
        if (d.exporting)
            progress.show (d.exportMessage.empty() ? d.progressText : d.exportMessage, -1.0);
        else if (! d.exportMessage.empty())
        {
            progress.clear();
            if (d.exportFailed)
                throw Error (d.exportMessage);
            return d.exportMessage;
        }
        if (Clock::now() > deadline)
        {
            progress.clear();
            throw Error ("The export did not finish within " + std::to_string (patience.count() / 60) + " minutes.");
        }
        hostSession->pumpMessages (pumpMilliseconds);
    }
}

std::map<std::string, json::Value> Workstation::alternativeFits()
{
    std::map<std::string, json::Value> fits;
    const auto before = display();
    for (auto& mic : before.mics)
    {
        if (! mic.measured || mic.reference || mic.applied)
            continue;
        auto list = json::Value::array();
        for (int c = 0; c < mic.choiceCount; ++c)
        {
            command ("setChoice", { mic.name, std::to_string (c) });
            // The display must outlive the pointer that find gives into it.
            const auto now = display();
            const auto* shown = now.find (mic.name);
            if (shown == nullptr)
                break;
            auto fit = json::Value::object();
            fit["lag"] = shown->lag;
            fit["polarity"] = shown->polarity;
            fit["coherence"] = shown->coherence;
            fit["allPass"] = { { "frequency", shown->allPassFrequency }, { "q", shown->allPassQ } };
            list.push_back (std::move (fit));
        }
        command ("setChoice", { mic.name, std::to_string (mic.choice) });
        fits[mic.name] = std::move (list);
    }
    return fits;
}

std::string Workstation::copyList()
{
    return command ("copyList");
}

// The session file is the plug-in's document archive behind a line of our own, so that a file
// that is not a session is recognised (and never overwritten by the store after the run).
static const std::string sessionMagic = "MB Orlith session (orlith-host)\n";

std::optional<std::set<std::string>> Workstation::restoreSession (const std::string& path, const SessionRenames& renames)
{
    if (! fileExists (path))
        return std::nullopt;
    const auto bytes = readSessionFile (path);
    const auto damaged = "The session " + path + " could not be restored: it is not an MB Orlith session, or it is damaged.";
    if (bytes.compare (0, sessionMagic.size(), sessionMagic) != 0)
        throw Error (damaged);
    // The plug-in restores what it can of a damaged record; only a whole one is handed over.
    auto record = readSessionRecord (bytes, sessionMagic.size());
    if (! record)
        throw Error (damaged);
    auto archive = bytes.substr (sessionMagic.size());
    // Only a record whose names change is written again; any other goes over as it was stored.
    if (const auto renamed = renames ? renames (record->names()) : std::map<std::string, std::string>(); ! renamed.empty())
    {
        record = renamedSessionRecord (*record, renamed);
        archive = sessionRecordBytes (*record);
    }
    if (! hostSession->document().restoreArchive (std::vector<uint8_t> (archive.begin(), archive.end())))
        throw Error (damaged);
    return record->names();
}

void Workstation::storeSession (const std::string& path)
{
    std::vector<uint8_t> archive;
    if (! hostSession->document().storeArchive (archive))
        throw Error ("The plug-in could not store the session in " + path + ".");

    // Only a session is written over: a file put in its place while the run worked (notes, a
    // recording, a folder) is the person's.
    if (fileExists (path))
    {
        std::string bytes;
        try
        {
            bytes = readSessionFile (path);
        }
        catch (const SessionNotRead& e)
        {
            // Gone meanwhile reads as replaced; any other refusal is the disk's, and said as such.
            if (e.reason != ENOENT)
                throw Error ("The session " + path + " could not be read again before the settings were stored over it ("
                             + std::strerror (e.reason) + "): it was left as it is, and the settings were not stored.");
        }
        catch (const Error&)
        {
        }
        if (bytes.compare (0, sessionMagic.size(), sessionMagic) != 0 || ! readSessionRecord (bytes, sessionMagic.size()))
            throw Error ("The session " + path + " was replaced by something that is not an MB Orlith session while "
                         "the run worked: it was left as it is, and the settings were not stored.");
    }
    writeTextFile (path, sessionMagic + std::string (archive.begin(), archive.end()));
}

void Workstation::bounce (int64_t start, int64_t end, const Session::BlockSink& sink)
{
    // Counted as the export's line is. The sink runs on the rendering thread while this one only
    // pumps messages, so the line is drawn there, once every track has had the block.
    const auto length = std::max<int64_t> (0, end - start);
    const auto tracks = hostSession->trackCount();
    progress.show ("Rendering the tracks...", 0.0);
    for (size_t t = 0; t < tracks; ++t)
        hostSession->instance (t).setOffline (true);
    try
    {
        hostSession->render (start, length, true, true, [&] (size_t track, int64_t offset, const float* const* channels,
                                                               uint32_t frames)
        {
            sink (track, offset, channels, frames);
            if (track + 1 == tracks && length > 0)
                progress.show ("Rendering the tracks...", (double) (offset + frames) / (double) length);
        });
    }
    catch (...)
    {
        progress.clear();
        throw;
    }
    for (size_t t = 0; t < hostSession->trackCount(); ++t)
        hostSession->instance (t).setOffline (false);
    progress.clear();
}

} // namespace host::cli
