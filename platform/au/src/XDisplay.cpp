#include "XDisplay.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1     // JUCE's own X window system and its Xlib entry points
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>
#include <thread>

namespace au::xdisplay
{

namespace
{
    // The atoms JUCE looks up only if they exist and then uses unchecked.
    constexpr const char* windowManagerAtoms[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_SKIP_TASKBAR"
    };

    /** Xlib, loaded at run time as JUCE loads it, for a connection of the component's own. */
    struct Xlib
    {
        Xlib()
        {
            library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr)
                return;
            openDisplay = (decltype (openDisplay)) dlsym (library, "XOpenDisplay");
            closeDisplay = (decltype (closeDisplay)) dlsym (library, "XCloseDisplay");
            internAtom = (decltype (internAtom)) dlsym (library, "XInternAtom");
            sync = (decltype (sync)) dlsym (library, "XSync");
            // Debian's libX11 has it since 1.7; without it a lost connection still ends the process.
            setIOErrorExitHandler = (decltype (setIOErrorExitHandler)) dlsym (library, "XSetIOErrorExitHandler");
            getNormalHints = (decltype (getNormalHints)) dlsym (library, "XGetWMNormalHints");

            // RandR's monitors, which JUCE does not read: those of `xrandr --setmonitor` as well.
            randr = dlopen ("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL);
            if (randr != nullptr)
            {
                getMonitors = (decltype (getMonitors)) dlsym (randr, "XRRGetMonitors");
                freeMonitors = (decltype (freeMonitors)) dlsym (randr, "XRRFreeMonitors");
            }
        }

        bool loaded() const { return openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr && sync != nullptr; }

        void* library = nullptr;
        ::Display* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (::Display*) = nullptr;
        Atom (*internAtom) (::Display*, const char*, int) = nullptr;
        int (*sync) (::Display*, int) = nullptr;
        void (*setIOErrorExitHandler) (::Display*, void (*) (::Display*, void*), void*) = nullptr;
        int (*getNormalHints) (::Display*, ::Window, XSizeHints*, long*) = nullptr;
        void* randr = nullptr;
        XRRMonitorInfo* (*getMonitors) (::Display*, ::Window, int, int*) = nullptr;
        void (*freeMonitors) (XRRMonitorInfo*) = nullptr;
    };

    const Xlib& xlib()
    {
        static const Xlib loaded;
        return loaded;
    }

    ::Display* juceDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }

    bool errorReported = false;

    int noteError (::Display*, XErrorEvent*)
    {
        errorReported = true;
        return 0;
    }

    // Xlib's defaults print and end the process. A window that another client destroyed makes the
    // server answer requests on it with errors: nothing the process must end for.
    int ignoreError (::Display*, XErrorEvent*)
    {
        return 0;
    }

    std::atomic<bool> lost { false };
    ::Display* guarded = nullptr;     // the connection whose handlers are ours

    int noteLoss (::Display*)
    {
        lost = true;
        return 0;
    }

    // Returning lets the process go on; Xlib marks the connection dead and returns at once from
    // every later call on it.
    void goOnAfterLoss (::Display*, void*)
    {
        lost = true;
    }

    /** Ours in place of Xlib's defaults on JUCE's connection, once it exists. JUCE installs
        handlers of its own only in a standalone application, never in a plug-in. */
    void guardConnection()
    {
        auto* display = juceDisplay();
        if (display == nullptr || display == guarded)
            return;
        auto& x = *juce::X11Symbols::getInstance();
        x.xSetErrorHandler (ignoreError);
        x.xSetIOErrorHandler (noteLoss);
        if (xlib().setIOErrorExitHandler != nullptr)
            xlib().setIOErrorExitHandler (display, goOnAfterLoss, nullptr);
        guarded = display;
    }
}

void prepareConnection()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
    {
        guardConnection();
        return;
    }
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return;

    const auto& x = xlib();
    if (! x.loaded())
        return;
    auto* own = x.openDisplay (nullptr);
    if (own == nullptr)
        return;     // JUCE finds no display either, and the window is refused for that

    for (auto* atom : windowManagerAtoms)
        x.internAtom (own, atom, False);
    x.sync (own, False);

    // JUCE connects while this connection is still open: a server whose last client leaves resets
    // and forgets the atoms.
    juce::XWindowSystem::getInstance();
    guardConnection();
    x.closeDisplay (own);
}

bool connectionLost()
{
    return lost;
}

bool connectionStands()
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
    return ! lost;
}

