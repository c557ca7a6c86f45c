/*
 * Serves the host's function tables for a document controller and its renderers. Each call
 * resolves its opaque references through registries: a process-wide set of live controllers and
 * map of live roles under one mutex, and per-controller sets of sources, modifications, sequences
 * and regions. An unknown or destroyed reference makes the call do nothing or return null. The
 * specialisation creates every object and hears of each change through its hooks; destruction
 * cascades from source to modifications to regions, and each region leaves every renderer first.
 * Roles are created per bound instance and registered, so renderer calls can be checked too.
 */
#include "ara/Extensions.h"
#include "ara/Factory.h"
#include "SourceReaders.h"

#include <map>
#include <mutex>

namespace ara
{

namespace
{
    // Process-wide registries, so that a reference from the host is checked before it is used.
    std::mutex registryMutex;

    // Holds the controllers that create made and destroyDocumentController has not yet removed;
    // read and changed only under registryMutex.
    std::set<DocumentController*>& liveControllers()
    {
        static std::set<DocumentController*> controllers;
        return controllers;
    }

    enum class RoleKind { playbackRenderer, editorRenderer };

    // Records which interface a role's reference belongs to and which controller owns it, so an
    // editor renderer's reference passed to the playback interface is refused.
    struct LiveRole
    {
        RoleKind kind;
        DocumentController* controller;
    };

    std::map<const void*, LiveRole>& liveRoles()
    {
        static std::map<const void*, LiveRole> roles;
        return roles;
    }

    template <typename Ref, typename Object>
    Ref toRef (Object* object) noexcept { return reinterpret_cast<Ref> (object); }

    // A reference resolves only while its address is in the set, so one never registered or
    // already erased gives null.
    template <typename Object, typename Ref>
    Object* lookUp (const std::set<const void*>& known, Ref ref) noexcept
    {
        return known.count (ref) != 0 ? reinterpret_cast<Object*> (ref) : nullptr;
    }

    // A null name gives an empty string; the named flags set beside it keep an absent name apart
    // from an empty one.
    juce::String textOf (const char* utf8) { return utf8 != nullptr ? juce::String::fromUTF8 (utf8) : juce::String(); }

    // Removes every occurrence of the item, keeping the rest in order.
    template <typename Container, typename Item>
    void eraseItem (Container& c, Item* item)
    {
        c.erase (std::remove (c.begin(), c.end(), item), c.end());
    }

    // Holds an instance's render lock (when it has one) while a renderer's region list changes.
    struct OptionalLock
    {
        // A null lock means the renderer has no render lock, and the list then changes without
        // one.
        explicit OptionalLock (const juce::CriticalSection* l) : lock (l) { if (lock != nullptr) lock->enter(); }
        ~OptionalLock() { if (lock != nullptr) lock->exit(); }
        const juce::CriticalSection* lock;
    };
}

//==============================================================================
DocumentControllerSpecialisation::DocumentControllerSpecialisation (const CreationContext& context)
    : controller (context.controller)
{
    // Each specialisation belongs to exactly one controller, passed in by create.
    jassert (controller != nullptr);
}

DocumentControllerSpecialisation::~DocumentControllerSpecialisation() = default;

Document* DocumentControllerSpecialisation::getDocument() const noexcept
{
    return controller != nullptr ? controller->getDocument() : nullptr;
}

// Defaults that make the plain model and role objects; a specialisation overrides them to make its
// own subclasses, and returning null makes the host's create call return null.
Document* DocumentControllerSpecialisation::doCreateDocument()                      { return new Document (controller); }
AudioSource* DocumentControllerSpecialisation::doCreateAudioSource (Document* d, AudioSourceHostRef r)  { return new AudioSource (d, r); }
AudioModification* DocumentControllerSpecialisation::doCreateAudioModification (AudioSource* s, AudioModificationHostRef r) { return new AudioModification (s, r); }
RegionSequence* DocumentControllerSpecialisation::doCreateRegionSequence (Document* d, RegionSequenceHostRef r)       { return new RegionSequence (d, r); }
PlaybackRegion* DocumentControllerSpecialisation::doCreatePlaybackRegion (AudioModification* m, PlaybackRegionHostRef r) { return new PlaybackRegion (m, r); }
PlaybackRenderer* DocumentControllerSpecialisation::doCreatePlaybackRenderer()      { return new PlaybackRenderer (controller); }
EditorRenderer* DocumentControllerSpecialisation::doCreateEditorRenderer()          { return new EditorRenderer (controller); }
EditorView* DocumentControllerSpecialisation::doCreateEditorView()                  { return new EditorView (controller); }

//==============================================================================
// The host's calls: every one checks its references and forwards on the calling thread.
struct DocumentController::Calls
{
    static DocumentController* controllerOf (DocumentControllerRef ref) { return DocumentController::fromRef (ref); }

