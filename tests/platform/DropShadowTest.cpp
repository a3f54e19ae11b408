/*
 * Tests platform::DropShadow by painting its shadow of one rounded square onto a white 200×200
 * image and reading pixels back. They check where the blur falls, and how getRenderCount moves as
 * a shadow is painted again, re-parameterised, recoloured, moved or paired with another shadow of
 * the same shape; the tests' messages read that count as the number of blurs a shadow has made.
 * paintShadow can paint several times over so that repeated paints can be checked against that
 * count. The last two tests cover text placement through renderText, and spread.
 */
#include "TestSupport.h"
#include "platform/gui/DropShadow.h"

namespace
{
    // Each pass clears to white and draws through a fresh Graphics, so the returned image shows
    // only the last pass; passes beyond the first only add paints for the render-count checks.
    juce::Image paintShadow (platform::DropShadow& shadow, const juce::Path& path, int repaints = 1)
    {
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        for (int i = 0; i < repaints; ++i)
        {
            image.clear (image.getBounds(), juce::Colours::white);
            juce::Graphics g (image);
            shadow.render (g, path);
        }
        return image;
    }

    juce::Path card()
    {
        juce::Path p;
        // 80×80 at (60, 60) with corner radius 10: the card spans x and y 60 to 140 and centres on
        // (100, 100).
        p.addRoundedRectangle (60.0f, 60.0f, 80.0f, 80.0f, 10.0f);
        return p;
    }
}

TEST (DropShadow, BlursTheSilhouetteAroundItsOffset)
{
    // Half-alpha black, radius 35, offset (0, 4): the shadow's silhouette spans y 64 to 144 and
    // centres on (100, 104).
    platform::DropShadow shadow (juce::Colours::black.withAlpha (0.5f), 35, { 0, 4 });
    const auto image = paintShadow (shadow, card());
    // Kept as a PNG in the output folder so the blur can be looked at by eye.
    juce::PNGImageFormat().writeImageToStream (image, *vktest::outputFolder().getChildFile ("drop-shadow.png").createOutputStream());

    // Inside: about half black; it fades outwards and reaches further below (offset 0, 4).
    const auto centre = image.getPixelAt (100, 104);
    // Deep inside, half-alpha black over white gives about 255 × 0.5 ≈ 128 in each channel.
    EXPECT_NEAR (centre.getRed(), 128, 12);
    // y 45 lies 19 pixels above the shifted top edge at 64, while y 159 lies only 15 below the
    // shifted bottom at 144, so the lower point must be darker.
    const float above = image.getPixelAt (100, 45).getBrightness();
    const float below = image.getPixelAt (100, 159).getBrightness();
    EXPECT_LT (below, above) << "the shadow is shifted down";
    EXPECT_LT (image.getPixelAt (100, 150).getBrightness(), 0.99f) << "it spreads past the edge";
    // The corner is far beyond a 35-pixel blur, so it keeps the white background exactly.
    EXPECT_FLOAT_EQ (image.getPixelAt (2, 2).getBrightness(), 1.0f) << "and fades to nothing";

    // Left and right are mirror images.
    for (int d : { 5, 15, 30 })
        EXPECT_NEAR (image.getPixelAt (60 - d, 104).getRed(), image.getPixelAt (139 + d, 104).getRed(), 3) << d;
}

TEST (DropShadow, KeepsItsBlurUntilPathOrParametersChange)
{
    platform::DropShadow shadow (juce::Colours::black, 10);
    // Five paints of an unchanged path and radius must still make only one blur.
    paintShadow (shadow, card(), 5);
    EXPECT_EQ (shadow.getRenderCount(), 1);

    // A new radius forces a second blur, and the two paints after it reuse that one.
    shadow.setRadius (20);
    paintShadow (shadow, card(), 2);
    EXPECT_EQ (shadow.getRenderCount(), 2);

    auto moved = card();
    // The same shape shifted 5 pixels is a different path, so a third blur is made.
    moved.applyTransform (juce::AffineTransform::translation (5.0f, 0.0f));
    paintShadow (shadow, moved);
    EXPECT_EQ (shadow.getRenderCount(), 3);
}

