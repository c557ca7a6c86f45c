#pragma once

// A person's pointer on the X display: finds a window the program under test shows, clicks into it
// with the XTest extension (the server moves its real pointer and makes the button events, exactly
// as for a mouse) and reads its pixels back. On its own connection, used only by the test's thread.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace testsupport
{
    class RealPointer
    {
    public:
        RealPointer() : display (XOpenDisplay (nullptr))
        {
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            testing = display != nullptr && XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
        }

        ~RealPointer()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        RealPointer (const RealPointer&) = delete;
        RealPointer& operator= (const RealPointer&) = delete;

        /** Connected, with XTest on the server. */
        bool ready() const { return testing; }

        /** A shown top-level window whose size lies within the limits, as soon as there is one within
            the time allowed. Without a window manager top-level windows are the root's own children;
            a window manager puts each in a frame of its own and marks it with WM_STATE. */
        std::optional<Window> waitForWindow (int minWidth, int minHeight, int maxWidth, int maxHeight,
                                             std::chrono::milliseconds allowed)
        {
            const auto deadline = std::chrono::steady_clock::now() + allowed;
            for (;;)
            {
                if (auto found = shownWindow (minWidth, minHeight, maxWidth, maxHeight))
                    return found;
                if (std::chrono::steady_clock::now() > deadline)
                    return std::nullopt;
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        }

        /** Moves the pointer onto (x, y) of the window and presses and releases the left button; the
            pointer then stays where it is, as a hand on a resting mouse leaves it. */
        bool click (Window window, int x, int y)
        {
            int rootX = 0, rootY = 0;
            Window child = 0;
            if (! XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child))
                return false;
            XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, CurrentTime);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));    // the window sees the pointer arrive first
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
            return true;
        }

        /** Moves the pointer to (x, y) of the screen. */
        void moveTo (int x, int y)
        {
            XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
            XSync (display, False);
        }

        /** Presses the left button, or lets it go, where the pointer is. */
        void hold (bool down)
        {
            XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
            XSync (display, False);
        }

        /** The colour at (x, y) of the window as the server holds it, 0xffRRGGBB; none when it cannot be read. */
        std::optional<unsigned int> pixel (Window window, int x, int y)
        {
            XImage* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);
            if (image == nullptr)
                return std::nullopt;
            const auto value = (unsigned int) XGetPixel (image, 0, 0);
            XDestroyImage (image);
            return 0xff000000u | (value & 0xffffffu);
        }

        /** Where the window and the pointer are, for a failure's message. */
        std::string describe (Window window)
        {
            int x = 0, y = 0, pointerX = 0, pointerY = 0, windowX = 0, windowY = 0;
            unsigned int mask = 0;
            Window child = 0, rootReturn = 0, under = 0;
            XWindowAttributes a {};
            XGetWindowAttributes (display, window, &a);
            XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
            XQueryPointer (display, DefaultRootWindow (display), &rootReturn, &under, &pointerX, &pointerY, &windowX, &windowY, &mask);
            return "window " + std::to_string (window) + " " + std::to_string (a.width) + "x" + std::to_string (a.height)
                 + " at " + std::to_string (x) + "," + std::to_string (y) + " (map state " + std::to_string (a.map_state)
                 + "), pointer at " + std::to_string (pointerX) + "," + std::to_string (pointerY) + " over window "
                 + std::to_string (under);
        }

    private:
        std::optional<Window> shownWindow (int minWidth, int minHeight, int maxWidth, int maxHeight)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (! XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
                return std::nullopt;

            std::optional<Window> found;
            for (unsigned int i = 0; i < count && ! found; ++i)
            {
                const auto window = clientIn (children[i]).value_or (children[i]);
                XWindowAttributes a;
                if (XGetWindowAttributes (display, window, &a) && a.map_state == IsViewable
                    && a.c_class == InputOutput && a.width >= minWidth && a.height >= minHeight
                    && a.width <= maxWidth && a.height <= maxHeight)
                    found = window;
            }
            if (children != nullptr)
                XFree (children);
            return found;
        }

        /** The window itself or the first one inside it that a window manager marked as its client. */
        std::optional<Window> clientIn (Window window)
        {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const Atom state = XInternAtom (display, "WM_STATE", True);
            if (state != 0 && XGetWindowProperty (display, window, state, 0, 0, False, AnyPropertyType, &type, &format,
                                                  &items, &after, &data) == Success)
            {
                if (data != nullptr)
                    XFree (data);
                if (type != 0)
                    return window;
            }

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (! XQueryTree (display, window, &root, &parent, &children, &count))
                return std::nullopt;
            std::optional<Window> found;
            for (unsigned int i = 0; i < count && ! found; ++i)
                found = clientIn (children[i]);
            if (children != nullptr)
                XFree (children);
            return found;
        }

        Display* display = nullptr;
        bool testing = false;
    };
}

// Xlib's names that other code uses for its own.
#undef Status
#undef Bool
#undef None
#undef Success
#undef True
#undef False
#undef Always
