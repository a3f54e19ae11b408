#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The dim layer under a shown pop-up: black at half of opacity, reporting every mouse press
    on it through onClick. The owner drives opacity and whether it takes clicks at all. */
class Overlay : public juce::Component
{
public:
    std::function<void()> onClick;
    float opacity = 0.0f;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}
};