    static void applyProperties (Document& d, const DocumentProperties& p)
    {
        // The named flags record whether the host gave a name at all.
        d.named = p.name != nullptr;
        d.name = textOf (p.name);
    }

    static bool applyProperties (AudioSource& s, const AudioSourceProperties& p)
    {
        // Sanitises the format: a non-finite or non-positive rate becomes 0, and negative channel
        // and sample counts become 0.
        const auto rate = std::isfinite (p.sampleRate) && p.sampleRate > 0.0 ? p.sampleRate : 0.0;
        const auto channels = std::max (0, (int) p.channelCount);
        const auto samples = std::max<juce::int64> (0, p.sampleCount);
        // Compares the sanitised values, so a NaN rate on a source whose rate is already 0 is no
        // change. The result tells the caller whether the readers must hear of a format change.
        const bool formatChanged = rate != s.sampleRate || channels != s.channelCount || samples != s.sampleCount;

        s.named = p.name != nullptr;
        s.name = textOf (p.name);
        s.persistentId = textOf (p.persistentId);
        s.sampleRate = rate;
        s.channelCount = channels;
        s.sampleCount = samples;
        return formatChanged;
    }

    static void applyProperties (AudioModification& m, const AudioModificationProperties& p)
    {
        m.named = p.name != nullptr;
        m.name = textOf (p.name);
        m.persistentId = textOf (p.persistentId);
    }

    static void applyProperties (RegionSequence& s, const RegionSequenceProperties& p)
    {
        s.named = p.name != nullptr;
        s.name = textOf (p.name);
        s.orderIndex = p.orderIndex;
    }

    static void applyProperties (DocumentController& dc, PlaybackRegion& r, const PlaybackRegionProperties& p)
    {
        // Non-finite times become 0.
        auto finite = [] (double v) { return std::isfinite (v) ? v : 0.0; };
        r.startInModificationTime = finite (p.startInModificationTime);
        r.durationInModificationTime = finite (p.durationInModificationTime);
        r.startInPlaybackTime = finite (p.startInPlaybackTime);
        r.durationInPlaybackTime = finite (p.durationInPlaybackTime);
        r.named = p.name != nullptr;
        r.name = textOf (p.name);
        // A sequence reference this controller does not know resolves to null, so the region then
        // leaves its sequence.
        dc.setRegionSequence (&r, lookUp<RegionSequence> (dc.regionSequences, p.regionSequence));
    }

    //==========================================================================
    static void destroyDocumentController (DocumentControllerRef ref)
    {
        {
            // Erasing under the mutex first makes a second destroy with the same reference return
            // here, and stops fromRef from resolving it.
            const std::lock_guard<std::mutex> lock (registryMutex);
            auto* dc = reinterpret_cast<DocumentController*> (ref);
            if (liveControllers().erase (dc) == 0)
                return;
        }
        // The teardown runs after the mutex is released, so the registry is not held through the
        // destructor and its hooks.
        delete reinterpret_cast<DocumentController*> (ref);
    }

    static void beginEditing (DocumentControllerRef ref)
    {
        if (auto* dc = controllerOf (ref))
            if (! dc->editing.exchange (true))
                dc->specialisation->willBeginEditing (dc->document.get());
    }

    static void endEditing (DocumentControllerRef ref)
    {
        if (auto* dc = controllerOf (ref))
        {
            // An end without a begin is ignored.
            if (! dc->editing.load())
                return;
            // The flag clears only after the hook, so editing still reads true while didEndEditing
            // runs.
            dc->specialisation->didEndEditing (dc->document.get());
            dc->editing = false;
        }
    }

    static void updateDocumentProperties (DocumentControllerRef ref, const DocumentProperties* p)
    {
        // Null properties are ignored.
        if (auto* dc = controllerOf (ref); dc != nullptr && p != nullptr)
        {
            applyProperties (*dc->document, *p);
            dc->specialisation->didUpdateDocumentProperties (dc->document.get());
        }
    }

