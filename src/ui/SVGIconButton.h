#pragma once

#include "AnimatedButton.h"

/** An icon-only button: the icon at its own size, centred on a dark rounded square that
    brightens a little on hover. Looks the same enabled and disabled. */
class SVGIconButton : public AnimatedButton
{
public:
    /** The icon is the globe. */
    explicit SVGIconButton (const juce::String& name);

    std::unique_ptr<juce::Drawable> icon;
    juce::Colour backgroundColour { 0xff2d2d2d };

    static constexpr float pressScale = 0.92f;

    void paintButton (juce::Graphics&, bool, bool) override;
};
