#pragma once

// The document controller: ara::DocumentController is the framework's side of one host document
// controller (it answers the host's calls, owns the document and its objects and checks every
// reference the host passes); ara::DocumentControllerSpecialisation is the plug-in's, whose virtual
// hooks the framework calls.
//
// Every hook runs synchronously on the thread of the host's call that caused it. The order is the
// host's: an edit cycle is willBeginEditing ... didEndEditing around the calls made inside it;
// a doCreate... hook is followed by the object's properties being set (no didUpdate... hook);
// willDestroy... runs while the object is still whole, before it leaves the document and is freed.
//
// The controller is made only through the factory (FactoryConfig<T>, Factory.h). Making it also
// makes sure JUCE's message system exists; it lives until the last document controller and the last
// Audio Unit instance of the process are gone.

#include "ara/Model.h"
#include "ara/Roles.h"
#include "ara/Streams.h"

#include <set>

namespace ara
{

class FactoryConfigBase;
class ProcessorExtension;

namespace detail
{
    /** Keeps JUCE's message system alive: the first holder in the process makes it (the calling
        thread becomes the message thread); the last one deletes JUCE's shutdown-time singletons and
        the message system. */
    class MessageSystemUser
    {
    public:
        MessageSystemUser();
        ~MessageSystemUser();

        /** Number of holders in the process. */
        static int getUserCount();

        JUCE_DECLARE_NON_COPYABLE (MessageSystemUser)
    };
}

/** Passed from the factory to the specialisation's constructor; opaque to the plug-in. */
struct CreationContext
{
    DocumentController* controller = nullptr;
};

//==============================================================================
class DocumentControllerSpecialisation
{
public:
    explicit DocumentControllerSpecialisation (const CreationContext& context);
    virtual ~DocumentControllerSpecialisation();

    DocumentController* getDocumentController() const noexcept { return controller; }
    Document* getDocument() const noexcept;

    /** The specialisation behind a framework controller, as T (null when it is of another type). */
    template <typename T>
    static T* getSpecialisedDocumentController (const DocumentController* controller) noexcept;

protected:
    friend class DocumentController;

    //== Hooks, each on the thread of the host's call ==========================
    virtual Document* doCreateDocument();
    virtual void didUpdateDocumentProperties (Document*) {}

    virtual void willBeginEditing (Document*) {}
    virtual void didEndEditing (Document*) {}

    virtual AudioSource* doCreateAudioSource (Document*, AudioSourceHostRef);
    virtual void didUpdateAudioSourceProperties (AudioSource*) {}
    /** A content update from the host; scopes.affectSamples() is false for "samples unchanged". */
    virtual void doUpdateAudioSourceContent (AudioSource*, ContentUpdateScopes) {}
    /** After the flag changed; when disabling, the source's readers have already stopped reading. */
    virtual void didEnableAudioSourceSamplesAccess (AudioSource*, bool /*enable*/) {}
    virtual void willDestroyAudioSource (AudioSource*) {}

    virtual AudioModification* doCreateAudioModification (AudioSource*, AudioModificationHostRef);
    virtual void didUpdateAudioModificationProperties (AudioModification*) {}
    virtual void willDestroyAudioModification (AudioModification*) {}

    virtual RegionSequence* doCreateRegionSequence (Document*, RegionSequenceHostRef);
    virtual void didUpdateRegionSequenceProperties (RegionSequence*) {}
    virtual void willDestroyRegionSequence (RegionSequence*) {}

    virtual PlaybackRegion* doCreatePlaybackRegion (AudioModification*, PlaybackRegionHostRef);
    virtual void didUpdatePlaybackRegionProperties (PlaybackRegion*) {}
    virtual void willDestroyPlaybackRegion (PlaybackRegion*) {}

    /** Reads the plug-in's part of the archive (the filter is null: everything). Return false when
        the stream reported a failure. */
    virtual bool doRestoreObjectsFromStream (InputStream&, const RestoreObjectsFilter*) = 0;
    /** Writes it; return false when a write failed. */
    virtual bool doStoreObjectsToStream (OutputStream&, const StoreObjectsFilter*) = 0;

    /** Role objects, made when the host binds an instance (on the thread of that call). */
    virtual PlaybackRenderer* doCreatePlaybackRenderer();
    virtual EditorRenderer* doCreateEditorRenderer();
    virtual EditorView* doCreateEditorView();

private:
    DocumentController* controller;

    JUCE_DECLARE_NON_COPYABLE (DocumentControllerSpecialisation)
};

//==============================================================================
class DocumentController final
{
public:
    ~DocumentController();

    DocumentControllerSpecialisation* getSpecialisation() const noexcept { return specialisation.get(); }
    Document* getDocument() const noexcept { return document.get(); }

    /** True between the host's begin and end of an edit cycle. */
    bool isHostEditingDocument() const noexcept { return editing.load(); }

    const HostInterfaces& getHostInterfaces() const noexcept { return host; }
    DocumentControllerRef getRef() const noexcept;

    //== For the framework ====================================================
    /** Makes a controller through the factory configuration; a null ref when that fails. */
    static DocumentControllerInstance create (const FactoryConfigBase& config, const HostInterfaces* host,
                                              const DocumentProperties* properties);

    /** The live controller of a reference, or null when the reference is not a live controller. */
    static DocumentController* fromRef (DocumentControllerRef ref) noexcept;

    /** Makes the role objects of a binding (each only for a role assigned or not known). */
    struct Roles
    {
        PlaybackRenderer* playbackRenderer = nullptr;
        EditorRenderer* editorRenderer = nullptr;
        EditorView* editorView = nullptr;
    };
    Roles createRoles (uint32_t knownRoles, uint32_t assignedRoles, const juce::CriticalSection* renderLock);
    /** Unregisters and deletes role objects (editor view, editor renderer, then playback renderer). */
    void destroyRoles (Roles&);

    static const PlaybackRendererInterface* getPlaybackRendererFunctions() noexcept;
    static const EditorRendererInterface* getEditorRendererFunctions() noexcept;

private:
    friend class DocumentControllerSpecialisation;
    friend class ProcessorExtension;
    struct Calls;

    explicit DocumentController (const HostInterfaces& host);

    void destroyAudioSource (AudioSource*);
    void destroyAudioModification (AudioModification*);
    void destroyRegionSequence (RegionSequence*);
    void destroyPlaybackRegion (PlaybackRegion*);
    void setRegionSequence (PlaybackRegion*, RegionSequence*);

    detail::MessageSystemUser messageSystem;
    HostInterfaces host;
    std::unique_ptr<DocumentControllerSpecialisation> specialisation;
    std::unique_ptr<Document> document;
    std::atomic<bool> editing { false };

    // Every object the host may name, to check its references.
    std::set<const void*> audioSources, audioModifications, regionSequences, playbackRegions;
    std::set<PlaybackRenderer*> playbackRenderers;
    std::set<EditorRenderer*> editorRenderers;
    std::set<EditorView*> editorViews;
    std::set<ProcessorExtension*> boundExtensions;   // detached if the host destroys us first

    JUCE_DECLARE_NON_COPYABLE (DocumentController)
};

template <typename T>
T* DocumentControllerSpecialisation::getSpecialisedDocumentController (const DocumentController* controller) noexcept
{
    return controller != nullptr ? dynamic_cast<T*> (controller->getSpecialisation()) : nullptr;
}

} // namespace ara
