#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vktest
{
    /** Paints the component (and its children) over a background into a new image. */
    juce::Image paintToImage (juce::Component& component, juce::Colour background);

    /** Writes the image as a PNG into the test output folder, for review by eye. */
    void saveImage (const juce::Image& image, const juce::String& name);

    /** Puts a component in a window of its own on the (virtual) display while it lives, so that
        it receives mouse events as it would in the app. */
    class DesktopWindow
    {
    public:
        DesktopWindow (juce::Component& component, juce::Rectangle<int> screenBounds);
        ~DesktopWindow();

    private:
        juce::Component& component;
    };

    /** Mouse input as the system delivers it: the pointer moves there, then the window's peer
        gets the event. Positions are in the component's own coordinates and may lie outside it.
        A release drags the pressed pointer to its position first. */
    void moveMouse (juce::Component& component, juce::Point<float> position);
    void pressMouse (juce::Component& component, juce::Point<float> position);
    void releaseMouse (juce::Component& component, juce::Point<float> position);

    /** A press and a release at the same place. */
    void clickMouse (juce::Component& component, juce::Point<float> position);

    /** Keys as the system delivers them: the window's peer hands them to the focused component. */
    void pressKey (juce::Component& component, const juce::KeyPress& key);
    void typeText (juce::Component& component, const juce::String& text);
}
