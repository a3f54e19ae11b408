#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "KeyPressTracker.h"
#include "platform/animation/Animator.h"

/** The interaction scheme shared by the kit's buttons: a hover amount that eases to 1 while
    the mouse is over the button and back to 0 when it leaves (170 ms), and a press that
    shrinks the button about its centre (70 ms) and lets it spring back on release (180 ms).
    Each animation eases out from the value the member has when it starts. Press and release
    animate only while the button and all its parents are enabled; hover always does.

    Subclasses draw their whole look from hover and scale in paintButton, which begins with
    applyScaleTransform; JUCE's highlighted and down painting states are not used. */
class AnimatedButton : public ReturnOncePerPress<juce::Button>
{
public:
    float hover = 0.0f;
    float scale = 1.0f;

    vkanim::VBlankAnimatorUpdater animatorUpdater { this };
    std::optional<vkanim::Animator> pressAnimator;
    std::optional<vkanim::Animator> hoverAnimator;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void resized() override {}

    static constexpr double hoverMs = 170.0, pressMs = 70.0, releaseMs = 180.0;

protected:
    AnimatedButton (const juce::String& name, float pressScaleOfClass);

    /** What a press does besides the animation; the default is juce::Button's own handling. */
    virtual void pressStep (const juce::MouseEvent& e)      { juce::Button::mouseDown (e); }

    /** What a release does besides the animation; the default is juce::Button's own handling,
        which may click the button (whose owner may then delete it). */
    virtual void releaseStep (const juce::MouseEvent& e)    { juce::Button::mouseUp (e); }

    /** Scales everything drawn after it by scale about the centre, in whole pixels. */
    void applyScaleTransform (juce::Graphics&) const;

    /** An icon (may be null) and the one-line caption as one row centred in the button, the icon
        a square of side fontSize; stores where they went in iconBounds and textBounds. The font
        (at fontSize) and the colour must be set on g. */
    void drawIconAndCaption (juce::Graphics& g, const juce::Drawable* icon, float fontSize, float iconGap,
                             juce::Rectangle<float>& iconBounds, juce::Rectangle<float>& textBounds) const;

private:
    void animate (float& value, std::optional<vkanim::Animator>& slot, float target, double durationMs);

    const float pressedScale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnimatedButton)
};
