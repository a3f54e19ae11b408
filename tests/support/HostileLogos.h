#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <vector>

namespace vktest
{
    /** An SVG document of 100 x 40 holding the body. */
    std::string logoOf (const juce::String& body);

    /** The logos that must never crash, hold or blow up the app nor be kept, each made by the
        test: huge in size or in work (paths, elements, pictures, nesting, dashes, style
        sheets, transform lists, text, clip paths and paths used again), looping through JUCE's
        references, or drawing nothing visible. */
    std::vector<juce::String> hostileLogoNames();

    /** The bytes of the hostile logo of that name (one of hostileLogoNames()). */
    std::string hostileLogo (const juce::String& name);
}
