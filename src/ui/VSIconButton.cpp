/*
 * Shows an icon that cross-fades with hover: the plain icon is drawn at 1 - hover and the hover
 * icon at hover, both centred within the whole bounds after the press scale. Without a hover icon,
 * the plain one simply fades out under the mouse.
 */
#include "VSIconButton.h"
#include "SvgRenderer.h"

VSIconButton::VSIconButton (const juce::String& name, const void* svgData, int svgSize,
                            const void* hoverSvgData, int hoverSvgSize)
    : AnimatedButton (name, pressScale)
{
    SvgRenderer::loadFromData (icon, svgData, svgSize);
    SvgRenderer::loadFromData (hoverIcon, hoverSvgData, hoverSvgSize);
}

void VSIconButton::paintButton (juce::Graphics& g, bool, bool)
{
    applyScaleTransform (g);
    const auto bounds = getLocalBounds().toFloat();

    if (icon != nullptr)
        icon->drawWithin (g, bounds, juce::RectanglePlacement::centred, 1.0f - hover);

    if (hoverIcon != nullptr)
        hoverIcon->drawWithin (g, bounds, juce::RectanglePlacement::centred, hover);
}
