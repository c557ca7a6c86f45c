#include "XDisplay.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1     // JUCE's own X window system and its Xlib entry points
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <dlfcn.h>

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
        }

        bool loaded() const { return openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr && sync != nullptr; }

        void* library = nullptr;
        ::Display* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (::Display*) = nullptr;
        Atom (*internAtom) (::Display*, const char*, int) = nullptr;
        int (*sync) (::Display*, int) = nullptr;
    };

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
}

void prepareConnection()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return;
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return;

    static const Xlib xlib;
    if (! xlib.loaded())
        return;
    auto* own = xlib.openDisplay (nullptr);
    if (own == nullptr)
        return;     // JUCE finds no display either, and the window is refused for that

    for (auto* atom : windowManagerAtoms)
        xlib.internAtom (own, atom, False);
    xlib.sync (own, False);

    // JUCE connects while this connection is still open: a server whose last client leaves resets
    // and forgets the atoms.
    juce::XWindowSystem::getInstance();
    xlib.closeDisplay (own);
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
