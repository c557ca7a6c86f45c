// The editor's window: where it opens, its frame and its size rules, on the X display through
// XDisplay and by the rules of Placement.

#include "EditorWindow.h"
#include "XDisplay.h"

#include <cerrno>
#include <string>

namespace au
{

namespace
{
    std::string programName()
    {
        return program_invocation_short_name != nullptr && *program_invocation_short_name != 0
                   ? program_invocation_short_name : "orlith";
    }
}

EditorWindow::EditorWindow (juce::AudioProcessorEditor& editorToShow, const juce::String& title, std::function<void()> closeRequested)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton, false),
      editor (&editorToShow),
      keptSize { editorToShow.getWidth(), editorToShow.getHeight() },
      onCloseRequested (std::move (closeRequested))
{
    setUsingNativeTitleBar (true);
    if (editorToShow.isResizable())
    {
        setResizable (true, false);
        if (auto* limits = editorToShow.getConstrainer())
            editorLimits = { limits->getMinimumWidth(), limits->getMinimumHeight(),
                             limits->getMaximumWidth(), limits->getMaximumHeight() };
    }
    setContentNonOwned (&editorToShow, true);

    // Made first and shown only once it is named and placed, with the frame the window
    // manager says it will add: a window shown at the wrong place or size would be moved
    // in front of the person's eyes, and some window managers place or maximise it on their own.
    const juce::ScopedValueSetter<bool> busy (fitting, true);
    keepEditorLimits();
    addToDesktop();
    if (auto* peer = getPeer())
    {
        xdisplay::nameWindow (*peer, programName(), title.toStdString());
        placedFrame = xdisplay::askFrame (*peer).value_or (placement::Frame {});
    }
    place (placedFrame);
    setVisible (true);
}

EditorWindow::~EditorWindow()
{
    clearContentComponent();
    // The editor keeps the person's size for its next window, not one the window took to
    // fit a screen or that a window manager imposed.
    if (editor != nullptr && (editor->getWidth() != keptSize.x || editor->getHeight() != keptSize.y))
        editor->setSize (keptSize.x, keptSize.y);
}

void EditorWindow::closeButtonPressed()
{
    // Not inside the window's own callback: its owner deletes it on the next message.
    juce::MessageManager::callAsync ([window = SafePointer<EditorWindow> (this)]
    {
        if (window != nullptr)
            window->onCloseRequested();
    });
}

void EditorWindow::moved()
{
    juce::DocumentWindow::moved();
    keepEditorLimits();
}

void EditorWindow::resized()
{
    juce::DocumentWindow::resized();
    keepEditorLimits();
    noteSize();
}

void EditorWindow::childBoundsChanged (juce::Component* child)
{
    juce::DocumentWindow::childBoundsChanged (child);
    noteSize();
}

    
/** JUCE's limits of a top-level window count its frame, which the window manager adds (and
    tells of) only once it frames the window; the editor's limits are for the editor alone,
    and so are those the window manager is given. */
void EditorWindow::keepEditorLimits()
{
    if (editorLimits.maxWidth <= 0)
        return;
    auto* peer = getPeer();
    placement::Frame frame;
    std::optional<placement::Frame> told;     // what JUCE reads as the frame, when it is ours
    if (peer != nullptr)
        if (const auto known = xdisplay::frameOf (*peer))
        {
            frame = *known;
            told = xdisplay::tellFrame (*peer);     // none when the window manager tells it itself
        }

    // JUCE takes the frame it knows off these limits whenever it gives the window manager
    // its copy: with that frame, the copy is never below the editor's own. Once JUCE knows a
    // frame it keeps it (it reads it again only while it knows none); until then it will
    // learn the one told.
    auto juceFrame = told.value_or (frame);
    if (const auto known = juceKnownFrame())
        juceFrame = *known;
    if (! limitsSet || juceFrame != limitsFrame)
    {
        limitsSet = true;
        limitsFrame = juceFrame;
        setResizeLimits (editorLimits.minWidth + juceFrame.left + juceFrame.right, editorLimits.minHeight + juceFrame.top + juceFrame.bottom,
                         editorLimits.maxWidth + juceFrame.left + juceFrame.right, editorLimits.maxHeight + juceFrame.top + juceFrame.bottom);
    }
    // A frame other than the one the window was placed with, known only once it was shown,
    // may push its edges off the usable area: placed again, once.
    if (frame != placedFrame && ! fitting && ! replaced && isShowing())
    {
        // A frame just told, that JUCE has not read yet: JUCE would ask for the position
        // without it, and its first paint asks for it again; placed a moment later.
        if (told && ! juceKnownFrame() && ! retryPosted)
        {
            retryPosted = true;
            juce::Timer::callAfterDelay (250, [window = SafePointer<EditorWindow> (this)]
            {
                if (window != nullptr)
                    window->keepEditorLimits();
            });
        }
        else
        {
            replaced = true;
            placedFrame = frame;
            place (frame, true);
        }
    }
    // JUCE's moves drop the limits from the window manager's copy, and JUCE's own copy
    // takes a frame it knows off the editor's limits once more.
    if (peer != nullptr)
        xdisplay::setSizeLimits (*peer, editorLimits);
}

