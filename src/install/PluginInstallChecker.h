#pragma once

#include <juce_core/juce_core.h>

/** Which parts of a product an install, update or uninstall covers. */
struct FormatSelection
{
    bool vst3 = false;
    bool aax = false;
    bool au = false;
    bool content = false;
};
