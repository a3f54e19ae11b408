#pragma once

#include "AnimatedButton.h"

/** An on/off row: a ring that shows a dot while selected, and the caption. An enabled release
    of a press that began on the row flips selected before onClick runs, so the click handler
    already sees the new value; owners also read and set selected themselves. */
class SelectorButton : public AnimatedButton
{
public:
    explicit SelectorButton (const juce::String& text);

    bool selected = false;
    juce::Colour textColour { 0xffffffff };   ///< caption, ring and dot
    bool pressedHere = false;

    static constexpr float pressScale = 0.96f;

    void paintButton (juce::Graphics&, bool, bool) override;

protected:
    void pressStep (const juce::MouseEvent&) override;
    void releaseStep (const juce::MouseEvent&) override;
};
