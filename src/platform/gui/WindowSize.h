#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
    /** Tells the window manager that the window can be neither larger nor smaller than it
        is now. JUCE 7 on X11 replaces these hints whenever it places the window: at each
        move or resize, and once more at the window's first paint. Call this right after
        each (the window's moved and resized callbacks, and its first paint), so that the
        hints are there before the window is first shown and come back at once after. */
    void keepWindowSizeFixed (juce::Component& window);
}
