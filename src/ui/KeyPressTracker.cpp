#include "KeyPressTracker.h"
#include "platform/gui/HeldKeys.h"

KeyPressTracker::KeyPressTracker (juce::Component& c) : component (c)
{
    // Otherwise X reports a release before every repeat of a held key.
    platform::reportHeldKeysWhole();
    component.addKeyListener (this);
}

KeyPressTracker::~KeyPressTracker()
{
    component.removeKeyListener (this);
}

void KeyPressTracker::holdKeysDownNow()
{
    held.clearQuick();
    for (const auto code : { juce::KeyPress::returnKey, juce::KeyPress::escapeKey })
        if (juce::KeyPress::isKeyCurrentlyDown (code))
            held.add (code);
}

void KeyPressTracker::holdUntilReleased (const juce::KeyPress& key)
{
    held.addIfNotAlreadyThere (key.getKeyCode());
}

bool KeyPressTracker::isNewPress (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    if (held.contains (code))
        return false;

    // A press the window system does not show as down (one made in code) has no repeats.
    if (juce::KeyPress::isKeyCurrentlyDown (code))
        held.add (code);
    return true;
}

bool KeyPressTracker::keyStateChanged (bool isKeyDown, juce::Component*)
{
    if (! isKeyDown)
        held.removeIf ([] (int code) { return ! juce::KeyPress::isKeyCurrentlyDown (code); });
    return false;
}
