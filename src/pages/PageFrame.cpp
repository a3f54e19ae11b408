/*
 * Holds the drawing and layout steps the three product pages share, each taking the page's own
 * viewport, grid or sizes.
 */
#include "PageFrame.h"
#include "ui/Fonts.h"

namespace pageframe
{
void showInViewport (juce::Component& page, juce::Viewport& viewport, juce::Component& grid)
{
    page.addAndMakeVisible (viewport);
    // false: the viewport neither owns nor deletes the grid.
    viewport.setViewedComponent (&grid, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (10);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff373737));
}

void paintTitleAndFooter (juce::Graphics& g, const juce::String& title, int pageWidth)
{
    g.setColour (juce::Colours::white);
    g.setFont (Fonts::getVisbyBold().withPointHeight (28.0f));
    g.drawText (title, juce::Rectangle<int> (30, 30, pageWidth - 60, 31), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff232323));
    g.fillRect (0, 613, 850, 62);
}

void paintEmptyText (juce::Graphics& g, const juce::String& text, int pageWidth)
{
    g.setColour (juce::Colour (0xff7c7c7c));
    g.setFont (Fonts::getClashGrotesk().withPointHeight (16.0f));
    g.drawText (text, juce::Rectangle<int> (0, 257, pageWidth, 58), juce::Justification::centred, true);
}

void layOut (juce::Component& grid, juce::Viewport& viewport, int pageWidth, int pageHeight,
             int paddedCardCount, int rowHeight)
{
    // Rows are counted by integer division, so a count of 7 gives 2 rows; 6 cards at rowHeight 358
    // give 2 × 358 + 30 = 746.
    grid.setBounds (0, 0, pageWidth, (paddedCardCount / 3) * rowHeight + 30);
    // With pageHeight 675 the viewport spans 60 to 613, ending at the top of the footer strip.
    viewport.setBounds (0, 60, pageWidth - 4, pageHeight - 122);
}
}
