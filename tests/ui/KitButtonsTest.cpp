/*
 * Checks the kit's button widgets by their painted pixels and by real mouse and key events.
 * Drawing checks paint a widget over a plain background and probe single pixels, ink bounds
 * (pixels that differ from a reference) and the range of the red channel. Interaction checks put
 * the widget on a kittest::Stage so it gets mouse events from the display, and a SteppedClock
 * drives the press animation in exact steps. The last test runs one held-Return scenario over five
 * button types and expects the same click counts from each.
 */
#include "KitTestSupport.h"
#include "ui/Assets.h"
#include "ui/CardDownloadButton.h"
#include "ui/Fonts.h"
#include "ui/ReadMoreButton.h"
#include "ui/SVGIconButton.h"
#include "ui/SelectorButton.h"
#include "ui/VSCheckboxButton.h"
#include "ui/VSButton.h"
#include "ui/VSIconButton.h"

using kittest::colourNear;

// The click handler records `selected` at the moment it runs, so a recorded true shows the flip
// happens before onClick; the stepped clock then checks the press animation exactly.
TEST (SelectorButton, ReleaseFlipsSelectedBeforeOnClick)
{
    platform::SteppedClock clock;
    SelectorButton row ("VST3");
    kittest::Stage stage (row, { 0, 0, 270, 28 });
    juce::Array<bool> seenByClick;
    // Captured by reference, the array gets one entry per onClick call, holding the state the
    // callback saw.
    row.onClick = [&] { seenByClick.add (row.selected); };

    vktest::moveMouse (row, { 100.0f, 14.0f });
    vktest::pressMouse (row, { 100.0f, 14.0f });
    EXPECT_FALSE (row.selected) << "a press alone changes nothing";
    vktest::releaseMouse (row, { 100.0f, 14.0f });
    EXPECT_EQ (seenByClick, juce::Array<bool> ({ true }));

    // Released outside: flipped back, but no click.
    vktest::pressMouse (row, { 100.0f, 14.0f });
    // Between press and release, advancing the clock by 70 must bring the scale exactly to
    // pressScale.
    clock.advance (70.0);
    EXPECT_EQ (row.scale, SelectorButton::pressScale);
    // y 100 lies below the 28-pixel-high row, so the release is outside: selected goes back to
    // false, and the count stays at 1 because onClick is skipped.
    vktest::releaseMouse (row, { 100.0f, 100.0f });
    EXPECT_FALSE (row.selected);
    EXPECT_EQ (seenByClick.size(), 1);
    // A further 180 after the release must bring the scale exactly back to 1.
    clock.advance (180.0);
    EXPECT_EQ (row.scale, 1.0f);

    // Disabled: nothing changes.
    row.setEnabled (false);
    // Disabled, the same move, press and release leave selected false, skip onClick and start no
    // animation, so the scale is still 1 after the clock moves.
    vktest::moveMouse (row, { 100.0f, 14.0f });
    vktest::pressMouse (row, { 100.0f, 14.0f });
    vktest::releaseMouse (row, { 100.0f, 14.0f });
    clock.advance (70.0);
    EXPECT_FALSE (row.selected);
    EXPECT_EQ (row.scale, 1.0f);
    EXPECT_EQ (seenByClick.size(), 1);
}

