#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "ui/VSButton.h"
#include "ui/VSCheckboxButton.h"
#include "ui/VSIconButton.h"

/** The user page (850 x 675): the display name with a pencil to change it, the e-mail address,
    the sign-up date, the anonymous-statistics switch, "Sign Out" and the app's version. The
    owner fills the texts, changes the name and signs out; the page itself carries out only the
    consent switch. Message thread only. */
class UserSection : public juce::Component
{
public:
    UserSection();

    /** Fits the name label to its text, cut short with an ellipsis where the pencil would
        leave the column, and puts the pencil 5 pixels behind it. */
    void updateNameButtonPosition();

    /** Ticks the statistics box from the analytics flag, without sending anything. */
    void refreshInfo();

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onChangeNameClicked;
    std::function<void()> onSignOutClicked;

    juce::Label nameLabel;
    VSIconButton editNameButton;
    VSCheckboxButton analyticsCheckbox { "Allow anonymous statistics" };
    juce::Label emailLabel;
    juce::Label signUpDateLabel;
    VSButton signOutButton;
    juce::Label versionLabel;

private:
    void consentChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserSection)
};
