#include "PopUpPanel.h"
#include "platform/Clock.h"

namespace popup
{
Key keyOf (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return Key::other;

    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return Key::primary;

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
        return Key::close;

    return Key::other;
}

void paintPanel (juce::Graphics& g, const juce::Component& panel, juce::Colour background)
{
    g.setColour (background);
    g.fillRoundedRectangle (panel.getLocalBounds().toFloat(), 10.0f);
}

void takeKeysFor (juce::Component& panel, std::initializer_list<juce::Button*> buttons)
{
    panel.setWantsKeyboardFocus (true);

    for (auto* button : buttons)
        button->setMouseClickGrabsKeyboardFocus (false);
}

KeyGate::KeyGate (juce::Component& p, double settle) : panel (p), settleMs (settle)
{
    panel.addKeyListener (this);
}

KeyGate::~KeyGate()
{
    panel.removeKeyListener (this);
}

void KeyGate::appearing()
{
    isAppearing = true;
}

void KeyGate::appeared()
{
    isAppearing = false;
    appearedAt = vkanim::Clock::get().nowMs();
}

bool KeyGate::letsKeyAct()
{
    const bool settled = ! isAppearing && (! appearedAt.has_value() || vkanim::Clock::get().nowMs() - *appearedAt >= settleMs);

    // A held key repeats without a release in between: refused once, it stays refused.
    if (! settled)
        heldSinceRefused = true;
    return ! heldSinceRefused;
}

bool KeyGate::keyStateChanged (bool isKeyDown, juce::Component*)
{
    if (! isKeyDown)
        heldSinceRefused = false;
    return false;
}
}