// All probes run along the centre row y 14: the dot at x 14, the gap at x 9 showing the hover grey
// 0xff4c4c4c, the ring at x 7 with a looser tolerance of 12 for its soft edge, and the hover fill
// at x 2.
TEST (SelectorButton, DotRingAndHalfAlphaWhenDisabled)
{
    SelectorButton row ("AudioUnit");
    row.setSize (270, 28);
    row.selected = true;
    row.hover = 1.0f;

    auto image = kittest::paintAndSave (row, juce::Colours::black, "selector-selected-hover");
    const juce::Colour hoverGrey (0xff4c4c4c);
    EXPECT_TRUE (colourNear (image.getPixelAt (14, 14), juce::Colours::white)) << "dot";
    EXPECT_TRUE (colourNear (image.getPixelAt (9, 14), hoverGrey)) << "gap between dot and ring";
    EXPECT_TRUE (colourNear (image.getPixelAt (7, 14), juce::Colours::white, 12)) << "ring";
    EXPECT_TRUE (colourNear (image.getPixelAt (2, 14), hoverGrey)) << "hover background";
    // The caption area from x 31 must hold some pixels that differ from the hover grey.
    EXPECT_FALSE (kittest::inkBounds (image, hoverGrey, { 31, 5, 234, 18 }).isEmpty()) << "caption";

    row.setEnabled (false);
    image = kittest::paintAndSave (row, juce::Colours::black, "selector-selected-disabled");
    // White over black coming out near 0xff808080 means the dot is drawn at half alpha; hover is
    // still 1, yet the fill at x 2 must be gone.
    EXPECT_TRUE (colourNear (image.getPixelAt (14, 14), juce::Colour (0xff808080))) << "dot at half alpha";
    EXPECT_TRUE (colourNear (image.getPixelAt (2, 14), juce::Colours::black)) << "no hover background";
    const auto caption = kittest::inkBounds (image, juce::Colours::black, { 31, 5, 234, 18 });
    ASSERT_FALSE (caption.isEmpty());
    // White text at half alpha over black gives a red of about 255 * 0.5 = 128, so any red above
    // 0x81 would mean the caption is drawn brighter.
    EXPECT_LE (kittest::redRange (image, caption).getEnd(), 0x81) << "caption at half alpha";

    row.setEnabled (true);
    row.selected = false;
    row.hover = 0.0f;
    image = vktest::paintToImage (row, juce::Colours::black);
    EXPECT_TRUE (colourNear (image.getPixelAt (14, 14), juce::Colours::black)) << "no dot";
}

// Enabled, the shape near x 5 is 0xffe2e2e2 and a 14-pixel-wide icon is drawn dark at its centre;
// disabled, even with hover at 1, only the grey shape and the text "Error" may show.
TEST (CardDownloadButton, DisabledShowsOnlyTheGreyShapeAndItsText)
{
    CardDownloadButton button ("Install");
    button.setSize (174, 32);

    auto image = kittest::paintAndSave (button, juce::Colours::black, "card-button-enabled");
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 16), juce::Colour (0xffe2e2e2)));
    EXPECT_EQ (button.iconBounds.getWidth(), 14.0f);
    EXPECT_TRUE (colourNear (image.getPixelAt (juce::roundToInt (button.iconBounds.getCentreX()), 16), juce::Colours::black, 60))
        << "download icon";

    button.setEnabled (false);
    button.hover = 1.0f;
    image = kittest::paintAndSave (button, juce::Colours::black, "card-button-disabled");

    // The grey is both the expected fill at x 5 and the reference for the ink search, so
    // inkBounds, with the image inset by 4, finds only what is drawn on the shape.
    const juce::Colour grey (0xff3d3d3d);
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 16), grey)) << "no hover overlay";
    const auto ink = kittest::inkBounds (image, grey, image.getBounds().reduced (4), 4);
    ASSERT_FALSE (ink.isEmpty());
    // 87 is half of the 174-pixel width.
    EXPECT_NEAR (ink.getCentreX(), 87, 2) << "centred";
    // Width within 3 pixels of "Error" in the 14-point font, which tells the text apart from the
    // longer "Install" caption.
    EXPECT_NEAR (ink.getWidth(), Fonts::getClashGrotesk().withPointHeight (14.0f).getStringWidth ("Error"), 3) << "\"Error\", not the caption";

    // A red of at most 0x63 over x 4 to 170 means neither the icon nor a light caption is left.
    EXPECT_LE (kittest::redRange (image, { 4, 0, 166, 32 }).getEnd(), 0x63) << "nothing brighter than the grey text";

    button.setEnabled (true);
    button.hover = 0.0f;
    image = vktest::paintToImage (button, juce::Colours::black);
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 16), juce::Colour (0xffe2e2e2))) << "icon and caption are back";
}

