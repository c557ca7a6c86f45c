/*
 * Holds the default behaviour of the renderer and editor-view roles, plus the region list
 * renderers keep. RendererRegions keeps each region at most once, in insertion order. Its add and
 * remove report whether the list changed. The base playback renderer outputs silence, while the
 * base editor renderer leaves the buffer as it is. Both report success and do nothing on prepare
 * or release. EditorView tracks an open flag and notifies only when it changes.
 */
#include "ara/Roles.h"

namespace ara
{

namespace detail
{

bool RendererRegions::add (PlaybackRegion* region)
{
    // Linear search: adding a region already present returns false and leaves the list unchanged.
    if (std::find (regions.begin(), regions.end(), region) != regions.end())
        return false;
    regions.push_back (region);
    return true;
}

bool RendererRegions::remove (PlaybackRegion* region)
{
    auto it = std::find (regions.begin(), regions.end(), region);
    // Removing a region not in the list returns false.
    if (it == regions.end())
        return false;
    regions.erase (it);
    return true;
}

} // namespace detail

//==============================================================================
PlaybackRenderer::PlaybackRenderer (DocumentController* c) : controller (c) {}
PlaybackRenderer::~PlaybackRenderer() = default;

void PlaybackRenderer::prepareToPlay (double, int, int, juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime) {}
void PlaybackRenderer::releaseResources() {}

bool PlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                     const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // Overwrites the buffer with silence and reports success.
    buffer.clear();
    return true;
}

//==============================================================================
EditorRenderer::EditorRenderer (DocumentController* c) : controller (c) {}
EditorRenderer::~EditorRenderer() = default;

void EditorRenderer::prepareToPlay (double, int, int, juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime) {}
void EditorRenderer::releaseResources() {}

bool EditorRenderer::processBlock (juce::AudioBuffer<float>&, juce::AudioProcessor::Realtime,
                                   const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // Leaves the buffer untouched and reports success.
    return true;
}

//==============================================================================
EditorView::EditorView (DocumentController* c) : controller (c) {}
EditorView::~EditorView() = default;

void EditorView::setEditorOpen (bool isOpen)
{
    // Only a change notifies: setEditorOpen(true) called twice gives one
    // editorOpenStateChanged(true).
    if (editorOpen == isOpen)
        return;
    editorOpen = isOpen;
    editorOpenStateChanged (isOpen);
}

} // namespace ara
