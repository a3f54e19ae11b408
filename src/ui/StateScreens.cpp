/*
 * Implements the full-window state screens, each painting the shared backdrop and wordmark first.
 * They are a loading screen with a turning spinner, no-internet and update-required screens with
 * one centred button, and an updating screen with a progress line and status text. The spinner
 * turns by timer steps only while visible, and when shown again it jumps ahead by the steps it
 * missed while hidden.
 */
#include "StateScreens.h"
#include "Assets.h"
#include "Fonts.h"
#include "ScreenBackdrop.h"
#include "SvgRenderer.h"
#include "TextLine.h"
#include "platform/Clock.h"

#include <cmath>

namespace
{
    void loadWordmark (std::unique_ptr<juce::Drawable>& logo)
    {
        SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);
    }

    /** The screen's one button, calling the callback (when set) on a click. */
    void addScreenButton (juce::Component& screen, VSButton& button, std::function<void()>& callback)
    {
        screen.addAndMakeVisible (button);
        // The lambda captures the callback by reference, so a callback the owner assigns after
        // construction still takes effect.
        button.onClick = [&callback]
        {
            if (callback)
                callback();
        };
    }

    void placeScreenButton (VSButton& button, int screenWidth)
    {
        // This places a 208 by 32 button centred horizontally, at x 446 on a screen 1100 wide.
        button.setBounds (screenWidth / 2 - 104, 388, 208, 32);
    }
}

//==============================================================================
LoadingScreen::LoadingScreen()
{
    setOpaque (true);
    loadWordmark (logo);
    SvgRenderer::loadFromData (spinner, assets::spinnerRing.data, assets::spinnerRing.size);
    // Starting the hidden clock at construction makes the first show count missed turns from here.
    hiddenSinceMs = platform::Clock::get().nowMs();  // a component starts hidden
}

LoadingScreen::~LoadingScreen()
{
    stopTimer();
}

juce::AffineTransform LoadingScreen::spinnerRotation() const
{
    return juce::AffineTransform::rotation (angle, (float) getWidth() * 0.5f, (float) getHeight() * 0.5f);
}

juce::Rectangle<int> LoadingScreen::spinnerArea() const
{
    // The rotated box, rounded out and grown by a pixel, bounds every pixel the ring may cover at
    // this angle.
    return spinnerBox.transformedBy (spinnerRotation()).getSmallestIntegerContainer().expanded (1);
}

void LoadingScreen::timerCallback()
{
    // This is taken before the angle moves, so the repaint clears the old ring as well as drawing
    // the new one.
    const auto before = spinnerArea();
    angle += turnStep;

    // Only where the ring was and is now: the rest of the screen does not change.
    if (isShowing())
        repaint (before.getUnion (spinnerArea()));
}

void LoadingScreen::visibilityChanged()
{
    const auto nowMs = platform::Clock::get().nowMs();
    if (! isVisible())
    {
        hiddenSinceMs = nowMs;
        stopTimer();
        return;
    }

    // A visibility change that arrives while the timer already runs leaves the angle alone.
    if (isTimerRunning())
        return;

    // The turns the timer would have made meanwhile, as if it had kept running.
    const auto missedTurns = std::floor ((nowMs - hiddenSinceMs) / turnIntervalMs);
    // The angle wraps into 0 to 2 pi. Hidden for 1000 ms at a 16 ms interval, it adds floor(62.5)
    // = 62 steps.
    angle = (float) std::fmod (angle + missedTurns * turnStep, juce::MathConstants<double>::twoPi);
    startTimer (turnIntervalMs);
}

void LoadingScreen::paint (juce::Graphics& g)
{
    paintScreenBackdrop (g, getWidth(), getHeight(), logo.get());

    if (spinner != nullptr)
    {
        // Rotating the whole context about the screen centre turns the ring in place; it is the
        // last drawing, so nothing else is rotated.
        g.addTransform (spinnerRotation());
        spinner->drawWithin (g, spinnerBox, juce::RectanglePlacement::centred, 1.0f);
    }
}

//==============================================================================
NoInternetScreen::NoInternetScreen()
    : refreshButton ("Refresh", assets::refreshIcon.data, assets::refreshIcon.size)
{
    setOpaque (true);
    addScreenButton (*this, refreshButton, onRefresh);
    loadWordmark (logo);
}

void NoInternetScreen::paint (juce::Graphics& g)
{
    paintScreenBackdrop (g, getWidth(), getHeight(), logo.get());
    drawTitle (g, "No internet connection...", { 417.0f, 333.0f, 266.0f, 27.0f }, juce::Justification::centred);
}

void NoInternetScreen::resized()
{
    placeScreenButton (refreshButton, getWidth());
}

//==============================================================================
UpdateRequiredScreen::UpdateRequiredScreen()
    : updateButton ("Update", assets::refreshIcon.data, assets::refreshIcon.size)
{
    setOpaque (true);
    addScreenButton (*this, updateButton, onUpdate);
    loadWordmark (logo);
}

void UpdateRequiredScreen::paint (juce::Graphics& g)
{
    static const auto font = Fonts::getClashGrotesk().withPointHeight (16.0f);

    paintScreenBackdrop (g, getWidth(), getHeight(), logo.get());
    drawTitle (g, "Update required", { 391.0f, 316.0f, 319.0f, 27.0f }, juce::Justification::centred);
    g.setFont (font);
    // This line is centred across the full width rather than in the title's box.
    g.drawText ("You must install the latest version to continue.", 0, 350, getWidth(), 20, juce::Justification::centred, true);
}

void UpdateRequiredScreen::resized()
{
    placeScreenButton (updateButton, getWidth());
}

//==============================================================================
UpdatingScreen::UpdatingScreen()
{
    setOpaque (true);
    loadWordmark (logo);
}

void UpdatingScreen::paint (juce::Graphics& g)
{
    static const auto font = Fonts::getJetBrainMono().withPointHeight (11.0f);

    paintScreenBackdrop (g, getWidth(), getHeight(), logo.get());
    drawTitle (g, "Downloading update...", { 391.0f, 316.0f, 319.0f, 27.0f }, juce::Justification::centred);

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (355.0f, 370.0f, 390.0f, 4.0f, 2.0f);
    g.setColour (juce::Colours::white);
    // The fill is progress times the 390-pixel track: 0.4 gives 156 pixels from the left end.
    g.fillRoundedRectangle (355.0f, 370.0f, progress * 390.0f, 4.0f, 2.0f);

    g.setFont (font);
    g.drawText (statusText, 391, 382, 319, 27, juce::Justification::centredTop, true);
}
