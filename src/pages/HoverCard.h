#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The hover hooks every product card offers: called from the mouse-enter and mouse-exit
    handlers when set (the pages leave them unset). */
class HoverCard : public juce::Component
{
public:
    void mouseEnter (const juce::MouseEvent&) override
    {
        if (onMouseEnter)
            onMouseEnter();
    }

    void mouseExit (const juce::MouseEvent&) override
    {
        if (onMouseExit)
            onMouseExit();
    }

    std::function<void()> onMouseEnter, onMouseExit;
};
