#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "platform/animation/Animator.h"

/** A short notice: a rounded 260 x 40 panel with an optional icon and up to two lines of white
    text. It fades in over 200 ms while rising 20 pixels into place, starts fading out (and
    sinking) 5000 ms after it was made, and reports the end of its fade-out through onDismissed.
    It takes no mouse clicks. Message thread only. */
class Toast : public juce::Component
{
public:
    /** The icon is SVG text; null data or a size of 0 or less means no icon. */
    Toast (const juce::String& text, juce::Colour colour, const void* svgIcon, int svgIconSize);

    /** Called with this toast when its fade-out has finished; the receiver may delete it. */
    std::function<void (Toast*)> onDismissed;

    juce::String text;
    juce::Colour colour;
    std::unique_ptr<juce::Drawable> icon;
    float progress = 0.0f;       ///< 0 gone, 1 fully shown
    float slideOffset = 0.0f;    ///< extra downward shift of the picture while sliding to a new place
    bool leaving = false;        ///< its fade-out has begun

    vkanim::VBlankAnimatorUpdater animatorUpdater { this };
    std::optional<vkanim::Animator> fadeAnimator;
    std::optional<vkanim::Animator> slideAnimator;

    static constexpr int width = 260, height = 40;   // taller when the text takes two lines
    static constexpr int padding = 10, iconSide = 20, iconGap = 6;
    static constexpr int lifeMs = 5000, fadeMs = 200, slideMs = 200;
    static constexpr float rise = 20.0f;

    /** Starts the fade-out from the present look; onDismissed follows 200 ms later. */
    void startDismiss();

    /** The bounds have just moved up by delta pixels (down when negative): the picture stays
        where it was and slides into the new place. */
    void animateSlide (int delta);

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    void apply();
    void animate (std::optional<vkanim::Animator>& slot, int durationMs, std::function<void (float)> onValue);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toast)
};
