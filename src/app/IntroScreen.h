#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <optional>

#include "platform/animation/Animator.h"
#include "platform/gui/DropShadow.h"

/** The first-run intro: a darkened, click-through layer over the primary display's user area
    on which the wordmark rises out of a blur and away again, the tagline rises in, and
    everything fades out, while the intro sound plays once. Nobody owns it: it deletes itself
    when its timeline ends. */
class IntroScreen : public juce::Component
{
public:
    /** Puts a new intro on the desktop, starts the sound and schedules the timeline on the
        animation clock; onFinished runs 9750 ms later, while the last fade still runs. Returns
        at once, with the intro for whoever wants to watch it (it stays its own owner). */
    static IntroScreen* show (std::function<void()> onFinished);

    ~IntroScreen() override;

    /** Plays the intro sound once on the default output, through a player that deletes itself
        when the sound has ended; silent when there is no usable output. */
    static void triggerWhoosh();

    /** How many sound players are alive (they live on their own until their sound ends). */
    static int livePlayerCount();

    /** How far the last player that ended got through the sound, in seconds. */
    static double secondsPlayedByLastPlayer();

    /** Glow radius and colour for an element at this opacity: blurred at 0, sharp at 1. */
    static int glowRadiusFor (float alpha);
    static juce::Colour glowColourFor (float alpha);

    void paint (juce::Graphics& g) override;

    /** The seven values the timeline animates. */
    struct State
    {
        float logoRise, logoAlpha, textRise, textAlpha, backgroundAlpha, globalAlpha;
        bool fadingOut;
    };
    State getState() const;

    static const juce::String tagline;

private:
    IntroScreen();

    void animateWindowIn();
    void animateBGIn();
    void animateLogoIn();
    void animateLogoOut();
    void animateTextIn();
    void animateEverythingOut();

    /** Animates a value from where it is to target, replacing the slot's earlier animation. */
    void animate (float& value, float target, std::optional<vkanim::Animator>& slot, double durationMs,
                  std::function<float (float)> easing);

    std::unique_ptr<juce::Drawable> logo;
    float logoRise = 0.0f;
    float logoAlpha = 0.0f;
    float textRise = 0.0f;
    float textAlpha = 0.0f;
    float backgroundAlpha = 0.0f;
    float globalAlpha = 1.0f;
    bool fadingOut = false;

    vkanim::VBlankAnimatorUpdater updater { this };
    std::optional<vkanim::Animator> windowAnimator, logoAlphaAnimator, logoRiseAnimator, textRiseAnimator,
                                    textAlphaAnimator, backgroundAnimator, globalAnimator;
    std::function<float (float)> enterEasing;
    std::function<float (float)> exitEasing;

    platform::DropShadow logoGlow { juce::Colours::white, 10 };
    platform::DropShadow textGlow { juce::Colours::white, 10 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IntroScreen)
};
