/*
 * Paints an icon button: a rounded square in the background colour, a white wash whose alpha grows
 * with hover up to 0.1, and the globe icon centred at its declared width.
 */
#include "SVGIconButton.h"
#include "Assets.h"
#include "SvgRenderer.h"

SVGIconButton::SVGIconButton (const juce::String& name) : AnimatedButton (name, pressScale)
{
    SvgRenderer::loadFromData (icon, assets::globeIcon.data, assets::globeIcon.size);
}

void SVGIconButton::paintButton (juce::Graphics& g, bool, bool)
{
    applyScaleTransform (g);

    const auto bounds = getLocalBounds().toFloat();
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (juce::Colours::white.withAlpha (juce::jmin (hover * 0.1f, 0.1f)));
    g.fillRoundedRectangle (bounds, 6.0f);

    if (icon != nullptr)
    {
        // The icon's declared width sets a square box, inside which drawWithin centres it.
        const auto side = SvgRenderer::getDeclaredSize (*icon).getWidth();
        icon->drawWithin (g, { (bounds.getWidth() - side) / 2.0f, (bounds.getHeight() - side) / 2.0f, side, side },
                          juce::RectanglePlacement::centred, 1.0f);
    }
}
