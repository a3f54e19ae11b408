/*
 * Lets clicks pass through an X11 window by setting its input shape to no rectangles at all.
 */
#include "ClickThrough.h"
#include "NativeWindow.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace platform
{
void letClicksThrough (juce::Component& window)
{
    withNativeWindow (window, [] (Display* display, ::Window handle)
    {
        int eventBase = 0, errorBase = 0;
        // Without the Shape extension, the window is left as it is.
        if (XShapeQueryExtension (display, &eventBase, &errorBase))
            XShapeCombineRectangles (display, handle, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    });
}
}
