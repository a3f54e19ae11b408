/*
 * Paints a check box: a rounded outline centred vertically, the tick inside it while the toggle
 * state is on, and the caption to its right. The whole picture is drawn at half alpha when
 * disabled. The tick is parsed once, from the assets, in the constructor.
 */
#include "VSCheckboxButton.h"
#include "Assets.h"
#include "Fonts.h"
#include "SvgRenderer.h"

VSCheckboxButton::VSCheckboxButton (const juce::String& text) : ReturnOncePerPress (text)
{
    SvgRenderer::loadFromData (tick, assets::checkboxTickIcon.data, assets::checkboxTickIcon.size);
}

void VSCheckboxButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    // For example, a height of 24 and a box of 18 give y0 = 3.
    const auto y0 = ((float) getHeight() - boxSize) / 2.0f;

    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.drawRoundedRectangle ({ 1.0f, y0, boxSize, boxSize }, cornerRadius, 1.0f);

    if (getToggleState() && tick != nullptr)
    {
        // The tick is inset by 3 pixels on each side of the box (the box sits at x 1, the tick at
        // x 4), so an 18-pixel box holds a 12-pixel tick.
        const auto tickSide = juce::jmax (0.0f, boxSize - 6.0f);
        tick->drawWithin (g, { 4.0f, y0 + 3.0f, tickSide, tickSide }, juce::RectanglePlacement::centred, 1.0f);
    }

    // The caption starts 9 pixels after the box: 27 pixels for a box of 18.
    const auto captionX = (int) (boxSize + 9.0f);
    g.setColour (textColour.withAlpha (alpha));
    g.setFont (Fonts::getClashGrotesk().withPointHeight (fontSize));
    g.drawFittedText (getButtonText(), { captionX, 0, (int) ((float) getWidth() - (boxSize + 9.0f)), getHeight() },
                      juce::Justification::centredLeft, 1, 1.0f);
}
