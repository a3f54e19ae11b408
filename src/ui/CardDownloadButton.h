#pragma once

#include "AnimatedButton.h"

/** The action button of a download card: the download icon and the caption on a light
    rounded background while enabled; while disabled only a grey shape with disabledText. */
class CardDownloadButton : public AnimatedButton
{
public:
    explicit CardDownloadButton (const juce::String& text);

    float fontSize = 14.0f;                 ///< caption height and icon side
    float cornerRadius = 8.0f;
    float iconGap = 6.0f;
    juce::Rectangle<float> iconBounds { 0.0f, 0.0f, 16.0f, 16.0f };     ///< where the last paint drew the icon
    juce::Rectangle<float> textBounds { 0.0f, 0.0f, 100.0f, 20.0f };    ///< where the last paint drew the caption
    std::unique_ptr<juce::Drawable> icon;
    juce::String disabledText { "Error" };
    juce::Colour backgroundColour { 0xffe2e2e2 };
    juce::Colour textColour { 0xff000000 };

    static constexpr float pressScale = 0.96f;

    void paintButton (juce::Graphics&, bool, bool) override;
};
