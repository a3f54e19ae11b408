/*
 * Paints one sidebar tab from the fields the sidebar writes, in layers: the press scale from the
 * base class, the veils, the icon in a fixed 20-pixel square, the caption, then the badge.
 * paintVeils is static so that the account button can draw the same veils at its own corner
 * radius.
 */
#include "TabBarButton.h"
#include "Fonts.h"
#include "SvgRenderer.h"

TabBarButton::TabBarButton (const juce::String& text, const void* svgData, int svgSize) : AnimatedButton (text, pressScale)
{
    setButtonText (text);
    SvgRenderer::loadFromData (icon, svgData, svgSize);
}

void TabBarButton::paintVeils (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerRadius, bool selected, float hover)
{
    if (selected)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (bounds, cornerRadius);
    }

    // Drawn on every paint, selected or not: at hover 0 it is fully transparent, at hover 1 it is
    // white at 0.1, and over a selected tab it lies on top of the selected veil.
    g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, hover * 0.1f)));
    g.fillRoundedRectangle (bounds, cornerRadius);
}

void TabBarButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Both fonts are made once, on the first paint of any tab, and shared by all tabs.
    static const auto captionFont = Fonts::getClashGrotesk().withPointHeight (16.0f);
    static const auto badgeFont = Fonts::getJetBrainMono().withPointHeight (11.0f);

    // Applied first, so that everything painted below shrinks with the press.
    applyScaleTransform (g);
    paintVeils (g, getLocalBounds().toFloat(), 6.0f, selected, hover);

    if (icon != nullptr)
        icon->drawWithin (g, { 12.0f, 8.0f, 20.0f, 20.0f }, juce::RectanglePlacement::centred, 1.0f);

    g.setFont (captionFont);
    g.setColour (textColour);
    // The caption box runs from x 45 to 215 and the badge from 201 to 221: a long caption is cut
    // with an ellipsis, and the badge, drawn after it, covers its end.
    g.drawText (getButtonText(), juce::Rectangle<float> (45.0f, 8.0f, 170.0f, 20.0f), juce::Justification::centredLeft, true);

    if (badgeCount > 0)
    {
        g.setColour (juce::Colour (0xff0a695f));
        g.fillEllipse (badgeBounds);
        g.setColour (juce::Colours::white);
        g.drawEllipse (badgeBounds, 1.5f);
        g.setFont (badgeFont);
        // The count is fitted onto one line inside the badge box rounded to whole pixels, so a
        // count with many digits is squeezed to fit.
        g.drawFittedText (juce::String (badgeCount), badgeBounds.toNearestInt(), juce::Justification::centred, 1);
    }
}
