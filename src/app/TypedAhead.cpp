/*
 * Collects keys that reach a top-level window while nothing in it has the focus, until take hands
 * the text over and stops collecting for good. listenTo moves the key listener between windows and
 * attaches nothing once keeping is false.
 */
#include "TypedAhead.h"

TypedAhead::~TypedAhead()
{
    listenTo (nullptr);
}

void TypedAhead::listenTo (juce::Component* newWindow)
{
    if (window == newWindow)
        return;

    if (window != nullptr)
        window->removeKeyListener (this);

    // After take, keeping is false, so every later call only detaches.
    window = keeping ? newWindow : nullptr;
    if (window != nullptr)
        window->addKeyListener (this);
}

juce::String TypedAhead::take()
{
    keeping = false;
    listenTo (nullptr);
    return std::exchange (typed, {});
}

bool TypedAhead::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Only while no part of the window has the focus: a key a focused part left unused was not
    // typed ahead.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (! keeping || (focused != nullptr && focused != window.getComponent()))
        return false;

    if (key.isKeyCode (juce::KeyPress::backspaceKey))
    {
        // Backspace is consumed even when nothing is kept.
        typed = typed.dropLastCharacters (1);
        return true;
    }

    const auto character = key.getTextCharacter();
    const auto mods = key.getModifiers();
    // Control characters, DEL and modifier shortcuts pass on to other handlers.
    if (character < ' ' || character == 0x7f || mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown())
        return false;

    // Past maxLength, keys are still consumed but no longer kept.
    if (typed.length() < maxLength)
        typed += juce::String::charToString (character);
    return true;
}
