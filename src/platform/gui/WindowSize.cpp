#include "WindowSize.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform
{
void keepWindowSizeFixed (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto bounds = peer->getBounds();
    if (auto* hints = XAllocSizeHints())
    {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = bounds.getWidth();
        hints->min_height = hints->max_height = bounds.getHeight();
        XSetWMNormalHints (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), hints);
        XFree (hints);
    }

    XSync (display, False);
    XCloseDisplay (display);
}
}