    //==========================================================================
    static AudioSourceRef createAudioSource (DocumentControllerRef ref, AudioSourceHostRef hostRef, const AudioSourceProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return nullptr;

        // A null from the specialisation makes the host's call return null, and nothing is
        // registered.
        auto* source = dc->specialisation->doCreateAudioSource (dc->document.get(), hostRef);
        if (source == nullptr)
            return nullptr;

        // Properties go in before the source is listed, so its sanitised format is set before any
        // reader can be made from it.
        applyProperties (*source, *p);
        // The document keeps the host's order; the set only answers lookups.
        dc->document->audioSources.push_back (source);
        dc->audioSources.insert (source);
        // The reference handed to the host is the object's own address, which lookUp checks before
        // casting back.
        return toRef<AudioSourceRef> (source);
    }

    static void updateAudioSourceProperties (DocumentControllerRef ref, AudioSourceRef sourceRef, const AudioSourceProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return;
        if (auto* source = lookUp<AudioSource> (dc->audioSources, sourceRef))
        {
            // The readers hear of a format change before the specialisation's hook runs.
            if (applyProperties (*source, *p))
                source->readers->formatChanged();
            dc->specialisation->didUpdateAudioSourceProperties (source);
        }
    }

    static void updateAudioSourceContent (DocumentControllerRef ref, AudioSourceRef sourceRef, uint32_t flags)
    {
        if (auto* dc = controllerOf (ref))
            if (auto* source = lookUp<AudioSource> (dc->audioSources, sourceRef))
                dc->specialisation->doUpdateAudioSourceContent (source, ContentUpdateScopes (flags));
    }

    static void enableAudioSourceSamplesAccess (DocumentControllerRef ref, AudioSourceRef sourceRef, bool enable)
    {
        if (auto* dc = controllerOf (ref))
        {
            if (auto* source = lookUp<AudioSource> (dc->audioSources, sourceRef))
            {
                // A disable returns only once no reader of the source reads from the host any more.
                source->readers->setAccessEnabled (enable);
                // The flag is stored only after the readers have been told, and the hook runs
                // last.
                source->sampleAccessEnabled.store (enable, std::memory_order_release);
                dc->specialisation->didEnableAudioSourceSamplesAccess (source, enable);
            }
        }
    }

    static void destroyAudioSource (DocumentControllerRef ref, AudioSourceRef sourceRef)
    {
        if (auto* dc = controllerOf (ref))
            if (auto* source = lookUp<AudioSource> (dc->audioSources, sourceRef))
                dc->destroyAudioSource (source);
    }

    //==========================================================================
    static AudioModificationRef createAudioModification (DocumentControllerRef ref, AudioSourceRef sourceRef,
                                                         AudioModificationHostRef hostRef, const AudioModificationProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return nullptr;
        // The source must belong to this controller; another controller's source resolves to null.
        auto* source = lookUp<AudioSource> (dc->audioSources, sourceRef);
        if (source == nullptr)
            return nullptr;

        auto* modification = dc->specialisation->doCreateAudioModification (source, hostRef);
        if (modification == nullptr)
            return nullptr;

        applyProperties (*modification, *p);
        source->audioModifications.push_back (modification);
        dc->audioModifications.insert (modification);
        return toRef<AudioModificationRef> (modification);
    }

    static void updateAudioModificationProperties (DocumentControllerRef ref, AudioModificationRef modificationRef,
                                                   const AudioModificationProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return;
        if (auto* modification = lookUp<AudioModification> (dc->audioModifications, modificationRef))
        {
            applyProperties (*modification, *p);
            dc->specialisation->didUpdateAudioModificationProperties (modification);
        }
    }

    static void destroyAudioModification (DocumentControllerRef ref, AudioModificationRef modificationRef)
    {
        if (auto* dc = controllerOf (ref))
            if (auto* modification = lookUp<AudioModification> (dc->audioModifications, modificationRef))
                dc->destroyAudioModification (modification);
    }

    //==========================================================================
    static RegionSequenceRef createRegionSequence (DocumentControllerRef ref, RegionSequenceHostRef hostRef,
                                                   const RegionSequenceProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return nullptr;

        auto* sequence = dc->specialisation->doCreateRegionSequence (dc->document.get(), hostRef);
        if (sequence == nullptr)
            return nullptr;

        applyProperties (*sequence, *p);
        dc->document->regionSequences.push_back (sequence);
        dc->regionSequences.insert (sequence);
        return toRef<RegionSequenceRef> (sequence);
    }