bool windowExists (juce::ComponentPeer& peer)
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return false;

    auto& x = *juce::X11Symbols::getInstance();
    XWindowAttributes attributes {};
    errorReported = false;
    const auto previous = x.xSetErrorHandler (noteError);
    int got = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        got = x.xGetWindowAttributes (display, (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()),
                                      &attributes);
    }
    x.xSetErrorHandler (previous);
    return got != 0 && ! errorReported && ! lost;
}

bool handleQueuedEvents()
{
    auto* display = juceDisplay();
    if (display == nullptr)
        return false;

    auto& x = *juce::X11Symbols::getInstance();
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x.xEventsQueued (display, QueuedAlready);     // no reading: only what Xlib holds
    }
    if (queued <= 0)
        return false;

    // JUCE's own handler of its connection, as if the socket had news: it takes every queued event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x.xConnectionNumber (display));
    return true;
}

bool madeWithoutErrors (const std::function<void()>& makeWindow)
{
    auto* display = juceDisplay();
    if (display == nullptr)
    {
        makeWindow();
        return true;
    }

    auto& x = *juce::X11Symbols::getInstance();
    errorReported = false;
    const auto previous = x.xSetErrorHandler (noteError);
    makeWindow();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x.xSync (display, False);
    }
    x.xSetErrorHandler (previous);
    return ! errorReported;
}

namespace
{
    ::Window windowOf (juce::ComponentPeer& peer)
    {
        return (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());
    }

    /** A property of 32-bit items (longs in Xlib's hands); empty when it is missing or of another kind. */
    std::vector<long> readCardinals (::Display* display, ::Window window, const char* name, Atom type, long most)
    {
        auto& x = *juce::X11Symbols::getInstance();
        const auto atom = x.xInternAtom (display, name, True);
        std::vector<long> values;
        if (atom == None)
            return values;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (x.xGetWindowProperty (display, window, atom, 0, most, False, type, &actualType, &format, &count, &after, &data) == Success
            && data != nullptr && format == 32 && actualType == type)
            values.assign (reinterpret_cast<long*> (data), reinterpret_cast<long*> (data) + count);
        if (data != nullptr)
            x.xFree (data);
        return values;
    }

    std::optional<placement::Frame> readFrame (::Display* display, ::Window window)
    {
        const auto extents = readCardinals (display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        if (extents.size() != 4)
            return std::nullopt;
        return placement::Frame { (int) extents[0], (int) extents[1], (int) extents[2], (int) extents[3] };
    }
}

namespace
{
    /** What every write of a window's size hints keeps (message thread only, as JUCE's writes). */
    struct KeptHints
    {
        std::optional<placement::Limits> limits;
        std::optional<placement::Rect> placement;     // until the window manager has placed the window
    };
    std::map<::Window, KeptHints> keptHints;
    decltype (juce::X11Symbols::xSetWMNormalHints) juceSetHints = nullptr;

    // In place of JUCE's own write of the size hints, which every write goes through.
    void setHintsKeeping (::Display* display, ::Window window, XSizeHints* hints)
    {
        const auto found = keptHints.find (window);
        if (found == keptHints.end() || hints == nullptr)
        {
            juceSetHints (display, window, hints);
            return;
        }
        auto& kept = found->second;
        auto written = *hints;
        if (kept.limits)
        {
            written.flags |= PMinSize | PMaxSize;
            written.min_width = kept.limits->minWidth;
            written.min_height = kept.limits->minHeight;
            written.max_width = kept.limits->maxWidth;
            written.max_height = kept.limits->maxHeight;
        }
        if (kept.placement)
        {
            XWindowAttributes attributes {};
            if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0
                && attributes.map_state == IsUnmapped)
            {
                written.flags |= USPosition | USSize | PWinGravity;
                written.x = kept.placement->x;
                written.y = kept.placement->y;
                written.width = kept.placement->width;
                written.height = kept.placement->height;
                written.win_gravity = NorthWestGravity;
            }
            else
            {
                kept.placement.reset();     // placed: the position is the window manager's now
            }
        }
        juceSetHints (display, window, &written);
    }

