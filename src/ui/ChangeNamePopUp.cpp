/*
 * Builds the display-name pop-up, a 340 by 150 panel with the name field and two buttons. Its
 * actions end either in onNameChanged, with the field's current text, or in onClose. Button
 * presses and keys both go through changeName and close, so the owner gets the same callback
 * whichever way the user chose.
 */
#include "ChangeNamePopUp.h"
#include "Assets.h"
#include "PopUpPanel.h"
#include "TextLine.h"

ChangeNamePopUp::ChangeNamePopUp()
    : changeNameButton ("Change name", assets::changeNameIcon.data, assets::changeNameIcon.size)
{
    nameBox.editor.setTextToShowWhenEmpty ("Full name", juce::Colours::white.withAlpha ((juce::uint8) 0x33));

    changeNameButton.fontSize = 13.0f;
    changeNameButton.fixedFontSize = true;
    changeNameButton.onRelease = [this] { changeName(); };

    closeButton.backgroundColour = juce::Colour (0xff3c3c3c);
    closeButton.textColour = juce::Colour (0xffa6a6a6);
    closeButton.fontSize = 13.0f;
    closeButton.fixedFontSize = true;
    closeButton.onClick = [this] { close(); };

    addAndMakeVisible (nameBox);
    addAndMakeVisible (changeNameButton);
    addAndMakeVisible (closeButton);
    popup::takeKeysFor (*this, { &changeNameButton, &closeButton });
    setSize (340, 150);
}

void ChangeNamePopUp::changeName()
{
    // The text is passed as typed, an empty one included; nothing here checks it.
    if (onNameChanged)
        onNameChanged (nameBox.editor.getText());
}

void ChangeNamePopUp::close()
{
    if (onClose)
        onClose();
}

void ChangeNamePopUp::paint (juce::Graphics& g)
{
    popup::paintPanel (g, *this, backgroundColour);
    drawTitle (g, title, { 11.0f, 10.0f, (float) getWidth() - 36.0f, 30.0f }, juce::Justification::centredLeft);
}

bool ChangeNamePopUp::keyPressed (const juce::KeyPress& key)
{
    const auto which = popup::keyOf (key);
    // Keys that are neither primary nor the other handled key return false, so they travel on to
    // the parent.
    if (which == popup::Key::other)
        return false;

    // With a gate built on 0.0, a key acts as soon as the gate allows: primary runs changeName and
    // the other handled key runs close. Keys the gate holds back are still consumed.
    if (keys.letsKeyAct (key))
        which == popup::Key::primary ? changeName() : close();
    return true;
}

void ChangeNamePopUp::resized()
{
    nameBox.setBounds (8, 51, 341, 40);
    changeNameButton.setBounds (119, 106, 230, 32);
    closeButton.setBounds (8, 106, 104, 32);
}
