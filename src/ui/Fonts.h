#pragma once

#include <juce_graphics/juce_graphics.h>

/** The four embedded typefaces, each loaded once per process on first use, and a search for
    the largest font that fits a text into an area. Message thread. */
namespace Fonts
{
    /** The shared font of a typeface, at the framework's default height. Copy it and derive the
        size to draw with through juce::Font::withPointHeight; the shared font itself never changes. */
    const juce::Font& getVisbyBold();
    const juce::Font& getVisbyRegular();
    const juce::Font& getClashGrotesk();
    const juce::Font& getJetBrainMono();

    /** A new font on the typeface (loaded once from the embedded file), every other option at
        its default. Only the matching get function calls these. */
    juce::Font createVisbyBold();
    juce::Font createVisbyRegular();
    juce::Font createClashGrotesk();
    juce::Font createJetBrainMono();

    /** The base font at the largest point height, from maxHeight down in steps of 0.5 and not
        below minHeight, at which the text on one line fits the area's width and height (glyph
        bounds, whitespace left out). Empty text gives maxHeight at once; when nothing fits, the
        result is minHeight. Lays the text out up to once per step: call it when the text or the
        area changes, never while painting. */
    juce::Font getLargestFittingFont (const juce::String& text, const juce::Font& baseFont,
                                      juce::Rectangle<float> area, float minHeight, float maxHeight);
}
