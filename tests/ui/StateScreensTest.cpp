#include "KitTestSupport.h"
#include "ui/Assets.h"
#include "ui/ScreenBackdrop.h"
#include "ui/SvgRenderer.h"

using kittest::colourNear;

namespace
{
    /** Paints the backdrop alone, as a screen of that size would. */
    struct BackdropOnly : juce::Component
    {
        BackdropOnly() { SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size); }
        void paint (juce::Graphics& g) override { paintScreenBackdrop (g, getWidth(), getHeight(), withLogo ? logo.get() : nullptr); }

        std::unique_ptr<juce::Drawable> logo;
        bool withLogo = true;
    };

    /** The gradient's colour at a fraction of the way from the centre to its edge. */
    juce::Colour gradientAt (float fraction)
    {
        return juce::Colour (0xff002c2f).interpolatedWith (juce::Colours::black, fraction);
    }
}

TEST (ScreenBackdrop, RadialGradientStretchedAboutTheCentreAndTheWordmark)
{
    BackdropOnly screen;
    screen.setSize (1100, 750);
    auto image = kittest::paintAndSave (screen, juce::Colours::red, "backdrop-1100x750");

    EXPECT_TRUE (colourNear (image.getPixelAt (550, 375), juce::Colour (0xff002c2f))) << "centre";
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colours::black)) << "corner beyond the edge";
    // Horizontally stretched by 2: 300 pixels right of the centre is 150 / 375 of the way out.
    EXPECT_TRUE (colourNear (image.getPixelAt (850, 375), gradientAt (150.0f / 375.0f), 2));
    // Vertically by 2 x 750 / 1100: 200 pixels down is 200 / (375 x 1.3636) of the way.
    EXPECT_TRUE (colourNear (image.getPixelAt (550, 575), gradientAt (200.0f / (375.0f * 1500.0f / 1100.0f)), 2));

    // The wordmark is what the logo adds to the gradient.
    screen.withLogo = false;
    const auto plain = vktest::paintToImage (screen, juce::Colours::red);
    const auto logo = kittest::inkBounds (image, plain, image.getBounds(), 60);
    ASSERT_FALSE (logo.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (407, 199, 285, 74).contains (logo)) << logo.toString();
    EXPECT_GT (logo.getWidth(), 270) << "the wordmark fills the width of its place";
    EXPECT_TRUE (colourNear (image.getPixelAt (logo.getX() + 5, 375), plain.getPixelAt (logo.getX() + 5, 375), 0)) << "only there";

    // A second paint copies the same picture.
    screen.withLogo = true;
    EXPECT_TRUE (kittest::inkBounds (vktest::paintToImage (screen, juce::Colours::red), image, image.getBounds(), 0).isEmpty());

    // Another size gets its own gradient, centred on its own centre.
    screen.setSize (600, 400);
    image = kittest::paintAndSave (screen, juce::Colours::red, "backdrop-600x400");
    EXPECT_TRUE (colourNear (image.getPixelAt (300, 200), juce::Colour (0xff002c2f)));
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colours::black));
}
