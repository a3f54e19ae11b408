#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** SVG documents turned into drawings: the program's own icons (message thread), and product
    logos drawn into pictures on workers. */
namespace SvgRenderer
{
    /** A logo whose dashed strokes would make more dashes than this is refused: JUCE makes
        each dash as it builds the drawing, however small. */
    constexpr double maxLogoDashes = 10'000;

    /** The logo drawn into a picture of the area's size times scale (pixels per point), centred
        with its proportions kept, as Drawable::drawWithin draws it. Invalid, with one line in
        the log naming the source, when JUCE makes no drawing of it or its dashes would pass
        maxLogoDashes (estimated generously, from the length of every shape). The document is
        one the logo checks passed (logos::read). Any thread; callers draw one logo at a time. */
    juce::Image drawLogo (const juce::XmlElement& svg, juce::Rectangle<float> area, float scale, const juce::String& source);

    /** Parses the SVG text (UTF-8, or UTF-16 with a byte-order mark) into a drawable held by
        target. Message thread. Null data, or text that is not well-formed XML, leaves target as it was; XML that
        is not an SVG document empties it. */
    void loadFromData (std::unique_ptr<juce::Drawable>& target, const void* data, int size);

    /** The size an SVG drawable declares (its view box, or its width and height), whatever
        area its shapes happen to cover. */
    juce::Rectangle<float> getDeclaredSize (const juce::Drawable& drawable);
}
