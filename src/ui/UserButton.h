#pragma once

#include "AnimatedButton.h"

/** The account button at the bottom of the sidebar: a dark pill with the user icon and the
    user's name on one line, never squeezed. Veils for selected and hover as on the tabs. */
class UserButton : public AnimatedButton
{
public:
    explicit UserButton (const juce::String& text);

    std::unique_ptr<juce::Drawable> icon;
    bool selected = false;
    juce::Colour textColour { 0xffffffff };

    static constexpr float pressScale = 0.92f;

    void paintButton (juce::Graphics&, bool, bool) override;
};