TEST (DropShadow, ANewColourTintsTheSameBlur)
{
    platform::DropShadow shadow (juce::Colours::black, 10);
    const auto black = paintShadow (shadow, card());
    // Only the colour changes, which the test expects to tint the existing blur rather than make a
    // new one.
    shadow.setColour (juce::Colours::red.withAlpha (0.5f));
    const auto red = paintShadow (shadow, card(), 3);
    EXPECT_EQ (shadow.getRenderCount(), 1) << "a colour change needs no new blur";

    EXPECT_EQ (black.getPixelAt (100, 100), juce::Colours::black);
    // Red at half alpha over white: red stays near 255 while green drops to about 255 × 0.5 ≈ 128;
    // the card's centre is 40 pixels inside the edge, well past a 10-pixel blur.
    EXPECT_GE (red.getPixelAt (100, 100).getRed(), 253);
    EXPECT_NEAR (red.getPixelAt (100, 100).getGreen(), 128, 2);
}

TEST (DropShadow, ShadowsOfOneShapeShareOneBlurAndKeepTheirOwnColours)
{
    // Same colour, radius and shape for first and second; other is painted later with a moved
    // path.
    platform::DropShadow first (juce::Colours::black, 12), second (juce::Colours::black, 12), other (juce::Colours::black, 12);
    const auto firstBlack = paintShadow (first, card());
    const auto secondBlack = paintShadow (second, card());
    // Whichever shadow painted first made the blur, so the two counts sum to one.
    EXPECT_EQ (first.getRenderCount() + second.getRenderCount(), 1) << "the second shadow takes the first one's blur";
    EXPECT_EQ (secondBlack.getPixelAt (100, 100), firstBlack.getPixelAt (100, 100));
    EXPECT_EQ (secondBlack.getPixelAt (60, 150), firstBlack.getPixelAt (60, 150));

    // Another colour tints the shared blur for that shadow alone.
    second.setColour (juce::Colours::red);
    const auto secondRed = paintShadow (second, card());
    // The recoloured second shadow still has made no blur of its own.
    EXPECT_EQ (second.getRenderCount(), 0);
    EXPECT_EQ (secondRed.getPixelAt (100, 100), juce::Colours::red);
    EXPECT_EQ (paintShadow (first, card()).getPixelAt (100, 100), juce::Colours::black) << "the first keeps its colour";

    auto moved = card();
    moved.applyTransform (juce::AffineTransform::translation (5.0f, 0.0f));
    // The shape moved 5 pixels does not match the shared blur, so other makes its own.
    paintShadow (other, moved);
    EXPECT_EQ (other.getRenderCount(), 1) << "another shape is blurred on its own";
}

TEST (DropShadow, TextShadowSitsWhereTheTextIsPlaced)
{
    // Radius 0, so the text shadow keeps sharp edges and stays inside the box it is given.
    platform::DropShadow shadow (juce::Colours::black, 0);
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    image.clear (image.getBounds(), juce::Colours::white);
    {
        juce::Graphics g (image);
        g.setFont (juce::Font (20.0f));
        // The box is the right half, x 100 to 200.
        shadow.renderText (g, "HHHH", { 100, 0, 100, 100 }, juce::Justification::centred);
    }

    int left = 0, right = 0, dark = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (image.getPixelAt (x, y).getBrightness() < 0.5f)
            {
                // Dark pixels are tallied by half of the image: all of them must fall in the right
                // one.
                ++(x < 100 ? left : right);
                // The band y 36 to 64 sits around the middle row 50, so every dark pixel must be
                // inside it for vertical centring.
                dark += (y > 35 && y < 65) ? 1 : 0;
            }
    EXPECT_EQ (left, 0);
    EXPECT_GT (right, 50);
    EXPECT_EQ (dark, right) << "centred vertically";
}

TEST (DropShadow, SpreadGrowsTheSilhouette)
{
    platform::DropShadow plain (juce::Colours::black, 4);
    // Spread 10 with an empty offset and the same radius 4 as the plain shadow.
    platform::DropShadow spread (juce::Colours::black, 4, {}, 10);
    const auto a = paintShadow (plain, card());
    const auto b = paintShadow (spread, card());
    // y 52 is 8 pixels above the card's top at 60: a radius-4 blur barely reaches it, while a
    // silhouette grown by 10 reaches y 50 and covers it.
    EXPECT_GT (a.getPixelAt (100, 52).getBrightness(), 0.9f);
    EXPECT_LT (b.getPixelAt (100, 52).getBrightness(), 0.2f);
}
