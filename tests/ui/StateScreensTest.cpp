/*
 * Checks the shared screen backdrop and the four state screens painted over it. The backdrop is a
 * radial gradient from 0xff002c2f at the centre to black, stretched to the window's proportions,
 * with the wordmark on top. A local component paints the backdrop alone, so the logo can be
 * switched off and its pixels told apart by difference. LoadingScreen turns a ring on its own
 * timer; it runs no timer while hidden and, through the stepped clock, is shown at the angle it
 * would have reached. Further tests pin the centred buttons and their optional callbacks, and the
 * updating screen's bar and status line.
 */
#include "KitTestSupport.h"
#include "platform/Clock.h"
#include "ui/Assets.h"
#include "ui/ScreenBackdrop.h"
#include "ui/StateScreens.h"
#include "ui/SvgRenderer.h"

using kittest::colourNear;

namespace
{
    /** Paints the backdrop alone, as a screen of that size would. */
    struct BackdropOnly : juce::Component
    {
        // The logo is parsed once at construction. paint passes null in its place when withLogo is
        // false, which gives a picture of the gradient alone.
        BackdropOnly() { SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size); }
        void paint (juce::Graphics& g) override { paintScreenBackdrop (g, getWidth(), getHeight(), withLogo ? logo.get() : nullptr); }

        std::unique_ptr<juce::Drawable> logo;
        bool withLogo = true;
    };

    /** The gradient's colour at a fraction of the way from the centre to its edge. */
    juce::Colour gradientAt (float fraction)
    {
        // A straight blend between the centre colour and black: fraction 0 is the centre and 1 is
        // the gradient's edge.
        return juce::Colour (0xff002c2f).interpolatedWith (juce::Colours::black, fraction);
    }
}

TEST (ScreenBackdrop, RadialGradientStretchedAboutTheCentreAndTheWordmark)
{
    BackdropOnly screen;
    screen.setSize (1100, 750);
    // Painted over red, so any pixel the backdrop left uncovered would show.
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
    // Pixels that differ by more than 60 between the pictures with and without the logo mark out
    // the wordmark.
    const auto logo = kittest::inkBounds (image, plain, image.getBounds(), 60);
    ASSERT_FALSE (logo.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (407, 199, 285, 74).contains (logo)) << logo.toString();
    EXPECT_GT (logo.getWidth(), 270) << "the wordmark fills the width of its place";
    // Row 375 lies below the wordmark's box, and there both pictures must match with no tolerance.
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

namespace
{
    /** Counts its own paints, so that a test sees whether a turn of the hidden ring repaints. */
    struct CountingLoadingScreen : LoadingScreen
    {
        void paint (juce::Graphics& g) override { ++paints; LoadingScreen::paint (g); }
        int paints = 0;
    };

    // isWhite looks only at red and green; isBlack needs all three channels under 8.
    bool isWhite (juce::Colour c) { return c.getRed() > 0xf0 && c.getGreen() > 0xf0; }
    bool isBlack (juce::Colour c) { return c.getRed() < 0x08 && c.getGreen() < 0x08 && c.getBlue() < 0x08; }
}

TEST (StateScreens, EveryScreenAtFullSize)
{
    LoadingScreen loading;
    NoInternetScreen noInternet;
    UpdateRequiredScreen updateRequired;
    UpdatingScreen updating;

    // Each screen is sized and painted over red in turn. The pairs bind by value, copying only the
    // pointer and the name.
    for (auto [screen, name] : { std::pair<juce::Component*, const char*> { &loading, "screen-loading" },
                                 { &noInternet, "screen-no-internet" }, { &updateRequired, "screen-update-required" },
                                 { &updating, "screen-updating" } })
    {
        screen->setSize (1100, 750);
        const auto image = kittest::paintAndSave (*screen, juce::Colours::red, name);
        // 75 pixels above the centre is 75 / (375 x 1.3636) ≈ 0.147 of the way out, the same on
        // every screen, so each screen paints the backdrop.
        EXPECT_TRUE (colourNear (image.getPixelAt (550, 300), gradientAt (75.0f / (375.0f * 1500.0f / 1100.0f)), 2)) << name;
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colours::black)) << name;
        // The wordmark is whatever differs by more than 60 from the backdrop colour sampled at
        // (380, 236), just left of its box.
        EXPECT_FALSE (kittest::inkBounds (image, image.getPixelAt (380, 236), { 408, 200, 283, 72 }, 60).isEmpty()) << name << ": wordmark";
    }

    // The ring turns about the window's centre, in the middle of its box.
    const auto atRest = vktest::paintToImage (loading, juce::Colours::red);
    // The loading and updating screens share the backdrop, so pixels that differ by more than 40
    // in this box around the centre bound the ring.
    const auto ring = kittest::inkBounds (atRest, vktest::paintToImage (updating, juce::Colours::red), { 480, 300, 140, 150 }, 40);
    EXPECT_NEAR (ring.getCentreX(), 550, 3);
    EXPECT_NEAR (ring.getCentreY(), 375, 3);
    EXPECT_GT (ring.getWidth(), 70);
    // Setting angle directly and painting again turns the ring by one radian.
    loading.angle = 1.0f;
    const auto turned = kittest::paintAndSave (loading, juce::Colours::red, "screen-loading-turned");
    const auto changed = kittest::inkBounds (turned, atRest, turned.getBounds(), 8);
    ASSERT_FALSE (changed.isEmpty());
    // Everything that changes lies in a 142-pixel square centred on (550, 375): 479 + 71 = 550 and
    // 304 + 71 = 375.
    EXPECT_TRUE (juce::Rectangle<int> (479, 304, 142, 142).contains (changed)) << changed.toString();
}

