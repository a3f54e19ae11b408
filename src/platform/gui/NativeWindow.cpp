/*
 * Lends an action a short-lived X connection and the component's window id.
 */
#include "NativeWindow.h"

#include <X11/Xlib.h>

namespace platform
{
void withNativeWindow (juce::Component& window, const std::function<void (_XDisplay*, unsigned long)>& action)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    action (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle());

    // Waits until the server has handled the action's requests before closing.
    XSync (display, False);
    XCloseDisplay (display);
}
}
