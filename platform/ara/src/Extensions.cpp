/*
 * Connects a plug-in processor to an ARA document controller and forwards the processor's audio
 * callbacks to the renderer roles that controller creates for it. bindToARA succeeds once per
 * extension. It asks the controller for roles, registers the extension in the controller's
 * boundExtensions, publishes the controller through an atomic, and fills the host-facing extension
 * struct for each role present. detachFromController and the destructor undo the binding; detach
 * takes the roles out under the render lock. EditorExtension marks the processor's editor view
 * open for as long as the editor object exists.
 */
#include "ara/Extensions.h"

namespace ara
{

ProcessorExtension::~ProcessorExtension()
{
    // Still bound: unregister and destroy the roles here. After detachFromController the stored
    // controller is null, so this step never runs twice.
    if (auto* dc = controller.load())
    {
        dc->boundExtensions.erase (this);
        dc->destroyRoles (roles);
    }
}

bool ProcessorExtension::bindToARA (BindingRequest& request, const juce::CriticalSection& lock)
{
    // The exchange lets only the first caller through, so a repeated or concurrent bind returns
    // false.
    if (bindingStarted.exchange (true))
        return false;

    auto* dc = DocumentController::fromRef (request.documentController);
    if (dc == nullptr)
    {
        // Reset only when the controller ref does not resolve, so a later request can still bind.
        bindingStarted = false;
        return false;
    }

    // Stored before createRoles because the roles receive this lock pointer.
    renderLock = &lock;
    roles = dc->createRoles (request.knownRoles, request.assignedRoles, renderLock);
    dc->boundExtensions.insert (this);
    // Release store comes after roles and registration are set, so a reader that loads the
    // controller with acquire ordering sees them complete.
    controller.store (dc, std::memory_order_release);

    auto& extension = request.extension;
    // Cleared first so a role that was not created leaves its function table and ref empty.
    extension = {};
    if (roles.playbackRenderer != nullptr)
    {
        extension.playbackRendererFunctions = DocumentController::getPlaybackRendererFunctions();
        extension.playbackRenderer = reinterpret_cast<PlaybackRendererRef> (roles.playbackRenderer);
    }
    if (roles.editorRenderer != nullptr)
    {
        extension.editorRendererFunctions = DocumentController::getEditorRendererFunctions();
        extension.editorRenderer = reinterpret_cast<EditorRendererRef> (roles.editorRenderer);
    }
    extension.editorView = reinterpret_cast<EditorViewRef> (roles.editorView);

    // Called only after roles, registration and the extension struct are all in place.
    didBindToARA();
    return true;
}

void ProcessorExtension::detachFromController()
{
    auto* dc = controller.load();
    if (dc == nullptr)
        return;

    DocumentController::Roles taken;
    {
        // A render call in progress finishes with the roles before they go.
        if (renderLock != nullptr)
            renderLock->enter();
        // Swapping under the lock leaves roles empty and the controller null before any later
        // render call can take the lock.
        taken = std::exchange (roles, {});
        controller.store (nullptr, std::memory_order_release);
        if (renderLock != nullptr)
            renderLock->exit();
    }

    // Unregistering and destroying happen after the lock is released, using the roles taken out
    // above.
    dc->boundExtensions.erase (this);
    dc->destroyRoles (taken);
}

void ProcessorExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                              juce::AudioProcessor::ProcessingPrecision precision)
{
    if (! isBoundToARA())
        return;
    if (auto* renderer = getPlaybackRenderer())
        renderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision, AlwaysNonRealtime::no);
    if (auto* renderer = getEditorRenderer())
        renderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision, AlwaysNonRealtime::no);
}

void ProcessorExtension::releaseResourcesForARA()
{
    if (! isBoundToARA())
        return;
    if (auto* renderer = getPlaybackRenderer())
        renderer->releaseResources();
    if (auto* renderer = getEditorRenderer())
        renderer->releaseResources();
}

bool ProcessorExtension::processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                             const juce::AudioPlayHead::PositionInfo& positionInfo)
{
    if (! isBoundToARA())
        return false;

    // The renderer call comes before && success, so the editor renderer still runs after a
    // playback failure. Playback false and editor true gives false; with no renderers the result
    // is true.
    bool success = true;
    if (auto* renderer = getPlaybackRenderer())
        success = renderer->processBlock (buffer, realtime, positionInfo) && success;
    if (auto* renderer = getEditorRenderer())
        success = renderer->processBlock (buffer, realtime, positionInfo) && success;
    return success;
}

//==============================================================================
EditorExtension::EditorExtension (juce::AudioProcessor& processor)
    : extension (dynamic_cast<ProcessorExtension*> (&processor))
{
    // dynamic_cast yields null when the processor is not a ProcessorExtension, and then there is
    // no view to mark.
    if (auto* view = getEditorView())
        view->setEditorOpen (true);
}

EditorExtension::~EditorExtension()
{
    if (auto* view = getEditorView())
        view->setEditorOpen (false);
}

EditorView* EditorExtension::getEditorView() const noexcept
{
    return extension != nullptr ? extension->getEditorView() : nullptr;
}

} // namespace ara
