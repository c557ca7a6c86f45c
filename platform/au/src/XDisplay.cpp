#include "XDisplay.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1     // JUCE's own X window system and its Xlib entry points
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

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
        }

        bool loaded() const { return openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr && sync != nullptr; }

        void* library = nullptr;
        ::Display* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (::Display*) = nullptr;
        Atom (*internAtom) (::Display*, const char*, int) = nullptr;
        int (*sync) (::Display*, int) = nullptr;
        void (*setIOErrorExitHandler) (::Display*, void (*) (::Display*, void*), void*) = nullptr;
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

void updateSizeLimits (juce::ComponentPeer& peer)
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (windowSystem->getDisplay() != nullptr)
            windowSystem->updateConstraints ((::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
}

} // namespace au::xdisplay
