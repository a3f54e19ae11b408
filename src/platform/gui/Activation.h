#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
    /** Makes this process the active application, with the window's keyboard focus:
        what activateIgnoringOtherApps: does on macOS. */
    void activateApplication (juce::Component& window);
}
