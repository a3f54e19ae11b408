/*
 * Implements the shared hover and press animations. The mouse handlers first run pressStep or
 * releaseStep, then start an eased change of hover or scale, each in its own animator slot.
 * Subclasses read those two members while painting, after applyScaleTransform. drawIconAndCaption
 * is a layout helper for subclasses that also reports where it drew.
 */
#include "AnimatedButton.h"
#include "EasedValue.h"

AnimatedButton::AnimatedButton (const juce::String& name, float pressScaleOfClass)
    : ReturnOncePerPress (name), pressedScale (pressScaleOfClass)
{
}

void AnimatedButton::mouseEnter (const juce::MouseEvent&)
{
    animate (hover, hoverAnimator, 1.0f, hoverMs);
}

void AnimatedButton::mouseExit (const juce::MouseEvent&)
{
    animate (hover, hoverAnimator, 0.0f, hoverMs);
}

void AnimatedButton::mouseDown (const juce::MouseEvent& e)
{
    pressStep (e);

    // This comes after pressStep, so the button's own handling runs even when it is disabled. The
    // shrink starts only if this button and all its parents are enabled.
    if (isEnabled())
        animate (scale, pressAnimator, pressedScale, pressMs);
}

void AnimatedButton::mouseUp (const juce::MouseEvent& e)
{
    // A click may lead the owner to delete this button.
    juce::Component::SafePointer<AnimatedButton> alive (this);
    releaseStep (e);

    // Checking alive before touching any member keeps a button that its click deleted from being
    // animated.
    if (alive != nullptr && isEnabled())
        animate (scale, pressAnimator, 1.0f, releaseMs);
}

void AnimatedButton::applyScaleTransform (juce::Graphics& g) const
{
    // Integer halving keeps the pivot on a whole pixel: a button 105 pixels wide pivots at x 52.
    g.addTransform (juce::AffineTransform::scale (scale, scale, (float) (getWidth() / 2), (float) (getHeight() / 2)));
}

void AnimatedButton::drawIconAndCaption (juce::Graphics& g, const juce::Drawable* icon, float fontSize, float iconGap,
                                         juce::Rectangle<float>& iconBounds, juce::Rectangle<float>& textBounds) const
{
    const auto& text = getButtonText();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto captionWidth = (float) g.getCurrentFont().getStringWidth (text);
    const auto iconSize = icon != nullptr ? fontSize : 0.0f;
    const auto gap = icon != nullptr ? iconGap : 0.0f;
    // For example, width 230, font size 13, a caption 150 wide and a gap of 6 give x0 = (230 −
    // 169) / 2 = 30.5.
    const auto x0 = (w - (iconSize + captionWidth + gap)) * 0.5f;
    // The row is centred vertically on a box of height fontSize: a 32-pixel button with font size
    // 13 puts top at 16 − 6.5 = 9.5.
    const auto top = h * 0.5f - fontSize / 2.0f;

    if (icon != nullptr)
    {
        iconBounds = { x0, top, fontSize, fontSize };
        icon->drawWithin (g, iconBounds, juce::RectanglePlacement::centred, 1.0f);
    }

    textBounds = { x0 + iconSize + gap, top, captionWidth, fontSize };
    g.drawFittedText (text, textBounds.toNearestInt(), juce::Justification::centredLeft, 1, 1.0f);
}

void AnimatedButton::animate (float& value, std::optional<vkanim::Animator>& slot, float target, double durationMs)
{
    easeValueTo (animatorUpdater, slot, value, target, durationMs, *this);
}
