#include "PopUpPanel.h"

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
}
