/*
 * Gives the window's native peer keyboard focus, except inside an app extension sandbox.
 */
#include "Activation.h"

namespace platform
{
void activateApplication (juce::Component& window)
{
    if (juce::SystemStats::isRunningInAppExtensionSandbox())
        return;

    if (auto* peer = window.getPeer())
        peer->grabFocus();
}
}
