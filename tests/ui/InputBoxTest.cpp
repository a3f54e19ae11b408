/*
 * Checks how InputBox paints at rest and under the mouse, how its hover value follows a 170 ms
 * eased timeline on the stepped clock, and how it handles input. A click anywhere on it must focus
 * its editor, and Return and Escape must not reach its parent. Frame thickness is measured by
 * summing the white line's coverage down the top rows of one column, with the hover fill's share
 * taken out.
 */
#include "KitTestSupport.h"
#include "ui/InputBox.h"

using kittest::colourNear;

namespace
{
    // The same curve the field uses, to work out the hover values expected.
    const auto easeOut = vkanim::Easings::createEaseOut();

    /** How many pixels thick the frame's top edge is painted at column x: the summed coverage of
        the white line over the rows above the inside, the fill's own share taken out. */
    float topEdgeThickness (const juce::Image& image, int x, int fillRed)
    {
        // Example: at rest (fill 0), one full white row gives 255/255 = 1; under the mouse (fill
        // 13), a white row gives (255 - 13)/242 = 1, and fill-only rows add 0.
        float thickness = 0.0f;

        for (int y = 0; y < 5; ++y)
            thickness += (float) (image.getPixelAt (x, y).getRed() - fillRed) / (float) (255 - fillRed);

        return thickness;
    }

    // The fill is white at 0.05 × hover alpha over black: at hover 1, 12.75 rounds to 13.
    int fillRedAt (float hover) { return juce::roundToInt (0.05f * hover * 255.0f); }
}

TEST (InputBox, FrameIsOnePixelAtRestAndTwoUnderTheMouse)
{
    InputBox field;
    field.setSize (277, 40);
    // The editor sits at a fixed 257 pixels wide, inset by 10 and 9.
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (10, 9, 257, 20));

    auto image = kittest::paintAndSave (field, juce::Colours::black, "inputbox-rest");
    EXPECT_NEAR (topEdgeThickness (image, 138, 0), 1.0f, 0.1f);
    EXPECT_TRUE (colourNear (image.getPixelAt (138, 20), juce::Colours::black)) << "no fill at rest";
    // The outline runs along (1, 1, 275, 38).
    EXPECT_EQ (kittest::inkBounds (image, juce::Colours::black, image.getBounds(), 40), juce::Rectangle<int> (0, 0, 277, 40));
    EXPECT_TRUE (kittest::inkBounds (image, juce::Colours::black, { 9, 3, 259, 34 }).isEmpty()) << "nothing inside";

    field.hover = 1.0f;
    image = kittest::paintAndSave (field, juce::Colours::black, "inputbox-hover");
    EXPECT_NEAR (topEdgeThickness (image, 138, 13), 2.0f, 0.1f);
    EXPECT_EQ (image.getPixelAt (138, 20).getRed(), 13) << "white at 0.05 of full alpha inside";

    field.editor.setTextToShowWhenEmpty ("Email", juce::Colours::white.withAlpha ((juce::uint8) 0x33));
    kittest::paintAndSave (field, juce::Colours::black, "inputbox-placeholder");
    field.editor.setText ("someone@example.com");
    image = kittest::paintAndSave (field, juce::Colours::black, "inputbox-text");
    // 0x0d is the red 13 of the hover fill, so only text counts as ink.
    const auto text = kittest::inkBounds (image, juce::Colour (0xff0d0d0d), { 4, 4, 269, 32 }, 20);
    ASSERT_FALSE (text.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (10, 9, 257, 20).contains (text)) << "text inside the editor's place";

    // A wider field keeps the editor where it is.
    field.setSize (341, 40);
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (10, 9, 257, 20));
}

TEST (InputBox, HoverTimelineFollowsTheSteppedClock)
{
    platform::SteppedClock clock;
    InputBox field;
    kittest::Stage stage (field, { 10, 10, 277, 40 });

    // Entering starts the 170 ms rise, and 50 ms in the value is easeOut(50/170).
    vktest::moveMouse (field, { 150.0f, 20.0f });
    clock.advance (50.0);
    const auto reached = easeOut (50.0f / 170.0f);
    EXPECT_NEAR (field.hover, reached, 1.0e-5f);

    // Leaving after 50 ms: the exit starts from the value reached and takes 170 ms.
    vktest::moveMouse (field, { 150.0f, 100.0f });
    // 85 ms is half the exit, which scales down from the value reached: reached × (1 −
    // easeOut(0.5)).
    clock.advance (85.0);
    EXPECT_NEAR (field.hover, reached * (1.0f - easeOut (0.5f)), 1.0e-5f);
    const auto image = vktest::paintToImage (field, juce::Colours::black);
    EXPECT_LT (topEdgeThickness (image, 138, fillRedAt (field.hover)), 1.5f) << "the outline never reached 2 pixels";
    // 85 + 84 = 169 ms is still short of the end; at 170 the value is exactly 0.
    clock.advance (84.0);
    EXPECT_GT (field.hover, 0.0f);
    clock.advance (1.0);
    EXPECT_EQ (field.hover, 0.0f);

    vktest::moveMouse (field, { 150.0f, 20.0f });
    // Entering again from 0 takes the full 170 ms to reach exactly 1.
    clock.advance (170.0);
    EXPECT_EQ (field.hover, 1.0f);
}

TEST (InputBox, AClickAnywhereFocusesTheEditorAndReturnStaysInside)
{
    juce::Component root;
    InputBox field;
    root.addAndMakeVisible (field);
    field.setBounds (8, 8, 341, 40);
    kittest::KeyStage stage (root, { 100, 100, 360, 60 });
    ASSERT_FALSE (field.editor.hasKeyboardFocus (true));

    // Right of the editor, on the frame only.
    vktest::pressMouse (field, { 320.0f, 20.0f });
    vktest::releaseMouse (field, { 320.0f, 20.0f });
    EXPECT_TRUE (field.editor.hasKeyboardFocus (true));

    // A further click leaves caret and selection where they are.
    field.editor.setText ("Ada Lovelace");
    field.editor.setHighlightedRegion ({ 0, 3 });
    vktest::pressMouse (field, { 60.0f, 20.0f });
    vktest::releaseMouse (field, { 60.0f, 20.0f });
    EXPECT_EQ (field.editor.getHighlightedRegion(), juce::Range<int> (0, 3));

    struct KeyCatcher : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { keys.add (key); return false; }
        juce::Array<juce::KeyPress> keys;
    } parentKeys;
    root.addKeyListener (&parentKeys);

    int returns = 0;
    // The press counts as handled even though no onReturn is set.
    EXPECT_TRUE (stage.press (juce::KeyPress (juce::KeyPress::returnKey))) << "without onReturn the key is still used";
    vktest::pump (50);
    field.onReturn = [&] { ++returns; };
    EXPECT_TRUE (stage.press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (stage.press (juce::KeyPress (juce::KeyPress::escapeKey)));
    // The editor reports Return through the message loop.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return returns > 0; }, 2000));
    vktest::pump (50);
    // Exactly one: the first Return came before onReturn was set and was drained by the pump, and
    // Escape adds none.
    EXPECT_EQ (returns, 1);
    EXPECT_TRUE (parentKeys.keys.isEmpty()) << "neither key reaches the parent";
    // Neither key changed the editor's text.
    EXPECT_EQ (field.editor.getText(), "Ada Lovelace");
    root.removeKeyListener (&parentKeys);
}
