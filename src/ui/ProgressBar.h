#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's horizontal progress bar: a grey track, a white fill sliding in from the left and a
    centred status line whose letters are black where the fill lies under them. A new target
    is approached along 1 - e^(-10 t / duration), stepped by a 1 ms timer, and reached exactly
    at the end. The line "Downloading" is shown with the target's percentage.

    The owner sets progress (0 to 1) and calls startInterpolate, sets label, and repaints. */
class ProgressBar : public juce::Component,
                    public juce::Timer
{
public:
    ProgressBar() = default;

    float progress = 0.0f;              ///< the target, written by the owner
    float displayedProgress = 0.0f;     ///< what the fill shows; only the approach writes it
    float toProgress = 0.0f;
    float fromProgress = 0.0f;
    double startTime = 0.0;             ///< seconds
    double duration = 0.35;             ///< seconds
    juce::String label;
    float borderThickness = 2.0f;
    juce::Colour trackColour { 0xff3d3d3d };
    juce::Colour fillColour { 0xffffffff };

    /** Starts an approach from the value shown now to progress. A running timer keeps running. */
    void startInterpolate();

    /** The status line as drawn: label, with ": N%" of the target when it reads "Downloading". */
    juce::String getText() const;

    void paint (juce::Graphics&) override;
    void resized() override {}
    void timerCallback() override;

private:
    static double now();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBar)
};