    static void updateRegionSequenceProperties (DocumentControllerRef ref, RegionSequenceRef sequenceRef,
                                                const RegionSequenceProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return;
        if (auto* sequence = lookUp<RegionSequence> (dc->regionSequences, sequenceRef))
        {
            applyProperties (*sequence, *p);
            dc->specialisation->didUpdateRegionSequenceProperties (sequence);
        }
    }

    static void destroyRegionSequence (DocumentControllerRef ref, RegionSequenceRef sequenceRef)
    {
        if (auto* dc = controllerOf (ref))
            if (auto* sequence = lookUp<RegionSequence> (dc->regionSequences, sequenceRef))
                dc->destroyRegionSequence (sequence);
    }

    //==========================================================================
    static PlaybackRegionRef createPlaybackRegion (DocumentControllerRef ref, AudioModificationRef modificationRef,
                                                   PlaybackRegionHostRef hostRef, const PlaybackRegionProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return nullptr;
        // The modification must belong to this controller.
        auto* modification = lookUp<AudioModification> (dc->audioModifications, modificationRef);
        if (modification == nullptr)
            return nullptr;

        auto* region = dc->specialisation->doCreatePlaybackRegion (modification, hostRef);
        if (region == nullptr)
            return nullptr;

        // The region is listed and registered before its properties are applied, and applying them
        // also attaches it to its sequence.
        modification->playbackRegions.push_back (region);
        dc->playbackRegions.insert (region);
        applyProperties (*dc, *region, *p);
        return toRef<PlaybackRegionRef> (region);
    }

    static void updatePlaybackRegionProperties (DocumentControllerRef ref, PlaybackRegionRef regionRef,
                                                const PlaybackRegionProperties* p)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr || p == nullptr)
            return;
        if (auto* region = lookUp<PlaybackRegion> (dc->playbackRegions, regionRef))
        {
            applyProperties (*dc, *region, *p);
            dc->specialisation->didUpdatePlaybackRegionProperties (region);
        }
    }

    static void destroyPlaybackRegion (DocumentControllerRef ref, PlaybackRegionRef regionRef)
    {
        if (auto* dc = controllerOf (ref))
            if (auto* region = lookUp<PlaybackRegion> (dc->playbackRegions, regionRef))
                dc->destroyPlaybackRegion (region);
    }

    //==========================================================================
    static bool storeObjectsToArchive (DocumentControllerRef ref, ArchiveWriterHostRef archive)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr)
            return false;
        OutputStream stream (dc->host, archive);
        // The filter is always null: the whole document is stored. A stream the host refused makes
        // the result false even if the specialisation reported success.
        const bool stored = dc->specialisation->doStoreObjectsToStream (stream, nullptr);
        return stored && ! stream.failed();
    }

    static bool restoreObjectsFromArchive (DocumentControllerRef ref, ArchiveReaderHostRef archive)
    {
        auto* dc = controllerOf (ref);
        if (dc == nullptr)
            return false;
        InputStream stream (dc->host, archive);
        // As with storing, a refused read makes the restore fail whatever the specialisation
        // returned.
        const bool restored = dc->specialisation->doRestoreObjectsFromStream (stream, nullptr);
        return restored && ! stream.failed();
    }

    //==========================================================================
    template <typename Renderer>
    static Renderer* liveRenderer (const void* ref, RoleKind kind, DocumentController*& controller)
    {
        // Checks both that the reference is a live role and that it is of the expected kind, and
        // reports its owning controller through the out parameter.
        const std::lock_guard<std::mutex> lock (registryMutex);
        auto it = liveRoles().find (ref);
        if (it == liveRoles().end() || it->second.kind != kind)
            return nullptr;
        controller = it->second.controller;
        return reinterpret_cast<Renderer*> (const_cast<void*> (ref));
    }

    template <typename Renderer>
    static void addRegion (Renderer* renderer, DocumentController* dc, PlaybackRegionRef regionRef)
    {
        // The region must belong to the renderer's own controller.
        auto* region = lookUp<PlaybackRegion> (dc->playbackRegions, regionRef);
        if (region == nullptr)
            return;

        bool added = false;
        {
            // Only the list's change happens under the render lock; the hook runs after the lock
            // is released, and only when add reports a change.
            const OptionalLock lock (renderer->regions.getRenderLock());
            added = renderer->regions.add (region);
        }
        if (added)
            renderer->didAddPlaybackRegion (region);
    }

    template <typename Renderer>
    static void removeRegion (Renderer* renderer, DocumentController* dc, PlaybackRegion* region)
    {
        // The region arrives as a raw pointer; it is only compared against the registry and the
        // list, and never dereferenced unless it is registered.
        if (dc->playbackRegions.count (region) == 0)
            return;
        // Read without the render lock: the list changes only on the host's thread, which is this
        // one.
        const auto& current = renderer->regions.get();
        if (std::find (current.begin(), current.end(), region) == current.end())
            return;

        // The hook runs outside the lock, while the region is still in the list; the removal
        // itself is under the lock.
        renderer->willRemovePlaybackRegion (region);
        const OptionalLock lock (renderer->regions.getRenderLock());
        renderer->regions.remove (region);
    }

    static void addPlaybackRendererRegion (PlaybackRendererRef ref, PlaybackRegionRef region)
    {
        DocumentController* dc = nullptr;
        if (auto* renderer = liveRenderer<PlaybackRenderer> (ref, RoleKind::playbackRenderer, dc))
            addRegion (renderer, dc, region);
    }

    static void removePlaybackRendererRegion (PlaybackRendererRef ref, PlaybackRegionRef region)
    {
        DocumentController* dc = nullptr;
        if (auto* renderer = liveRenderer<PlaybackRenderer> (ref, RoleKind::playbackRenderer, dc))
            removeRegion (renderer, dc, reinterpret_cast<PlaybackRegion*> (region));
    }

    static void addEditorRendererRegion (EditorRendererRef ref, PlaybackRegionRef region)
    {
        DocumentController* dc = nullptr;
        if (auto* renderer = liveRenderer<EditorRenderer> (ref, RoleKind::editorRenderer, dc))
            addRegion (renderer, dc, region);
    }

    static void removeEditorRendererRegion (EditorRendererRef ref, PlaybackRegionRef region)
    {
        DocumentController* dc = nullptr;
        if (auto* renderer = liveRenderer<EditorRenderer> (ref, RoleKind::editorRenderer, dc))
            removeRegion (renderer, dc, reinterpret_cast<PlaybackRegion*> (region));
    }

    static const DocumentControllerInterface functions;
    static const PlaybackRendererInterface playbackRendererFunctions;
    static const EditorRendererInterface editorRendererFunctions;
};

