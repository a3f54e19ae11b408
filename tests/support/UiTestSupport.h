#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct _XDisplay;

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

    /** A key held down on the keyboard of this process's display, as a hand holds it: sent
        through the X test extension (xdotool), it goes to the window with the input focus and
        the server repeats it until it is let go. Its repeats are counted on a connection of
        the test's own. */
    class HeldKey
    {
    public:
        /** The key by its JUCE code and its X name ("Return"), over a window on the desktop. */
        HeldKey (juce::Component& window, int keyCode, const juce::String& keyName);
        ~HeldKey();

        /** Presses the key; true once the window has it down. */
        bool press();

        /** Runs the message loop until the server has repeated the key this many times more;
            false when that did not happen within the time (a hang, not a measure). */
        bool waitForRepeats (int count, int timeoutMs = 30000);

        /** Lets the key go; true once the window has it up and has handled every key event. */
        bool release();

        /** Pressed and let go at once, as a tap. */
        bool tap();

    private:
        void countPresses();
        void setRepeating (bool);

        int keyCode;
        juce::String keyName;
        _XDisplay* display = nullptr;
        bool isDown = false;
        int presses = 0;
        unsigned int serverRepeatDelay = 0, serverRepeatInterval = 0;  // restored at the end
    };
}
