/*
 * Builds an ARA document in a plug-in's document controller and serves the host callbacks that the
 * plug-in makes into it. Each added track becomes an audio source, audio modification, region
 * sequence and playback region, created inside one edit cycle and destroyed in the reverse order.
 * The refs handed to the plug-in are raw pointers to host objects (Source, Reader, Track, Archive)
 * cast to opaque types, and the static callbacks in Calls cast them back and reach the Document
 * through the context pointer. A caller can make sample reads and archive reads or writes fail on
 * demand; those settings live under faultMutex because the plug-in calls back from its own
 * threads.
 */
#include "host/Document.h"
#include "host/TemporaryFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host
{

/** The host's side of an audio source: the recording it reads from. */
struct Document::Source
{
    // Matches the track's position in both tracks and sources, which are appended together, so a
    // read can be matched against the refusal rule for that track.
    size_t trackIndex = 0;
    std::shared_ptr<const AudioSource> audio;
    // Atomic because setSampleAccess writes it on the host thread while reader callbacks read it
    // on the plug-in's threads.
    std::atomic<bool> accessEnabled { false };
};

struct Document::Reader
{
    // Points at a Source owned through a unique_ptr in sources, so it stays valid when that vector
    // grows.
    Source* source = nullptr;
    std::unique_ptr<AudioSource::Reader> samples;
    std::mutex lock;    // the plug-in uses a reader on one thread at a time; this keeps it so
};

struct Document::Archive
{
    std::vector<uint8_t> bytes;
};

namespace
{
    // Caps the size a write can grow an archive to at 2^30 bytes (1 GiB).
    constexpr int64_t largestArchive = int64_t (1) << 30;

    // Casts between a host object pointer and the opaque ref type passed through the plug-in;
    // nothing is checked, so a ref must come from the matching toRef.
    template <typename Ref, typename T> Ref toRef (T* p) { return reinterpret_cast<Ref> (p); }
    template <typename T, typename Ref> T* fromRef (Ref r) { return reinterpret_cast<T*> (r); }
}

//==============================================================================
// The host's interfaces as the plug-in calls them, from any of its threads.
struct Document::Calls
{
    static ara::AudioReaderHostRef createAudioReader (void* context, ara::AudioSourceHostRef sourceRef)
    {
        auto& document = *static_cast<Document*> (context);
        auto* source = fromRef<Source> (sourceRef);
        // No reader is made while sample access is disabled, matching the order that
        // setSampleAccess keeps.
        if (source == nullptr || ! source->accessEnabled)
            return nullptr;
        auto reader = std::make_unique<Reader>();
        reader->source = source;
        try
        {
            // Each reader gets its own sample reader, so readers on different threads share no
            // read position.
            reader->samples = source->audio->makeReader();
        }
        catch (const std::exception&)
        {
            // The exception is caught here so that it never unwinds into the plug-in's code.
            return nullptr;    // the file cannot be opened now: the plug-in sees no reader
        }
        ++document.readersAlive;
        return toRef<ara::AudioReaderHostRef> (reader.release());
    }

    static bool readAudioSamples (void* context, ara::AudioReaderHostRef readerRef, int64_t position, int64_t count,
                                  float* const* buffers)
    {
        auto& document = *static_cast<Document*> (context);
        // Counted before any check, so refused and failed reads are counted too.
        ++document.readsMade;

        auto* reader = fromRef<Reader> (readerRef);
        if (reader == nullptr || buffers == nullptr || ! reader->source->accessEnabled)
            return false;
        const auto& audio = *reader->source->audio;
        // Written as position > frameCount - count so that position + count cannot overflow: with
        // 1000 frames, position 990 and count 20 gives 990 > 980, so the read is refused.
        if (position < 0 || count < 0 || position > audio.frameCount() - count)
            return false;

        {
            // The fault lock is held only while the refusal rule runs, and it is released before
            // the read so that slow reads do not block other threads.
            const std::lock_guard<std::mutex> lock (document.faultMutex);
            if (document.readRefusal && document.readRefusal (reader->source->trackIndex, position, count))
                return false;
        }

        const std::lock_guard<std::mutex> lock (reader->lock);
        return reader->samples->read (position, count, buffers);
    }

    // A null ref is ignored, and readersAlive is decremented only for a real reader.
    static void destroyAudioReader (void* context, ara::AudioReaderHostRef readerRef)
    {
        auto& document = *static_cast<Document*> (context);
        if (readerRef != nullptr)
        {
            delete fromRef<Reader> (readerRef);
            --document.readersAlive;
        }
    }

    static int64_t getArchiveSize (void*, ara::ArchiveReaderHostRef archive)
    {
        return archive != nullptr ? (int64_t) fromRef<Archive> (archive)->bytes.size() : 0;
    }

    static bool readBytesFromArchive (void* context, ara::ArchiveReaderHostRef archiveRef, int64_t position, int64_t length,
                                      uint8_t* buffer)
    {
        auto& document = *static_cast<Document*> (context);
        auto* archive = fromRef<Archive> (archiveRef);
        // Uses the same overflow-safe bound as the sample read: position + length must not pass
        // the archive's end.
        if (archive == nullptr || buffer == nullptr || position < 0 || length < 0
            || position > (int64_t) archive->bytes.size() - length)
            return false;
        {
            const std::lock_guard<std::mutex> lock (document.faultMutex);
            if (document.refuseArchiveReads)
                return false;
        }
        std::memcpy (buffer, archive->bytes.data() + position, (size_t) length);
        return true;
    }

    static bool writeBytesToArchive (void* context, ara::ArchiveWriterHostRef archiveRef, int64_t position, int64_t length,
                                     const uint8_t* buffer)
    {
        auto& document = *static_cast<Document*> (context);
        auto* archive = fromRef<Archive> (archiveRef);
        // The bound is the 1 GiB cap and not the current size, because a write may extend the
        // archive.
        if (archive == nullptr || buffer == nullptr || position < 0 || length < 0 || position > largestArchive - length)
            return false;
        {
            const std::lock_guard<std::mutex> lock (document.faultMutex);
            if (document.refuseArchiveWrites)
                return false;
        }
        // Writes may arrive out of order; resize fills any gap with zero bytes before the copy.
        if ((int64_t) archive->bytes.size() < position + length)
            archive->bytes.resize ((size_t) (position + length));
        std::memcpy (archive->bytes.data() + position, buffer, (size_t) length);
        return true;
    }
};

//==============================================================================
Document::Document (const ara::Factory& factory, const std::string& name)
{
    // The tables are members, so the addresses handed to the plug-in stay valid while the Document
    // exists; the context is this, so the Document must stay at this address while the controller
    // lives.
    audioAccess = { &Calls::createAudioReader, &Calls::readAudioSamples, &Calls::destroyAudioReader };
    archiving = { &Calls::getArchiveSize, &Calls::readBytesFromArchive, &Calls::writeBytesToArchive };
    hostInterfaces.audioAccess = &audioAccess;
    hostInterfaces.audioAccessContext = this;
    hostInterfaces.archiving = &archiving;
    hostInterfaces.archivingContext = this;

    ara::DocumentProperties properties;
    properties.name = name.c_str();
    dc = factory.createDocumentController (&factory, &hostInterfaces, &properties);

    const auto* f = dc.functions;
    // Every entry that other methods call without a check must be present.
    if (dc.ref == nullptr || f == nullptr || f->destroyDocumentController == nullptr || f->beginEditing == nullptr
        || f->endEditing == nullptr || f->createAudioSource == nullptr || f->enableAudioSourceSamplesAccess == nullptr
        || f->updateAudioSourceContent == nullptr || f->destroyAudioSource == nullptr || f->createAudioModification == nullptr
        || f->destroyAudioModification == nullptr || f->createRegionSequence == nullptr || f->destroyRegionSequence == nullptr
        || f->createPlaybackRegion == nullptr || f->updatePlaybackRegionProperties == nullptr || f->destroyPlaybackRegion == nullptr
        || f->storeObjectsToArchive == nullptr || f->restoreObjectsFromArchive == nullptr)
    {
        // The destructor will not run when the constructor throws, so the controller is destroyed
        // here if that is possible.
        if (dc.ref != nullptr && f != nullptr && f->destroyDocumentController != nullptr)
            f->destroyDocumentController (dc.ref);
        throw Error ("The plug-in did not make a document controller for \"" + name + "\".");
    }
}

Document::~Document()
{
    {
        // All tracks are torn down in one edit cycle, which ends when this block closes and so
        // before the controller itself is destroyed.
        EditCycle cycle (*this);
        // Newest track first, and within a track region, sequence, modification, then source,
        // which is the reverse of creation, so no object is destroyed while one made after it
        // still refers to it. Null members of a half-made track are skipped.
        for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
        {
            auto& t = **it;
            if (t.region != nullptr)       dcf().destroyPlaybackRegion (dc.ref, t.region);
            if (t.sequence != nullptr)     dcf().destroyRegionSequence (dc.ref, t.sequence);
            if (t.modification != nullptr) dcf().destroyAudioModification (dc.ref, t.modification);
            if (t.source != nullptr)       dcf().destroyAudioSource (dc.ref, t.source);
        }
    }
    dcf().destroyDocumentController (dc.ref);
}

// The flag makes a second begin a no-op, so the plug-in never sees two begins in a row; one
// endEditing closes the cycle.
void Document::beginEditing()
{
    if (! editing)
    {
        editing = true;
        dcf().beginEditing (dc.ref);
    }
}

void Document::endEditing()
{
    if (editing)
    {
        dcf().endEditing (dc.ref);
        editing = false;
    }
}

size_t Document::addTrack (AudioFile file, double startInPlaybackTime)
{
    return addTrack (makeMemorySource (std::move (file)), startInPlaybackTime);
}

// Rejects recordings with no channels or with no positive sample rate; the second check also keeps
// the seconds division below from dividing by zero.
size_t Document::addTrack (std::shared_ptr<const AudioSource> recording, double startInPlaybackTime)
{
    if (recording == nullptr)
        throw Error ("There is no recording to add.");
    if (recording->channelCount() < 1 || recording->sampleRate() <= 0.0)
        throw Error ("The recording \"" + recording->name() + "\" has no audio to add.");

    EditCycle cycle (*this);
    // The new track's index, shared by the track, its Source and the persistent ids.
    const auto index = tracks.size();
    auto t = std::make_unique<Track>();
    t->name = recording->name();
    t->order = (int32_t) index;
    t->audio = std::move (recording);

    auto source = std::make_unique<Source>();
    source->trackIndex = index;
    source->audio = t->audio;

    const auto& audio = *t->audio;
    // The region covers the whole recording: 96000 frames at 48000 Hz gives 2.0 seconds.
    const double seconds = (double) audio.frameCount() / audio.sampleRate();

    ara::AudioSourceProperties sourceProperties;
    // Names point into t->name, which lives in the heap-held Track and so does not move when the
    // vectors grow.
    sourceProperties.name = t->name.c_str();
    const auto persistentId = "source-" + std::to_string (index);
    sourceProperties.persistentId = persistentId.c_str();
    sourceProperties.sampleCount = audio.frameCount();
    sourceProperties.sampleRate = audio.sampleRate();
    sourceProperties.channelCount = audio.channelCount();
    t->source = dcf().createAudioSource (dc.ref, toRef<ara::AudioSourceHostRef> (source.get()), &sourceProperties);

    ara::AudioModificationProperties modificationProperties;
    modificationProperties.name = t->name.c_str();
    const auto modificationId = "modification-" + std::to_string (index);
    modificationProperties.persistentId = modificationId.c_str();
    // Each object needs the one before it, so a refused source means no modification and a refused
    // modification means no region; the sequence does not depend on them.
    if (t->source != nullptr)
        t->modification = dcf().createAudioModification (dc.ref, t->source, toRef<ara::AudioModificationHostRef> (t.get()),
                                                         &modificationProperties);

    ara::RegionSequenceProperties sequenceProperties;
    sequenceProperties.name = t->name.c_str();
    sequenceProperties.orderIndex = t->order;
    t->sequence = dcf().createRegionSequence (dc.ref, toRef<ara::RegionSequenceHostRef> (t.get()), &sequenceProperties);

    ara::PlaybackRegionProperties regionProperties;
    regionProperties.startInModificationTime = 0.0;
    regionProperties.durationInModificationTime = seconds;
    regionProperties.startInPlaybackTime = startInPlaybackTime;
    regionProperties.durationInPlaybackTime = seconds;
    regionProperties.regionSequence = t->sequence;
    regionProperties.name = t->name.c_str();
    if (t->modification != nullptr)
        t->region = dcf().createPlaybackRegion (dc.ref, t->modification, toRef<ara::PlaybackRegionHostRef> (t.get()),
                                                &regionProperties);

    const bool complete = t->source != nullptr && t->modification != nullptr && t->sequence != nullptr && t->region != nullptr;
    const auto name = t->name;
    // Even an incomplete track is kept, because the plug-in may already hold its refs and the
    // destructor must destroy whatever was made; the index then stays taken.
    sources.push_back (std::move (source));
    tracks.push_back (std::move (t));
    if (! complete)
        throw Error ("The plug-in refused the objects of the track \"" + name + "\".");
    return index;
}

void Document::setSampleAccess (size_t index, bool enabled)
{
    // at throws std::out_of_range for an index that no track has.
    auto& t = *tracks.at (index);
    auto& source = *sources.at (index);
    // Readers may be made from the moment the plug-in is told, and no read succeeds after a disable.
    if (enabled)
        source.accessEnabled = true;
    dcf().enableAudioSourceSamplesAccess (dc.ref, t.source, enabled);
    if (! enabled)
        source.accessEnabled = false;
    // Records the state that was last sent to the plug-in for this track.
    t.sampleAccess = enabled;
}

void Document::setSampleAccess (bool enabled)
{
    for (size_t i = 0; i < tracks.size(); ++i)
        setSampleAccess (i, enabled);
}

void Document::updateContent (size_t index, uint32_t flags)
{
    // Flags are passed through as given, and no edit cycle is opened here.
    dcf().updateAudioSourceContent (dc.ref, tracks.at (index)->source, flags);
}

// The same duration is used in modification time and in playback time, so the region plays at its
// recorded speed: start 1.0, playback 4.0 and duration 2.0 play source seconds 1 to 3 at playback
// seconds 4 to 6.
void Document::updateRegion (size_t index, double startInModificationTime, double startInPlaybackTime, double duration)
{
    auto& t = *tracks.at (index);
    ara::PlaybackRegionProperties properties;
    properties.startInModificationTime = startInModificationTime;
    properties.durationInModificationTime = duration;
    properties.startInPlaybackTime = startInPlaybackTime;
    properties.durationInPlaybackTime = duration;
    properties.regionSequence = t.sequence;
    properties.name = t.name.c_str();
    EditCycle cycle (*this);
    dcf().updatePlaybackRegionProperties (dc.ref, t.region, &properties);
}

ara::PlugInExtensionInstance Document::bind (Instance& instance, uint32_t knownRoles, uint32_t assignedRoles)
{
    return instance.bind (dc, knownRoles, assignedRoles);
}

void Document::addRegionToRenderers (const ara::PlugInExtensionInstance& binding, size_t index)
{
    const auto region = tracks.at (index)->region;
    // A renderer role that was not assigned at binding leaves its pointer null, and it is skipped.
    if (binding.playbackRenderer != nullptr)
        binding.playbackRendererFunctions->addPlaybackRegion (binding.playbackRenderer, region);
    if (binding.editorRenderer != nullptr)
        binding.editorRendererFunctions->addPlaybackRegion (binding.editorRenderer, region);
}

void Document::removeRegionFromRenderers (const ara::PlugInExtensionInstance& binding, size_t index)
{
    const auto region = tracks.at (index)->region;
    if (binding.playbackRenderer != nullptr)
        binding.playbackRendererFunctions->removePlaybackRegion (binding.playbackRenderer, region);
    if (binding.editorRenderer != nullptr)
        binding.editorRendererFunctions->removePlaybackRegion (binding.editorRenderer, region);
}

//==============================================================================
bool Document::storeArchive (std::vector<uint8_t>& bytes)
{
    // The archive is local and only the writer callback fills it; the caller's vector is replaced
    // only when the plug-in reports success, so on failure it is left as it was.
    Archive archive;
    const bool stored = dcf().storeObjectsToArchive (dc.ref, toRef<ara::ArchiveWriterHostRef> (&archive));
    if (stored)
        bytes = std::move (archive.bytes);
    return stored;
}

bool Document::restoreArchive (const std::vector<uint8_t>& bytes)
{
    // The bytes are copied into the archive the reader callbacks read from, and restoring happens
    // inside an edit cycle.
    Archive archive { bytes };
    EditCycle cycle (*this);
    return dcf().restoreObjectsFromArchive (dc.ref, toRef<ara::ArchiveReaderHostRef> (&archive));
}

// Returns false only when the plug-in refuses to store; file errors throw. The bytes go to a
// temporary file that is then put in place at path.
bool Document::storeArchive (const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (! storeArchive (bytes))
        return false;

    TemporaryFile file (path);
    if (! file.isOpen())
        throw Error ("Cannot write the document archive " + path + ".");
    {
        std::ofstream out (file.path(), std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        // Closing before the test makes flush errors count as well as write errors.
        out.close();
        if (! out)
            throw Error ("Cannot write the document archive " + path + ".");
    }
    // Tells a file that could not be moved into place apart from one that was placed but whose
    // folder could not be synced.
    if (! file.putInPlace())
        throw Error (file.isPlaced() ? "The document archive " + path + " was written, but its folder could not be synced to "
                                       "the disk (" + std::strerror (file.error()) + "): its name may not be on the disk."
                                     : "Cannot put the document archive in place at " + path + ".");
    return true;
}

bool Document::restoreArchive (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw Error ("Cannot read the document archive " + path + ".");
    // Reads the whole file, so an empty file becomes an empty archive that is passed to the
    // plug-in.
    std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Only bad marks a read error; reaching the end of the file is not one.
    if (in.bad())
        throw Error ("Cannot read the document archive " + path + ".");
    return restoreArchive (bytes);
}

// Taken under the fault lock so that swapping the rule cannot race with a read that is running it
// on a plug-in thread.
void Document::setReadRefusal (ReadRefusal refusal)
{
    const std::lock_guard<std::mutex> lock (faultMutex);
    readRefusal = std::move (refusal);
}

// Both flags change under one lock, so a callback never sees one old flag and one new.
void Document::setArchiveRefusal (bool refuseReads, bool refuseWrites)
{
    const std::lock_guard<std::mutex> lock (faultMutex);
    refuseArchiveReads = refuseReads;
    refuseArchiveWrites = refuseWrites;
}

} // namespace host
