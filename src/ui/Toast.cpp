/*
 * Builds a toast's look and drives its life. The constructor sizes it, starts the fade-in and
 * schedules the dismissal; startDismiss fades it out and then hands it to onDismissed;
 * animateSlide eases the picture into a new place in the stack. Every animation writes progress or
 * slideOffset, then apply turns both into alpha and a vertical translation, so the bounds stay
 * where the manager put them. Fade and slide have their own animator slots, so a slide can run
 * during a fade.
 */
#include "Toast.h"
#include "Fonts.h"
#include "SvgRenderer.h"

namespace
{
    const juce::Font& toastFont()
    {
        static const auto font = Fonts::getClashGrotesk().withPointHeight (14.0f);
        return font;
    }
}

Toast::Toast (const juce::String& textToShow, juce::Colour backgroundColour, const void* svgIcon, int svgIconSize)
    : text (textToShow), colour (backgroundColour)
{
    setInterceptsMouseClicks (false, false);
    setSize (width, height);

    if (svgIcon != nullptr && svgIconSize > 0)
        SvgRenderer::loadFromData (icon, svgIcon, svgIconSize);

    // A text the framework cannot squeeze onto one line goes on two: fitted into the one-line
    // height they shrank to about half size, so the toast grows to hold them at full size.
    const int textWidth = width - 2 * padding - (icon != nullptr ? iconSide + iconGap : 0);
    const auto lineWidth = toastFont().getStringWidthFloat (text.trim());
    // With an icon, textWidth is 260 - 20 - 26 = 214. When two lines are needed, the height
    // becomes 20 plus twice the font height, rounded up.
    if (lineWidth * juce::Font::getDefaultMinimumHorizontalScaleFactor() >= (float) textWidth)
        setSize (width, 2 * padding + (int) std::ceil (2.0f * toastFont().getHeight()));

    // Before the first paint, so that the toast starts invisible and 20 pixels low instead of
    // flashing at full alpha.
    apply();

    animate (fadeAnimator, fadeMs, [this] (float v)
    {
        progress = v;
        apply();
        repaint();
    });

    // Counted from creation, not from the end of the fade-in.
    platform::Clock::get().callAfterDelay (lifeMs, [safe = juce::Component::SafePointer<Toast> (this)]
    {
        if (safe != nullptr)
            safe->startDismiss();
    });
}

void Toast::startDismiss()
{
    leaving = true;
    // Starting from the present progress means a dismissal during the fade-in fades out from
    // there, for example from 0.6 down to 0.
    const auto p0 = progress;

    animate (fadeAnimator, fadeMs, [this, p0] (float v)
    {
        progress = p0 * (1.0f - v);
        apply();
        repaint();
    });

    // The delay equals the fade's length, so the toast is handed over once it is no longer
    // visible.
    platform::Clock::get().callAfterDelay (fadeMs, [safe = juce::Component::SafePointer<Toast> (this)]
    {
        // A copy: the receiver deletes the toast, and with it its own callback.
        if (safe != nullptr)
            if (auto dismissed = safe->onDismissed)
                dismissed (safe.getComponent());
    });
}

void Toast::animateSlide (int delta)
{
    slideOffset += (float) delta;
    apply();

    // The offset already holds the new delta, so the picture eases back to 0 from where it is. For
    // example, bounds moved up by 50 give an offset of +50, which keeps the picture at its old
    // place before it slides. A second move during a slide adds to what is left of the first.
    const auto s0 = slideOffset;

    animate (slideAnimator, slideMs, [this, s0] (float v)
    {
        slideOffset = s0 * (1.0f - v);
        apply();
    });
}

void Toast::apply()
{
    setAlpha (progress);
    // At progress 0 the picture sits rise pixels below its bounds, at progress 1 it sits on them;
    // slideOffset adds to either.
    setTransform (juce::AffineTransform::translation (0.0f, rise * (1.0f - progress) + slideOffset));
}

void Toast::animate (std::optional<vkanim::Animator>& slot, int durationMs, std::function<void (float)> onValue)
{
    vkanim::replaceAnimation (animatorUpdater, slot,
                              vkanim::ValueAnimatorBuilder()
                                  .withDurationMs (durationMs)
                                  .withEasing (vkanim::Easings::createEaseOut())
                                  .withValueChangedCallback (std::move (onValue))
                                  .build());
}

void Toast::paint (juce::Graphics& g)
{
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    auto area = getLocalBounds().reduced (padding);

    if (icon != nullptr)
    {
        // The strip takes the full height of the padded area, so the icon is centred vertically
        // beside one or two lines of text.
        auto strip = area.removeFromLeft (iconSide);
        icon->drawWithin (g, strip.withSizeKeepingCentre (iconSide, iconSide).toFloat(), juce::RectanglePlacement::centred, 1.0f);
        area.removeFromLeft (iconGap);
    }

    g.setColour (juce::Colours::white);
    g.setFont (toastFont());
    // Up to two lines, which matches the constructor's choice of height.
    g.drawFittedText (text, area, juce::Justification::centredLeft, 2);
}
