#pragma once

// The host's ARA document: one track per audio file (an audio source, its audio modification, a
// region sequence named after the file and one playback region over the whole file), the host's
// audio access over the recordings (in memory, or files read on demand), and the document archive
// in memory or in a file.
// The document controller is made through a component's factory and destroyed with the Document;
// instances bound to it must be closed before that.
//
// The document-controller calls are made on the calling thread; the plug-in reads samples from its
// own threads, which the audio access allows.

#include "host/AudioSource.h"
#include "host/Component.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace host
{

constexpr uint32_t allRoles = ara::playbackRendererRole | ara::editorRendererRole | ara::editorViewRole;

class Document
{
public:
    Document (const ara::Factory& factory, const std::string& name);
    ~Document();

    Document (const Document&) = delete;
    Document& operator= (const Document&) = delete;

    const ara::DocumentControllerInstance& controller() const noexcept { return dc; }

    //== Edit cycles ==========================================================
    void beginEditing();
    void endEditing();
    bool isEditing() const noexcept { return editing; }

    /** Begins an edit cycle unless one is open, and ends what it began. */
    class EditCycle
    {
    public:
        explicit EditCycle (Document& d) : document (d), began (! d.isEditing()) { if (began) document.beginEditing(); }
        ~EditCycle() { if (began) document.endEditing(); }
    private:
        Document& document;
        bool began;
        EditCycle (const EditCycle&) = delete;
        EditCycle& operator= (const EditCycle&) = delete;
    };

    //== The document's objects ===============================================
    struct Track
    {
        std::string name;
        int32_t order = 0;
        std::shared_ptr<const AudioSource> audio;
        bool sampleAccess = false;
        ara::AudioSourceRef source = nullptr;
        ara::AudioModificationRef modification = nullptr;
        ara::RegionSequenceRef sequence = nullptr;
        ara::PlaybackRegionRef region = nullptr;
    };

    /** Adds a track for the file (inside an edit cycle: the caller's or its own); its sequence has
        the next order index and the region starts at startInPlaybackTime. Returns its index. */
    size_t addTrack (std::shared_ptr<const AudioSource> recording, double startInPlaybackTime = 0.0);
    /** The same for a recording held in memory. */
    size_t addTrack (AudioFile file, double startInPlaybackTime = 0.0);
    size_t trackCount() const noexcept { return tracks.size(); }
    const Track& track (size_t index) const { return *tracks.at (index); }

    /** Enables or disables sample access of one track's source, or of all. */
    void setSampleAccess (size_t index, bool enabled);
    void setSampleAccess (bool enabled);
    /** A content update of a track's source (flags: ara::ContentUpdateFlags). */
    void updateContent (size_t index, uint32_t flags);
    /** New properties for a track's playback region (its sequence stays). */
    void updateRegion (size_t index, double startInModificationTime, double startInPlaybackTime, double duration);

    //== Binding ==============================================================
    /** Binds an instance (through 'AraE') with the roles given; throws when refused. */
    ara::PlugInExtensionInstance bind (Instance& instance, uint32_t knownRoles = allRoles, uint32_t assignedRoles = allRoles);
    /** Gives a track's region to the binding's renderers (playback and editor, those present). */
    void addRegionToRenderers (const ara::PlugInExtensionInstance& binding, size_t index);
    void removeRegionFromRenderers (const ara::PlugInExtensionInstance& binding, size_t index);

    //== Archive ==============================================================
    /** Stores the document; false when the plug-in reported a failure. */
    bool storeArchive (std::vector<uint8_t>& bytes);
    /** Restores inside an edit cycle; false when the plug-in reported a failure. */
    bool restoreArchive (const std::vector<uint8_t>& bytes);
    /** The same through a file: a store leaves a file only when it succeeded (written beside it and
        renamed); a restore of a file that cannot be read throws host::Error. */
    bool storeArchive (const std::string& path);
    bool restoreArchive (const std::string& path);

    //== Faults, to see how the plug-in copes =================================
    /** Called for every read of samples: return true to refuse it. */
    using ReadRefusal = std::function<bool (size_t trackIndex, int64_t position, int64_t count)>;
    void setReadRefusal (ReadRefusal refusal);
    void setArchiveRefusal (bool refuseReads, bool refuseWrites);

    //== What the plug-in did with the host's audio access ====================
    int liveReaders() const noexcept { return readersAlive.load(); }
    int64_t readCalls() const noexcept { return readsMade.load(); }

private:
    struct Source;
    struct Reader;
    struct Archive;
    struct Calls;

    const ara::DocumentControllerInterface& dcf() const { return *dc.functions; }

    ara::AudioAccessInterface audioAccess {};
    ara::ArchivingInterface archiving {};
    ara::HostInterfaces hostInterfaces {};
    ara::DocumentControllerInstance dc;
    bool editing = false;
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<std::unique_ptr<Source>> sources;

    std::mutex faultMutex;
    ReadRefusal readRefusal;
    bool refuseArchiveReads = false, refuseArchiveWrites = false;
    std::atomic<int> readersAlive { 0 };
    std::atomic<int64_t> readsMade { 0 };
};

} // namespace host
