/*
 * Tests the overlay and the three pop-ups (format selector, analytics consent, name change)
 * through pixels, layout bounds, mouse clicks and key presses. The PopUps fixture places all three
 * in one root, shows one at a time and counts every callback. KeyStage puts that root in a window
 * of its own and sends keys through the window's peer, so the focused child sees them first. A
 * table drives each pop-up with Return and Escape, with and without modifiers, and compares which
 * callbacks fire and whether the key is used; the last test checks the line spacing, fitting and
 * cut of layOutWrappedText.
 */
#include "KitTestSupport.h"
#include "ui/AnalyticsConsentPopUp.h"
#include "ui/ChangeNamePopUp.h"
#include "ui/Fonts.h"
#include "ui/InstallSelectorPopUp.h"
#include "ui/Overlay.h"
#include "ui/TextLine.h"

using kittest::colourNear;

namespace
{
    // Expected panel fill, also used as the background against which title and text ink are found.
    const juce::Colour panel (0xff232323);

    /** The three pop-ups at their places in a window-sized parent, every callback counted. */
    struct PopUps
    {
        // addChildComponent leaves all three hidden until show picks one; the bounds are fixed
        // places in a root that the key tests show at 1100 by 750.
        PopUps()
        {
            for (auto* p : std::initializer_list<juce::Component*> { &selector, &consent, &names })
                root.addChildComponent (p);

            selector.setBounds (372, 227, 357, 225);
            consent.setBounds (371, 275, 357, 200);
            names.setBounds (371, 277, 357, 146);

            // Each callback only records, so tests compare counts and arguments; the selector and
            // the name pop-up feed the same closes counter.
            selector.onInstall = [this] (FormatSelection& s, Product& p) { selections.add (s); products.add (p.title); };
            selector.onClose = [this] { ++closes; };
            consent.onAllow = [this] { ++allows; };
            consent.onDeny = [this] { ++denies; };
            names.onNameChanged = [this] (const juce::String& name) { namesAsked.add (name); };
            names.onClose = [this] { ++closes; };
        }

        /** Shows only this pop-up, as the owner would. */
        void show (juce::Component& popUp)
        {
            for (auto* c : root.getChildren())
                c->setVisible (c == &popUp);
        }

        // The total of callbacks of every kind; zero means none fired.
        int events() const { return selections.size() + closes + allows + denies + namesAsked.size(); }

        juce::Component root;
        InstallSelectorPopUp selector;
        AnalyticsConsentPopUp consent;
        ChangeNamePopUp names;

        juce::Array<FormatSelection> selections;
        juce::StringArray products, namesAsked;
        int closes = 0, allows = 0, denies = 0;
    };

    // True when all four flags match, so tests can compare a handed-over selection with a
    // brace-built one.
    bool operator== (const FormatSelection& a, const FormatSelection& b)
    {
        return a.vst3 == b.vst3 && a.aax == b.aax && a.au == b.au && a.content == b.content;
    }
}

TEST (Overlay, DimsWithHalfItsOpacityAndReportsEveryPress)
{
    Overlay overlay;
    overlay.setSize (40, 30);

    struct Case { float opacity; int alpha; };
    // Alpha is about 128 times opacity, as 0.5 giving 64 shows, with -1 giving 0 and 2.5 giving
    // 255; red 0 means the dimming is black.
    for (auto c : { Case { 0.0f, 0 }, Case { 0.5f, 64 }, Case { 1.0f, 128 }, Case { -1.0f, 0 }, Case { 2.5f, 255 } })
    {
        overlay.opacity = c.opacity;
        const auto pixel = vktest::paintToImage (overlay, juce::Colours::transparentBlack).getPixelAt (20, 15);
        EXPECT_EQ (pixel.getAlpha(), c.alpha) << c.opacity;
        EXPECT_EQ (pixel.getRed(), 0);
    }

    overlay.opacity = 0.5f;
    kittest::paintAndSave (overlay, juce::Colours::white, "overlay-half");

    // The stage makes the overlay 300 by 120, so the press at (250, 100) still lands on it.
    kittest::Stage stage (overlay, { 0, 0, 300, 120 });
    vktest::pressMouse (overlay, { 5.0f, 5.0f });
    vktest::releaseMouse (overlay, { 5.0f, 5.0f });   // nothing set: nothing happens

    int clicks = 0;
    overlay.onClick = [&] { ++clicks; };
    // onClick fires on the press itself, and the release that follows adds nothing.
    vktest::pressMouse (overlay, { 250.0f, 100.0f });
    EXPECT_EQ (clicks, 1) << "on the press, wherever it is";
    vktest::releaseMouse (overlay, { 250.0f, 100.0f });
    EXPECT_EQ (clicks, 1);
}

