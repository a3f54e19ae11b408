/*
 * Exercises VSButton in three ways: by painting it into images and checking pixels, by driving
 * mouse events and reading its hover, scale and pressedHere fields, and by counting its onClick
 * and onRelease callbacks. Painting tests set fields such as backgroundColour, hover and scale
 * directly, then paint. Animation tests run on a platform::SteppedClock, so time moves only on
 * advance(), and expected values come from the easeOut curve at known fractions of each
 * animation's length. The last test checks that a button is attached to the display-refresh
 * updater only while it animates.
 */
#include "KitTestSupport.h"
#include "ui/Fonts.h"
#include "ui/VSButton.h"

using kittest::colourNear;

namespace
{
    // Expected animation values are computed through this curve, so the tests assume the button's
    // animators use this same ease-out.
    const auto easeOut = vkanim::Easings::createEaseOut();

    // Paints onto transparent black, so the sampled pixel is the button's own colour. x = 6 lies
    // inside the background but well left of a centred caption.
    juce::Colour paintedCentreOf (VSButton& button)
    {
        return vktest::paintToImage (button, juce::Colours::transparentBlack).getPixelAt (6, button.getHeight() / 2);
    }
}

TEST (VSButton, HoverOverlayFollowsTheBrightnessOfTheBackground)
{
    // The pairs sit on either side of the brightness threshold, both for colours with a single
    // channel and for greys.
    struct Case { juce::uint32 background; bool dark; };
    for (const auto& c : { Case { 0xff3c3c3c, true }, Case { 0xffffffff, false },
                           Case { 0xff7f0000, true }, Case { 0xff008000, false },   // 127 is dark, 128 light
                           Case { 0xff7f7f7f, true }, Case { 0xff80807f, false } })
    {
        const juce::Colour background (c.background);
        const auto overlay = VSButton::hoverOverlayFor (background, 1.0f);
        // 255 / 5 = 51; 255 / 6 = 42.5, which the framework rounds to even.
        EXPECT_EQ (overlay.getAlpha(), c.dark ? 51 : 42) << background.toDisplayString (true);
        // Forcing alpha to 255 compares only the overlay's colour: white over dark backgrounds,
        // black over light ones.
        EXPECT_EQ (overlay.withAlpha ((juce::uint8) 255), c.dark ? juce::Colours::white : juce::Colours::black);

        VSButton button ("");
        button.setSize (100, 40);
        button.backgroundColour = background;
        button.hover = 1.0f;
        // The painted colour must equal the background composited with hoverOverlayFor's result,
        // so painting and the helper must agree.
        EXPECT_TRUE (colourNear (paintedCentreOf (button), background.overlaidWith (overlay))) << background.toDisplayString (true);

        button.hover = 0.5f;
        EXPECT_TRUE (colourNear (paintedCentreOf (button), background.overlaidWith (VSButton::hoverOverlayFor (background, 0.5f))));
    }

    // Half hover halves the dark alpha: 51 * 0.5 = 25.5, expected as 26.
    EXPECT_EQ (VSButton::hoverOverlayFor (juce::Colour (0xff3c3c3c), 0.5f).getAlpha(), 26);
}

TEST (VSButton, DisabledButtonIsVeiledWithoutOverlay)
{
    const auto icon = kittest::squareIcon ("#FFFFFF");
    VSButton button ("Install", icon.toRawUTF8(), (int) icon.getNumBytesAsUTF8());
    button.setSize (200, 40);
    button.backgroundColour = juce::Colour (0xff3c3c3c);
    button.textColour = juce::Colours::white;
    // Full hover is set so that a missing white overlay proves the disabled state suppresses it.
    button.hover = 1.0f;
    button.setEnabled (false);

    // Over black, a half-alpha veil turns 0x3c into 0x1e and opaque white into 0x80.
    const auto image = kittest::paintAndSave (button, juce::Colours::black, "vsbutton-disabled");

    // Background: no white overlay, only the veil (0x3c at half).
    EXPECT_TRUE (colourNear (image.getPixelAt (6, 20), juce::Colour (0xff1e1e1e)));
    // The icon is under the veil too: opaque white at half.
    const auto iconCentre = button.iconBounds.getCentre().roundToInt();
    EXPECT_TRUE (colourNear (image.getPixelAt (iconCentre.x, iconCentre.y), juce::Colour (0xff808080)));
    // The caption is drawn at half alpha and veiled: never brighter than a quarter-white over the veiled background.
    EXPECT_LE (kittest::redRange (image, button.textBounds.toNearestInt()).getEnd(), 0x1e + (255 - 0x1e) / 4 + 2);
}

