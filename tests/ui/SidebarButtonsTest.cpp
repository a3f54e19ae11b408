/*
 * Paints the sidebar's tab and user buttons into images and checks their pixels. The checks cover
 * the tab's count badge, its selected and hover veils, its press and hover animations under a
 * disabled parent, and the user button's pill and cut-off name. The veil tests set the public
 * selected and hover fields and paint again. The animation test drives mouse events and a stepped
 * clock, so the scale and hover values can be compared exactly. Colours are compared within
 * tolerances through colourNear, and ink boxes are the pixels that differ from a given colour or
 * image.
 */
#include "KitTestSupport.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"
#include "ui/TabBarButton.h"
#include "ui/UserButton.h"

using kittest::colourNear;

namespace
{
    // Fill colour expected for the badge disc.
    const juce::Colour teal (0xff0a695f);

    /** The box around the light pixels (red above half) within radius of the centre. */
    juce::Rectangle<int> lightInkWithin (const juce::Image& image, juce::Point<float> centre, float radius)
    {
        juce::Rectangle<int> ink;
        bool any = false;

        // Scans the square around the circle. A pixel counts only if its centre (x + 0.5, y + 0.5)
        // lies within radius and its red is above 128, which picks the light digits on the teal
        // disc.
        for (int y = (int) (centre.y - radius); y <= (int) (centre.y + radius); ++y)
            for (int x = (int) (centre.x - radius); x <= (int) (centre.x + radius); ++x)
                if (centre.getDistanceFrom ({ x + 0.5f, y + 0.5f }) <= radius && image.getPixelAt (x, y).getRed() > 128)
                {
                    // The first hit starts the box and later hits grow it; with no hit, the
                    // default empty rectangle is returned.
                    ink = any ? ink.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                    any = true;
                }

        return ink;
    }
}

TEST (TabBarButton, BadgeShowsOnlyPositiveCountsFittedIntoTheDisc)
{
    TabBarButton tab ("Update", assets::updateTabIcon.data, assets::updateTabIcon.size);
    tab.setSize (230, 36);
    const auto centre = tab.badgeBounds.getCentre();

    // Zero and negative counts must leave every pixel black within 2 pixels of the badge bounds.
    for (int count : { 0, -4 })
    {
        tab.badgeCount = count;
        const auto image = kittest::paintAndSave (tab, juce::Colours::black, "tab-badge-" + juce::String (count));
        EXPECT_TRUE (kittest::inkBounds (image, juce::Colours::black, tab.badgeBounds.toNearestInt().expanded (2)).isEmpty()) << count;
    }

    tab.badgeCount = 7;
    auto image = kittest::paintAndSave (tab, juce::Colours::black, "tab-badge-7");
    // 6 pixels left of the centre lies on the disc beside the digit. The left bound lies on the
    // white ring, and 2 pixels past the right bound there must be nothing at all.
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) centre.x - 6, (int) centre.y), teal)) << "disc";
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) tab.badgeBounds.getX(), (int) centre.y), juce::Colours::white, 90)) << "ring";
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) tab.badgeBounds.getRight() + 2, (int) centre.y), juce::Colours::black)) << "nothing outside";
    // A single digit: its light box must be centred within 1.5 pixels and be narrower than 9.
    const auto seven = lightInkWithin (image, centre, 8.0f);
    ASSERT_FALSE (seven.isEmpty()) << "the number";
    EXPECT_NEAR (seven.getCentreX(), centre.x, 1.5f);
    EXPECT_LT (seven.getWidth(), 9);

    tab.badgeCount = 123;
    image = kittest::paintAndSave (tab, juce::Colours::black, "tab-badge-123");
    // Three digits, searched a little wider, must be more than twice as wide as one digit, yet
    // stay 2 pixels inside the badge bounds. The number is therefore made smaller to fit the disc.
    const auto digits = lightInkWithin (image, centre, 8.5f);
    ASSERT_FALSE (digits.isEmpty());
    EXPECT_GT (digits.getWidth(), seven.getWidth() * 2) << "three digits";
    EXPECT_GE (digits.getX(), (int) tab.badgeBounds.getX() + 2) << "fitted inside the ring";
    EXPECT_LE (digits.getRight(), (int) tab.badgeBounds.getRight() - 2);
    EXPECT_NEAR (digits.getCentreX(), centre.x, 1.5f);
}

