#pragma once

// The component's own work on JUCE's connection to the X server, beside JUCE's. Kept in a file of
// its own because Xlib's headers define names (Status, None, Bool, ...) that the component uses.

#include "Placement.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
    class ComponentPeer;
}

namespace au::xdisplay
{
    /** Before JUCE first connects to the display: makes sure the window manager's atoms exist, as a
        window manager would create them. JUCE looks them up without creating them once, when it
        connects, and later names window properties by them; on a server without a window manager
        it would name them by atom 0, and the server's BadAtom error ends the process. Nothing when
        JUCE is connected already or there is no display to connect to. */
    void prepareConnection();

    /** Lets JUCE handle the events that Xlib has already read off its connection. JUCE reads the
        connection only when its socket has news, but Xlib also reads events while it waits for a
        reply (JUCE's own round trips while it paints, say); those wait in Xlib's queue, a click
        among them, until something else arrives on the socket. Message thread only. Returns
        whether there were any. */
    bool handleQueuedEvents();

    /** Runs makeWindow and waits for the server's answer to everything it sent: false when the
        server reported an error meanwhile (instead of Xlib's default, which ends the process). */
    bool madeWithoutErrors (const std::function<void()>& makeWindow);

    /** Whether the connection to the display was lost (the server ended, the connection was cut or
        killed) since JUCE connected. From JUCE's first connection on, Xlib's defaults, which end
        the process on such a loss and on any error the server reports, are replaced: a loss is
        noted here and the process goes on (every later call on the connection returns at once);
        an error, such as a request on a window another client destroyed, is ignored. */
    bool connectionLost();

    /** Asks the server for an answer, and returns whether the connection still stands. */
    bool connectionStands();

    /** Whether the peer's window is still on the display: false once another client destroyed it
        (or the connection is lost). One round trip to the server. */
    bool windowExists (juce::ComponentPeer& peer);

    /** The size hints of the peer's window as the window manager is to read them, whoever writes
        them. JUCE writes them whenever the window's geometry changes: its own limits less the
        frame it knows (none before the window manager tells it), and after a pause its position
        and size alone, without limits. From now on every write, JUCE's included, gives the
        window manager the limits of the window itself (without the frame the window manager
        adds). Written at once. */
    void keepSizeLimits (juce::ComponentPeer& peer, const placement::Limits& limits);

    /** Until the window manager has placed the peer's window (mapped it), every write of the
        window's size hints keeps in them the position and size asked for, with the gravity by which
        the window manager puts the frame's top left at that position: JUCE leaves the position out
        when it writes the limits, and a window manager that finds no position when it maps a window
        places it itself (xfwm4 puts a large one in the screen's corner). Before the window is shown. */
    void keepPlacement (juce::ComponentPeer& peer, const placement::Rect& asked);

    /** Drops what is kept for the peer's window's hints: as the window goes. */
    void forgetHints (juce::ComponentPeer& peer);

    /** How much larger than its own units the desktop wants a program drawn
        (placement::desktopScale): from its settings daemon (XSETTINGS, read by JUCE:
        Gdk/WindowScalingFactor and Xft/DPI) and the X resources' Xft.dpi (RESOURCE_MANAGER), the
        dots per inch from the daemon when it gives them. 1 without a display. */
    double desktopScale();

    /** Names the peer's window as desktop programs do (WM_CLASS): the instance name and the class
        by which panels and window managers group and find it. Before the window is shown. */
    void nameWindow (juce::ComponentPeer& peer, const std::string& instanceName, const std::string& className);

    /** The desktop a new window opens on, in the screen's pixels: its monitors (RandR's, which
        include those made with `xrandr --setmonitor`), where the pointer is, the usable area of the
        current desktop (_NET_WORKAREA) and the whole screen. */
    struct Desktop
    {
        std::vector<placement::Monitor> monitors;
        std::optional<std::pair<int, int>> pointer;
        placement::Rect usable, screen;
    };
    std::optional<Desktop> readDesktop();

    /** The frame the window manager put around the peer's window: as it says (_NET_FRAME_EXTENTS,
        none until it has), or, from one that never says (twm), as measured from the window it put
        the peer's into. */
    std::optional<placement::Frame> frameOf (juce::ComponentPeer& peer);

    /** For a window manager that tells of no frames (twm): writes where JUCE reads it
        (_NET_FRAME_EXTENTS) what JUCE must leave out of the window's position when it asks for it:
        the frame inside its border, whose inside such a window manager puts where the window asks
        to be. JUCE asks for the window's own position again when it paints after a pause; without
        this the window would move down by its title bar each time. Returns what it wrote; none
        when the window manager tells of its frames itself, or has not framed the window. */
    std::optional<placement::Frame> tellFrame (juce::ComponentPeer& peer);

    /** For a window not yet shown: asks a window manager that offers it what frame it will add
        (_NET_REQUEST_FRAME_EXTENTS) and waits a moment for the answer. */
    std::optional<placement::Frame> askFrame (juce::ComponentPeer& peer);

    /** Whether a pointer button is held down: the person is dragging. */
    bool pointerButtonDown();
}
