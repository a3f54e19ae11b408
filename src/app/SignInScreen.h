#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "platform/animation/Animator.h"
#include "ui/InputBox.h"
#include "ui/VSButton.h"

/** The full-window screen that takes the sign-in in two steps: an e-mail address ("Send
    Email"), then the one-time code mailed to it ("Sign In"). It only checks what was typed and
    hands the values up; the owner requests and verifies the code. Sending the address reveals
    the code step: over 200 ms the button slides down under a code box that fades in. Whenever
    it shows its e-mail step, the e-mail box has the keyboard focus: the user just types.

    The two buttons share one place; only one of them takes clicks at a time, the other lets
    them through to whatever lies beneath. Return in a box clicks that box's button. */
class SignInScreen : public juce::Component,
                     private juce::FocusChangeListener
{
public:
    SignInScreen();
    ~SignInScreen() override;

    /** The address that passed the check. */
    std::function<void (const juce::String& email)> onSendEmail;

    /** The e-mail box's text as it is now, and the code. */
    std::function<void (const juce::String& email, const juce::String& code)> onSignIn;

    /** The error text for an address, or empty when it passes. */
    static juce::String validateEmail (const juce::String& email);

    /** Starts the reveal of the code step from the beginning. */
    void startPasswordAnimation();

    /** Text typed before the screen showed, into the e-mail box while the e-mail step shows. */
    void typeIntoEmailStep (const juce::String& text);

    /** The e-mail step with both boxes empty, as the screen was built, its box focused. */
    void showFirstState();

    /** 0 with only the e-mail step shown, 1 with the code step shown. */
    float getRevealProgress() const { return revealProgress; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    static constexpr double revealMs = 200.0;

private:
    void sendEmailClicked();
    void signInClicked();
    void setCodeStepTakesClicks (bool codeStep);
    void setRevealProgress (float progress);
    void focusEmailStep();
    void globalFocusChanged (juce::Component* focused) override;

    std::unique_ptr<juce::Drawable> logo;
    InputBox emailBox;
    InputBox codeBox;
    VSButton sendEmailButton;
    VSButton signInButton;
    vkanim::VBlankAnimatorUpdater animatorUpdater { this };
    std::optional<vkanim::Animator> revealAnimator;
    float revealProgress = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignInScreen)
};