TEST (VSButton, IconAndCaptionFormOneCentredRowSizedByTheHeight)
{
    const auto icon = kittest::squareIcon ("#FF0000");
    VSButton button ("Install", icon.toRawUTF8(), (int) icon.getNumBytesAsUTF8());
    button.setSize (200, 40);
    button.textColour = juce::Colour (0xff0000ff);

    const auto image = kittest::paintAndSave (button, juce::Colours::black, "vsbutton-icon-row");

    // The font size follows the height: 40 pixels give 20.
    EXPECT_EQ (button.fontSize, 20.0f);
    const auto captionWidth = (float) Fonts::getClashGrotesk().withPointHeight (20.0f).getStringWidth ("Install");
    // The row is a 20-pixel icon square, a 6-pixel gap and the caption. x0 is half of what remains
    // of the 200-pixel width.
    const auto x0 = (200.0f - (20.0f + captionWidth + 6.0f)) * 0.5f;
    // The icon square's side equals the font size, and it is centred vertically: (40 - 20) / 2 =
    // 10.
    EXPECT_EQ (button.iconBounds, juce::Rectangle<float> (x0, 10.0f, 20.0f, 20.0f));
    // The caption starts after the icon and the gap: 20 + 6 = 26 past x0.
    EXPECT_EQ (button.textBounds, juce::Rectangle<float> (x0 + 26.0f, 10.0f, captionWidth, 20.0f));

    // The icon fills its square; the caption's ink lies right of it, within the row.
    const auto iconInk = kittest::inkBounds (image, juce::Colours::white, { 2, 8, (int) (x0 + 20), 24 });
    EXPECT_NEAR (iconInk.getX(), x0, 1.0f);
    EXPECT_NEAR (iconInk.getWidth(), 20.0f, 1.5f);
    EXPECT_NEAR (iconInk.getY(), 10, 1);
    EXPECT_NEAR (iconInk.getHeight(), 20, 1);
    // The icon keeps its own red fill even though textColour is blue.
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) x0 + 10, 20), juce::Colour (0xffff0000)));

    // This box starts in the gap between icon and caption, so it picks up only caption ink.
    const auto textInk = kittest::inkBounds (image, juce::Colours::white, { (int) (x0 + 22), 8, 196 - (int) (x0 + 22), 24 });
    EXPECT_GE (textInk.getX(), (int) (x0 + 26.0f) - 1);
    EXPECT_LE (textInk.getRight(), (int) std::ceil (x0 + 26.0f + captionWidth) + 1);
    // Requiring at least 80% of the measured width shows that the caption is actually drawn, not
    // only laid out.
    EXPECT_GT (textInk.getWidth(), captionWidth * 0.8f);

    // Without an icon the caption alone is centred.
    VSButton plain ("Install");
    plain.setSize (200, 40);
    vktest::paintToImage (plain, juce::Colours::black);
    // With no icon there is no square or gap, so the caption is centred on its own.
    EXPECT_EQ (plain.textBounds.getX(), (200.0f - captionWidth) * 0.5f);

    // A fixed size is left alone.
    plain.fixedFontSize = true;
    plain.fontSize = 13.0f;
    vktest::paintToImage (plain, juce::Colours::black);
    EXPECT_EQ (plain.fontSize, 13.0f);
    // The caption stays centred vertically at the fixed size: 40 / 2 - 13 / 2 = 13.5.
    EXPECT_EQ (plain.textBounds.getY(), 20.0f - 6.5f);
}

TEST (VSButton, HoverFallsBackFromWhereItWasWhenTheMouseLeavesEarly)
{
    platform::SteppedClock clock;
    VSButton button ("Sign In");
    kittest::Stage stage (button);

    vktest::moveMouse (button, { 50.0f, 20.0f });
    clock.advance (50.0);
    // The hover-in animation lasts 170 ms, so 50 ms in it has reached easeOut(50 / 170).
    const auto reached = easeOut (50.0f / 170.0f);
    EXPECT_NEAR (button.hover, reached, 1.0e-5f);

    vktest::moveMouse (button, { 50.0f, 80.0f });
    // A zero advance lets the leave be handled with no time passing, so hover must still hold its
    // partial value.
    clock.advance (0.0);
    EXPECT_NEAR (button.hover, reached, 1.0e-5f) << "no jump to 1";
    clock.advance (85.0);
    // The fall runs from the reached value to 0 over 170 ms; 85 ms is its midpoint.
    EXPECT_NEAR (button.hover, reached * (1.0f - easeOut (0.5f)), 1.0e-5f);
    clock.advance (85.0);
    EXPECT_EQ (button.hover, 0.0f);
}

