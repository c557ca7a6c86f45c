// The editor's window: where it opens, its frame, its size rules and the desktop's scale, on the
// X display through XDisplay and by the rules of Placement.

#include "EditorWindow.h"
#include "XDisplay.h"

#include <cerrno>
#include <cmath>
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

/** The window's content: the editor drawn at the desktop's scale (by the transform a host gives
    an editor), this holder the editor's size in the screen's pixels. The window's size reaches the
    editor in the editor's units, and a size the editor takes itself (its corner) the window. */
class EditorWindow::ScaledEditor final : public juce::Component
{
public:
    ScaledEditor (juce::AudioProcessorEditor& editorToHold, double scaleToUse) : editor (&editorToHold), scale (scaleToUse)
    {
        if (scale != 1.0)
            editorToHold.setScaleFactor ((float) scale);
        addAndMakeVisible (editorToHold);
        setSize (toScreen (editorToHold.getWidth()), toScreen (editorToHold.getHeight()));
    }

    ~ScaledEditor() override
    {
        if (editor == nullptr)
            return;
        removeChildComponent (editor);
        if (scale != 1.0)
            editor->setScaleFactor (1.0f);
    }

    int toScreen (int units) const { return (int) std::lround (units * scale); }
    // Rounded up: the editor fills the window, the fraction of a unit beyond it cut off.
    int toEditor (int pixels) const { return (int) std::ceil (pixels / scale - 1.0e-9); }

    void resized() override
    {
        if (editor == nullptr)
            return;
        const juce::ScopedValueSetter<bool> following (followingWindow, true);
        editor->setBounds (0, 0, toEditor (getWidth()), toEditor (getHeight()));
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor && ! followingWindow)
            setSize (toScreen (editor->getWidth()), toScreen (editor->getHeight()));
    }

private:
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
    const double scale;
    bool followingWindow = false;
};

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
    // Text and controls at the size the person chose for the desktop's programs.
    scale = xdisplay::desktopScale();
    scaled = std::make_unique<ScaledEditor> (editorToShow, scale);
    setContentNonOwned (scaled.get(), true);

    // Made first and shown only once it is named and placed, with the frame the window
    // manager says it will add: a window shown at the wrong place or size would be moved
    // in front of the person's eyes, and some window managers place or maximise it on their own.
    const juce::ScopedValueSetter<bool> busy (fitting, true);
    keepEditorLimits();
    addToDesktop();
    if (auto* peer = getPeer())
    {
        if (editorLimits.maxWidth > 0)
            xdisplay::keepSizeLimits (*peer, windowLimits());
        xdisplay::nameWindow (*peer, programName(), title.toStdString());
        placedFrame = xdisplay::askFrame (*peer).value_or (placement::Frame {});
    }
    place (placedFrame);

    // JUCE asks for the window's position again as it first paints, at whatever it last read of
    // it; a window manager that maps the window in a frame at the screen's corner and moves the
    // frame into place a moment later (KWin) would be told that corner. Painted once before it
    // is shown, the window asks for no position until the window manager has placed it.
    if (auto* peer = getPeer())
    {
        peer->repaint (getLocalBounds());
        peer->performAnyPendingRepaintsNow();
    }
    setVisible (true);
}

EditorWindow::~EditorWindow()
{
    if (auto* peer = getPeer())
        xdisplay::forgetHints (*peer);
    clearContentComponent();
    scaled.reset();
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
    tells of) only once it frames the window; the editor's limits are for the editor alone, and so
    are those the window manager is given (kept in the window's hints, whoever writes them). */
void EditorWindow::keepEditorLimits()
{
    if (editorLimits.maxWidth <= 0)
        return;
    auto* peer = getPeer();
    placement::Frame frame;
    bool frameKnown = false;
    std::optional<placement::Frame> told;     // what JUCE reads as the frame, when it is ours
    if (peer != nullptr)
        if (const auto known = xdisplay::frameOf (*peer))
        {
            frame = *known;
            frameKnown = true;
            told = xdisplay::tellFrame (*peer);     // none when the window manager tells it itself
        }

    // JUCE checks the window's size against these limits at once, with the frame it knows: a
    // frame it has not read yet is left out, or the window would grow by it. Once JUCE knows a
    // frame it keeps it (it reads it again only while it knows none); the limits take it at the
    // window's next move or resize.
    const auto juceFrame = juceKnownFrame().value_or (placement::Frame {});
    const auto limits = windowLimits();
    if (! limitsSet || juceFrame != limitsFrame)
    {
        limitsSet = true;
        limitsFrame = juceFrame;
        setResizeLimits (limits.minWidth + juceFrame.left + juceFrame.right, limits.minHeight + juceFrame.top + juceFrame.bottom,
                         limits.maxWidth + juceFrame.left + juceFrame.right, limits.maxHeight + juceFrame.top + juceFrame.bottom);
    }
    // A frame other than the one the window was placed with, known only once it was shown,
    // may push its edges off the usable area: placed again, once.
    if (frameKnown && frame != placedFrame && ! fitting && ! replaced && isShowing())
    {
        // A frame just told, that JUCE has not read yet: JUCE would ask for the position
        // without it, and again with it as it paints after a pause; placed a moment later.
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
}

/** The editor's limits in the screen's pixels: the window's own, without its frame. */
placement::Limits EditorWindow::windowLimits() const
{
    const auto atLeast = [this] (int units) { return (int) std::ceil (units * scale - 1.0e-9); };
    const auto atMost = [this] (int units) { return (int) std::floor (units * scale + 1.0e-9); };
    return { atLeast (editorLimits.minWidth), atLeast (editorLimits.minHeight), atMost (editorLimits.maxWidth), atMost (editorLimits.maxHeight) };
}

std::optional<placement::Frame> EditorWindow::juceKnownFrame()
{
    if (auto* peer = getPeer())
        if (const auto known = peer->getFrameSizeIfPresent(); known && ! known->isEmpty())
            return placement::Frame { known->getLeft(), known->getRight(), known->getTop(), known->getBottom() };
    return std::nullopt;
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

    const auto placed = placement::placeInArea (area, frame, content->getWidth(), content->getHeight(), windowLimits());
    if (placed.width != content->getWidth() || placed.height != content->getHeight())
        content->setSize (placed.width, placed.height);     // the window follows its content

    // The window manager puts the frame's top left where the window asks to be (the window's
    // gravity). Until it has placed the window, whatever writes the window's hints keeps that
    // position in them.
    const placement::Rect asked { placed.x - frame.left, placed.y - frame.top, placed.width, placed.height };
    if (auto* peer = getPeer(); peer != nullptr && ! isShowing())
        xdisplay::keepPlacement (*peer, asked);
    // JUCE asks for the position it is given less the frame it knows, and it may learn of the
    // frame as it moves the window: given the position again then, it asks for the same place and
    // holds the inside's place as its own, as it does once the window manager has framed it.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto known = juceKnownFrame().value_or (placement::Frame {});
        setTopLeftPosition (displays.physicalToLogical (juce::Point<int> { asked.x + known.left, asked.y + known.top }));
    }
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
