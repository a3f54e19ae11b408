/*
 * Paints the account button: the base class's press scale, a dark grey pill, the tab veils at
 * corner radius 8, the user icon taken from the assets, and the name.
 */
#include "UserButton.h"
#include "Assets.h"
#include "Fonts.h"
#include "SvgRenderer.h"
#include "TabBarButton.h"

UserButton::UserButton (const juce::String& text) : AnimatedButton (text, pressScale)
{
    setButtonText (text);
    SvgRenderer::loadFromData (icon, assets::userIcon.data, assets::userIcon.size);
}

void UserButton::paintButton (juce::Graphics& g, bool, bool)
{
    static const auto captionFont = Fonts::getClashGrotesk().withPointHeight (16.0f);

    applyScaleTransform (g);

    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff232323));
    g.fillRoundedRectangle (bounds, 8.0f);
    // Drawn over the pill's fill, so the hover and selected veils lighten the dark grey rather
    // than the sidebar behind it.
    TabBarButton::paintVeils (g, bounds, 8.0f, selected, hover);

    if (icon != nullptr)
        icon->drawWithin (g, { 10.0f, 10.0f, 22.0f, 22.0f }, juce::RectanglePlacement::centred, 1.0f);

    g.setFont (captionFont);
    g.setColour (textColour);
    // A minimum horizontal scale of 1.0 keeps the name from being squeezed when it is too long for
    // its 190-pixel box.
    g.drawFittedText (getButtonText(), { 43, 11, 190, 20 }, juce::Justification::centredLeft, 1, 1.0f);
}