// Aggregate initialisation fills the interface's members in declaration order, so this list must
// follow DocumentControllerInterface's member order.
const DocumentControllerInterface DocumentController::Calls::functions {
    &Calls::destroyDocumentController,
    &Calls::beginEditing,
    &Calls::endEditing,
    &Calls::updateDocumentProperties,
    &Calls::createAudioSource,
    &Calls::updateAudioSourceProperties,
    &Calls::updateAudioSourceContent,
    &Calls::enableAudioSourceSamplesAccess,
    &Calls::destroyAudioSource,
    &Calls::createAudioModification,
    &Calls::updateAudioModificationProperties,
    &Calls::destroyAudioModification,
    &Calls::createRegionSequence,
    &Calls::updateRegionSequenceProperties,
    &Calls::destroyRegionSequence,
    &Calls::createPlaybackRegion,
    &Calls::updatePlaybackRegionProperties,
    &Calls::destroyPlaybackRegion,
    &Calls::storeObjectsToArchive,
    &Calls::restoreObjectsFromArchive
};

const PlaybackRendererInterface DocumentController::Calls::playbackRendererFunctions {
    &Calls::addPlaybackRendererRegion,
    &Calls::removePlaybackRendererRegion
};

const EditorRendererInterface DocumentController::Calls::editorRendererFunctions {
    &Calls::addEditorRendererRegion,
    &Calls::removeEditorRendererRegion
};

const PlaybackRendererInterface* DocumentController::getPlaybackRendererFunctions() noexcept { return &Calls::playbackRendererFunctions; }
const EditorRendererInterface* DocumentController::getEditorRendererFunctions() noexcept     { return &Calls::editorRendererFunctions; }

//==============================================================================
DocumentController::DocumentController (const HostInterfaces& h) : host (h) {}

