/*
 * Paints a fixed 251 by 170 credits card: a rounded background, three divider lines, the two
 * wordmarks, label and value rows, and a footer line built from year and rightsHolder. The
 * constructor loads both logos and takes the year from the compile date. paint only reads members,
 * so a changed string shows at the next repaint.
 */
#include "Credits.h"
#include "Assets.h"
#include "Fonts.h"
#include "SvgRenderer.h"

Credits::Credits()
{
    setSize (251, 170);
    loadSVG (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);
    loadSVG (secondLogo, assets::wideWordmarkLogo.data, assets::wideWordmarkLogo.size);
    // __DATE__ has the form "Mmm dd yyyy", so the characters from index 7 on are the four-digit
    // year.
    year = buildDate.substring (7);
}

void Credits::loadSVG (std::unique_ptr<juce::Drawable>& target, const void* data, int size)
{
    SvgRenderer::loadFromData (target, data, size);
}

void Credits::paint (juce::Graphics& g)
{
    // Both fonts are built once, on the first paint, and are shared by every Credits.
    static const auto font = Fonts::getClashGrotesk().withPointHeight (9.0f);
    static const auto footerFont = Fonts::getClashGrotesk().withPointHeight (6.0f);

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 11.0f);

    g.setColour (lineColour);
    for (auto y : { 32.0f, 72.0f, 126.0f })
        g.drawLine (0.0f, y, 251.0f, y, 0.5f);

    // A logo whose SVG did not load is simply left out.
    if (logo != nullptr)
        logo->drawWithin (g, { 7.0f, 7.0f, 60.0f, 19.0f }, juce::RectanglePlacement::centred, 1.0f);

    if (secondLogo != nullptr)
        secondLogo->drawWithin (g, { 167.0f, 7.0f, 76.0f, 21.0f }, juce::RectanglePlacement::centred, 1.0f);

    g.setColour (textColour);
    g.setFont (font);

    const auto line = [&g] (const juce::String& text, int x, int y, int w)
    {
        g.drawText (text, x, y, w, 11, juce::Justification::left, true);
    };

    line ("Version:", 8, 38, 70);
    line ("Build date:", 8, 53, 70);
    line ("Developer:", 8, 78, 70);
    line ("GUI design:", 8, 93, 70);
    line (version, 88, 38, 160);
    line (buildDate, 88, 53, 160);
    line (developer, 88, 78, 160);
    // The design credit may wrap onto two lines in a box 30 pixels high, and it is never squashed
    // horizontally to fit.
    g.drawFittedText (guiDesign, { 88, 93, 160, 30 }, juce::Justification::left, 2, 1.0f);

    g.setColour (footerColour);
    g.setFont (footerFont);
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xc2\xa9 ")) + year + " " + rightsHolder + ". All rights reserved.",
                8, 134, 235, 7, juce::Justification::left, true);
}
