#pragma once

// A bare X server (Xvfb, as the tests run under xvfb-run) has no window manager, so the atoms a
// window manager creates (WM_PROTOCOLS, WM_DELETE_WINDOW, ...) do not exist yet. JUCE 7.0.5 looks
// them up without creating them when it first connects and then sets a window property named by
// atom 0, which ends the process with BadAtom. This creates them as a window manager would, on a
// connection kept open until the test process exits, so that the server does not reset and
// forget them when some other client disconnects. libX11 is loaded at run time, as JUCE loads it.

#include <dlfcn.h>

#include <cstdlib>

namespace testsupport
{
    // Returns whether the atoms exist now (false without a display or without libX11).
    inline bool createWindowManagerAtoms()
    {
        static const bool created = []
        {
            const char* name = std::getenv ("DISPLAY");
            if (name == nullptr || *name == '\0')
                return false;

            void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (x11 == nullptr)
                return false;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            using Sync = int (*) (void*, int);
            const auto openDisplay = (OpenDisplay) dlsym (x11, "XOpenDisplay");
            const auto internAtom = (InternAtom) dlsym (x11, "XInternAtom");
            const auto sync = (Sync) dlsym (x11, "XSync");
            if (openDisplay == nullptr || internAtom == nullptr || sync == nullptr)
                return false;

            // Kept open until the process exits, then closed so that nothing of it is left behind.
            using CloseDisplay = int (*) (void*);
            struct Connection
            {
                void* display = nullptr;
                CloseDisplay close = nullptr;
                ~Connection()
                {
                    if (display != nullptr && close != nullptr)
                        close (display);
                }
            };
            static Connection connection { openDisplay (nullptr), (CloseDisplay) dlsym (x11, "XCloseDisplay") };
            void* display = connection.display;
            if (display == nullptr)
                return false;

            for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                      "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR" })
                internAtom (display, atom, 0);
            sync (display, 0);
            return true;
        }();
        return created;
    }
}
