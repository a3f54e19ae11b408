// The first-run intro on the stepped animation clock, its window on the display, and the
// sound player's lifetime with and without an audio output.
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "AppProcess.h"
#include "app/IntroScreen.h"

#include <X11/Xlib.h>

using platform::SteppedClock;

namespace
{
    /** Sets the audio output every ALSA client of this test process sees: the test's own home
        folder holds the configuration. */
    void useAlsaDefault (const juce::String& pcmDefinition)
    {
        juce::File ("~/.asoundrc").replaceWithText ("pcm.!default " + pcmDefinition + "\nctl.!default { type hw card 0 }\n");
    }

    /** White pixels inside and outside an area of the image. */
    std::pair<int, int> whitePixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int inside = 0, outside = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                if (image.getPixelAt (x, y).getBrightness() > 0.9f)
                    ++(area.contains (x, y) ? inside : outside);
        return { inside, outside };
    }

    class IntroTimeline : public ::testing::Test
    {
    protected:
        // Silent, so the timeline does not depend on the machine's sound card.
        void SetUp() override { useAlsaDefault ("{ type hw card 99 }"); }
        void TearDown() override { delete intro.getComponent(); }

        void advanceTo (double ms) { clock.advance (ms - clock.nowMs()); }

        juce::Rectangle<int> centredBox (int w, int h) const
        {
            return juce::Rectangle<int> (w, h).withCentre (intro->getLocalBounds().getCentre());
        }

        SteppedClock clock;
        int finished = 0;
        juce::Component::SafePointer<IntroScreen> intro { IntroScreen::show ([this] { ++finished; }) };
    };
}

TEST_F (IntroTimeline, RunsTheWholeTimelineOnTheClock)
{
    ASSERT_NE (intro.getComponent(), nullptr);
    const auto enter = vkanim::Easings::createCubicBezier (0.33f, 1.0f, 0.68f, 1.0f);
    const auto exit = vkanim::Easings::createCubicBezier (0.12f, 0.0f, 0.39f, 0.0f);

    // A window of its own over the primary display's user area, shown but still transparent.
    auto* peer = intro->getPeer();
    ASSERT_NE (peer, nullptr);
    const int flags = juce::ComponentPeer::windowIsSemiTransparent | juce::ComponentPeer::windowIgnoresMouseClicks
                    | juce::ComponentPeer::windowIsTemporary;
    EXPECT_EQ (peer->getStyleFlags(), flags);
    EXPECT_EQ (intro->getScreenBounds(), juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
    EXPECT_TRUE (intro->isVisible());
    EXPECT_EQ (intro->getAlpha(), 0.0f);
    EXPECT_FALSE (intro->hasKeyboardFocus (true));

    // The window fades in at a constant rate.
    advanceTo (775.0);
    EXPECT_NEAR (intro->getAlpha(), 0.5f, 0.5f / 255.0f + 1.0e-4f);
    advanceTo (1550.0);
    EXPECT_EQ (intro->getAlpha(), 1.0f);
    EXPECT_EQ (intro->getState().logoAlpha, 0.0f);
    vktest::saveImage (vktest::paintToImage (*intro, juce::Colours::white), "intro-1550ms");

    advanceTo (2150.0);
    EXPECT_FLOAT_EQ (intro->getState().logoAlpha, enter (0.5f));
    EXPECT_FLOAT_EQ (intro->getState().backgroundAlpha, enter (0.4f));

    // At 2750 ms the logo stands sharp and centred, and only the logo is white.
    advanceTo (2750.0);
    auto s = intro->getState();
    EXPECT_EQ (s.logoRise, 1.0f);
    EXPECT_EQ (s.logoAlpha, 1.0f);
    EXPECT_EQ (IntroScreen::glowRadiusFor (s.logoAlpha), 0);
    EXPECT_EQ (s.textAlpha, 0.0f);
    auto frame = vktest::paintToImage (*intro, juce::Colours::white);
    vktest::saveImage (frame, "intro-2750ms-logo");
    auto [inLogo, outsideLogo] = whitePixels (frame, centredBox (357, 91).expanded (2));
    EXPECT_GT (inLogo, 357 * 91 / 4 / 8) << "the logo's strokes";
    EXPECT_EQ (outsideLogo, 0);

    advanceTo (3050.0);
    EXPECT_EQ (intro->getState().backgroundAlpha, 1.0f);

    // The logo leaves upwards and blurs away: halfway, then gone at 6400 ms.
    advanceTo (5950.0);
    EXPECT_FLOAT_EQ (intro->getState().logoRise, 1.0f + exit (0.5f));
    advanceTo (6400.0);
    s = intro->getState();
    EXPECT_EQ (s.logoRise, 2.0f);
    EXPECT_EQ (s.logoAlpha, 0.0f);

    // At 6700 ms the tagline stands sharp at the centre.
    advanceTo (6700.0);
    s = intro->getState();
    EXPECT_EQ (s.textRise, 1.0f);
    EXPECT_EQ (s.textAlpha, 1.0f);
    frame = vktest::paintToImage (*intro, juce::Colours::white);
    vktest::saveImage (frame, "intro-6700ms-tagline");
    auto [inText, outsideText] = whitePixels (frame, centredBox (600, 91));
    EXPECT_GT (inText, 100) << "the tagline's letters";
    EXPECT_EQ (outsideText, 0);

    // Everything fades out from 8750 ms; the finished callback runs at 9750 ms exactly.
    advanceTo (8750.0);
    EXPECT_TRUE (intro->getState().fadingOut);
    advanceTo (9749.0);
    EXPECT_EQ (finished, 0);
    EXPECT_NEAR (intro->getState().globalAlpha, 1.0f - exit (999.0f / 1500.0f), 1.0e-3f);
    advanceTo (9750.0);
    EXPECT_EQ (finished, 1);
    ASSERT_NE (intro.getComponent(), nullptr);

    intro->repaint();
    advanceTo (10250.0);
    EXPECT_EQ (intro->getState().globalAlpha, 0.0f);
    vktest::paintToImage (*intro, juce::Colours::white);
    EXPECT_EQ (intro->getAlpha(), 0.0f) << "the whole window follows the last fade";

    // The intro deletes itself at 11750 ms, and calls nothing more.
    advanceTo (11749.0);
    EXPECT_NE (intro.getComponent(), nullptr);
    advanceTo (11750.0);
    EXPECT_EQ (intro.getComponent(), nullptr);
    advanceTo (20000.0);
    EXPECT_EQ (finished, 1);
}

TEST_F (IntroTimeline, TheWindowsItCoveredPaintAgainWhenItGoes)
{
    // A window shown over the intro's area while it plays, as the main window is at 9750 ms:
    // without a compositor it keeps the intro's picture until it paints again.
    struct CountingWindow : juce::Component
    {
        void paint (juce::Graphics& g) override { ++paints; g.fillAll (juce::Colours::black); }
        int paints = 0;
    } window;
    window.setBounds (intro->getScreenBounds().withSizeKeepingCentre (300, 200));
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return window.paints > 0; }, 5000));
    vktest::pump (300);

    advanceTo (11749.0);
    vktest::pump (300);
    const int paintsBefore = window.paints;
    advanceTo (11750.0);
    ASSERT_EQ (intro.getComponent(), nullptr);
    EXPECT_TRUE (vktest::pumpUntil ([&] { return window.paints > paintsBefore; }, 5000));
}