TEST (LoadingScreen, TurnsWhileHiddenWithoutPainting)
{
    CountingLoadingScreen screen;
    juce::Component root;
    root.addAndMakeVisible (screen);
    kittest::Stage stage (screen, { 0, 0, 1100, 750 });
    // The screen sits in a desktop window, so the checks below count the paints that actually
    // happen.
    vktest::DesktopWindow window (root, { 0, 0, 1100, 750 });

    // Its own 16 ms timer runs from construction.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return screen.angle > 0.0f; }, 2000));

    screen.setVisible (false);
    // Pumping first lets any paint already queued run before the count is reset.
    vktest::pump (30);
    const auto angle = screen.angle;
    screen.paints = 0;

    for (int i = 0; i < 10; ++i)
        screen.timerCallback();
    vktest::pump (30);

    EXPECT_EQ (screen.paints, 0) << "a hidden turn repaints nothing";
    // Each of the ten direct calls adds at least turnStep; the 1e-4 allows for float rounding over
    // ten additions.
    EXPECT_GE (screen.angle, angle + 10 * LoadingScreen::turnStep - 1.0e-4f) << "but the ring keeps turning";

    screen.setVisible (true);
    // Shown again, the screen gets painted.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return screen.paints > 0; }, 2000));
}

// Hidden, the ring turns without a timer: an idle window pays nothing for a screen it does not
// show, and the ring shows up again where a running timer would have left it.
TEST (LoadingScreen, HiddenItRunsNoTimerAndShowsAtTheAngleItWouldHaveReached)
{
    platform::SteppedClock clock;
    CountingLoadingScreen screen;
    juce::Component root;
    root.addAndMakeVisible (screen);
    kittest::Stage stage (screen, { 0, 0, 1100, 750 });
    vktest::DesktopWindow window (root, { 0, 0, 1100, 750 });
    EXPECT_TRUE (vktest::pumpUntil ([&] { return screen.angle > 0.0f; }, 2000)) << "shown, it turns on its timer";

    screen.setVisible (false);
    const auto angle = screen.angle;
    vktest::pump (200);
    EXPECT_EQ (screen.angle, angle) << "no timer turns a hidden ring";

    // 100 whole intervals plus 5 ms, which is less than one more 16 ms interval, so exactly 100
    // steps are due.
    clock.advance (100 * LoadingScreen::turnIntervalMs + 5);
    screen.setVisible (true);
    // The angle wraps at 2π, so the expected value is taken modulo a full turn.
    const auto expected = std::fmod (angle + 100 * LoadingScreen::turnStep, juce::MathConstants<float>::twoPi);
    EXPECT_NEAR (screen.angle, expected, 1.0e-3f);
    EXPECT_TRUE (vktest::pumpUntil ([&] { return screen.angle > expected + 1.0e-3f; }, 2000)) << "and turns on once shown";
}

