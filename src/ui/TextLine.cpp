#include "TextLine.h"
#include "Fonts.h"

juce::GlyphArrangement layOutTextLine (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification, bool useEllipsis)
{
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), useEllipsis);
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    return line;
}

namespace
{
    /** The lines of the text wrapped at the width, from the area's top, at most maxLines of them. */
    juce::GlyphArrangement wrapLines (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                      int maxLines, float lineHeightMultiple, int& lineCount)
    {
        // The framework's wrapping puts the lines the font's height plus the leading apart.
        const auto leading = font.getHeight() * (lineHeightMultiple - 1.0f);

        juce::GlyphArrangement lines;
        lines.addJustifiedText (font, text, area.getX(), area.getY() + font.getAscent(), area.getWidth(),
                                juce::Justification::left, leading);

        // One glyph per character: find where the line after the last allowed one starts.
        int lastLineStart = 0;
        lineCount = lines.getNumGlyphs() > 0 ? 1 : 0;

        for (int i = 1; i < lines.getNumGlyphs(); ++i)
        {
            if (lines.getGlyph (i).getBaselineY() == lines.getGlyph (i - 1).getBaselineY())
                continue;

            if (lineCount == maxLines)
            {
                const auto baseline = lines.getGlyph (lastLineStart).getBaselineY();
                const auto rest = text.substring (lastLineStart).replaceCharacters ("\r\n", "  ").trim();
                lines.removeRangeOfGlyphs (lastLineStart, -1);
                lines.addCurtailedLineOfText (font, rest, area.getX(), baseline, area.getWidth(), true);
                break;
            }

            ++lineCount;
            lastLineStart = i;
        }

        return lines;
    }
}

juce::GlyphArrangement layOutWrappedText (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                          int maxLines, float lineHeightMultiple)
{
    // As the framework's fitted text does: lines that do not fit the height make the font
    // smaller, down to 8 pixels, never narrower.
    auto fitted = font;

    for (;;)
    {
        int lineCount = 0;
        auto lines = wrapLines (fitted, text, area, maxLines, lineHeightMultiple, lineCount);
        const auto needed = fitted.getHeight() * (1.0f + lineHeightMultiple * (float) (lineCount - 1));

        if (lineCount <= 1 || needed <= area.getHeight() || fitted.getHeight() <= 8.0f)
            return lines;

        fitted = fitted.withHeight (juce::jmax (8.0f, fitted.getHeight() * area.getHeight() / needed - 0.01f));
    }
}

void drawTitle (juce::Graphics& g, const juce::String& title, juce::Rectangle<float> area, juce::Justification justification)
{
    static const auto font = Fonts::getVisbyBold().withPointHeight (22.0f);

    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (title, area, justification, true);
}
