#pragma once

// The component's own work on JUCE's connection to the X server, beside JUCE's. Kept in a file of
// its own because Xlib's headers define names (Status, None, Bool, ...) that the component uses.

#include <functional>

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

    /** Gives the window manager the peer's current size limits at once. */
    void updateSizeLimits (juce::ComponentPeer& peer);
}
