/*
 * Builds the kit's text field around a transparent editor. The constructor styles the editor, lets
 * mouse clicks pass through it to the field and forwards Return to onReturn. The hover handlers
 * ease hover, which paint reads for the fill and the frame width.
 */
#include "InputBox.h"
#include "EasedValue.h"
#include "Fonts.h"

InputBox::InputBox()
{
    editor.setLookAndFeel (&style);
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x26));
    addAndMakeVisible (editor);
    editor.setIndents (2, 2);
    editor.setFont (Fonts::getClashGrotesk().withPointHeight (16.0f));
    // Clicks fall through to the field, so the field itself shows the text cursor.
    editor.setInterceptsMouseClicks (false, false);
    setMouseCursor (juce::MouseCursor::IBeamCursor);
    editor.onReturnKey = [this]
    {
        // onReturn is read when the key is pressed, so it may be set after construction.
        if (onReturn)
            onReturn();
    };
}

InputBox::~InputBox()
{
    // The style goes before the editor that uses it.
    editor.setLookAndFeel (nullptr);
}

void InputBox::mouseEnter (const juce::MouseEvent&)
{
    easeValueTo (animatorUpdater, hoverAnimator, hover, 1.0f, hoverMs, *this);
}

void InputBox::mouseExit (const juce::MouseEvent&)
{
    easeValueTo (animatorUpdater, hoverAnimator, hover, 0.0f, hoverMs, *this);
}

void InputBox::paint (juce::Graphics& g)
{
    // Shrinking by one pixel keeps the frame inside the bounds, even at its full 2-pixel width at
    // full hover.
    const auto frame = getLocalBounds().reduced (1).toFloat();

    g.setColour (juce::Colours::white.withAlpha (0.05f * hover));
    g.fillRoundedRectangle (frame, 8.0f);
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (frame, 8.0f, 1.0f + hover);
}

void InputBox::resized()
{
    editor.setBounds (10, 9, 257, 20);
}
