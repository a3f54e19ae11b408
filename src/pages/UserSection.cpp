/*
 * Builds the user page on fixed pixel positions and hands the pencil and sign-out clicks to the
 * owner's callbacks. The statistics checkbox is the one control carried out here. Toggling it sets
 * the analytics flag and records an event. When a session exists, it also sends the choice on,
 * with the checkbox disabled until the reply. The name label is sized to its text so the pencil
 * can follow it, and is sized again on every resized.
 */
#include "UserSection.h"

#include "backend/Consent.h"
#include "backend/PostHog.h"
#include "install/AppUpdater.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"
#include "ui/ToastManager.h"

#include <cmath>

namespace
{
    // 322 is the width of every value column; the pencil sits pencilGap pixels after the name.
    constexpr int nameColumnWidth = 322, pencilGap = 5;

    // Shared look of the three value labels; the empty border lets the text start right at the
    // label's x.
    void styleValueLabel (juce::Label& label)
    {
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setFont (Fonts::getClashGrotesk().withPointHeight (13.0f));
        label.setBorderSize ({});
    }
}

UserSection::UserSection()
    : editNameButton ("Edit name", assets::editNameIcon.data, assets::editNameIcon.size,
                      assets::editNameHoverIcon.data, assets::editNameHoverIcon.size),
      signOutButton ("Sign Out", assets::signOutIcon.data, assets::signOutIcon.size)
{
    styleValueLabel (nameLabel);
    styleValueLabel (emailLabel);
    styleValueLabel (signUpDateLabel);
    // Cut with an ellipsis rather than squeezed.
    nameLabel.setMinimumHorizontalScale (1.0f);

    analyticsCheckbox.fontSize = 14.0f;
    analyticsCheckbox.boxSize = 18.0f;
    analyticsCheckbox.cornerRadius = 5.0f;
    analyticsCheckbox.textColour = juce::Colours::white;

    signOutButton.backgroundColour = juce::Colour (0xff3c3c3c);
    signOutButton.textColour = juce::Colours::white;
    signOutButton.fontSize = 13.0f;
    signOutButton.fixedFontSize = true;

    // Shows the running app's version in half-transparent white.
    versionLabel.setText ("v." + AppUpdater::currentVersion, juce::dontSendNotification);
    versionLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x80));
    versionLabel.setFont (Fonts::getClashGrotesk().withPointHeight (11.0f));
    versionLabel.setJustificationType (juce::Justification::centred);

    for (auto* child : std::initializer_list<juce::Component*> { &nameLabel, &editNameButton, &analyticsCheckbox, &emailLabel,
                                                                  &signUpDateLabel, &signOutButton, &versionLabel })
        addAndMakeVisible (child);

    // The page neither renames nor signs out by itself; with no callback set, the click does
    // nothing.
    editNameButton.onClick = [this] {
        if (onChangeNameClicked)
            onChangeNameClicked();
    };
    signOutButton.onClick = [this] {
        if (onSignOutClicked)
            onSignOutClicked();
    };
    analyticsCheckbox.onClick = [this] { consentChanged(); };

    editNameButton.setSize (13, 13);
    // The label has no bounds yet; resized places the pencil again once it has.
    updateNameButtonPosition();
}

void UserSection::consentChanged()
{
    const bool allowed = analyticsCheckbox.getToggleState();
    // Kept disabled until the choice has been handled, so a second click cannot start another send
    // while one is pending.
    analyticsCheckbox.setEnabled (false);

    // The flag goes first, so the event below is only recorded when statistics are turned on.
    posthog::analyticsEnabled = allowed;
    // The var holds the DynamicObject by reference count and so owns it.
    auto* properties = new juce::DynamicObject();
    properties->setProperty ("allowed", allowed);
    posthog::event ("analytics_consent_changed", juce::var (properties));

    if (supabase::currentSession == nullptr)
    {
        // Nobody to record it for: the choice holds for this run only.
        analyticsCheckbox.setEnabled (true);
        return;
    }

    // The checkbox may be gone when the reply arrives; the SafePointer is null then, so only a
    // live checkbox is re-enabled.
    juce::Component::SafePointer<VSCheckboxButton> checkbox (&analyticsCheckbox);
    // A toast reports the outcome: a failure, or statistics turned on or off.
    Consent::sendAsync (*supabase::currentSession, allowed, [checkbox, allowed] (bool success) {
        auto* toasts = ToastManager::getInstance();
        if (! success)
            toasts->showToast ("Failed to update analytics preference", juce::Colour (0xffb91f1f),
                               assets::errorIcon.data, assets::errorIcon.size);
        else if (allowed)
            toasts->showToast ("Anonymous statistics enabled", juce::Colour (0xff28ba32),
                               assets::checkIcon.data, assets::checkIcon.size);
        else
            toasts->showToast ("Anonymous statistics disabled", juce::Colour (0xff1e1e1e), nullptr, 0);

        if (checkbox != nullptr)
            checkbox->setEnabled (true);
    });
}

