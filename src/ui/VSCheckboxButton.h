#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "KeyPressTracker.h"

/** A check box with a caption: a rounded square outline with the tick while the toggle state
    is on. A click flips the toggle state, then calls onClick. No animation. */
class VSCheckboxButton : public ReturnOncePerPress<juce::ToggleButton>
{
public:
    explicit VSCheckboxButton (const juce::String& text);

    float fontSize = 14.0f;
    float boxSize = 18.0f;
    float cornerRadius = 5.0f;
    juce::Colour textColour { 0xffffffff };    ///< its alpha is not used: 1 enabled, 0.5 disabled
    std::unique_ptr<juce::Drawable> tick;

    void resized() override {}
    void paintButton (juce::Graphics&, bool, bool) override;
};
