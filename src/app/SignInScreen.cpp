/*
 * Runs the two-step sign-in form: the e-mail box and Send Email button first, then the code box
 * and Sign In button, all driven by one reveal value from 0 to 1. setRevealProgress turns that
 * value into the controls' alphas and, through resized, the shared button position.
 * setCodeStepTakesClicks separately decides which step's controls get clicks; it is switched on
 * when the reveal animation starts and off again by showFirstState. The buttons only check what
 * was typed and pass it to onSendEmail or onSignIn. The e-mail box is given the focus whenever the
 * screen shows in its first step, on visibility changes and on desktop focus changes.
 */
#include "SignInScreen.h"
#include "pages/PageToasts.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"
#include "ui/ScreenBackdrop.h"
#include "ui/SvgRenderer.h"

#include <regex>

namespace
{
    const juce::Colour placeholderColour (0x33ffffff);
    // Positions are absolute component pixels and are not scaled with the component's size.
    const juce::Rectangle<int> titleArea (384, 287, 332, 34);
    constexpr int boxX = 413, boxWidth = 277, boxHeight = 40;
    // The buttons start at codeY, over the code box, and slide down by slide pixels: at progress 1
    // they sit at 438, just below the code box's bottom at 388 + 40 = 428.
    constexpr int emailY = 338, codeY = 388, slide = 50;
}

SignInScreen::SignInScreen()
    : sendEmailButton ("Send Email", assets::mailIcon.data, assets::mailIcon.size),
      signInButton ("Sign In", assets::signInIcon.data, assets::signInIcon.size)
{
    setOpaque (true);
    SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);

    emailBox.editor.setTextToShowWhenEmpty ("Email address", placeholderColour);
    codeBox.editor.setTextToShowWhenEmpty ("One-time password", placeholderColour);

    for (auto* button : { &sendEmailButton, &signInButton })
    {
        button->fontSize = 14.0f;
        button->fixedFontSize = true;
    }

    addAndMakeVisible (emailBox);
    addAndMakeVisible (sendEmailButton);
    addAndMakeVisible (codeBox);
    addAndMakeVisible (signInButton);

    // In the e-mail step the code box and Sign In button are transparent and let clicks through,
    // so the Send Email button in the same place gets them.
    setCodeStepTakesClicks (false);
    setRevealProgress (0.0f);

    // Return goes through triggerClick, so it takes the same checked path as a mouse click.
    emailBox.onReturn = [this] { sendEmailButton.triggerClick(); };
    codeBox.onReturn = [this] { signInButton.triggerClick(); };
    sendEmailButton.onClick = [this] { sendEmailClicked(); };
    signInButton.onClick = [this] { signInClicked(); };

    // The Desktop keeps this listener until the destructor removes it.
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SignInScreen::~SignInScreen()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::String SignInScreen::validateEmail (const juce::String& email)
{
    // Whitespace-only input counts as empty, but the untrimmed text is what gets matched below, so
    // an address with surrounding spaces fails the pattern.
    if (email.trim().isEmpty())
        return "Email address cannot be empty.";

    // Matched over the UTF-8 bytes, so letters outside ASCII are ordinary characters here.
    static const std::regex emailRegex (R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)", std::regex::ECMAScript);
    if (! std::regex_match (email.toStdString(), emailRegex))
        return "Email address is not valid.";

    return {};
}

void SignInScreen::sendEmailClicked()
{
    const auto email = emailBox.editor.getText();
    const auto error = validateEmail (email);
    if (error.isNotEmpty())
    {
        pagetoasts::showError (error);
        return;
    }

    if (onSendEmail)
        onSendEmail (email);
    // The reveal starts whether or not onSendEmail is set, and a second click starts it again from
    // the beginning.
    startPasswordAnimation();
}

void SignInScreen::signInClicked()
{
    const auto code = codeBox.editor.getText();
    if (code.isEmpty())
    {
        pagetoasts::showError ("Password cannot be empty.");
        return;
    }

    if (onSignIn)
        onSignIn (emailBox.editor.getText(), code);
}

void SignInScreen::startPasswordAnimation()
{
    auto reveal = vkanim::ValueAnimatorBuilder()
                      .withDurationMs (revealMs)
                      .withEasing (vkanim::Easings::createCubicBezier (0.5f, 1.0f, 0.89f, 1.0f))
                      .withOnStartCallback ([this] { setCodeStepTakesClicks (true); })
                      .withValueChangedCallback ([this] (float v) { setRevealProgress (v); })
                      .build();
    vkanim::replaceAnimation (animatorUpdater, revealAnimator, reveal);

    // The code is what the user types next.
    if (isShowing())
        codeBox.editor.grabKeyboardFocus();
}

void SignInScreen::showFirstState()
{
    // An unfinished reveal is stopped first; otherwise its next value would raise the progress
    // again after the reset to 0.
    if (revealAnimator.has_value())
        animatorUpdater.removeAnimator (*revealAnimator);

    emailBox.editor.setText ({}, true);
    codeBox.editor.setText ({}, true);
    setCodeStepTakesClicks (false);
    setRevealProgress (0.0f);
    setVisible (true);
    focusEmailStep();
}

void SignInScreen::typeIntoEmailStep (const juce::String& text)
{
    // Text is dropped once any reveal has begun, even partway through.
    if (text.isNotEmpty() && revealProgress == 0.0f)
        emailBox.editor.insertTextAtCaret (text);
}

void SignInScreen::visibilityChanged()
{
    focusEmailStep();
}

void SignInScreen::globalFocusChanged (juce::Component* focused)
{
    // A window that gets the focus keeps it itself (the first time it shows, behind the intro,
    // for one): what the user types then goes nowhere.
    if (focused == nullptr || focused->isParentOf (this))
        focusEmailStep();
}

void SignInScreen::focusEmailStep()
{
    if (isShowing() && revealProgress == 0.0f)
        emailBox.editor.grabKeyboardFocus();
}

void SignInScreen::setCodeStepTakesClicks (bool codeStep)
{
    // Each flag pair covers the component and its children, so a whole control ignores clicks at
    // once.
    sendEmailButton.setInterceptsMouseClicks (! codeStep, ! codeStep);
    codeBox.setInterceptsMouseClicks (codeStep, codeStep);
    signInButton.setInterceptsMouseClicks (codeStep, codeStep);
}

void SignInScreen::setRevealProgress (float progress)
{
    revealProgress = progress;
    signInButton.setAlpha (progress);
    codeBox.setAlpha (progress);
    sendEmailButton.setAlpha (1.0f - progress);
    // resized recomputes the shared button position from revealProgress.
    resized();
    repaint();
}

void SignInScreen::paint (juce::Graphics& g)
{
    paintScreenBackdrop (g, getWidth(), getHeight(), logo.get());

    g.setColour (juce::Colours::white);
    g.setFont (Fonts::getVisbyBold().withPointHeight (22.0f));
    g.drawText ("Sign in to your account", titleArea, juce::Justification::centred, true);
}

void SignInScreen::resized()
{
    // Example: progress 0.5 puts both buttons at 388 + 25 = 413.
    const auto buttonY = (int) ((float) codeY + (float) slide * revealProgress);

    emailBox.setBounds (boxX, emailY, boxWidth, boxHeight);
    codeBox.setBounds (boxX, codeY, boxWidth, boxHeight);
    sendEmailButton.setBounds (boxX, buttonY, boxWidth, boxHeight);
    signInButton.setBounds (boxX, buttonY, boxWidth, boxHeight);
}
