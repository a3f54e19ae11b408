#include "WindowSize.h"
#include "NativeWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform
{
void keepWindowSizeFixed (juce::Component& window)
{
    withNativeWindow (window, [&window] (Display* display, ::Window handle)
    {
        const auto bounds = window.getPeer()->getBounds();
        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = bounds.getWidth();
            hints->min_height = hints->max_height = bounds.getHeight();
            XSetWMNormalHints (display, handle, hints);
            XFree (hints);
        }
    });
}
}
