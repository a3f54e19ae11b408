/*
 * Draws a text link with an arrow icon, with the whole button scaled by the press animation. The
 * base class's hover amount slides the arrows up to 3 pixels right and fades a light caption and
 * the hover arrow in over the grey ones.
 */
#include "ReadMoreButton.h"
#include "Fonts.h"
#include "SvgRenderer.h"
#include "TextLine.h"

ReadMoreButton::ReadMoreButton (const juce::String& text, const void* svgData, int svgSize,
                                const void* hoverSvgData, int hoverSvgSize)
    : AnimatedButton (text, pressScale)
{
    setButtonText (text);
    SvgRenderer::loadFromData (icon, svgData, svgSize);
    SvgRenderer::loadFromData (hoverIcon, hoverSvgData, hoverSvgSize);
}

void ReadMoreButton::paintButton (juce::Graphics& g, bool, bool)
{
    static const auto font = Fonts::getClashGrotesk().withPointHeight (12.0f);

    applyScaleTransform (g);
    const auto slide = juce::AffineTransform::translation (3.0f * hover, 0.0f);

    if (icon != nullptr)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (slide);
        icon->drawWithin (g, arrowBounds, juce::RectanglePlacement::centred, 1.0f);
    }

    // One layout for both the grey caption and the light one over it.
    const auto caption = layOutTextLine (font, getButtonText(), { 3.0f, 1.0f, 59.0f, 15.0f },
                                         juce::Justification::centredLeft, true);
    g.setColour (textColour);
    caption.draw (g);

    // With no hover, the grey caption and the plain arrow are the whole picture.
    if (hover <= 0.0f)
        return;

    g.setColour (juce::Colour (0xffe4e4e4).withAlpha (hover));
    caption.draw (g);

    if (hoverIcon != nullptr)
    {
        // This transform is not undone afterwards: it is the last drawing, so the slide applies
        // only to the hover arrow.
        g.addTransform (slide);
        hoverIcon->drawWithin (g, arrowBounds, juce::RectanglePlacement::centred, hover);
    }
}
