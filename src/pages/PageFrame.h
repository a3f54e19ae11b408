#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The frame the three product pages share (850 x 675): the title at the top, the grid of
    cards in a viewport with a thin vertical scroll bar, a footer strip, and a grey line in
    the middle while the grid is empty. */
namespace pageframe
{
    /** Adds the viewport to the page, visible, showing the grid without owning it: a vertical
        scroll bar only, 10 pixels thick, dark thumb. */
    void showInViewport (juce::Component& page, juce::Viewport& viewport, juce::Component& grid);

    /** The white title and the footer strip. */
    void paintTitleAndFooter (juce::Graphics& g, const juce::String& title, int pageWidth);

    /** The line an empty page shows. */
    void paintEmptyText (juce::Graphics& g, const juce::String& text, int pageWidth);

    /** The grid as tall as paddedCardCount / 3 rows of rowHeight plus the top margin; the
        viewport between the title and the footer. */
    void layOut (juce::Component& grid, juce::Viewport& viewport, int pageWidth, int pageHeight,
                 int paddedCardCount, int rowHeight);
}
