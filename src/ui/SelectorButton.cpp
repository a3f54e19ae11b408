/*
 * Implements the on/off row. The base class's press and release steps flip selected, and paint
 * draws the ring, the dot and the caption, dimmed when disabled.
 */
#include "SelectorButton.h"
#include "Fonts.h"

SelectorButton::SelectorButton (const juce::String& text) : AnimatedButton (text, pressScale)
{
    setButtonText (text);
}

void SelectorButton::pressStep (const juce::MouseEvent& e)
{
    juce::Button::mouseDown (e);
    pressedHere = true;
}

void SelectorButton::releaseStep (const juce::MouseEvent& e)
{
    // selected is toggled before Button::mouseUp, which runs the click handlers, so onClick
    // already sees the new value.
    if (pressedHere && isEnabled())
        selected = ! selected;

    // A click handler may delete the row, so pressedHere is reset only if the row still exists.
    juce::Component::SafePointer<SelectorButton> alive (this);
    juce::Button::mouseUp (e);

    if (alive != nullptr)
        pressedHere = false;
}

void SelectorButton::paintButton (juce::Graphics& g, bool, bool)
{
    static const auto font = Fonts::getClashGrotesk().withPointHeight (12.0f);

    applyScaleTransform (g);
    const auto enabled = isEnabled();

    if (enabled)
    {
        g.setColour (juce::Colour (0xff4c4c4c).withAlpha (hover));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    }

    g.setFont (font);
    g.setColour (enabled ? textColour : textColour.withAlpha (0.5f));
    g.drawFittedText (getButtonText(), { 31, 5, 234, 18 }, juce::Justification::centredLeft, 1, 1.0f);
    g.drawEllipse (6.8f, 6.8f, 14.4f, 14.4f, 3.0f);

    if (selected)
        g.fillEllipse (10.0f, 10.0f, 8.0f, 8.0f);
}