// One fixture and one window serve every row; each row resets the state, focuses the pop-up or the
// name field, sends one key through KeyStage::press and compares the outcome with the row.
TEST (PopUps, KeyTable)
{
    PopUps p;
    kittest::KeyStage stage (p.root, { 0, 0, 1100, 750 });
    // The field holds a fixed text so that a Return on the name pop-up has a name to report.
    p.names.nameBox.editor.setText ("Ada Lovelace");

    enum Target { selector, consent, names };
    const int shift = juce::ModifierKeys::shiftModifier, command = juce::ModifierKeys::commandModifier,
              alt = juce::ModifierKeys::altModifier, none = 0;
    const auto returnKey = juce::KeyPress::returnKey, escapeKey = juce::KeyPress::escapeKey;

    struct Row
    {
        Target target;
        int key, modifiers;
        bool inField;         // the name field has the focus instead of the pop-up
        bool used;            // the key stops here instead of going on to the parent
        // Expected numbers of install, close, allow and name callbacks for the row.
        int installs, closes, allows, names;
    };

    // Only plain Return and Escape are used; the same keys with Shift, Command or Alt, and a plain
    // letter, go on to the parent with nothing fired. Escape on the consent question is not used
    // either, and with the field focused both keys stop there without a callback.
    const Row rows[] {
        { selector, returnKey, none,    false, true,  1, 0, 0, 0 },
        { selector, escapeKey, none,    false, true,  0, 1, 0, 0 },
        { selector, returnKey, shift,   false, false, 0, 0, 0, 0 },
        { selector, escapeKey, command, false, false, 0, 0, 0, 0 },
        { selector, 'a',       none,    false, false, 0, 0, 0, 0 },
        { consent,  returnKey, none,    false, true,  0, 0, 1, 0 },
        { consent,  escapeKey, none,    false, false, 0, 0, 0, 0 },
        { consent,  returnKey, shift,   false, false, 0, 0, 0, 0 },
        { names,    returnKey, none,    false, true,  0, 0, 0, 1 },
        { names,    escapeKey, none,    false, true,  0, 1, 0, 0 },
        { names,    returnKey, alt,     false, false, 0, 0, 0, 0 },
        { names,    escapeKey, command, false, false, 0, 0, 0, 0 },
        { names,    returnKey, none,    true,  true,  0, 0, 0, 0 },
        { names,    escapeKey, none,    true,  true,  0, 0, 0, 0 },
    };

    for (const auto& row : rows)
    {
        // The casts give both branches of the conditional the same pointer type.
        juce::Component* popUp = row.target == selector ? static_cast<juce::Component*> (&p.selector)
                               : row.target == consent ? static_cast<juce::Component*> (&p.consent) : &p.names;
        const auto key = juce::KeyPress (row.key, juce::ModifierKeys (row.modifiers), 0);
        const juce::StringArray targetNames { "format selector", "consent question", "name editor" };
        const auto trace = targetNames[row.target] + " " + key.getTextDescription() + (row.inField ? " in the field" : "");
        SCOPED_TRACE (trace.toStdString());

        p.show (*popUp);
        // With VST3 and AU on and AAX off, an install must hand over { true, false, true, false }.
        p.selector.vst3Row.selected = p.selector.auRow.selected = true;
        p.selector.aaxRow.selected = false;
        p.selector.product.title = "Vexley Kelm Orchestral Strings";
        // Cleared for every row, so each row's checks count only its own key.
        p.selections.clear(); p.products.clear(); p.namesAsked.clear();
        p.closes = p.allows = p.denies = 0;

        if (row.inField)
            p.names.nameBox.editor.grabKeyboardFocus();
        else
            popUp->grabKeyboardFocus();
        // ASSERT ends the test if the focus missed its target, since the key would then go
        // elsewhere.
        ASSERT_TRUE (row.inField ? p.names.nameBox.editor.hasKeyboardFocus (false) : popUp->hasKeyboardFocus (false));

        EXPECT_EQ (stage.press (key), row.used);
        vktest::pump (40);   // "Install" clicks through the message loop

        EXPECT_EQ (p.selections.size(), row.installs);
        EXPECT_EQ (p.closes, row.closes);
        EXPECT_EQ (p.allows, row.allows);
        // No row may produce a deny.
        EXPECT_EQ (p.denies, 0);
        EXPECT_EQ (p.namesAsked.size(), row.names);

        if (row.installs == 1)
        {
            EXPECT_TRUE (p.selections[0] == (FormatSelection { true, false, true, false }));
            EXPECT_EQ (p.products[0], "Vexley Kelm Orchestral Strings");
        }

        if (row.names == 1)
        {
            EXPECT_EQ (p.namesAsked[0], "Ada Lovelace");
        }
    }

    // Callbacks that are not set: the keys are still used, and nothing happens.
    p.selector.onClose = nullptr;
    p.show (p.selector);
    p.selector.grabKeyboardFocus();
    // press must still return true with onClose cleared.
    EXPECT_TRUE (stage.press (juce::KeyPress (escapeKey)));
}

