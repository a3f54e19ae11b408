#pragma once

#include "VSButton.h"

/** The four full-window screens shown while the pages cannot be: loading, no internet, update
    required and updating. Each paints the shared screen backdrop first and is opaque; texts, logo and bar sit
    at fixed places made for the 1100 x 750 window, buttons follow the horizontal centre. A shown
    screen takes every mouse click, so nothing under it can be used. */

/** Waiting for the update check and the catalogue: the backdrop and a turning ring. The ring
    turns by one step every 16 ms for as long as the screen exists, also while hidden, so that it
    shows up again at whatever angle it has reached. Its timer runs only while the screen is
    visible: the turns made while hidden are added when it shows again, so a hidden screen costs
    the idle window nothing. */
class LoadingScreen : public juce::Component, private juce::Timer
{
public:
    LoadingScreen();
    ~LoadingScreen() override;

    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> spinner;
    float angle = 0.0f;   ///< radians

    static constexpr int turnIntervalMs = 16;
    static constexpr float turnStep = 0.08f;
    static inline const juce::Rectangle<float> spinnerBox { 500.0f, 325.0f, 100.0f, 100.0f };

    void paint (juce::Graphics&) override;
    void resized() override {}
    void timerCallback() override;
    void visibilityChanged() override;

private:
    double hiddenSinceMs = 0.0;

    juce::AffineTransform spinnerRotation() const;
    juce::Rectangle<int> spinnerArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadingScreen)
};

/** The backend does not answer: "No internet connection..." and "Refresh" (onRefresh). */
class NoInternetScreen : public juce::Component
{
public:
    NoInternetScreen();

    std::function<void()> onRefresh;
    std::unique_ptr<juce::Drawable> logo;
    VSButton refreshButton;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoInternetScreen)
};

/** A mandatory application update failed: "Update required" and "Update" (onUpdate). */
class UpdateRequiredScreen : public juce::Component
{
public:
    UpdateRequiredScreen();

    std::function<void()> onUpdate;
    std::unique_ptr<juce::Drawable> logo;
    VSButton updateButton;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateRequiredScreen)
};

/** An application update is downloading: the bar at progress (0..1, kept so by the owner,
    no animation) and one status line under it. The owner writes both and repaints. */
class UpdatingScreen : public juce::Component
{
public:
    UpdatingScreen();

    std::unique_ptr<juce::Drawable> logo;
    float progress = 0.0f;
    juce::String statusText { "0%" };

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatingScreen)
};