DocumentController::~DocumentController()
{
    // Instances still bound lose their roles first (the host should have closed them).
    jassert (boundExtensions.empty());
    // Iterates a copy, so the loop stays valid even if detaching changes boundExtensions.
    for (auto* extension : std::set<ProcessorExtension*> (boundExtensions))
        extension->detachFromController();

    if (document != nullptr)
    {
        // What the host left goes as the host would destroy it, inside an edit cycle (the plug-in
        // guards its model against its own threads with the cycle), and a cycle the host left open
        // ends before the specialisation goes.
        const bool objectsLeft = ! document->audioSources.empty() || ! document->regionSequences.empty();
        // A cycle is opened only when objects are left and none is open. Either way it is closed
        // below, so a cycle the host left open also ends here.
        if (objectsLeft && ! editing.exchange (true))
            specialisation->willBeginEditing (document.get());

        // Copies the lists because each destruction erases from them. Sources go first, taking
        // their modifications and regions with them; the sequences are by then empty of regions.
        for (auto* source : std::vector<AudioSource*> (document->audioSources))
            destroyAudioSource (source);
        for (auto* sequence : std::vector<RegionSequence*> (document->regionSequences))
            destroyRegionSequence (sequence);

        if (editing.load())
        {
            specialisation->didEndEditing (document.get());
            editing = false;
        }
    }

    // The specialisation is destroyed while the document still exists.
    specialisation.reset();
    document.reset();
}

DocumentControllerRef DocumentController::getRef() const noexcept
{
    return toRef<DocumentControllerRef> (const_cast<DocumentController*> (this));
}

DocumentControllerInstance DocumentController::create (const FactoryConfigBase& config, const HostInterfaces* hostInterfaces,
                                                       const DocumentProperties* properties)
{
    // Every host function the controller will call is checked here, so later calls need no null
    // checks; any missing one makes create return an empty instance.
    if (hostInterfaces == nullptr || hostInterfaces->audioAccess == nullptr || hostInterfaces->archiving == nullptr)
        return {};

    const auto& access = *hostInterfaces->audioAccess;
    const auto& archiving = *hostInterfaces->archiving;
    if (access.createAudioReader == nullptr || access.readAudioSamples == nullptr || access.destroyAudioReader == nullptr
        || archiving.getArchiveSize == nullptr || archiving.readBytesFromArchive == nullptr || archiving.writeBytesToArchive == nullptr)
        return {};

    // The unique_ptr deletes a partly built controller on every early return below.
    std::unique_ptr<DocumentController> dc (new DocumentController (*hostInterfaces));
    dc->specialisation.reset (config.createSpecialisation (CreationContext { dc.get() }));
    if (dc->specialisation == nullptr)
        return {};

    dc->document.reset (dc->specialisation->doCreateDocument());
    if (dc->document == nullptr)
        return {};
    if (properties != nullptr)
        Calls::applyProperties (*dc->document, *properties);

    // Registered only once fully built, so no host call can resolve a half-made controller.
    auto* controller = dc.release();
    {
        const std::lock_guard<std::mutex> lock (registryMutex);
        liveControllers().insert (controller);
    }
    return { &Calls::functions, controller->getRef() };
}

DocumentController* DocumentController::fromRef (DocumentControllerRef ref) noexcept
{
    const std::lock_guard<std::mutex> lock (registryMutex);
    auto* dc = reinterpret_cast<DocumentController*> (ref);
    // Null for an address that was never created or is already destroyed.
    return liveControllers().count (dc) != 0 ? dc : nullptr;
}

//==============================================================================
void DocumentController::destroyAudioSource (AudioSource* source)
{
    // Children go first, so willDestroyAudioSource sees a source with no modifications, and each
    // region has already left its renderers.
    for (auto* modification : std::vector<AudioModification*> (source->audioModifications))
        destroyAudioModification (modification);

    specialisation->willDestroyAudioSource (source);
    // The readers hear of the destruction after the hook and before the source is deleted.
    source->readers->sourceDestroyed();
    eraseItem (document->audioSources, source);
    audioSources.erase (source);
    delete source;
}

void DocumentController::destroyAudioModification (AudioModification* modification)
{
    for (auto* region : std::vector<PlaybackRegion*> (modification->playbackRegions))
        destroyPlaybackRegion (region);

    specialisation->willDestroyAudioModification (modification);
    // Also leaves the parent source's list, so a source destroyed later does not reach this
    // modification again.
    eraseItem (modification->audioSource->audioModifications, modification);
    audioModifications.erase (modification);
    delete modification;
}