TEST (VSButton, PressShrinksAndReleaseSpringsBackFromTheCurrentScale)
{
    platform::SteppedClock clock;
    VSButton button ("Sign In");
    kittest::Stage stage (button);
    int clicks = 0, releases = 0;
    juce::StringArray order;
    button.onClick = [&] { ++clicks; order.add ("click"); };
    button.onRelease = [&] { ++releases; order.add ("release"); };

    vktest::moveMouse (button, { 50.0f, 20.0f });
    vktest::pressMouse (button, { 50.0f, 20.0f });
    EXPECT_TRUE (button.pressedHere);
    clock.advance (35.0);
    // The press animation lasts 70 ms and shrinks by 4%, so at 35 ms it is at easeOut(0.5) of that
    // shrink.
    const auto pressed = 1.0f - 0.04f * easeOut (0.5f);
    EXPECT_NEAR (button.scale, pressed, 1.0e-5f);

    vktest::releaseMouse (button, { 50.0f, 20.0f });
    // onClick fires before onRelease when the release lands inside.
    EXPECT_EQ (order, juce::StringArray ({ "click", "release" }));
    EXPECT_FALSE (button.pressedHere);
    clock.advance (90.0);
    // The spring-back starts from the part-pressed scale, not from pressScale, and lasts 180 ms.
    EXPECT_NEAR (button.scale, pressed + (1.0f - pressed) * easeOut (0.5f), 1.0e-5f);
    clock.advance (90.0);
    EXPECT_EQ (button.scale, 1.0f);

    // A full press reaches the press scale exactly.
    vktest::pressMouse (button, { 50.0f, 20.0f });
    clock.advance (70.0);
    // Only a press held for the full 70 ms lands exactly on pressScale.
    EXPECT_EQ (button.scale, VSButton::pressScale);
    vktest::releaseMouse (button, { 50.0f, 20.0f });
    EXPECT_EQ (clicks, 2);
    EXPECT_EQ (releases, 2);
}

TEST (VSButton, PressReleasedOutsideFiresOnReleaseButNoClick)
{
    platform::SteppedClock clock;
    VSButton button ("Send Email");
    kittest::Stage stage (button);
    int clicks = 0, releases = 0;
    button.onClick = [&] { ++clicks; };
    button.onRelease = [&] { ++releases; };

    vktest::moveMouse (button, { 50.0f, 20.0f });
    vktest::pressMouse (button, { 50.0f, 20.0f });
    clock.advance (70.0);
    // The release lands outside the 200 by 40 button, so it counts as a release without a click.
    vktest::releaseMouse (button, { 250.0f, 80.0f });
    // 180 ms covers the whole spring-back, which returns scale to exactly 1.
    clock.advance (180.0);

    EXPECT_EQ (releases, 1);
    EXPECT_EQ (clicks, 0);
    EXPECT_EQ (button.scale, 1.0f);
}

TEST (VSButton, TriggerClickClicksWithoutReleaseOrAnimation)
{
    VSButton button ("Install");
    kittest::Stage stage (button);
    int clicks = 0, releases = 0;
    button.onClick = [&] { ++clicks; };
    button.onRelease = [&] { ++releases; };

    button.triggerClick();
    // The click is delivered through the message loop, so the test pumps until it arrives, with a
    // 2000 ms limit.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return clicks == 1; }, 2000));
    // An extra pump lets any late onRelease or animation show up before the checks.
    vktest::pump (20);

    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (releases, 0);
    EXPECT_FALSE (button.pressAnimator.has_value());
    EXPECT_EQ (button.scale, 1.0f);
}

