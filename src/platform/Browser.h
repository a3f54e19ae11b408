#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    /** Hands a web address to the desktop's default browser ("xdg-open" here) as one argument
        of its own, never through a shell, and returns at once. */
    void openInDefaultBrowser (const juce::URL& url);
}
