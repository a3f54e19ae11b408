#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the pop-ups share: their panel and how they read Return and Escape. */
namespace popup
{
    enum class Key { other, primary, close };

    /** Return or Escape without Shift, Control, Option or Command; anything else is other. */
    Key keyOf (const juce::KeyPress&);

    /** The panel's rounded background (corner 10) over the whole component. */
    void paintPanel (juce::Graphics&, const juce::Component& panel, juce::Colour background);

    /** Makes the pop-up want the keyboard focus and keeps it there when one of its buttons is
        clicked, so that Return and Escape still reach the pop-up after a click on a row or button. */
    void takeKeysFor (juce::Component& panel, std::initializer_list<juce::Button*> buttons);
}
