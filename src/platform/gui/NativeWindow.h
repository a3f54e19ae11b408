#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

struct _XDisplay;

namespace platform
{
    /** Runs an action on the X11 window of a component on the desktop, over a display
        connection of its own that is flushed before it closes. Nothing happens for a component
        without a window or when the display cannot be opened. */
    void withNativeWindow (juce::Component& window, const std::function<void (_XDisplay*, unsigned long)>& action);
}
