#include "TextLine.h"

juce::GlyphArrangement layOutTextLine (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification, bool useEllipsis)
{
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), useEllipsis);
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    return line;
}