// The expected selection holds only the AAX flag, so the other rows start unselected; the click
// turns AAX on, the pop-up keeps the focus, and Return then installs exactly once.
TEST (PopUps, ReturnAfterAClickOnARowInstallsOnce)
{
    PopUps p;
    kittest::KeyStage stage (p.root, { 0, 0, 1100, 750 });
    p.show (p.selector);
    p.selector.grabKeyboardFocus();

    // A click on a row flips it and leaves the keys with the pop-up.
    vktest::pressMouse (p.selector.aaxRow, { 100.0f, 14.0f });
    vktest::releaseMouse (p.selector.aaxRow, { 100.0f, 14.0f });
    EXPECT_TRUE (p.selector.aaxRow.selected);
    EXPECT_TRUE (p.selector.hasKeyboardFocus (false));

    EXPECT_TRUE (stage.press (juce::KeyPress (juce::KeyPress::returnKey)));
    vktest::pump (40);
    ASSERT_EQ (p.selections.size(), 1);
    EXPECT_TRUE (p.selections[0] == (FormatSelection { false, true, false, false }));
}

// Install is clicked twice, first with all three rows selected and then with none; each click must
// fire onInstall with the product's title.
TEST (InstallSelectorPopUp, InstallHandsOverTheRowsAndTheProduct)
{
    PopUps p;
    kittest::KeyStage stage (p.root, { 0, 0, 1100, 750 });
    p.show (p.selector);
    p.selector.product.title = "Kelm Drums";
    p.selector.product.id = 42;

    auto clickInstall = [&]
    {
        vktest::pressMouse (p.selector.installButton, { 75.0f, 16.0f });
        vktest::releaseMouse (p.selector.installButton, { 75.0f, 16.0f });
    };

    for (auto* row : { &p.selector.vst3Row, &p.selector.aaxRow, &p.selector.auRow })
        row->selected = true;
    clickInstall();
    p.selector.vst3Row.selected = p.selector.aaxRow.selected = p.selector.auRow.selected = false;
    clickInstall();

    ASSERT_EQ (p.selections.size(), 2);
    EXPECT_TRUE (p.selections[0] == (FormatSelection { true, true, true, false }));
    EXPECT_TRUE (p.selections[1] == (FormatSelection { false, false, false, false })) << "none selected still fires";
    EXPECT_EQ (p.products, juce::StringArray ("Kelm Drums", "Kelm Drums"));
}