    /** Keeps that for the window from now on, and writes its hints at once with what they give already. */
    void keepHints (juce::ComponentPeer& peer, const std::function<void (KeptHints&)>& change)
    {
        auto* display = juceDisplay();
        if (display == nullptr || lost)
            return;
        auto& x = *juce::X11Symbols::getInstance();
        if (x.xSetWMNormalHints != &setHintsKeeping)
        {
            juceSetHints = x.xSetWMNormalHints;
            x.xSetWMNormalHints = &setHintsKeeping;
        }
        change (keptHints[windowOf (peer)]);

        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSizeHints hints {};
        long supplied = 0;
        if (xlib().getNormalHints == nullptr || xlib().getNormalHints (display, windowOf (peer), &hints, &supplied) == 0)
            hints = {};
        x.xSetWMNormalHints (display, windowOf (peer), &hints);
    }
}

void keepSizeLimits (juce::ComponentPeer& peer, const placement::Limits& limits)
{
    keepHints (peer, [&] (KeptHints& kept) { kept.limits = limits; });
}

void keepPlacement (juce::ComponentPeer& peer, const placement::Rect& asked)
{
    keepHints (peer, [&] (KeptHints& kept) { kept.placement = asked; });
}

void forgetHints (juce::ComponentPeer& peer)
{
    keptHints.erase (windowOf (peer));
}

double desktopScale()
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return 1.0;

    int windowScale = 0;
    double dotsPerInch = 0.0;
    if (auto* settings = juce::XWindowSystem::getInstance()->getXSettings())
    {
        using Type = juce::XWindowSystemUtilities::XSetting::Type;
        const auto scale = settings->getSetting (juce::XWindowSystem::getWindowScalingFactorSettingName());
        if (scale.type == Type::integer)
            windowScale = scale.integerValue;
        const auto dpi = settings->getSetting ("Xft/DPI");     // in 1024ths; -1 for the default
        if (dpi.type == Type::integer && dpi.integerValue > 0)
            dotsPerInch = dpi.integerValue / 1024.0;
    }
    if (dotsPerInch <= 0.0)
    {
        auto& x = *juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (x.xGetWindowProperty (display, x.xRootWindow (display, x.xDefaultScreen (display)), XA_RESOURCE_MANAGER, 0, 1 << 18,
                                  False, XA_STRING, &type, &format, &count, &after, &data) == Success
            && data != nullptr && format == 8 && type == XA_STRING)
            dotsPerInch = placement::xftDotsPerInch (std::string_view (reinterpret_cast<const char*> (data), count)).value_or (0.0);
        if (data != nullptr)
            x.xFree (data);
    }
    return placement::desktopScale (windowScale, dotsPerInch);
}

void nameWindow (juce::ComponentPeer& peer, const std::string& instanceName, const std::string& className)
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return;
    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (auto* hint = x.xAllocClassHint())
    {
        std::string name = instanceName, type = className;
        hint->res_name = name.data();
        hint->res_class = type.data();
        x.xSetClassHint (display, windowOf (peer), hint);
        x.xFree (hint);
    }
}

std::optional<Desktop> readDesktop()
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return std::nullopt;
    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto screen = x.xDefaultScreen (display);
    const auto root = x.xRootWindow (display, screen);

    Desktop desktop;
    desktop.screen = { 0, 0, x.xDisplayWidth (display, screen), x.xDisplayHeight (display, screen) };

    if (xlib().getMonitors != nullptr && xlib().freeMonitors != nullptr)
    {
        int eventBase = 0, errorBase = 0, opcode = 0;
        if (x.xQueryExtension (display, "RANDR", &opcode, &eventBase, &errorBase))
        {
            int count = 0;
            if (auto* monitors = xlib().getMonitors (display, root, True, &count))
            {
                for (int i = 0; i < count; ++i)
                    desktop.monitors.push_back ({ { monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height },
                                                  monitors[i].primary != 0 });
                xlib().freeMonitors (monitors);
            }
        }
    }

    ::Window rootBack = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (x.xQueryPointer (display, root, &rootBack, &child, &px, &py, &wx, &wy, &mask))
        desktop.pointer = std::pair { px, py };

    // The usable area of the desktop shown now: the window manager gives one per desktop.
    const auto current = readCardinals (display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    const auto areas = readCardinals (display, root, "_NET_WORKAREA", XA_CARDINAL, 4 * 64);
    const auto index = current.size() == 1 && current[0] >= 0 ? (size_t) current[0] : 0;
    if (areas.size() >= 4 * (index + 1))
        desktop.usable = { (int) areas[4 * index], (int) areas[4 * index + 1], (int) areas[4 * index + 2], (int) areas[4 * index + 3] };
    return desktop;
}

