#pragma once

// An X server of the test's own (Xvfb), with a window manager when asked (openbox, xfwm4, or another), that the
// test may end as a person's display ends; and what other programs do to a window on it: destroy it
// (as `xdotool windowclose` does) or cut its program's connection (as `xkill` does). Xlib's
// defaults would end the test's own process on an error or a lost connection: its connections are
// closed before the server is ended, and errors are ignored.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{
    class VirtualDisplay
    {
    public:
        /** A server with a screen of width x height pixels and the named window manager ("" for none). */
        struct Setup
        {
            std::string windowManager;
            int width = 1920, height = 1200;
        };

        explicit VirtualDisplay (bool withWindowManager) : VirtualDisplay (Setup { withWindowManager ? "openbox" : "" }) {}

        explicit VirtualDisplay (const Setup& setup) : windowManager (setup.windowManager)
        {
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            // Numbers far from the :0 a person's desktop and `xvfb-run` use, one per process, the next
            // when another server holds one.
            for (int attempt = 0; attempt < 40 && display.empty(); ++attempt)
                startServer (400 + (int) ((getpid() * 7 + attempt * 13) % 3800), setup);
            if (display.empty())
                return;
            connection = XOpenDisplay (display.c_str());
            if (connection == nullptr || windowManager.empty())
                return;

            // xfwm4 reads its settings over a session bus (its own here, with the settings daemon it
            // starts) and keeps them in a home of its own, apart from the person's.
            if (windowManager == "xfwm4")
            {
                char pattern[] = "/tmp/orlith-wm-home-XXXXXX";
                if (mkdtemp (pattern) != nullptr)
                    home = pattern;
            }
            manager = fork();
            if (manager == 0)
            {
                setpgid (0, 0);     // the window manager and what it starts end together
                quiet();
                setenv ("DISPLAY", display.c_str(), 1);
                if (windowManager == "openbox")
                    execlp ("openbox", "openbox", "--sm-disable", (char*) nullptr);
                else if (windowManager == "xfwm4")
                {
                    for (const auto* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
                        setenv (variable, home.c_str(), 1);
                    setenv ("NO_AT_BRIDGE", "1", 1);
                    execlp ("dbus-run-session", "dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable", (char*) nullptr);
                }
                else
                    execlp (windowManager.c_str(), windowManager.c_str(), (char*) nullptr);
                _exit (127);
            }
            if (manager > 0)
                setpgid (manager, manager);     // already its own group when the test ends it, however early
            // Managed once the window manager redirects the root's requests and, when it follows
            // the desktop conventions (twm does not), has put up its check window.
            const auto check = XInternAtom (connection, "_NET_SUPPORTING_WM_CHECK", False);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (! managed && std::chrono::steady_clock::now() < deadline)
            {
                XWindowAttributes root {};
                XGetWindowAttributes (connection, DefaultRootWindow (connection), &root);
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                const bool checked = windowManager == "twm"
                                  || (XGetWindowProperty (connection, DefaultRootWindow (connection), check, 0, 1, False, XA_WINDOW,
                                                          &type, &format, &count, &after, &data) == Success && count == 1);
                if (data != nullptr)
                    XFree (data);
                managed = (root.all_event_masks & SubstructureRedirectMask) != 0 && checked;
                if (! managed)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            // Let it settle: panels, work area.
            if (managed)
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }

        ~VirtualDisplay() { end(); }
        VirtualDisplay (const VirtualDisplay&) = delete;
        VirtualDisplay& operator= (const VirtualDisplay&) = delete;

        /** Running, and managed when a window manager was asked for. */
        bool ready() const { return connection != nullptr && (manager < 0 || managed); }
        /** The test's own connection to it. */
        Display* x() const { return connection; }
        /** ":N", for DISPLAY. */
        const std::string& name() const { return display; }

        /** The shown window whose title is that, as soon as there is one within the time allowed and
            while its program is going. */
        std::optional<Window> waitForWindow (const std::string& title, std::chrono::seconds allowed,
                                             const std::function<bool()>& going)
        {
            const auto deadline = std::chrono::steady_clock::now() + allowed;
            while (connection != nullptr && std::chrono::steady_clock::now() < deadline && going())
            {
                if (auto found = shown (DefaultRootWindow (connection), title))
                    return found;
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            return std::nullopt;
        }

        /** Whether the window shows more than its black background: its program paints it, so it
            has made it and serves its events. */
        bool painted (Window window)
        {
            XImage* image = XGetImage (connection, window, 0, 0, 64, 64, AllPlanes, ZPixmap);
            if (image == nullptr)
                return false;
            bool any = false;
            for (int y = 0; y < 64 && ! any; ++y)
                for (int x = 0; x < 64 && ! any; ++x)
                    any = (XGetPixel (image, x, y) & 0xffffff) != 0;
            XDestroyImage (image);
            return any;
        }

        /** As `xdotool windowclose` does. */
        void destroy (Window window)
        {
            XDestroyWindow (connection, window);
            XSync (connection, False);
        }

        /** As `xkill` does: the server cuts the connection of the window's program. */
        void killClientOf (Window window)
        {
            XKillClient (connection, window);
            XSync (connection, False);
        }

        /** Ends the server, as a display that goes away, and then the window manager. */
        void end()
        {
            if (connection != nullptr)
                XCloseDisplay (connection);
            connection = nullptr;
            for (auto* pid : { &server, &manager })
                if (*pid > 0)
                {
                    kill (pid == &manager ? -*pid : *pid, SIGTERM);     // the window manager's whole group
                    waitpid (*pid, nullptr, 0);
                    *pid = -1;
                }
            if (! home.empty())
            {
                std::error_code ignored;
                std::filesystem::remove_all (home, ignored);
                home.clear();
            }
        }

    private:
        void startServer (int number, const Setup& setup)
        {
            int ends[2];
            if (pipe (ends) != 0)
                return;
            const auto pid = fork();
            if (pid == 0)
            {
                close (ends[0]);
                quiet();
                const auto name = ":" + std::to_string (number), fd = std::to_string (ends[1]);
                const auto screen = std::to_string (setup.width) + "x" + std::to_string (setup.height) + "x24";
                execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                        (char*) nullptr);
                _exit (127);
            }
            close (ends[1]);
            std::string got;
            char c = 0;
            while (read (ends[0], &c, 1) == 1 && c != '\n')
                got += c;
            close (ends[0]);
            if (pid < 0)
                return;
            if (got.empty())
            {
                // Taken by another server: this one has ended.
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
                return;
            }
            server = pid;
            display = ":" + got;
        }

        static void quiet()
        {
            const int null = open ("/dev/null", O_RDWR);
            dup2 (null, 0);
            dup2 (null, 1);
            dup2 (null, 2);
        }

        std::optional<Window> shown (Window parent, const std::string& title)
        {
            Window root = 0, up = 0, *children = nullptr;
            unsigned int count = 0;
            if (! XQueryTree (connection, parent, &root, &up, &children, &count))
                return std::nullopt;
            std::optional<Window> found;
            for (unsigned int i = 0; i < count && ! found; ++i)
            {
                XWindowAttributes a {};
                if (titleOf (children[i]) == title && XGetWindowAttributes (connection, children[i], &a)
                    && a.map_state == IsViewable)
                    found = children[i];
                if (! found)
                    found = shown (children[i], title);
            }
            if (children != nullptr)
                XFree (children);
            return found;
        }

        // WM_NAME's bytes, whatever their encoding (JUCE gives UTF-8).
        std::string titleOf (Window window)
        {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::string title;
            if (XGetWindowProperty (connection, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                    &after, &data) == Success && data != nullptr && format == 8)
                title.assign (reinterpret_cast<const char*> (data), count);
            if (data != nullptr)
                XFree (data);
            return title;
        }

        std::string windowManager;
        std::string home;     // the window manager's own, when it keeps settings
        std::string display;
        Display* connection = nullptr;
        pid_t server = -1, manager = -1;
        bool managed = false;
    };
}
