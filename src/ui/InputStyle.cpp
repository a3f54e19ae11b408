/*
 * Paints a text editor's scroll bar as a translucent rounded thumb with no track, and leaves the
 * editor's background and outline unpainted.
 */
#include "InputStyle.h"

void InputStyle::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                                int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                           : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);

    // Hover or press lifts the thumb from near-black to dark grey; both colours keep the same
    // alpha.
    g.setColour (juce::Colour (isMouseOver || isMouseDown ? 0x66333333u : 0x66010101u));
    g.fillRoundedRectangle (thumb.reduced (1).toFloat(), 4.0f);
}

void InputStyle::fillTextEditorBackground (juce::Graphics&, int, int, juce::TextEditor&) {}

void InputStyle::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) {}
