// The window system's own connection is the one whose key events the windows get.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "HeldKeys.h"

namespace platform
{
void reportHeldKeysWhole()
{
    static bool asked = false;
    if (asked)
        return;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;

    asked = true;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    if (! XkbSetDetectableAutoRepeat (display, True, &supported) || ! supported)
        juce::Logger::writeToLog ("The display cannot tell a held key from repeated presses");
}
}