void DocumentController::destroyRegionSequence (RegionSequence* sequence)
{
    // The hook runs while the sequence still lists its regions; afterwards the regions survive
    // with no sequence.
    specialisation->willDestroyRegionSequence (sequence);
    for (auto* region : std::vector<PlaybackRegion*> (sequence->playbackRegions))
        setRegionSequence (region, nullptr);
    eraseItem (document->regionSequences, sequence);
    regionSequences.erase (sequence);
    delete sequence;
}

void DocumentController::destroyPlaybackRegion (PlaybackRegion* region)
{
    specialisation->willDestroyPlaybackRegion (region);

    // Every renderer of this controller drops the region under its render lock, so no render call
    // sees it after the delete. removeRegion's registry check passes because the region is erased
    // only further down.
    for (auto* renderer : playbackRenderers)
        Calls::removeRegion (renderer, this, region);
    for (auto* renderer : editorRenderers)
        Calls::removeRegion (renderer, this, region);

    setRegionSequence (region, nullptr);
    eraseItem (region->audioModification->playbackRegions, region);
    playbackRegions.erase (region);
    delete region;
}

void DocumentController::setRegionSequence (PlaybackRegion* region, RegionSequence* sequence)
{
    // Setting the same sequence does nothing; otherwise the region moves to the end of the new
    // sequence's list.
    if (region->regionSequence == sequence)
        return;
    if (region->regionSequence != nullptr)
        eraseItem (region->regionSequence->playbackRegions, region);
    region->regionSequence = sequence;
    if (sequence != nullptr)
        sequence->playbackRegions.push_back (region);
}

//==============================================================================
DocumentController::Roles DocumentController::createRoles (uint32_t knownRoles, uint32_t assignedRoles,
                                                          const juce::CriticalSection* renderLock)
{
    // A role is made when the host assigns it, or when the host does not know it. Known playback
    // and editor renderer roles with only playback assigned: playback renderer yes, editor
    // renderer no, editor view yes.
    auto wanted = [&] (PlugInRole role) { return (assignedRoles & role) != 0 || (knownRoles & role) == 0; };

    Roles roles;
    if (wanted (playbackRendererRole))
    {
        roles.playbackRenderer = specialisation->doCreatePlaybackRenderer();
        if (roles.playbackRenderer != nullptr)
        {
            // The render lock is set before the renderer is registered, so every region change the
            // host makes is under it.
            roles.playbackRenderer->regions.setRenderLock (renderLock);
            playbackRenderers.insert (roles.playbackRenderer);
        }
    }
    if (wanted (editorRendererRole))
    {
        roles.editorRenderer = specialisation->doCreateEditorRenderer();
        if (roles.editorRenderer != nullptr)
        {
            roles.editorRenderer->regions.setRenderLock (renderLock);
            editorRenderers.insert (roles.editorRenderer);
        }
    }
    if (wanted (editorViewRole))
    {
        roles.editorView = specialisation->doCreateEditorView();
        if (roles.editorView != nullptr)
            editorViews.insert (roles.editorView);
    }

    // Roles become reachable through the renderer interfaces only here, once built; null roles are
    // not registered.
    const std::lock_guard<std::mutex> lock (registryMutex);
    if (roles.playbackRenderer != nullptr)
        liveRoles()[roles.playbackRenderer] = { RoleKind::playbackRenderer, this };
    if (roles.editorRenderer != nullptr)
        liveRoles()[roles.editorRenderer] = { RoleKind::editorRenderer, this };
    return roles;
}

void DocumentController::destroyRoles (Roles& roles)
{
    {
        // Unregistering first makes the host's renderer calls with these references resolve to
        // nothing before the objects are deleted.
        const std::lock_guard<std::mutex> lock (registryMutex);
        liveRoles().erase (roles.playbackRenderer);
        liveRoles().erase (roles.editorRenderer);
    }

    // Deleted in the reverse order of creation; std::exchange nulls the caller's pointers, so a
    // second call deletes nothing.
    if (roles.editorView != nullptr)
    {
        editorViews.erase (roles.editorView);
        delete std::exchange (roles.editorView, nullptr);
    }
    if (roles.editorRenderer != nullptr)
    {
        editorRenderers.erase (roles.editorRenderer);
        delete std::exchange (roles.editorRenderer, nullptr);
    }
    if (roles.playbackRenderer != nullptr)
    {
        playbackRenderers.erase (roles.playbackRenderer);
        delete std::exchange (roles.playbackRenderer, nullptr);
    }
}

} // namespace ara