void UserSection::refreshInfo()
{
    // dontSendNotification keeps consentChanged from running, so nothing is sent again.
    analyticsCheckbox.setToggleState (posthog::analyticsEnabled.load(), juce::dontSendNotification);
}

void UserSection::updateNameButtonPosition()
{
    // A name too long for the column ends in an ellipsis: the pencil behind it must stay in
    // view, or the name could never be changed again.
    const auto widest = nameColumnWidth - pencilGap - editNameButton.getWidth();
    // Example: widest is 322 - 5 - 13 = 304. A name measuring 120.3 pixels gets width 121 and the
    // pencil at x 30 + 121 + 5 = 156. A 400-pixel name is cut to 304, which puts the pencil's
    // right edge at 339 + 13 = 352, the column's end. Vertically the pencil sits at 149 + (17 -
    // 13) / 2 = 151.
    const auto width = juce::jmin ((int) std::ceil (nameLabel.getFont().getStringWidthFloat (nameLabel.getText())), widest);
    nameLabel.setSize (width, nameLabel.getHeight());
    editNameButton.setTopLeftPosition (nameLabel.getX() + width + pencilGap,
                                       nameLabel.getY() + (nameLabel.getHeight() - editNameButton.getHeight()) / 2);
}

void UserSection::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff4f4f4f));
    // Rules across the 322-pixel column separate the heading, the information block, the
    // statistics switch and the sign-out button.
    for (auto y : { 88, 272, 364, 410 })
        g.fillRect (30, y, 322, 1);

    g.setColour (juce::Colours::white);
    g.setFont (Fonts::getVisbyBold().withPointHeight (28.0f));
    g.drawText ("User profile", juce::Rectangle<int> (30, 30, getWidth() - 60, 31), juce::Justification::centredLeft, true);

    g.setFont (Fonts::getClashGrotesk().withPointHeight (16.0f));
    g.drawText ("User information", juce::Rectangle<int> (30, 102, 242, 20), juce::Justification::topLeft, false);

    g.setColour (juce::Colour (0xff919191));
    g.setFont (Fonts::getClashGrotesk().withPointHeight (10.0f));
    g.drawText ("Full name:", juce::Rectangle<int> (30, 130, 242, 20), juce::Justification::topLeft, false);
    g.drawText ("Email address:", juce::Rectangle<int> (30, 176, 242, 20), juce::Justification::topLeft, false);
    g.drawText ("Sign-up date:", juce::Rectangle<int> (30, 222, 242, 20), juce::Justification::topLeft, false);

    g.setColour (juce::Colour (0xff232323));
    // A band across the full width over the bottom 62 pixels, following the page's height.
    g.fillRect (0, getHeight() - 62, getWidth(), 62);
}

void UserSection::resized()
{
    nameLabel.setBounds (30, 149, nameColumnWidth, 17);
    emailLabel.setBounds (30, 195, 322, 17);
    signUpDateLabel.setBounds (30, 241, 322, 17);
    // Set before updateNameButtonPosition, which reads the pencil's width.
    editNameButton.setSize (13, 13);
    analyticsCheckbox.setBounds (30, 373, 220, 26);
    signOutButton.setBounds (30, 424, 322, 32);
    versionLabel.setBounds (30, 458, 322, 32);

    // Must follow the name label's bounds, since the pencil is placed from the label's x, y and
    // height.
    updateNameButtonPosition();
}