// textColour is given alpha 0.3 so the later red check can show that the caption is painted opaque
// anyway.
TEST (VSCheckboxButton, GeometryAt26PixelsAndOpaqueCaption)
{
    VSCheckboxButton box ("Allow anonymous statistics");
    box.setSize (250, 26);
    box.textColour = juce::Colours::white.withAlpha (0.3f);
    box.setToggleState (true, juce::dontSendNotification);

    auto image = kittest::paintAndSave (box, juce::Colours::black, "checkbox-on");

    // The outline runs along (1, 4, 18, 18): its ink spans that square, half a line out.
    const auto outline = kittest::inkBounds (image, juce::Colours::black, { 0, 0, 24, 26 });
    EXPECT_EQ (outline, juce::Rectangle<int> (0, 3, 20, 20));

    // The tick, what differs from the box without it, lies within (4, 7, 12, 12).
    box.setToggleState (false, juce::dontSendNotification);
    // This overload compares against a second image, the same box painted without the tick, so
    // only the tick's pixels remain; the state is then set back to on.
    const auto tick = kittest::inkBounds (image, vktest::paintToImage (box, juce::Colours::black), { 0, 0, 250, 26 });
    box.setToggleState (true, juce::dontSendNotification);
    EXPECT_GE (tick.getX(), 4);
    EXPECT_GE (tick.getY(), 7);
    EXPECT_LE (tick.getRight(), 16);
    EXPECT_LE (tick.getBottom(), 19);
    // The width check makes sure a tick was actually drawn, not just a few stray pixels inside the
    // bounds.
    EXPECT_GT (tick.getWidth(), 6);

    // The caption starts at 27 and is opaque whatever the alpha of textColour.
    const auto caption = kittest::inkBounds (image, juce::Colours::black, { 20, 0, 230, 26 });
    EXPECT_GE (caption.getX(), 27);
    EXPECT_LE (caption.getX(), 29);
    // White at the 0.3 alpha of textColour would give a red of only about 255 * 0.3 = 77 over
    // black, so 250 or more proves full opacity.
    EXPECT_GE (kittest::redRange (image, { 27, 0, 223, 26 }).getEnd(), 250);

    // Off: no tick. Disabled: outline and caption at half alpha.
    box.setToggleState (false, juce::dontSendNotification);
    box.setEnabled (false);
    image = kittest::paintAndSave (box, juce::Colours::black, "checkbox-off-disabled");
    // The inner square (3, 6, 14, 14) holds no ink when the box is off.
    EXPECT_TRUE (kittest::inkBounds (image, juce::Colours::black, { 3, 6, 14, 14 }).isEmpty());
    // A red of at most 129 anywhere, about half of 255, covers outline and caption alike.
    EXPECT_LE (kittest::redRange (image, image.getBounds()).getEnd(), 129);
}

// As with SelectorButton, onClick reads the toggle state inside the callback, so a single true
// shows the state flipped first.
TEST (VSCheckboxButton, ClickFlipsTheStateBeforeOnClick)
{
    VSCheckboxButton box ("Allow anonymous statistics");
    kittest::Stage stage (box, { 0, 0, 250, 26 });
    juce::Array<bool> seen;
    box.onClick = [&] { seen.add (box.getToggleState()); };

    vktest::moveMouse (box, { 10.0f, 13.0f });
    vktest::pressMouse (box, { 10.0f, 13.0f });
    vktest::releaseMouse (box, { 10.0f, 13.0f });
    EXPECT_EQ (seen, juce::Array<bool> ({ true }));
}

