#pragma once

// What a window manager tells a window about its frame, done by hand on a server without one: the
// frame's size in _NET_FRAME_EXTENTS and a move of the window (the window manager's ConfigureNotify),
// and the desktop's usable area in _NET_WORKAREA; and the X resources a desktop sets (xrdb). Also
// reads back the size limits the window gives the window manager, and where it is. On its own
// connection.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <optional>
#include <string>

namespace testsupport
{
    struct SizeLimits
    {
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
        bool operator== (const SizeLimits& o) const
        {
            return minWidth == o.minWidth && minHeight == o.minHeight && maxWidth == o.maxWidth && maxHeight == o.maxHeight;
        }
    };

    class WindowFrame
    {
    public:
        WindowFrame() : display (XOpenDisplay (nullptr)) {}
        ~WindowFrame()
        {
            if (display == nullptr)
                return;
            if (workAreaSet)
                XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_WORKAREA", False));
            if (resourcesSet)
                XDeleteProperty (display, DefaultRootWindow (display), XA_RESOURCE_MANAGER);
            XSync (display, False);
            XCloseDisplay (display);
        }
        WindowFrame (const WindowFrame&) = delete;
        WindowFrame& operator= (const WindowFrame&) = delete;

        bool ready() const { return display != nullptr; }

        /** Tells the window that a frame of these sizes is around it, then moves it by one pixel. */
        void frame (Window window, long left, long right, long top, long bottom)
        {
            const long extents[4] = { left, right, top, bottom };
            XChangeProperty (display, window, XInternAtom (display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                             PropModeReplace, reinterpret_cast<const unsigned char*> (extents), 4);
            XSync (display, False);

            XWindowAttributes a {};
            XGetWindowAttributes (display, window, &a);
            XMoveWindow (display, window, a.x + 1, a.y);
            XSync (display, False);
        }

        /** Gives the window another size, as a tiling window manager does. */
        void resize (Window window, int width, int height)
        {
            XResizeWindow (display, window, (unsigned int) width, (unsigned int) height);
            XSync (display, False);
        }

        /** Makes a monitor of that part of the screen, as `xrandr --setmonitor NAME geometry none` does. */
        bool monitor (const char* name, int x, int y, int width, int height)
        {
            int eventBase = 0, errorBase = 0;
            if (! XRRQueryExtension (display, &eventBase, &errorBase))
                return false;
            XRRMonitorInfo info {};
            info.name = XInternAtom (display, name, False);
            info.x = x;
            info.y = y;
            info.width = width;
            info.height = height;
            info.mwidth = width / 4;
            info.mheight = height / 4;
            XRRSetMonitor (display, DefaultRootWindow (display), &info);
            XSync (display, False);
            return true;
        }

        struct Extents
        {
            long left = 0, right = 0, top = 0, bottom = 0;
        };

        /** The frame a window manager says it put around the window (_NET_FRAME_EXTENTS). */
        std::optional<Extents> frameOf (Window window)
        {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::optional<Extents> told;
            if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                                    &type, &format, &count, &after, &data) == Success && data != nullptr && count == 4)
            {
                const auto* e = reinterpret_cast<const long*> (data);
                told = Extents { e[0], e[1], e[2], e[3] };
            }
            if (data != nullptr)
                XFree (data);
            return told;
        }

        /** The minimum and maximum size in the window's WM_NORMAL_HINTS; none when it gives neither. */
        std::optional<SizeLimits> sizeLimits (Window window)
        {
            XSizeHints hints {};
            long supplied = 0;
            if (! XGetWMNormalHints (display, window, &hints, &supplied) || (hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize))
                return std::nullopt;
            return SizeLimits { hints.min_width, hints.min_height, hints.max_width, hints.max_height };
        }

        /** Says that windows may use this part of the screen (the desktop less its panels), as a
            window manager does; taken back when this helper goes. */
        void workArea (long x, long y, long width, long height)
        {
            const long area[4] = { x, y, width, height };
            XChangeProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                             PropModeReplace, reinterpret_cast<const unsigned char*> (area), 4);
            XSync (display, False);
            workAreaSet = true;
        }

        /** Gives the server these X resources (RESOURCE_MANAGER), as `xrdb` does; taken back when
            this helper goes. */
        void resources (const std::string& text)
        {
            XChangeProperty (display, DefaultRootWindow (display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (text.data()), (int) text.size());
            XSync (display, False);
            resourcesSet = true;
        }

        struct Placement
        {
            int x = 0, y = 0, width = 0, height = 0;
        };

        /** The window's place on the screen and its size. */
        std::optional<Placement> placement (Window window)
        {
            XWindowAttributes a {};
            int x = 0, y = 0;
            Window child = 0;
            if (! XGetWindowAttributes (display, window, &a)
                || ! XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child))
                return std::nullopt;
            return Placement { x, y, a.width, a.height };
        }

    private:
        Display* display = nullptr;
        bool workAreaSet = false, resourcesSet = false;
    };
}