TEST (VSButton, DisabledButtonNeitherShrinksNorReleasesButStillHovers)
{
    platform::SteppedClock clock;
    juce::Component parent;
    VSButton button ("Install");
    parent.addAndMakeVisible (button);
    parent.setSize (200, 40);
    button.setSize (200, 40);
    kittest::Stage stage (parent);
    int releases = 0;
    button.onRelease = [&] { ++releases; };

    // A disabled parent disables the press and release animations.
    parent.setEnabled (false);
    vktest::moveMouse (button, { 50.0f, 20.0f });
    vktest::pressMouse (button, { 50.0f, 20.0f });
    clock.advance (70.0);
    vktest::releaseMouse (button, { 50.0f, 20.0f });
    clock.advance (180.0);
    EXPECT_EQ (button.scale, 1.0f);
    EXPECT_FALSE (button.pressAnimator.has_value());
    EXPECT_EQ (releases, 0);

    // Enabled at the press, disabled before the release: it stays shrunk and does not fire.
    parent.setEnabled (true);
    vktest::pressMouse (button, { 50.0f, 20.0f });
    clock.advance (70.0);
    // Disabling between press and release leaves the button at pressScale, with no spring-back.
    button.setEnabled (false);
    vktest::releaseMouse (button, { 50.0f, 20.0f });
    clock.advance (180.0);
    EXPECT_EQ (button.scale, VSButton::pressScale);
    EXPECT_EQ (releases, 0);
    // pressedHere is cleared at the release even though nothing fires.
    EXPECT_FALSE (button.pressedHere);

    // Hover ignores the enabled state.
    vktest::moveMouse (button, { 50.0f, 80.0f });
    // 170 ms is a full hover transition, so hover reaches its end value in either direction.
    clock.advance (170.0);
    EXPECT_EQ (button.hover, 0.0f);
    vktest::moveMouse (button, { 50.0f, 20.0f });
    clock.advance (170.0);
    EXPECT_EQ (button.hover, 1.0f);
}

TEST (VSButton, ScaleTransformShrinksAboutTheWholePixelCentre)
{
    VSButton button ("");
    button.setSize (101, 41);   // centre (50, 20) in whole pixels
    button.backgroundColour = juce::Colours::white;
    // A zero radius makes the scaled ink an exact rectangle.
    button.cornerRadius = 0.0f;
    button.scale = 0.5f;

    const auto image = kittest::paintAndSave (button, juce::Colours::black, "vsbutton-scaled");
    const auto ink = kittest::inkBounds (image, juce::Colours::black, image.getBounds());
    EXPECT_EQ (ink, juce::Rectangle<int> (25, 10, 51, 21));   // 50 - 101/4 .. 50 + 101/4, 20 - 41/4 .. 20 + 41/4
}

TEST (VSButton, OnlyAnAnimatingButtonIsAttachedToTheDisplayRefresh)
{
    // A window of many buttons at rest: none of them is called at the display's frames.
    juce::Component root;
    juce::OwnedArray<VSButton> buttons;
    // 1000 tiles of 10 by 10 fill 25 rows of 40, so they cover y 0 to 250, above the hovered
    // button.
    for (int i = 0; i < 1000; ++i)
    {
        auto* button = buttons.add (new VSButton ("Install"));
        root.addAndMakeVisible (button);
        button->setBounds ((i % 40) * 10, (i / 40) * 10, 10, 10);
    }
    auto& hovered = *buttons.add (new VSButton ("Sign In"));
    root.addAndMakeVisible (hovered);
    hovered.setBounds (0, 260, 100, 40);
    vktest::DesktopWindow window (root, { 100, 100, 400, 300 });
    vktest::pump (100);
    // After 100 ms of pumping with nothing animating, no button is attached.
    EXPECT_EQ (vkanim::VBlankAnimatorUpdater::attachedCount(), 0u);

    // A hover attaches its button while it runs; the display refresh drives it to its end, after
    // which the button lets go of the refresh again.
    vktest::moveMouse (hovered, { 50.0f, 20.0f });
    // The move attaches the button at once, before any frame has run.
    EXPECT_EQ (vkanim::VBlankAnimatorUpdater::attachedCount(), 1u);
    EXPECT_TRUE (vktest::pumpUntil ([&] { return hovered.hover == 1.0f; }, 5000));
    // After reaching full hover, the button detaches, bringing the count back to 0.
    EXPECT_TRUE (vktest::pumpUntil ([] { return vkanim::VBlankAnimatorUpdater::attachedCount() == 0; }, 5000));
}
