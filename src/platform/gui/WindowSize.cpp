#include "WindowSize.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform
{
namespace
{
    /** Our own connection to the display, opened at the first use and kept: opening one costs
        several round trips, and the window sets its hints again each time it is placed. */
    ::Display* hintsConnection()
    {
        static auto* display = XOpenDisplay (nullptr);
        return display;
    }
}

void keepWindowSizeFixed (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;

    // JUCE queues its own hints on its connection without sending them yet. A round trip
    // there (the pointer query) makes the server handle them first, so that ours, sent on
    // a connection of our own, come after them.
    juce::Desktop::getMousePosition();

    auto* display = hintsConnection();
    if (display == nullptr)
        return;

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto bounds = peer->getBounds();
    if (auto* hints = XAllocSizeHints())
    {
        // What JUCE said (the position it asked for) stays; the size limits are added.
        long supplied = 0;
        if (XGetWMNormalHints (display, handle, hints, &supplied) == 0)
            hints->flags = 0;
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = bounds.getWidth();
        hints->min_height = hints->max_height = bounds.getHeight();
        XSetWMNormalHints (display, handle, hints);
        XFree (hints);
    }

    XSync (display, False);
}
}
