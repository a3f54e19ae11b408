/*
 * Paints a download card's action button from AnimatedButton's hover and scale, and a press
 * shrinks it to 0.96 of its size. While enabled it draws the icon and caption; while disabled it
 * draws a grey shape with disabledText.
 */
#include "CardDownloadButton.h"
#include "Assets.h"
#include "Fonts.h"
#include "SvgRenderer.h"

CardDownloadButton::CardDownloadButton (const juce::String& text) : AnimatedButton (text, pressScale)
{
    setButtonText (text);
    SvgRenderer::loadFromData (icon, assets::downloadIcon.data, assets::downloadIcon.size);
}

void CardDownloadButton::paintButton (juce::Graphics& g, bool, bool)
{
    applyScaleTransform (g);

    const auto bounds = getLocalBounds().toFloat();
    g.setFont (Fonts::getClashGrotesk().withPointHeight (fontSize));

    if (isEnabled())
    {
        g.setColour (backgroundColour);
        g.fillRoundedRectangle (bounds, cornerRadius);
        // A black layer at alpha hover / 6 darkens the background by up to about a sixth at full
        // hover.
        g.setColour (juce::Colours::black.withAlpha (hover / 6.0f));
        g.fillRoundedRectangle (bounds, cornerRadius);

        g.setColour (textColour);
        drawIconAndCaption (g, icon.get(), fontSize, iconGap, iconBounds, textBounds);
    }
    else
    {
        // Disabled drawing ignores hover and the icon. It leaves iconBounds and textBounds as the
        // last enabled paint set them.
        g.setColour (juce::Colour (0xff3d3d3d));
        g.fillRoundedRectangle (bounds, cornerRadius);
        g.setColour (juce::Colour (0xff626262));
        g.drawText (disabledText, getLocalBounds(), juce::Justification::centred, true);
    }
}
