#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
    /** Makes a desktop window let mouse clicks through to whatever lies beneath it. A window
        that ignores clicks still catches them on X11; an empty input shape hands them on. */
    void letClicksThrough (juce::Component& window);
}