TEST (TabBarButton, SelectedAndHoverVeilsAddUp)
{
    TabBarButton tab ("Download", assets::downloadTabIcon.data, assets::downloadTabIcon.size);
    tab.setSize (230, 36);
    const juce::Point<int> probe (100, 32);   // below the caption, inside the rounded shape

    auto image = kittest::paintAndSave (tab, juce::Colours::black, "tab-plain");
    // Unselected and not hovered, the tab draws no background: the probe stays black. The icon
    // sits within 12..32, and the caption starts at x = 45 or later and ends by y = 29.
    EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), juce::Colours::black));
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colours::black, { 12, 8, 20, 20 }).isEmpty()) << "icon";
    const auto caption = kittest::inkBounds (image, juce::Colours::black, { 40, 0, 190, 36 });
    EXPECT_GE (caption.getX(), 45);
    EXPECT_LE (caption.getBottom(), 28 + 1);

    tab.selected = true;
    image = kittest::paintAndSave (tab, juce::Colours::black, "tab-selected");
    // Selected alone gives 0x1a, about 10 % white over black.
    EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), juce::Colour (0xff1a1a1a)));

    tab.hover = 1.0f;
    image = kittest::paintAndSave (tab, juce::Colours::black, "tab-selected-hover");
    // Hover adds a second white layer of alpha 26: 26 + 229 x 26 / 255 ≈ 49 (0x31), about 19 %
    // white.
    const auto both = juce::Colour (0xff1a1a1a).overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 26));
    EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), both)) << "about 20 % white";

    tab.selected = false;
    tab.hover = 0.5f;
    image = vktest::paintToImage (tab, juce::Colours::black);
    // Half hover without selection gives 0x0d = 13, half of the full hover veil's 26.
    EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), juce::Colour (0xff0d0d0d)));
}

TEST (TabBarButton, DisabledParentStillHoversButDoesNotShrink)
{
    platform::SteppedClock clock;
    TabBarButton tab ("Uninstall", assets::uninstallTabIcon.data, assets::uninstallTabIcon.size);
    // The stage puts the tab inside a root component, and that root is disabled later.
    kittest::Stage stage (tab, { 10, 10, 230, 36 });

    vktest::moveMouse (tab, { 100.0f, 18.0f });
    vktest::pressMouse (tab, { 100.0f, 18.0f });
    // 70 ms after the press, the button has reached its pressed scale exactly.
    clock.advance (70.0);
    EXPECT_EQ (tab.scale, TabBarButton::pressScale);
    vktest::releaseMouse (tab, { 100.0f, 18.0f });
    // 180 ms after the release the scale is back to 1, while the pointer, still over the tab,
    // keeps hover at 1.
    clock.advance (180.0);
    EXPECT_EQ (tab.scale, 1.0f);
    EXPECT_EQ (tab.hover, 1.0f);

    // The pointer leaves and the root is disabled; within 170 ms hover fades to 0.
    vktest::moveMouse (tab, { 100.0f, 80.0f });
    stage.root.setEnabled (false);
    clock.advance (170.0);
    EXPECT_EQ (tab.hover, 0.0f);

    vktest::moveMouse (tab, { 100.0f, 18.0f });
    vktest::pressMouse (tab, { 100.0f, 18.0f });
    clock.advance (70.0);
    // With an ancestor disabled, a press leaves the scale at 1, while hover still reaches 1 within
    // 170 ms of the pointer entering.
    EXPECT_EQ (tab.scale, 1.0f) << "no press while a parent is disabled";
    clock.advance (100.0);
    EXPECT_EQ (tab.hover, 1.0f) << "hover ignores the enabled state";
    vktest::releaseMouse (tab, { 100.0f, 18.0f });
}

TEST (UserButton, PillIconAndLongNameCutWithoutSqueezing)
{
    // A name far wider than the 230-pixel button.
    UserButton user ("Maximiliane Annabelle Featherstonehaugh-Cholmondeley");
    user.setSize (230, 42);
    const auto image = kittest::paintAndSave (user, juce::Colours::black, "user-button-long-name");
    const juce::Colour pill (0xff232323);

    EXPECT_TRUE (colourNear (image.getPixelAt (5, 38), pill));
    EXPECT_FALSE (kittest::inkBounds (image, pill, { 10, 10, 22, 22 }).isEmpty()) << "user icon";

    const auto name = kittest::inkBounds (image, pill, { 36, 4, 194, 34 });
    ASSERT_FALSE (name.isEmpty());
    // The name starts at x = 43 or later and runs past x = 200.
    EXPECT_GE (name.getX(), 43);
    EXPECT_GT (name.getRight(), 200) << "one line running to the right edge";

    // Not squeezed: the start of the name is drawn exactly as a short name with the same start.
    UserButton shortName ("Maximiliane");
    shortName.setSize (230, 42);
    const auto reference = vktest::paintToImage (shortName, juce::Colours::black);
    // Over the first 60 pixels of text, no pixel may differ by more than 4 from the short name's
    // image. The long name therefore keeps the same glyph size and spacing.
    EXPECT_TRUE (kittest::inkBounds (image, reference, { 43, 4, 60, 34 }, 4).isEmpty());

    user.selected = true;
    user.hover = 1.0f;
    const auto veiled = kittest::paintAndSave (user, juce::Colours::black, "user-button-selected-hover");
    // The selected veil of 0x1a and the full hover veil of 26 lie one over the other on the pill.
    const auto expected = pill.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x1a))
                              .overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 26));
    EXPECT_TRUE (colourNear (veiled.getPixelAt (5, 38), expected));
}
