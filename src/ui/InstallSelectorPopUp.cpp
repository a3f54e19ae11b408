/*
 * Builds the format-choice pop-up: three selector rows and an install button at fixed positions on
 * a 340 by 250 panel. A click on the button, or a Return the appearance gate lets act, copies the
 * rows' selected flags into a FormatSelection and hands it with the stored product to onInstall.
 * An Escape the gate lets act calls onClose.
 */
#include "InstallSelectorPopUp.h"
#include "Assets.h"
#include "PopUpPanel.h"
#include "TextLine.h"

InstallSelectorPopUp::InstallSelectorPopUp()
    : installButton ("Install", assets::downloadIcon.data, assets::downloadIcon.size)
{
    installButton.fontSize = 14.0f;
    installButton.fixedFontSize = true;
    installButton.onClick = [this]
    {
        if (! onInstall)
            return;

        FormatSelection selection;
        selection.vst3 = vst3Row.selected;
        selection.aax = aaxRow.selected;
        selection.au = auRow.selected;
        // Content is never requested from this pop-up, whatever the rows show.
        selection.content = false;
        onInstall (selection, product);
    };

    for (auto* child : std::initializer_list<juce::Component*> { &auRow, &vst3Row, &aaxRow, &installButton })
        addAndMakeVisible (child);

    // The pop-up keeps the focus instead of its rows and button, so Return and Escape always reach
    // keyPressed below.
    popup::takeKeysFor (*this, { &auRow, &vst3Row, &aaxRow, &installButton });
    setSize (340, 250);
}

void InstallSelectorPopUp::paint (juce::Graphics& g)
{
    popup::paintPanel (g, *this, backgroundColour);
    drawTitle (g, title, { 11.0f, 10.0f, 335.0f, 34.0f }, juce::Justification::centredLeft);

    g.setColour (lineColour);
    g.drawLine (8.0f, 51.0f, 349.0f, 51.0f, 1.0f);
    g.drawLine (8.0f, 177.0f, 349.0f, 177.0f, 1.0f);
}

bool InstallSelectorPopUp::keyPressed (const juce::KeyPress& key)
{
    switch (popup::keyOf (key))
    {
        case popup::Key::primary:
            if (keys.letsKeyAct (key))
                installButton.triggerClick();
            // Return and Escape are reported as handled even when the gate refuses them, so they
            // are not passed on to parent components.
            return true;

        case popup::Key::close:
            if (keys.letsKeyAct (key) && onClose)
                onClose();
            return true;

        case popup::Key::other:
            break;
    }

    return false;
}

void InstallSelectorPopUp::resized()
{
    auRow.setBounds (14, 66, 330, 28);
    vst3Row.setBounds (14, 98, 330, 28);
    aaxRow.setBounds (14, 132, 330, 28);
    installButton.setBounds (199, 185, 150, 32);
}