std::optional<placement::Frame> EditorWindow::juceKnownFrame()
{
    if (auto* peer = getPeer())
        if (const auto known = peer->getFrameSizeIfPresent(); known && ! known->isEmpty())
            return placement::Frame { known->getLeft(), known->getRight(), known->getTop(), known->getBottom() };
    return std::nullopt;
}

void EditorWindow::paintOverChildren (juce::Graphics& g)
{
    juce::DocumentWindow::paintOverChildren (g);
    // JUCE gives the window manager the window's bounds again, without its limits, when it
    // paints first after a pause (it drops its picture after three idle seconds).
    const auto now = juce::Time::getMillisecondCounter();
    if (lastPaint == 0 || now - lastPaint > 2500)
        if (auto* peer = getPeer(); peer != nullptr && editorLimits.maxWidth > 0)
            xdisplay::setSizeLimits (*peer, editorLimits);
    lastPaint = now;
}

/** The window within the part of the usable area (the desktop less its panels) on the
    monitor under the pointer, frame and all, at the largest size that fits there within
    the editor's limits, centred. When it is placed again, it is left where it is if all
    of it, frame included, lies in the usable area already. */
void EditorWindow::place (placement::Frame frame, bool onlyWhenOutside)
{
    auto* content = getContentComponent();
    if (content == nullptr)
        return;
    const juce::ScopedValueSetter<bool> busy (fitting, true);
    auto& displays = juce::Desktop::getInstance().getDisplays();

    // The screen's pixels, as the window system gives them.
    placement::Rect area;
    const auto desktop = xdisplay::readDesktop();
    if (desktop.has_value())
    {
        std::optional<std::pair<int, int>> pointer = desktop->pointer;
        if (onlyWhenOutside)
        {
            // Where the window is now, not where the pointer went since.
            const auto now = displays.logicalToPhysical (getBounds()).getCentre();
            pointer = std::pair { now.x, now.y };
        }
        area = placement::areaForNewWindow (desktop->monitors, pointer, desktop->usable, desktop->screen);
    }
    else if (const auto* display = displays.getPrimaryDisplay())
    {
        const auto user = (display->userArea.toDouble() * display->scale).toNearestInt();
        area = { user.getX(), user.getY(), user.getWidth(), user.getHeight() };
    }
    if (area.isEmpty())
        return;

    const auto bounds = displays.logicalToPhysical (getBounds());
    const placement::Rect framed { bounds.getX() - frame.left, bounds.getY() - frame.top,
                                   bounds.getWidth() + frame.left + frame.right, bounds.getHeight() + frame.top + frame.bottom };
    if (onlyWhenOutside && area.contains (framed))
        return;

    const placement::Limits limits { editorLimits.minWidth, editorLimits.minHeight, editorLimits.maxWidth, editorLimits.maxHeight };
    const auto placed = placement::placeInArea (area, frame, content->getWidth(), content->getHeight(), limits);
    if (placed.width != content->getWidth() || placed.height != content->getHeight())
        content->setSize (placed.width, placed.height);     // the window follows its content
    setTopLeftPosition (displays.physicalToLogical (juce::Point<int> { placed.x, placed.y }));
}

/** A size the person gave, by dragging the window's frame or the editor's corner, is the
    one the editor keeps; a size the window took to fit, or that a window manager imposed
    (a tiling one, say), is not. The last step of a drag may arrive just after the button
    was let go. */
void EditorWindow::noteSize()
{
    if (fitting || editor == nullptr || ! isOnDesktop())
        return;
    const auto now = juce::Time::getMillisecondCounter();
    if (xdisplay::pointerButtonDown())
        lastDrag = now;
    else if (lastDrag == 0 || now - lastDrag > 500)
        return;
    keptSize = { editor->getWidth(), editor->getHeight() };
}

} // namespace au