TEST (StateScreens, ButtonsFollowTheCentreAndCallOnlyWhatIsSet)
{
    NoInternetScreen noInternet;
    UpdateRequiredScreen updateRequired;

    for (int width : { 1100, 900 })
    {
        noInternet.setSize (width, 750);
        updateRequired.setSize (width, 750);
        // Both buttons are 208 x 32 at a fixed y of 388 and centred across the width: at width
        // 900, x = 450 - 104 = 346.
        EXPECT_EQ (noInternet.refreshButton.getBounds(), juce::Rectangle<int> (width / 2 - 104, 388, 208, 32));
        EXPECT_EQ (updateRequired.updateButton.getBounds(), juce::Rectangle<int> (width / 2 - 104, 388, 208, 32));

        // The texts keep their fixed places whatever the width.
        const auto image = kittest::paintAndSave (noInternet, juce::Colours::red, "screen-no-internet-" + juce::String (width));
        // The title is whatever differs by more than 60 from the backdrop sampled at (410, 346).
        const auto title = kittest::inkBounds (image, image.getPixelAt (410, 346), { 380, 320, 340, 50 }, 60);
        EXPECT_TRUE (juce::Rectangle<int> (417, 333, 266, 27).contains (title)) << title.toString();
    }

    int refreshes = 0, updates = 0;
    juce::Component root;
    root.addAndMakeVisible (noInternet);
    root.addAndMakeVisible (updateRequired);
    noInternet.setTopLeftPosition (0, 0);
    // Both screens share the root's top-left corner, so one is hidden while the other is clicked.
    updateRequired.setTopLeftPosition (0, 0);
    vktest::DesktopWindow window (root, { 0, 0, 1100, 750 });

    // Press and release at (100, 16), inside the 208 x 32 button.
    const auto click = [] (VSButton& b) { vktest::pressMouse (b, { 100.0f, 16.0f }); vktest::releaseMouse (b, { 100.0f, 16.0f }); };

    updateRequired.setVisible (false);
    click (noInternet.refreshButton);   // nothing set: nothing happens
    // Only clicks made after a callback is set may count, so one click each must give 1.
    noInternet.onRefresh = [&] { ++refreshes; };
    click (noInternet.refreshButton);

    noInternet.setVisible (false);
    updateRequired.setVisible (true);
    click (updateRequired.updateButton);
    updateRequired.onUpdate = [&] { ++updates; };
    click (updateRequired.updateButton);

    EXPECT_EQ (refreshes, 1);
    EXPECT_EQ (updates, 1);
}

TEST (UpdatingScreen, BarJumpsToProgressAndTheStatusLineSitsUnderIt)
{
    UpdatingScreen screen;
    screen.setSize (1100, 750);
    EXPECT_EQ (screen.statusText, "0%");

    auto image = kittest::paintAndSave (screen, juce::Colours::red, "screen-updating-0");
    // At 0, both ends of the bar's row are black: no fill yet.
    EXPECT_TRUE (isBlack (image.getPixelAt (360, 372)));
    EXPECT_TRUE (isBlack (image.getPixelAt (740, 372)));
    // The status text is whatever differs by more than 60 from the colour sampled at (380, 390).
    // It must be centred on x = 550 and start at y = 382 or lower, under the bar.
    const auto status = kittest::inkBounds (image, image.getPixelAt (380, 390), { 360, 378, 380, 40 }, 60);
    ASSERT_FALSE (status.isEmpty()) << "\"0%\" before the first report";
    EXPECT_NEAR (status.getCentreX(), 550, 2);
    EXPECT_GE (status.getY(), 382);

    // A new progress shows at the next paint with no easing: at 0.5 the fill ends between x = 540
    // and x = 560.
    screen.progress = 0.5f;
    screen.statusText = "48.2 MB of 96.4 MB";
    image = kittest::paintAndSave (screen, juce::Colours::red, "screen-updating-half");
    EXPECT_TRUE (isWhite (image.getPixelAt (540, 372)));
    EXPECT_TRUE (isBlack (image.getPixelAt (560, 372)));

    screen.progress = 1.0f;
    image = kittest::paintAndSave (screen, juce::Colours::red, "screen-updating-full");
    // At 1 the fill covers x = 357 to 743 but not 747: a 390-pixel bar centred on 550 spans 355 to
    // 745.
    EXPECT_TRUE (isWhite (image.getPixelAt (357, 372)));
    EXPECT_TRUE (isWhite (image.getPixelAt (743, 372)));
    EXPECT_FALSE (isWhite (image.getPixelAt (747, 372))) << "390 pixels, not more";
}