TEST (IconButtons, HoverLooks)
{
    // At rest a 0xff2d2d2d backdrop shows at (3, 3), and the icon's ink, searched 6 pixels in from
    // the edge, must be centred at x 16 and about 19 wide.
    SVGIconButton website ("Website");
    website.setSize (32, 32);
    auto image = kittest::paintAndSave (website, juce::Colours::black, "svg-icon-button");
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 3), juce::Colour (0xff2d2d2d)));
    const auto globe = kittest::inkBounds (image, juce::Colour (0xff2d2d2d), image.getBounds().reduced (6));
    EXPECT_NEAR (globe.getCentreX(), 16, 1) << "the 22-pixel globe centred";
    EXPECT_NEAR (globe.getWidth(), 19, 2);

    website.hover = 1.0f;
    website.setEnabled (false);
    image = vktest::paintToImage (website, juce::Colours::black);
    // With hover at 1 and the button disabled, the corner is the backdrop overlaid with 10% white:
    // disabling does not drop the hover look here.
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 3), juce::Colour (0xff2d2d2d).overlaidWith (juce::Colours::white.withAlpha (0.1f))))
        << "the same look disabled";

    // Flat single-colour square icons make each painted pixel easy to predict.
    const auto grey = kittest::squareIcon ("#A4A4A4"), light = kittest::squareIcon ("#E7E7E7");
    VSIconButton pencil ("", grey.toRawUTF8(), (int) grey.getNumBytesAsUTF8(), light.toRawUTF8(), (int) light.getNumBytesAsUTF8());
    pencil.setSize (13, 13);
    pencil.hover = 0.5f;
    image = vktest::paintToImage (pencil, juce::Colours::black);
    // At hover 0.5 the expected pixel is the grey icon at half alpha over black, then the light
    // icon at half alpha over that; for red, 0 becomes 0xa4 / 2 = 82, then (82 + 0xe7) / 2 ≈ 156.
    const auto half = juce::Colours::black.overlaidWith (juce::Colour (0xffa4a4a4).withAlpha (0.5f))
                                          .overlaidWith (juce::Colour (0xffe7e7e7).withAlpha (0.5f));
    EXPECT_TRUE (colourNear (image.getPixelAt (6, 6), half, 2));
}

TEST (ReadMoreButton, FullHoverSlidesTheArrowAndBrightensTheCaption)
{
    const auto grey = kittest::squareIcon ("#A4A4A4"), light = kittest::squareIcon ("#E7E7E7");
    // Every button is made from the same two flat icons at 80 by 17 and differs only in its
    // caption.
    const auto make = [&] (const juce::String& caption)
    {
        auto button = std::make_unique<ReadMoreButton> (caption, grey.toRawUTF8(), (int) grey.getNumBytesAsUTF8(),
                                                        light.toRawUTF8(), (int) light.getNumBytesAsUTF8());
        button->setSize (80, 17);
        return button;
    };

    // The arrows alone.
    auto arrow = make ({});
    // With an empty caption only the arrows draw, and at rest their ink fills exactly (61, 2, 12,
    // 13).
    EXPECT_EQ (kittest::inkBounds (vktest::paintToImage (*arrow, juce::Colours::black), juce::Colours::black, { 0, 0, 80, 17 }),
               juce::Rectangle<int> (61, 2, 12, 13)) << "in arrowBounds";
    arrow->hover = 1.0f;
    auto image = vktest::paintToImage (*arrow, juce::Colours::black);
    EXPECT_EQ (kittest::inkBounds (image, juce::Colours::black, { 0, 0, 80, 17 }), juce::Rectangle<int> (64, 2, 12, 13))
        << "both arrows 3 pixels to the right";
    EXPECT_TRUE (colourNear (image.getPixelAt (69, 8), juce::Colour (0xffe7e7e7))) << "the light arrow over the grey one";

    // The caption, grey and then light.
    auto button = make ("Read more");
    image = kittest::paintAndSave (*button, juce::Colours::black, "read-more");
    // (66, 8) lies inside the resting arrow, which is drawn in the grey icon's colour.
    EXPECT_TRUE (colourNear (image.getPixelAt (66, 8), juce::Colour (0xffa4a4a4)));
    const juce::Rectangle<int> captionArea (3, 1, 57, 15);
    // At rest no caption pixel is brighter than the grey 0xa4, with 1 of slack for rounding.
    EXPECT_LE (kittest::redRange (image, captionArea).getEnd(), 0xa4 + 1);

    button->hover = 1.0f;
    image = kittest::paintAndSave (*button, juce::Colours::black, "read-more-hover");
    EXPECT_GE (kittest::redRange (image, captionArea).getEnd(), 0xe4 - 1) << "the caption again in opaque 0xe4e4e4";
}

