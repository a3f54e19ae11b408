/*
 * Holds the shared pop-up helpers. keyOf sorts a press into Return, Escape or other.
 * AppearanceGate decides whether such a press may act, using a KeyPressTracker and the platform
 * clock.
 */
#include "PopUpPanel.h"
#include "platform/Clock.h"

namespace popup
{
Key keyOf (const juce::KeyPress& key)
{
    // Any modifier makes even Return or Escape count as other.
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
    {
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
    }
}

AppearanceGate::AppearanceGate (juce::Component& panel, double settle) : presses (panel), settleMs (settle)
{
}

void AppearanceGate::appearing()
{
    isAppearing = true;
    presses.holdKeysDownNow();
}

void AppearanceGate::appeared()
{
    isAppearing = false;
    appearedAt = platform::Clock::get().nowMs();
}

bool AppearanceGate::letsKeyAct (const juce::KeyPress& key)
{
    // A gate that has never been shown has no appearedAt and counts as settled. After appeared, it
    // opens once settleMs have passed: shown at 1000 ms with settleMs 200, it refuses keys until
    // 1200 ms.
    const bool settled = ! isAppearing && (! appearedAt.has_value() || platform::Clock::get().nowMs() - *appearedAt >= settleMs);

    // Refused once, a key stays refused until it is released.
    if (! settled)
    {
        presses.holdUntilReleased (key);
        return false;
    }
    return presses.isNewPress (key);
}
}