TEST (InstallSelectorPopUp, LayoutLinesAndTitleCutWithAnEllipsis)
{
    InstallSelectorPopUp selector;
    selector.setSize (357, 225);
    selector.title = "Install Vexley Kelm Orchestral Strings Deluxe Collection";
    selector.auRow.selected = selector.vst3Row.selected = true;

    // At 357 by 225 the rows sit 32 apart from AU to VST3 (66 to 98) but 34 from VST3 to AAX (98
    // to 132).
    EXPECT_EQ (selector.auRow.getBounds(), juce::Rectangle<int> (14, 66, 330, 28));
    EXPECT_EQ (selector.vst3Row.getBounds(), juce::Rectangle<int> (14, 98, 330, 28));
    EXPECT_EQ (selector.aaxRow.getBounds(), juce::Rectangle<int> (14, 132, 330, 28));
    EXPECT_EQ (selector.installButton.getBounds(), juce::Rectangle<int> (199, 185, 150, 32));

    const auto image = kittest::paintAndSave (selector, juce::Colours::black, "popup-install-selector");
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 60), panel));
    // The corner pixel stays the black background, so the panel's corners are rounded.
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colours::black)) << "rounded corner";
    // The separators run along y 51 and 177, from x 8 to 349.
    const auto lineInk = [] (juce::Colour c) { return c.getRed() > 0x30; };
    EXPECT_TRUE (lineInk (image.getPixelAt (100, 51)) || lineInk (image.getPixelAt (100, 50)));
    EXPECT_TRUE (lineInk (image.getPixelAt (340, 177)) || lineInk (image.getPixelAt (340, 176)));
    // At x 352 on the line's row only panel shows, so the line ends before that.
    EXPECT_TRUE (colourNear (image.getPixelAt (352, 51), panel));

    // The title is cut at the right edge of (11, 10, 335, 34), at full size.
    const auto title = kittest::inkBounds (image, panel, { 4, 4, 349, 42 }, 30);
    ASSERT_FALSE (title.isEmpty());
    EXPECT_GE (title.getX(), 11);
    EXPECT_LE (title.getRight(), 346);
    // A right edge past 320 but no further than 346 (11 + 335) means the title fills its box and
    // is cut, not shrunk.
    EXPECT_GT (title.getRight(), 320);
    const auto fullWidth = Fonts::getVisbyBold().withPointHeight (22.0f).getStringWidthFloat (selector.title);
    // At 22 points the full title measures more than the 335-pixel box, so a cut was needed.
    EXPECT_GT (fullWidth, 335.0f) << "a title that does not fit";
}

TEST (AnalyticsConsentPopUp, TextButtonsAndReadMore)
{
    platform::SteppedClock clock;
    PopUps p;
    auto& consent = p.consent;
    // The message is 218 characters, with its line feed at index 109.
    EXPECT_EQ (consent.message.length(), 218);
    EXPECT_EQ (consent.message.indexOfChar ('\n'), 109);

    const auto image = kittest::paintAndSave (consent, juce::Colours::black, "popup-analytics-consent");
    const auto text = kittest::inkBounds (image, panel, { 4, 4, 349, 124 }, 40);
    ASSERT_FALSE (text.isEmpty());
    // All painted text must stay inside (14, 14, 329, 108) and be more than 60 pixels tall.
    EXPECT_TRUE (juce::Rectangle<int> (14, 14, 329, 108).contains (text)) << text.toString();
    EXPECT_GT (text.getHeight(), 60) << "several lines";

    kittest::KeyStage stage (p.root, { 0, 0, 1100, 750 });
    p.show (consent);

    // "Read more" animates and calls nothing.
    vktest::moveMouse (consent.readMoreButton, { 20.0f, 7.0f });
    vktest::pressMouse (consent.readMoreButton, { 20.0f, 7.0f });
    clock.advance (70.0);
    EXPECT_EQ (consent.readMoreButton.scale, ReadMoreButton::pressScale);
    vktest::releaseMouse (consent.readMoreButton, { 20.0f, 7.0f });
    clock.advance (180.0);
    EXPECT_EQ (consent.readMoreButton.scale, 1.0f);
    // After the release the pointer is still over the button, so hover stays at 1.
    EXPECT_EQ (consent.readMoreButton.hover, 1.0f);
    EXPECT_EQ (p.events(), 0);

    // Allow and deny are each clicked once, and each must fire its own callback once.
    for (auto* button : { &consent.allowButton, &consent.denyButton })
    {
        vktest::pressMouse (*button, { 20.0f, 16.0f });
        vktest::releaseMouse (*button, { 20.0f, 16.0f });
    }
    EXPECT_EQ (p.allows, 1);
    EXPECT_EQ (p.denies, 1);
}

TEST (ChangeNamePopUp, ButtonsFieldAndTitle)
{
    PopUps p;
    auto& names = p.names;
    names.nameBox.editor.setText ("Grace Hopper");

    EXPECT_EQ (names.nameBox.getBounds(), juce::Rectangle<int> (8, 51, 341, 40));
    kittest::paintAndSave (names, juce::Colours::black, "popup-change-name");

    names.nameBox.editor.clear();
    names.title = "Change display name of a very long account holder";
    const auto image = kittest::paintAndSave (names, juce::Colours::black, "popup-change-name-long-title-empty");
    const auto title = kittest::inkBounds (image, panel, { 4, 4, 349, 40 }, 30);
    ASSERT_FALSE (title.isEmpty());
    // Cut at W - 36 = 321 pixels from x 11, the title ends by 332, which is 357 - 25.
    EXPECT_LE (title.getRight(), 357 - 25) << "cut at W - 36 from x 11";
    // With the field cleared, ink inside the name box can come only from the placeholder.
    EXPECT_FALSE (kittest::inkBounds (image, panel, { 20, 60, 120, 20 }, 10).isEmpty()) << "the placeholder";

    names.nameBox.editor.setText ("Grace Hopper");
    kittest::KeyStage stage (p.root, { 0, 0, 1100, 750 });
    p.show (names);
    // Change name reports the field's text; close adds one to closes.
    vktest::pressMouse (names.changeNameButton, { 50.0f, 16.0f });
    vktest::releaseMouse (names.changeNameButton, { 50.0f, 16.0f });
    vktest::pressMouse (names.closeButton, { 50.0f, 16.0f });
    vktest::releaseMouse (names.closeButton, { 50.0f, 16.0f });
    EXPECT_EQ (p.namesAsked, juce::StringArray ("Grace Hopper"));
    EXPECT_EQ (p.closes, 1);
}