// Return held on the keyboard, as X sends it, presses the focused button once; one already down
// when the button took the focus presses nothing until it is let go.
TEST (KitButtons, AHeldReturnPressesTheFocusedButtonOnce)
{
    const auto grey = kittest::squareIcon ("#A4A4A4"), light = kittest::squareIcon ("#E7E7E7");
    // Each row pairs a trace name with a factory, so every button type is built fresh and goes
    // through the same steps.
    struct Row { const char* name; std::function<std::unique_ptr<juce::Button>()> make; };
    const Row rows[] {
        { "VSButton", [] { return std::make_unique<VSButton> ("Install"); } },
        { "VSIconButton", [&] { return std::make_unique<VSIconButton> ("", grey.toRawUTF8(), (int) grey.getNumBytesAsUTF8(),
                                                                      light.toRawUTF8(), (int) light.getNumBytesAsUTF8()); } },
        { "SVGIconButton", [] { return std::make_unique<SVGIconButton> ("Website"); } },
        { "CardDownloadButton", [] { return std::make_unique<CardDownloadButton> ("Download"); } },
        { "VSCheckboxButton", [] { return std::make_unique<VSCheckboxButton> ("Allow anonymous statistics"); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto button = row.make();
        kittest::Stage stage (*button, { 20, 20, 200, 32 });
        int clicks = 0;
        // Only the counter is captured; it is zeroed after the focusing click, because that click
        // may itself fire onClick.
        button->onClick = [&clicks] { ++clicks; };
        vktest::HeldKey returnKey (*button, juce::KeyPress::returnKey, "Return");

        // Focused by a click (keys go where the pointer is), then Return held.
        vktest::clickMouse (*button, { 10.0f, 10.0f });
        ASSERT_TRUE (button->hasKeyboardFocus (false));
        vktest::settle();
        // The count is reset after the focusing click has settled, so only Return presses are
        // counted from here on.
        clicks = 0;
        ASSERT_TRUE (returnKey.press());
        // Fifteen auto-repeats must arrive while Return is held, and the count must show one click
        // in all.
        ASSERT_TRUE (returnKey.waitForRepeats (15));
        ASSERT_TRUE (returnKey.release());
        EXPECT_EQ (clicks, 1) << "the repeats of a held Return clicked";

        // Held before the button takes the focus.
        juce::Component::unfocusAllComponents();
        // Return goes down while nothing has the focus, and the button takes the focus only
        // afterwards; neither that press nor its repeats may click, so the count stays at 1.
        ASSERT_TRUE (returnKey.press());
        button->grabKeyboardFocus();
        ASSERT_TRUE (button->hasKeyboardFocus (false));
        ASSERT_TRUE (returnKey.waitForRepeats (15));
        ASSERT_TRUE (returnKey.release());
        EXPECT_EQ (clicks, 1) << "a Return down before the focus came clicked";

        // A tap after the release is a new press and must click once more, which shows the button
        // was not left blocked.
        ASSERT_TRUE (returnKey.tap());
        EXPECT_EQ (clicks, 2) << "a fresh press clicks";
    }
}
