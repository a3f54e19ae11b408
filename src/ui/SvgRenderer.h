#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** SVG documents turned into drawings: the program's own icons. Product logos are drawn by
    the logo renderer (backend/LogoRenderer.h), never here. */
namespace SvgRenderer
{
    /** Parses the SVG text (UTF-8, or UTF-16 with a byte-order mark) into a drawable held by
        target. Message thread. Null data, or text that is not well-formed XML, leaves target as it was; XML that
        is not an SVG document empties it. */
    void loadFromData (std::unique_ptr<juce::Drawable>& target, const void* data, int size);

    /** The size an SVG drawable declares (its view box, or its width and height), whatever
        area its shapes happen to cover. */
    juce::Rectangle<float> getDeclaredSize (const juce::Drawable& drawable);
}
