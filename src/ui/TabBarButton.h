#pragma once

#include "AnimatedButton.h"

/** One tab of the sidebar's page list: icon, caption and an optional teal number badge, with a
    light veil while selected and another while the mouse is over it. It keeps no selection of
    its own: the sidebar writes selected (and badgeCount) and repaints. */
class TabBarButton : public AnimatedButton
{
public:
    TabBarButton (const juce::String& text, const void* svgData, int svgSize);

    std::unique_ptr<juce::Drawable> icon;
    bool selected = false;
    juce::Colour textColour { 0xffe9e9e9 };
    int badgeCount = 0;                                                 ///< no badge at 0 or below
    juce::Rectangle<float> badgeBounds { 201.0f, 8.0f, 20.0f, 20.0f };

    static constexpr float pressScale = 0.92f;

    void paintButton (juce::Graphics&, bool, bool) override;

    /** The selected veil (white at 0x1a) when selected, then the hover veil (white at a tenth of
        hover), over the rounded rectangle of the whole button. Shared by the sidebar's buttons. */
    static void paintVeils (juce::Graphics&, juce::Rectangle<float> bounds, float cornerRadius, bool selected, float hover);
};