// layOutWrappedText takes a font, text, an area, a line limit and a spacing multiple; the
// baselines of the returned glyphs show the lines.
TEST (WrappedText, LinesAreTheLineHeightMultipleApartFittedAndCut)
{
    const auto font = Fonts::getClashGrotesk().withPointHeight (14.0f);
    const auto text = AnalyticsConsentPopUp::consentText;

    // One baseline per line, in glyph order, with duplicates dropped.
    const auto baselinesOf = [] (juce::GlyphArrangement& glyphs)
    {
        juce::Array<float> baselines;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            baselines.addIfNotAlreadyThere (glyphs.getGlyph (i).getBaselineY());
        return baselines;
    };

    // Room enough: the font as given, lines 1.1 of its height apart, the first line's top at the top.
    const juce::Rectangle<float> tall (14.0f, 14.0f, 329.0f, 400.0f);
    // With 400 pixels of height nothing is squeezed, so the glyphs keep the font's height and the
    // baselines step by 1.1 times it.
    auto free = layOutWrappedText (font, text, tall, 6, 1.1f);
    auto baselines = baselinesOf (free);
    ASSERT_GE (baselines.size(), 4) << "two sentences, each wrapped";
    EXPECT_FLOAT_EQ (free.getGlyph (0).getBounds().getHeight(), font.getHeight());
    // The first baseline equals the area's top plus the ascent, so the first line's top sits at
    // the top.
    EXPECT_FLOAT_EQ (baselines[0], tall.getY() + font.getAscent());
    for (int i = 1; i < baselines.size(); ++i)
        EXPECT_NEAR (baselines[i] - baselines[i - 1], font.getHeight() * 1.1f, 0.01f);

    // The line feed starts a line: the second sentence begins at the left edge.
    EXPECT_NEAR (free.getGlyph (text.indexOf ("This helps")).getLeft(), tall.getX(), 1.0f);
    EXPECT_LE (free.getBoundingBox (0, -1, true).getRight(), tall.getRight());

    // The pop-up's area: whatever the font needs, the lines stay inside, never squeezed.
    const juce::Rectangle<float> area (14.0f, 14.0f, 329.0f, 108.0f);
    // In the 108-pixel area the font may be made smaller, so spacing is checked against the first
    // glyph's own height, not the font's.
    auto fitted = layOutWrappedText (font, text, area, 6, 1.1f);
    baselines = baselinesOf (fitted);
    const auto lineHeight = fitted.getGlyph (0).getBounds().getHeight();
    for (int i = 1; i < baselines.size(); ++i)
        EXPECT_NEAR (baselines[i] - baselines[i - 1], lineHeight * 1.1f, 0.01f);
    EXPECT_LE (baselines.size(), 6);
    // From the first baseline to the last plus one line height, the block must fit the area's
    // height.
    EXPECT_LE (baselines.getLast() - baselines[0] + lineHeight, area.getHeight() + 0.01f);
    EXPECT_LE (fitted.getBoundingBox (0, -1, true).getRight(), area.getRight());

    // Two lines at most: the second ends in an ellipsis within the width.
    auto two = layOutWrappedText (font, text, tall, 2, 1.1f);
    // With a limit of 2 lines, exactly two baselines, and the last glyph must be a full stop.
    EXPECT_EQ (baselinesOf (two).size(), 2);
    EXPECT_EQ (two.getGlyph (two.getNumGlyphs() - 1).getCharacter(), '.');
    EXPECT_LE (two.getBoundingBox (0, -1, true).getRight(), tall.getRight());
}
