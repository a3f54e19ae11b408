#pragma once

#include "AnimatedButton.h"

/** The kit's general button: a rounded rectangle with an optional SVG icon left of a one-line
    caption (the button text), a hover overlay that lightens a dark background and darkens a
    light one, and a half-dimmed look while disabled. Owners set the look members and repaint.

    Besides juce::Button::onClick (a release over the button, or triggerClick), onRelease fires
    after every mouse release of a press that began on the enabled button, wherever it ends. */
class VSButton : public AnimatedButton
{
public:
    explicit VSButton (const juce::String& text);
    VSButton (const juce::String& text, const void* svgData, int svgSize);

    std::function<void()> onRelease;

    float fontSize = 10.0f;                 ///< caption height and icon side
    bool fixedFontSize = false;             ///< false: every paint sets fontSize to half the height
    float cornerRadius = 8.0f;
    std::unique_ptr<juce::Drawable> icon;
    juce::Colour backgroundColour { 0xffffffff };
    juce::Colour textColour { 0xff000000 };
    juce::Rectangle<float> iconBounds { 0.0f, 0.0f, 16.0f, 16.0f };     ///< where the last paint drew the icon
    juce::Rectangle<float> textBounds { 0.0f, 0.0f, 100.0f, 20.0f };    ///< where the last paint drew the caption
    bool pressedHere = false;
    float iconGap = 6.0f;

    static constexpr float pressScale = 0.96f;

    /** The hover overlay's colour at full hover: white at 1/5 on a dark background (largest
        channel below half), else black at 1/6. */
    static juce::Colour hoverOverlayFor (juce::Colour background, float hoverAmount);

    void paintButton (juce::Graphics&, bool, bool) override;

protected:
    void pressStep (const juce::MouseEvent&) override;
    void releaseStep (const juce::MouseEvent&) override;
};
