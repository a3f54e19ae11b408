#pragma once

#include <juce_graphics/juce_graphics.h>

/** The glyphs that juce::Graphics::drawText draws for one line in an area, laid out once so
    that a paint can draw the same line more than once (in two colours, or under two clips)
    without laying it out again. Draw it with juce::GlyphArrangement::draw in the current colour. */
juce::GlyphArrangement layOutTextLine (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification, bool useEllipsis);
