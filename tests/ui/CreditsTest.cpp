/*
 * Paints the Credits panel and checks its layout by where ink differs from the panel's background:
 * label and value columns, divider lines, two logo areas and a grey footer. A second test shows
 * that a long credit wraps to two cut lines and that changed fields repaint, while the year stays
 * as first read.
 */
#include "KitTestSupport.h"
#include "ui/Credits.h"

using kittest::colourNear;

namespace
{
    // The panel's own background, against which inkBounds finds ink.
    const juce::Colour background (0xff161616);
}

TEST (Credits, RowsLinesAndFooter)
{
    Credits credits;
    // Before any resize the panel sizes itself to 251 by 170.
    EXPECT_EQ (credits.getBounds(), juce::Rectangle<int> (0, 0, 251, 170));
    EXPECT_EQ (credits.version, "1.0.2");
    // 11 characters, in the form "Jan  1 2031" used below, whose last four are the year.
    EXPECT_EQ (credits.buildDate.length(), 11) << credits.buildDate;
    EXPECT_EQ (credits.year, credits.buildDate.getLastCharacters (4));
    EXPECT_GE (credits.year.getIntValue(), 2025);

    // At a height of 152 the panel is shorter than its own 170.
    credits.setSize (251, 152);
    const auto image = kittest::paintAndSave (credits, juce::Colours::black, "credits");

    // Each row: its label left of x 78, its value from x 88.
    for (int y : { 38, 53, 78 })
    {
        const auto label = kittest::inkBounds (image, background, { 0, y, 86, 11 }, 40);
        const auto value = kittest::inkBounds (image, background, { 86, y, 165, 11 }, 40);
        EXPECT_FALSE (label.isEmpty()) << y;
        EXPECT_GE (label.getX(), 8) << y;
        EXPECT_LE (label.getRight(), 78) << y;
        EXPECT_FALSE (value.isEmpty()) << y;
        EXPECT_GE (value.getX(), 88) << y;
    }

    // Dividers at 32, 72 and 126, from edge to edge; logos above the first.
    for (int y : { 32, 72, 126 })
        EXPECT_GT (image.getPixelAt (125, y).getRed() + image.getPixelAt (125, y - 1).getRed(), 0x30) << y;
    EXPECT_FALSE (kittest::inkBounds (image, background, { 7, 7, 60, 19 }, 60).isEmpty());
    EXPECT_FALSE (kittest::inkBounds (image, background, { 167, 7, 76, 21 }, 60).isEmpty());

    // The footer between the last divider and the bottom, in its grey.
    const auto footer = kittest::inkBounds (image, background, { 4, 128, 243, 20 }, 20);
    ASSERT_FALSE (footer.isEmpty());
    EXPECT_GE (footer.getY(), 133);
    EXPECT_LE (footer.getBottom(), 142);
    // The footer's brightest red stays near its grey, within 2 of 0x8a.
    EXPECT_LE (kittest::redRange (image, footer).getEnd(), 0x8a + 2);
    EXPECT_TRUE (colourNear (image.getPixelAt (125, 148), background)) << "the background ends at the owner's height";
}

TEST (Credits, LongDesignCreditIsCutAfterTwoLinesAndNewValuesShow)
{
    Credits credits;
    credits.setSize (251, 152);
    credits.guiDesign = "Tobias Lindner, Anais Marchetti, Kofi Mensah-Bauer, Eleonora Vasquez-Whitfield and the whole studio team";
    const auto image = kittest::paintAndSave (credits, juce::Colours::black, "credits-long-design");
    const auto text = kittest::inkBounds (image, background, { 86, 92, 165, 33 }, 40);
    EXPECT_GT (text.getHeight(), 14) << "two lines";
    EXPECT_LE (text.getBottom(), 124);

    // The second line runs to the right edge of (88, 93, 160, 30) and is cut there.
    const auto secondLine = kittest::inkBounds (image, background, { 86, text.getY() + 10, 165, 15 }, 40);
    EXPECT_GT (secondLine.getRight(), 230);
    EXPECT_LE (secondLine.getRight(), 248);

    const auto year = credits.year;
    credits.version = "9.9.9";
    credits.buildDate = "Jan  1 2031";
    const auto changed = vktest::paintToImage (credits, juce::Colours::black);
    // Using the old image as the background finds ink only where the repaint differs, here in the
    // version and date rows.
    EXPECT_FALSE (kittest::inkBounds (changed, image, { 88, 38, 160, 11 }, 8).isEmpty());
    EXPECT_FALSE (kittest::inkBounds (changed, image, { 88, 53, 160, 11 }, 8).isEmpty());
    // year keeps its first value even though buildDate now ends in another year.
    EXPECT_EQ (credits.year, year) << "the year is taken once";
}
