#pragma once

// A window manager of the test's own, on its own connection and thread, that takes its time over a
// new window, as busy or careful window managers do: it handles a window's map a moment after the
// window asks (reading the window's size hints then, as a window manager reads them as it maps a
// window), puts the window into a frame at the screen's corner and shows it, and moves the frame to
// the position the hints give a moment later still (as KWin does), unless the window asks for
// another position meanwhile. A window whose hints give no position stays in the corner, as a
// window manager that places a window itself may put it. Its frames have a title bar of the height
// asked for (none by default) and no border, and it tells no one of them (as twm): it puts a frame's
// top left where the window asks to be.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>

namespace testsupport
{
    class SlowWindowManager
    {
    public:
        /** What it saw of a window it framed. */
        struct Seen
        {
            bool positionInHints = false;     // as it handled the window's map
            int askedX = 0, askedY = 0;       // where the window stood then
            int movesAskedWhilePlaced = 0;    // positions the window asked for before the frame was moved
            bool placed = false;              // the frame is at its place (or where the window asked)
        };

        SlowWindowManager (std::chrono::milliseconds mapDelayToUse, std::chrono::milliseconds placeDelayToUse, int titleBarHeight = 0)
            : mapDelay (mapDelayToUse), placeDelay (placeDelayToUse), title (titleBarHeight), display (XOpenDisplay (nullptr))
        {
            if (display == nullptr)
                return;
            root = DefaultRootWindow (display);
            XSelectInput (display, root, SubstructureRedirectMask | SubstructureNotifyMask);
            XSync (display, False);
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, root, &attributes);
            redirected = (attributes.all_event_masks & SubstructureRedirectMask) != 0;
            worker = std::thread ([this] { run(); });
        }

        ~SlowWindowManager()
        {
            stop = true;
            if (worker.joinable())
                worker.join();
            if (display != nullptr)
                XCloseDisplay (display);     // the windows it framed go back to the root (its save-set)
        }

        SlowWindowManager (const SlowWindowManager&) = delete;
        SlowWindowManager& operator= (const SlowWindowManager&) = delete;

        bool ready() const { return display != nullptr && redirected; }

