#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
    /** Tells the window manager that the window can be neither larger nor smaller
        than it is now. JUCE 7 on X11 overwrites these hints whenever it places the
        window, so call this after the window has been placed. */
    void keepWindowSizeFixed (juce::Component& window);
}
