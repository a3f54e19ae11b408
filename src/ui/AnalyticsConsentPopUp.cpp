/*
 * Builds the consent question panel, a fixed 340 by 200 box that paints its own frame and text and
 * hosts three buttons. Presses of the allow and deny buttons are forwarded to the owner's onAllow
 * and onDeny callbacks. The constructor wires the buttons and hands their keyboard handling to
 * popup::takeKeysFor. keyPressed turns only the primary key into an allow, and resized places
 * every child at a fixed pixel position.
 */
#include "AnalyticsConsentPopUp.h"
#include "Assets.h"
#include "Fonts.h"
#include "PopUpPanel.h"
#include "TextLine.h"

const juce::String AnalyticsConsentPopUp::consentText {
    "Would you like to help us improve our products by allowing us to collect anonymous usage data and statistics?\n"
    "This helps us understand how our plugins are used, improve stability, performance, and develop new features."
};

AnalyticsConsentPopUp::AnalyticsConsentPopUp()
    : message (consentText),
      allowButton ("Allow anonymous statistics", assets::allowIcon.data, assets::allowIcon.size),
      readMoreButton ("Read more", assets::readMoreArrowIcon.data, assets::readMoreArrowIcon.size,
                      assets::readMoreArrowHoverIcon.data, assets::readMoreArrowHoverIcon.size)
{
    allowButton.fontSize = 13.0f;
    allowButton.fixedFontSize = true;
    // The callback is read at release time, so the owner may set or replace onAllow after
    // construction; while it is empty a press does nothing.
    allowButton.onRelease = [this]
    {
        if (onAllow)
            onAllow();
    };

    denyButton.backgroundColour = juce::Colour (0xff3c3c3c);
    denyButton.textColour = juce::Colour (0xffa6a6a6);
    denyButton.fontSize = 13.0f;
    denyButton.fixedFontSize = true;
    denyButton.onRelease = [this]
    {
        if (onDeny)
            onDeny();
    };

    addAndMakeVisible (allowButton);
    addAndMakeVisible (denyButton);
    addAndMakeVisible (readMoreButton);
    popup::takeKeysFor (*this, { &allowButton, &denyButton, &readMoreButton });
    setSize (340, 200);
}

void AnalyticsConsentPopUp::paint (juce::Graphics& g)
{
    // The font is made once, on the first paint, and kept for the rest of the process.
    static const auto font = Fonts::getClashGrotesk().withPointHeight (14.0f);

    popup::paintPanel (g, *this, backgroundColour);
    g.setColour (juce::Colours::white);
    layOutWrappedText (font, message, { 14.0f, 14.0f, 329.0f, 108.0f }, 6, lineHeightMultiple).draw (g);
}

bool AnalyticsConsentPopUp::keyPressed (const juce::KeyPress& key)
{
    // Any other key returns false so that it travels on to the parent; Escape is among them.
    if (popup::keyOf (key) != popup::Key::primary)
        return false;

    // The primary key is consumed even when the gate holds it back, so an early Return neither
    // allows nor reaches the parent. This gate was built with 1000.0, which per the header means
    // one second after the question is fully shown.
    if (keys.letsKeyAct (key) && onAllow)
        onAllow();

    return true;
}

void AnalyticsConsentPopUp::resized()
{
    allowButton.setBounds (119, 160, 230, 32);
    denyButton.setBounds (8, 160, 104, 32);
    readMoreButton.setBounds (14, 131, 75, 15);
}
