#pragma once

// The three role objects that binding a plug-in instance to a document controller may create:
// a playback renderer, an editor renderer and an editor view. The document controller makes them
// (DocumentControllerSpecialisation::doCreate...) and the instance's ProcessorExtension owns them.
//
// The host adds and removes a renderer's playback regions on its own thread; the framework holds the
// instance's render lock (the processor's callback lock) meanwhile, so a render call never sees the
// list change under it. A destroyed playback region leaves every renderer first.

#include "ara/Model.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ara
{

enum class AlwaysNonRealtime { no, yes };

namespace detail
{
    /** The regions a renderer plays, in the host's order, guarded by the instance's render lock. */
    class RendererRegions
    {
    public:
        const std::vector<PlaybackRegion*>& get() const noexcept { return regions; }
        bool add (PlaybackRegion*);
        bool remove (PlaybackRegion*);
        void setRenderLock (const juce::CriticalSection* lock) noexcept { renderLock = lock; }
        const juce::CriticalSection* getRenderLock() const noexcept { return renderLock; }

    private:
        std::vector<PlaybackRegion*> regions;
        const juce::CriticalSection* renderLock = nullptr;
    };
}

//==============================================================================
class PlaybackRenderer
{
public:
    explicit PlaybackRenderer (DocumentController* controller);
    virtual ~PlaybackRenderer();

    DocumentController* getDocumentController() const noexcept { return controller; }

    /** The regions the host gave this renderer, in the host's order. Read it only inside a render
        call or on the host's thread: the host changes it from its own thread, under the render lock. */
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions.get(); }

    virtual void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                juce::AudioProcessor::ProcessingPrecision precision,
                                AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no);
    virtual void releaseResources();

    /** Replaces the buffer's audio with the regions' audio; the default plays silence.
        Returns false when some region could not be rendered. */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept;

protected:
    /** Called on the host's thread after a region was added, and before one is removed; both
        outside the render lock (only the list's change itself is under it), so a hook may let go
        of resources that a render call might be waiting for. */
    virtual void didAddPlaybackRegion (PlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (PlaybackRegion*) {}

private:
    friend class DocumentController;

    DocumentController* controller;
    detail::RendererRegions regions;

    JUCE_DECLARE_NON_COPYABLE (PlaybackRenderer)
};

//==============================================================================
class EditorRenderer
{
public:
    explicit EditorRenderer (DocumentController* controller);
    virtual ~EditorRenderer();

    DocumentController* getDocumentController() const noexcept { return controller; }
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions.get(); }

    virtual void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                juce::AudioProcessor::ProcessingPrecision precision,
                                AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no);
    virtual void releaseResources();

    /** Adds what the editor wants heard to the buffer; the default leaves it as it is. */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept;

protected:
    virtual void didAddPlaybackRegion (PlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (PlaybackRegion*) {}

private:
    friend class DocumentController;

    DocumentController* controller;
    detail::RendererRegions regions;

    JUCE_DECLARE_NON_COPYABLE (EditorRenderer)
};

//==============================================================================
class EditorView
{
public:
    explicit EditorView (DocumentController* controller);
    virtual ~EditorView();

    DocumentController* getDocumentController() const noexcept { return controller; }

    /** Told by the instance's editor as it opens and closes (EditorExtension). */
    void setEditorOpen (bool isOpen);
    bool isEditorOpen() const noexcept { return editorOpen; }

protected:
    virtual void editorOpenStateChanged (bool /*isOpen*/) {}

private:
    DocumentController* controller;
    bool editorOpen = false;

    JUCE_DECLARE_NON_COPYABLE (EditorView)
};

} // namespace ara