TEST_F (IntroTimeline, GlowSharpensAsTheElementAppears)
{
    struct Case { float alpha; int radius; juce::uint8 colourAlpha; };
    const Case cases[] = { { 0.0f, 50, 0 }, { 0.5f, 25, 128 }, { 0.99f, 0, 252 }, { 1.0f, 0, 255 }, { 1.2f, 0, 255 } };
    for (auto c : cases)
    {
        EXPECT_EQ (IntroScreen::glowRadiusFor (c.alpha), c.radius) << c.alpha;
        EXPECT_EQ (IntroScreen::glowColourFor (c.alpha), juce::Colours::white.withAlpha (c.colourAlpha)) << c.alpha;
    }
}

TEST_F (IntroTimeline, ClicksReachWhatLiesBeneath)
{
    // Another program's window beneath the intro: a plain X window that wants button presses.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const juce::Rectangle<int> area (1700, 880, 160, 120);
    const auto beneath = XCreateSimpleWindow (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                              (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, 0, 0);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    XChangeWindowAttributes (display, beneath, CWOverrideRedirect, &attributes);
    XSelectInput (display, beneath, ButtonPressMask);
    XMapWindow (display, beneath);
    XSync (display, False);

    // An intro comes up over it.
    delete intro.getComponent();
    intro = IntroScreen::show ({});
    advanceTo (2750.0);
    vktest::pump (100);
    ASSERT_TRUE (intro->getScreenBounds().contains (area));

    vktest::runCommand ({ "xdotool", "mousemove", juce::String (area.getCentreX()), juce::String (area.getCentreY()),
                          "click", "1" });
    XEvent event {};
    const bool pressed = vktest::pumpUntil ([&] { return XCheckWindowEvent (display, beneath, ButtonPressMask, &event) != 0; },
                                            5000);
    EXPECT_TRUE (pressed) << "the click stayed in the intro";
    EXPECT_FALSE (intro->hasKeyboardFocus (true));

    XDestroyWindow (display, beneath);
    XCloseDisplay (display);
}

//==============================================================================
TEST (IntroSound, WithoutAnOutputThePlayerIsGoneAtOnce)
{
    useAlsaDefault ("{ type hw card 99 }");
    IntroScreen::triggerWhoosh();
    EXPECT_EQ (IntroScreen::livePlayerCount(), 0);
    EXPECT_EQ (IntroScreen::secondsPlayedByLastPlayer(), 0.0);
}

TEST (IntroSound, ThePlayerLivesUntilItsSoundEnds)
{
    // ALSA's null output takes samples as a sound card would, only much faster.
    useAlsaDefault ("{ type null }");
    IntroScreen::triggerWhoosh();
    ASSERT_EQ (IntroScreen::livePlayerCount(), 1) << "the null output could not be opened";

    // The player outlives everything that started it, and goes when its sound has been played.
    EXPECT_TRUE (vktest::pumpUntil ([] { return IntroScreen::livePlayerCount() == 0; }, 40000));
    EXPECT_GE (IntroScreen::secondsPlayedByLastPlayer(), 18.0) << "deleted before its sound had ended";
}