namespace
{
    bool windowManagerOffers (::Display* display, const char* name)
    {
        auto& x = *juce::X11Symbols::getInstance();
        const auto atom = x.xInternAtom (display, name, True);
        const auto supported = readCardinals (display, x.xRootWindow (display, x.xDefaultScreen (display)), "_NET_SUPPORTED", XA_ATOM, 4096);
        return atom != None && std::find (supported.begin(), supported.end(), (long) atom) != supported.end();
    }

    /** The frame of a window that a window manager put into one of its own, measured from that one;
        with insideBorder, without the border of that window (which X draws outside it). */
    std::optional<placement::Frame> measureFrame (::Display* display, ::Window window, bool insideBorder = false)
    {
        auto& x = *juce::X11Symbols::getInstance();
        ::Window top = window, root = 0;
        for (;;)
        {
            ::Window parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (! x.xQueryTree (display, top, &root, &parent, &children, &count))
                return std::nullopt;
            if (children != nullptr)
                x.xFree (children);
            if (parent == root || parent == 0)
                break;
            top = parent;
        }
        if (top == window)
            return std::nullopt;

        ::Window rootBack = 0, child = 0;
        int tx = 0, ty = 0, cx = 0, cy = 0;
        unsigned int tw = 0, th = 0, tb = 0, cw = 0, ch = 0, cb = 0, depth = 0;
        if (! x.xGetGeometry (display, top, &rootBack, &tx, &ty, &tw, &th, &tb, &depth)
            || ! x.xGetGeometry (display, window, &rootBack, &cx, &cy, &cw, &ch, &cb, &depth)
            || ! x.xTranslateCoordinates (display, window, root, 0, 0, &cx, &cy, &child))
            return std::nullopt;
        const int outerRight = tx + (int) (tw + 2 * tb), outerBottom = ty + (int) (th + 2 * tb);
        placement::Frame frame { cx - tx, outerRight - (cx + (int) cw), cy - ty, outerBottom - (cy + (int) ch) };
        if (insideBorder)
            frame = { frame.left - (int) tb, frame.right - (int) tb, frame.top - (int) tb, frame.bottom - (int) tb };
        if (frame.left < 0 || frame.right < 0 || frame.top < 0 || frame.bottom < 0)
            return std::nullopt;
        return frame;
    }
}

std::optional<placement::Frame> frameOf (juce::ComponentPeer& peer)
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return std::nullopt;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (windowManagerOffers (display, "_NET_FRAME_EXTENTS"))
        return readFrame (display, windowOf (peer));     // none until it tells
    if (auto measured = measureFrame (display, windowOf (peer)))
        return measured;
    return readFrame (display, windowOf (peer));     // one that frames no window, yet tells
}

std::optional<placement::Frame> tellFrame (juce::ComponentPeer& peer)
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return std::nullopt;
    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (windowManagerOffers (display, "_NET_FRAME_EXTENTS"))
        return std::nullopt;
    // twm puts the inside of its frame's border where the window asks to be.
    const auto measured = measureFrame (display, windowOf (peer), true);
    if (! measured)
        return std::nullopt;
    const auto frame = *measured;
    if (readFrame (display, windowOf (peer)) == frame)
        return frame;
    const long extents[4] = { frame.left, frame.right, frame.top, frame.bottom };
    const auto window = windowOf (peer);
    x.xChangeProperty (display, window, x.xInternAtom (display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                       PropModeReplace, reinterpret_cast<const unsigned char*> (extents), 4);

    // JUCE reads it as the property changes (it watches the window's properties for it).
    x.xFlush (display);
    return frame;
}

std::optional<placement::Frame> askFrame (juce::ComponentPeer& peer)
{
    auto* display = juceDisplay();
    if (display == nullptr || lost)
        return std::nullopt;
    auto& x = *juce::X11Symbols::getInstance();
    const auto window = windowOf (peer);
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto root = x.xRootWindow (display, x.xDefaultScreen (display));
        // Only a window manager that says it answers is asked: twm and a bare server never do.
        if (! windowManagerOffers (display, "_NET_REQUEST_FRAME_EXTENTS"))
            return readFrame (display, window);
        const auto request = x.xInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = request;
        event.xclient.format = 32;
        x.xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        x.xSync (display, False);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    for (;;)
    {
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            if (auto frame = readFrame (display, window))
                return frame;
        }
        if (std::chrono::steady_clock::now() >= deadline || lost)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

bool pointerButtonDown()
{
    return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

} // namespace au::xdisplay