        /** What it saw of the window, once it framed it. */
        std::optional<Seen> seen (Window window)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = clients.find (window);
            if (found == clients.end() || found->second.frame == 0)
                return std::nullopt;
            return found->second.seen;
        }

        /** The window it framed, once it has framed one. */
        std::optional<Window> framedWindow()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& [window, client] : clients)
                if (client.frame != 0)
                    return window;
            return std::nullopt;
        }

    private:
        using Clock = std::chrono::steady_clock;

        struct Client
        {
            Window frame = 0;
            Clock::time_point mapDue, placeDue;
            bool mapPending = false, placePending = false;
            Seen seen;
        };

        void run()
        {
            pollfd fd { ConnectionNumber (display), POLLIN, 0 };
            while (! stop)
            {
                while (XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);
                    handle (event);
                }
                handleDue();
                XFlush (display);
                poll (&fd, 1, 5);
            }
        }

        void handle (XEvent& event)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (event.type == MapRequest)
            {
                auto& client = clients[event.xmaprequest.window];
                if (client.frame != 0 || client.mapPending)
                    return;     // one it manages already, or will
                client.mapPending = true;
                client.mapDue = Clock::now() + mapDelay;
            }
            else if (event.type == ConfigureRequest)
            {
                const auto& request = event.xconfigurerequest;
                const auto found = clients.find (request.window);
                if (found == clients.end() || found->second.frame == 0)
                {
                    // Not framed yet: as asked.
                    XWindowChanges changes {};
                    changes.x = request.x;
                    changes.y = request.y;
                    changes.width = request.width;
                    changes.height = request.height;
                    changes.border_width = request.border_width;
                    changes.sibling = request.above;
                    changes.stack_mode = request.detail;
                    XConfigureWindow (display, request.window, (unsigned int) request.value_mask, &changes);
                    return;
                }
                auto& client = found->second;
                XWindowAttributes frame {};
                XGetWindowAttributes (display, client.frame, &frame);
                int x = frame.x, y = frame.y, width = frame.width, height = frame.height - title;
                if ((request.value_mask & (CWX | CWY)) != 0)
                {
                    if ((request.value_mask & CWX) != 0)
                        x = request.x;
                    if ((request.value_mask & CWY) != 0)
                        y = request.y;
                    if (client.placePending)
                    {
                        ++client.seen.movesAskedWhilePlaced;
                        client.placePending = false;     // the window's word over its own
                        client.seen.placed = true;
                    }
                }
                if ((request.value_mask & CWWidth) != 0)
                    width = request.width;
                if ((request.value_mask & CWHeight) != 0)
                    height = request.height;
                XMoveResizeWindow (display, client.frame, x, y, (unsigned int) width, (unsigned int) (height + title));
                XResizeWindow (display, request.window, (unsigned int) width, (unsigned int) height);
                tellPosition (request.window, x, y + title, width, height);
            }
        }

        void handleDue()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto now = Clock::now();
            for (auto& [window, client] : clients)
            {
                if (client.mapPending && now >= client.mapDue)
                {
                    client.mapPending = false;
                    frame (window, client);
                }
                if (client.placePending && now >= client.placeDue)
                {
                    client.placePending = false;
                    client.seen.placed = true;
                    if (client.seen.positionInHints)
                    {
                        XMoveWindow (display, client.frame, client.seen.askedX, client.seen.askedY);
                        XWindowAttributes attributes {};
                        XGetWindowAttributes (display, window, &attributes);
                        tellPosition (window, client.seen.askedX, client.seen.askedY + title, attributes.width, attributes.height);
                    }
                }
            }
        }

        void frame (Window window, Client& client)
        {
            XSizeHints hints {};
            long supplied = 0;
            client.seen.positionInHints = XGetWMNormalHints (display, window, &hints, &supplied) != 0
                                       && (hints.flags & (USPosition | PPosition)) != 0;
            XWindowAttributes attributes {};
            if (! XGetWindowAttributes (display, window, &attributes))
                return;
            client.seen.askedX = attributes.x;
            client.seen.askedY = attributes.y;

            client.frame = XCreateSimpleWindow (display, root, 0, 0, (unsigned int) attributes.width,
                                                (unsigned int) (attributes.height + title), 0, 0, 0);
            XSelectInput (display, client.frame, SubstructureRedirectMask | SubstructureNotifyMask);     // the window's requests come here
            XAddToSaveSet (display, window);
            XReparentWindow (display, window, client.frame, 0, title);
            const long state[2] = { NormalState, 0 };
            const auto wmState = XInternAtom (display, "WM_STATE", False);
            XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (state), 2);
            XMapWindow (display, window);
            XMapWindow (display, client.frame);
            client.placePending = true;
            client.placeDue = Clock::now() + placeDelay;
        }

        /** The window manager's word to a window on where it now is (ICCCM's synthetic notice). */
        void tellPosition (Window window, int x, int y, int width, int height)
        {
            XEvent notice {};
            notice.xconfigure.type = ConfigureNotify;
            notice.xconfigure.display = display;
            notice.xconfigure.event = window;
            notice.xconfigure.window = window;
            notice.xconfigure.x = x;
            notice.xconfigure.y = y;
            notice.xconfigure.width = width;
            notice.xconfigure.height = height;
            XSendEvent (display, window, False, StructureNotifyMask, &notice);
        }

        const std::chrono::milliseconds mapDelay, placeDelay;
        const int title;
        Display* display = nullptr;
        Window root = 0;
        bool redirected = false;
        std::atomic<bool> stop { false };
        std::mutex mutex;
        std::map<Window, Client> clients;
        std::thread worker;
    };
}
