#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    /** The folder that stands for "/" when the system folders (/Library/...) are
        resolved. "/" unless VEXLEY_KELM_SYSTEM_ROOT names another folder; the variable
        is read once, on first use. Elevation clears the environment, so a privileged
        helper always works on the real root. */
    const juce::File& systemRoot();

    /** An absolute system path such as "/Library/Audio/Plug-Ins/VST3" under the system root. */
    juce::File systemPath (const juce::String& absolutePath);

    /** The user's Library folder ("~/Library"). */
    juce::File userLibraryFolder();
}
