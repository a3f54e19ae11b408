#pragma once

#include "AnimatedButton.h"

/** A small text link with an arrow: on hover the arrow slides 3 pixels right and a light copy
    of the caption and of the arrow fades in over the grey ones. No background; looks the same
    enabled and disabled. */
class ReadMoreButton : public AnimatedButton
{
public:
    ReadMoreButton (const juce::String& text, const void* svgData, int svgSize, const void* hoverSvgData, int hoverSvgSize);

    std::unique_ptr<juce::Drawable> icon;
    std::unique_ptr<juce::Drawable> hoverIcon;
    juce::Colour textColour { 0xffa4a4a4 };
    juce::Rectangle<float> arrowBounds { 61.0f, 2.5f, 12.0f, 12.0f };

    static constexpr float pressScale = 0.92f;

    void paintButton (juce::Graphics&, bool, bool) override;
};
