#include "ClickThrough.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace platform
{
void letClicksThrough (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    int eventBase = 0, errorBase = 0;
    if (XShapeQueryExtension (display, &eventBase, &errorBase))
        XShapeCombineRectangles (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), ShapeInput,
                                 0, 0, nullptr, 0, ShapeSet, Unsorted);

    XSync (display, False);
    XCloseDisplay (display);
}
}
