#pragma once

// The instance's side of the binding. ProcessorExtension is mixed into the plug-in's processor (after
// juce::AudioProcessor); the component wrapper binds it when the host sets 'AraE'. EditorExtension is
// mixed into the processor's editor and tells the editor view when the editor opens and closes.

#include "ara/DocumentController.h"

namespace ara
{

class ProcessorExtension
{
public:
    ProcessorExtension() = default;
    /** Destroys the role objects through their document controller: editor view, editor renderer,
        then playback renderer. */
    virtual ~ProcessorExtension();

    /** True once the host has bound the instance to a document controller. */
    bool isBoundToARA() const noexcept { return controller.load (std::memory_order_acquire) != nullptr; }
    DocumentController* getDocumentController() const noexcept { return controller.load (std::memory_order_acquire); }

    /** Role objects; each may be absent (the host assigned the instance other roles). */
    PlaybackRenderer* getPlaybackRenderer() const noexcept { return roles.playbackRenderer; }
    EditorRenderer* getEditorRenderer() const noexcept { return roles.editorRenderer; }
    EditorView* getEditorView() const noexcept { return roles.editorView; }

    template <typename T> T* getPlaybackRenderer() const noexcept { return dynamic_cast<T*> (getPlaybackRenderer()); }
    template <typename T> T* getEditorRenderer() const noexcept   { return dynamic_cast<T*> (getEditorRenderer()); }
    template <typename T> T* getEditorView() const noexcept       { return dynamic_cast<T*> (getEditorView()); }

    //== What a bound processor forwards to its renderers ====================
    /** prepareToPlay of the playback renderer, then of the editor renderer, each when present;
        rendering is declared not always non-realtime. Nothing when unbound. */
    void prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision);
    /** releaseResources of the playback renderer, then of the editor renderer. */
    void releaseResourcesForARA();
    /** The playback renderer, then the editor renderer, each when present, process the buffer.
        Returns false when unbound or when a renderer reported a failure. */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                             const juce::AudioPlayHead::PositionInfo& positionInfo);

    //== For the component wrapper ===========================================
    /** Binds the instance as the request asks and fills request.extension. Refused (false) when
        bound already or when the request's controller is not a live one. renderLock guards the
        renderers' region lists against render calls. Calls didBindToARA on success. */
    bool bindToARA (BindingRequest& request, const juce::CriticalSection& renderLock);

protected:
    /** Called once, on the thread of the host's binding call, after the role objects exist. */
    virtual void didBindToARA() noexcept {}

private:
    friend class DocumentController;
    /** The controller is going away before this instance: drop the roles (under the render lock). */
    void detachFromController();

    std::atomic<DocumentController*> controller { nullptr };
    DocumentController::Roles roles;
    const juce::CriticalSection* renderLock = nullptr;
    std::atomic<bool> bindingStarted { false };

    JUCE_DECLARE_NON_COPYABLE (ProcessorExtension)
};

//==============================================================================
class EditorExtension
{
public:
    /** processor: the editor's processor; tells its editor view (if any) that the editor is open. */
    explicit EditorExtension (juce::AudioProcessor& processor);
    /** Tells the editor view that the editor closed. */
    virtual ~EditorExtension();

    EditorView* getEditorView() const noexcept;
    template <typename T> T* getEditorView() const noexcept { return dynamic_cast<T*> (getEditorView()); }
    bool isARAEditorView() const noexcept { return getEditorView() != nullptr; }

private:
    ProcessorExtension* extension;

    JUCE_DECLARE_NON_COPYABLE (EditorExtension)
};

} // namespace ara
