/*
 * Dims what lies under a pop-up and reports every press on it.
 */
#include "Overlay.h"

void Overlay::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void Overlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, 0.5f * opacity)));
}
