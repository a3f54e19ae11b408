#pragma once

#include "AnimatedButton.h"

/** An icon that cross-fades into a second icon while the mouse is over it. */
class VSIconButton : public AnimatedButton
{
public:
    VSIconButton (const juce::String& name, const void* svgData, int svgSize, const void* hoverSvgData, int hoverSvgSize);

    std::unique_ptr<juce::Drawable> icon;        ///< drawn at opacity 1 - hover
    std::unique_ptr<juce::Drawable> hoverIcon;   ///< drawn at opacity hover

    static constexpr float pressScale = 0.92f;

    void paintButton (juce::Graphics&, bool, bool) override;
};
