#pragma once

#include <juce_graphics/juce_graphics.h>

/** The glyphs that juce::Graphics::drawText draws for one line in an area, laid out once so
    that a paint can draw the same line more than once (in two colours, or under two clips)
    without laying it out again. Draw it with juce::GlyphArrangement::draw in the current colour. */
juce::GlyphArrangement layOutTextLine (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification, bool useEllipsis);

/** Text word-wrapped into an area from its top-left corner, breaking also at its line feeds,
    never squeezed, with the lines lineHeightMultiple times the font's height apart (the first
    line's top at the area's top). At most maxLines lines; when text is left over, the last of
    them is cut with an ellipsis. When the lines do not fit the area's height, the font is made
    smaller until they do (not below 8 pixels), as the framework's fitted text does. Draw it
    with juce::GlyphArrangement::draw. */
juce::GlyphArrangement layOutWrappedText (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                          int maxLines, float lineHeightMultiple);

/** A heading of the pop-ups and screens: white Visby Bold at 22 pt on one line in the area,
    cut with an ellipsis when too long. */
void drawTitle (juce::Graphics& g, const juce::String& title, juce::Rectangle<float> area, juce::Justification justification);
