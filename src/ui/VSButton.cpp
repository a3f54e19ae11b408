/*
 * Builds, paints and tracks presses of the general button. pressStep and releaseStep override the
 * base class's steps to wrap juce::Button's own mouse handling. pressedHere carries state from the
 * press to its release. A paint stacks the background, the hover overlay, the icon and caption,
 * and, while disabled, a black veil.
 */
#include "VSButton.h"
#include "Fonts.h"
#include "SvgRenderer.h"

VSButton::VSButton (const juce::String& text) : AnimatedButton (text, pressScale)
{
    setButtonText (text);
}

VSButton::VSButton (const juce::String& text, const void* svgData, int svgSize) : VSButton (text)
{
    SvgRenderer::loadFromData (icon, svgData, svgSize);
}

juce::Colour VSButton::hoverOverlayFor (juce::Colour background, float hoverAmount)
{
    const auto brightest = juce::jmax (background.getRed(), background.getGreen(), background.getBlue());

    // For example, background 0xff333333 has a largest channel of 51, and 51 / 255 = 0.2 is below
    // half, so full hover gives white at 0.2. A white background gives black at 1/6.
    return brightest / 255.0f < 0.5f ? juce::Colours::white.withAlpha (hoverAmount / 5.0f)
                                     : juce::Colours::black.withAlpha (hoverAmount / 6.0f);
}

void VSButton::pressStep (const juce::MouseEvent& e)
{
    juce::Button::mouseDown (e);
    pressedHere = true;
}

void VSButton::releaseStep (const juce::MouseEvent& e)
{
    // juce::Button::mouseUp can run onClick, and onClick may delete this button, so no member is
    // touched after that unless the pointer is still alive.
    juce::Component::SafePointer<VSButton> alive (this);
    juce::Button::mouseUp (e);

    if (alive == nullptr)
        return;

    // pressedHere is set only in pressStep, so a release whose press began elsewhere does not fire
    // onRelease.
    if (pressedHere && isEnabled() && onRelease)
        onRelease();

    // onRelease may also delete the button, hence the second check.
    if (alive != nullptr)
        pressedHere = false;
}

void VSButton::paintButton (juce::Graphics& g, bool, bool)
{
    applyScaleTransform (g);

    const auto bounds = getLocalBounds().toFloat();
    const auto enabled = isEnabled();

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, cornerRadius);

    if (enabled)
    {
        g.setColour (hoverOverlayFor (backgroundColour, hover));
        g.fillRoundedRectangle (bounds, cornerRadius);
    }

    if (! fixedFontSize)
        fontSize = (float) getHeight() * 0.5f;

    g.setFont (Fonts::getClashGrotesk().withPointHeight (fontSize));
    g.setColour (enabled ? textColour : textColour.withAlpha (0.5f));
    drawIconAndCaption (g, icon.get(), fontSize, iconGap, iconBounds, textBounds);

    if (! enabled)
    {
        // Laid over the caption that is already at half alpha, so a disabled button is dimmed
        // twice.
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRoundedRectangle (bounds, cornerRadius);
    }
}
