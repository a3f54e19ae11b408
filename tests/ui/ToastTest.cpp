/*
 * Tests a toast layer owned by a single ToastManager, which stacks Toast components at the bottom
 * right of its parent. The newest sits 10 pixels from the right and 72 from the bottom. Older
 * toasts are pushed up by its height plus a 10-pixel gap and slide there through a transform
 * offset. A stacked toast fades and rises in over 200 ms, holds until 5000 ms after creation, then
 * fades and sinks for 200 ms before it is deleted. A stepped clock drives all of it. The tests
 * also cover painting, two-line text, repeated notices, the stack's capacity, clicks and keyboard
 * focus.
 */
#include "KitTestSupport.h"
#include "ui/Assets.h"
#include "ui/ToastManager.h"

using kittest::colourNear;

namespace
{
    // The three background colours the tests give their toasts; ink is measured against them.
    const juce::Colour errorColour (0xffb91f1f), successColour (0xff28ba32), neutralColour (0xff1e1e1e);

    /** A 1100 x 750 window content with the toast layer as its last child. */
    struct Window
    {
        // An 1100 x 750 content, not on the desktop unless a test puts it there, with the manager
        // filling it.
        Window()
        {
            content.setSize (1100, 750);
            content.setVisible (true);
            content.addAndMakeVisible (manager);
            manager->setBounds (content.getLocalBounds());
        }

        // Deleting the single instance lets the next test's getInstance create a fresh one.
        ~Window() { delete manager; }

        // The manager's child order is the stack order, oldest first; children that are not toasts
        // are skipped.
        juce::Array<Toast*> toastsOldestFirst() const
        {
            juce::Array<Toast*> result;
            for (auto* child : manager->getChildren())
                if (auto* toast = dynamic_cast<Toast*> (child))
                    result.add (toast);
            return result;
        }

        juce::Component content;
        ToastManager* manager = ToastManager::getInstance();
    };

    float translationOf (const Toast& toast)
    {
        // The toast's vertical translation carries its rise or sink while fading as well as any
        // slide offset.
        return toast.getTransform().getTranslationY();
    }
}

TEST (ToastManager, OneInstanceCreatedOnFirstUseAndForgottenWhenDeleted)
{
    auto* first = ToastManager::getInstance();
    // Two calls return the same instance, which has no parent until it is added. After it is
    // deleted, getInstance must still return a new one.
    EXPECT_EQ (ToastManager::getInstance(), first);
    EXPECT_EQ (first->getParentComponent(), nullptr);
    delete first;

    auto* second = ToastManager::getInstance();
    EXPECT_NE (second, nullptr);
    delete second;
}

TEST (ToastManager, StacksFromTheBottomRightAndSlidesTheOlderUp)
{
    platform::SteppedClock clock;
    Window window;

    window.manager->showToast ("First", successColour, assets::checkIcon.data, assets::checkIcon.size);
    auto* first = window.toastsOldestFirst()[0];
    // 830 = 1100 - 10 - 260 and 678 = 750 - 72; the toast is 260 x 40.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (830, 638, 260, 40));
    EXPECT_EQ (first->getBottom(), 678);

    clock.advance (100.0);
    window.manager->showToast ("Second", errorColour, assets::errorIcon.data, assets::errorIcon.size);
    auto toasts = window.toastsOldestFirst();
    ASSERT_EQ (toasts.size(), 2);
    auto* second = toasts[1];
    EXPECT_EQ (second->getBounds(), juce::Rectangle<int> (830, 638, 260, 40));
    EXPECT_EQ (second->slideOffset, 0.0f) << "the new one does not slide";
    // The older toast's bounds move up at once, by 40 + 10 = 50 pixels.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (830, 588, 260, 40));

    // The first one's picture stays where it was, then slides up over 200 ms.
    const auto firstRise = 20.0f * (1.0f - first->progress);
    // A slideOffset of 50 cancels that move. The translation also still holds the fade-in rise of
    // 20 x (1 - progress), 100 ms into the first toast's 200 ms.
    EXPECT_EQ (first->slideOffset, 50.0f);
    EXPECT_FLOAT_EQ (translationOf (*first), firstRise + 50.0f);
    clock.advance (100.0);
    // Halfway through the slide, the offset lies strictly between 0 and 50.
    EXPECT_GT (first->slideOffset, 0.0f);
    EXPECT_LT (first->slideOffset, 50.0f);

    // A third toast while the slide runs: the offsets add up, the picture does not jump.
    const auto before = first->getY() + translationOf (*first);
    window.manager->showToast ("Third", neutralColour, nullptr, 0);
    // Pushed up once more, to 538 = 588 - 50. The new 50 adds to what remained of the slide, so
    // its y on screen stays the same.
    EXPECT_EQ (first->getY(), 538);
    EXPECT_FLOAT_EQ (first->getY() + translationOf (*first), before);
    clock.advance (200.0);
    // 200 ms after the last push, the slide is over.
    EXPECT_EQ (first->slideOffset, 0.0f);
    EXPECT_EQ (translationOf (*first), 0.0f);

    // Resizing the window lays the stack out again.
    window.content.setSize (900, 600);
    window.manager->setBounds (window.content.getLocalBounds());
    // The newest toast is placed again from the new size: 900 - 270 = 630 and 600 - 72 - 40 = 488.
    EXPECT_EQ (window.toastsOldestFirst()[2]->getBounds(), juce::Rectangle<int> (630, 488, 260, 40));

    clock.advance (200.0);
    // The painted stack is kept as an image.
    vktest::saveImage (vktest::paintToImage (window.content, juce::Colour (0xff101010)), "toast-stack");
}

TEST (Toast, LivesFiveSecondsFromCreationThenFadesAndGoes)
{
    platform::SteppedClock clock;
    Window window;
    window.manager->showToast ("Plug-in installed!", successColour, assets::checkIcon.data, assets::checkIcon.size);
    // A SafePointer turns null once the toast is deleted.
    juce::Component::SafePointer<Toast> toast (window.toastsOldestFirst()[0]);

    EXPECT_EQ (toast->getAlpha(), 0.0f);
    EXPECT_EQ (translationOf (*toast), 20.0f) << "comes in rising 20 pixels";
    clock.advance (100.0);
    EXPECT_GT (toast->getAlpha(), 0.5f);
    clock.advance (100.0);
    // After the 200 ms fade-in the toast is opaque and in place.
    EXPECT_EQ (toast->getAlpha(), 1.0f);
    EXPECT_EQ (translationOf (*toast), 0.0f);

    clock.advance (4800.0);
    EXPECT_EQ (toast->getAlpha(), 1.0f) << "fade-out starts at 5000 ms";
    clock.advance (100.0);
    EXPECT_LT (toast->getAlpha(), 1.0f);
    EXPECT_GT (translationOf (*toast), 0.0f) << "sinks while it fades";
    clock.advance (99.0);
    EXPECT_NE (toast, nullptr);
    clock.advance (1.0);
    // At 5200 ms the toast is gone and is no longer among the manager's children.
    EXPECT_EQ (toast, nullptr) << "deleted 200 ms after the fade-out began";
    EXPECT_TRUE (window.toastsOldestFirst().isEmpty());
}

TEST (Toast, OldestLeavesFirstAndTheOthersKeepTheirPlaces)
{
    platform::SteppedClock clock;
    Window window;
    window.manager->showToast ("One", neutralColour, nullptr, 0);
    clock.advance (1000.0);
    window.manager->showToast ("Two", neutralColour, nullptr, 0);
    clock.advance (1000.0);
    window.manager->showToast ("Three", neutralColour, nullptr, 0);
    clock.advance (1000.0);

    auto toasts = window.toastsOldestFirst();
    ASSERT_EQ (toasts.size(), 3);
    // Created at 0, 1000 and 2000 ms; at 3000 ms the oldest is the top of three, at 538.
    EXPECT_EQ (toasts[0]->text, "One");
    EXPECT_EQ (toasts[0]->getY(), 538);

    clock.advance (2200.0);   // 5200 ms after the first
    toasts = window.toastsOldestFirst();
    ASSERT_EQ (toasts.size(), 2);
    EXPECT_EQ (toasts[0]->text, "Two");
    // The survivors keep their y, 588 and 638, and get no slide offset: the oldest leaving above
    // them does not move them.
    EXPECT_EQ (toasts[0]->getY(), 588);
    EXPECT_EQ (toasts[1]->getY(), 638);
    EXPECT_EQ (toasts[0]->slideOffset, 0.0f);

    clock.advance (2000.0);
    // At 7200 ms the third toast, created at 2000 ms, reaches 5200 ms of life and goes too.
    EXPECT_EQ (window.toastsOldestFirst().size(), 0);
}

TEST (Toast, DelayedStepsAfterDeletionDoNothing)
{
    platform::SteppedClock clock;
    {
        Window window;
        window.manager->showToast ("Bye", neutralColour, nullptr, 0);
        window.manager->showToast ("Bye too", neutralColour, nullptr, 0);
        // The manager is deleted while both toasts are fading.
        clock.advance (5100.0);   // both fading out
    }
    clock.advance (10000.0);      // the end of life and of the fade-out come due with nothing there

    // A toast of its own, not in any manager: its end comes and nobody is told.
    auto* loose = new Toast ("Alone", neutralColour, nullptr, 0);
    clock.advance (6000.0);
    // Past its 5000 ms, the lone toast still exists and its progress reads 0.
    EXPECT_EQ (loose->progress, 0.0f);
    delete loose;
    // Any step still due for the deleted toast must do nothing.
    clock.advance (1000.0);
}

TEST (Toast, PaintsIconAndTextOrTextAlone)
{
    platform::SteppedClock clock;
    Toast withIcon ("Installation failed", errorColour, assets::errorIcon.data, assets::errorIcon.size);
    Toast empty ("Anonymous statistics disabled", neutralColour, assets::errorIcon.data, 0);
    Toast broken ("Not an icon", neutralColour, "not SVG", 7);
    // 200 ms takes the toasts past their fade-in.
    clock.advance (200.0);

    EXPECT_NE (withIcon.icon, nullptr);
    // A size of 0 means no icon even when data is given; data that is not SVG also leaves icon
    // null.
    EXPECT_EQ (empty.icon, nullptr) << "size 0 means no icon";
    EXPECT_EQ (broken.icon, nullptr);

    auto image = kittest::paintAndSave (withIcon, juce::Colours::black, "toast-error");
    // The left edge shows the toast's own background colour.
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 20), errorColour));
    // Ink is what differs from the background: the icon lies within x = 10..30 and the text starts
    // at x = 36.
    const auto iconInk = kittest::inkBounds (image, errorColour, { 8, 8, 24, 24 });
    EXPECT_GE (iconInk.getX(), 10);
    EXPECT_LE (iconInk.getRight(), 30);
    EXPECT_GE (kittest::inkBounds (image, errorColour, { 32, 0, 228, 40 }).getX(), 36) << "text from x = 36";

    // Without an icon, the text moves left and starts at x = 10.
    for (auto* toast : { &empty, &broken })
    {
        image = vktest::paintToImage (*toast, juce::Colours::black);
        const auto textInk = kittest::inkBounds (image, neutralColour, image.getBounds().reduced (2));
        EXPECT_GE (textInk.getX(), 10);
        EXPECT_LE (textInk.getX(), 12) << "text from x = 10";
    }
    // The image kept is the last one painted, the toast given invalid icon data.
    vktest::saveImage (image, "toast-neutral");
}

TEST (Toast, ATextOfTwoLinesGetsTheRoomForThemAtFullSize)
{
    platform::SteppedClock clock;
    Window window;
    window.manager->showToast ("Installation failed", errorColour, assets::errorIcon.data, assets::errorIcon.size);
    window.manager->showToast ("Please close any applications using these plugins.", errorColour,
                               assets::errorIcon.data, assets::errorIcon.size);
    // 300 ms lets both fade-ins finish.
    clock.advance (300.0);

    const auto toasts = window.toastsOldestFirst();
    ASSERT_EQ (toasts.size(), 2);
    auto& oneLine = *toasts[0];
    auto& twoLines = *toasts[1];
    // A one-line toast stays 40 high and the two-line one is at least 50. The newest still ends at
    // 678, and the older one sits 10 pixels above it.
    EXPECT_EQ (oneLine.getHeight(), 40);
    EXPECT_GE (twoLines.getHeight(), 50);
    EXPECT_EQ (twoLines.getBottom(), 750 - 72) << "the newest still ends 72 px above the window's bottom";
    EXPECT_EQ (oneLine.getBottom(), twoLines.getY() - 10);

    // Both lines at the size of a one-line toast's text, not squeezed into its 20-pixel line.
    const auto lineInk = kittest::inkBounds (vktest::paintToImage (oneLine, juce::Colours::black), errorColour,
                                             { 36, 0, 214, 40 });
    const auto image = kittest::paintAndSave (twoLines, juce::Colours::black, "toast-two-lines");
    const auto ink = kittest::inkBounds (image, errorColour, { 36, 0, 214, twoLines.getHeight() });
    // Two lines at full size take at least twice one line's ink height, with 8 pixels clear above
    // and below.
    EXPECT_GE (ink.getHeight(), 2 * lineInk.getHeight()) << "two lines at full size";
    EXPECT_GE (ink.getY(), 8);
    EXPECT_LE (ink.getBottom(), twoLines.getHeight() - 8);
    const auto iconInk = kittest::inkBounds (image, errorColour, { 8, 0, 24, twoLines.getHeight() });
    EXPECT_NEAR (iconInk.getCentreY(), twoLines.getHeight() / 2, 2) << "the icon stays centred";

    // A text a little too wide is squeezed onto its one line, as before, and keeps the height.
    Toast squeezed ("Failed to update analytics preference", errorColour, assets::errorIcon.data, assets::errorIcon.size);
    clock.advance (300.0);
    EXPECT_EQ (squeezed.getHeight(), 40);
    const auto squeezedInk = kittest::inkBounds (kittest::paintAndSave (squeezed, juce::Colours::black, "toast-squeezed"),
                                                 errorColour, { 36, 0, 214, 40 });
    // The squeezed line spans more than 200 of the 214-pixel text area.
    EXPECT_GT (squeezedInk.getWidth(), 200) << "the line fills the text area";
}

TEST (ToastManager, ClicksReachWhatLiesUnderTheToasts)
{
    platform::SteppedClock clock;
    Window window;
    juce::Component underneath;
    // Inserted at index 0, under the toast layer, and covering the whole content.
    window.content.addAndMakeVisible (underneath, 0);
    underneath.setBounds (window.content.getLocalBounds());

    window.manager->showToast ("Over the page", successColour, assets::checkIcon.data, assets::checkIcon.size);
    clock.advance (200.0);

    // (900, 650) lies on the toast at 830..1090 x 638..678, yet the hit test finds the component
    // underneath. It does the same at (10, 10), where only the empty layer lies.
    EXPECT_EQ (window.content.getComponentAt (900, 650), &underneath);
    EXPECT_EQ (window.content.getComponentAt (10, 10), &underneath);
}

// A toast comes to the front without the keyboard focus. Asking for it would hand it to the
// window's first focusable button, which the next Return would then press.
TEST (ToastManager, AToastTakesNoKeyboardFocus)
{
    platform::SteppedClock clock;
    Window window;
    juce::TextButton button ("Remove");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    window.content.addAndMakeVisible (button, 0);
    button.setBounds (20, 20, 120, 30);
    // The content gets a desktop window at (100, 100), so keyboard focus and key presses go
    // through a peer.
    vktest::DesktopWindow desktop (window.content, { 100, 100, 1100, 750 });
    window.content.getPeer()->grabFocus();
    vktest::pump (200);
    juce::Component::unfocusAllComponents();  // as after a click on the page's background
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);

    window.manager->showToast ("Saved", successColour, assets::checkIcon.data, assets::checkIcon.size);
    clock.advance (200.0);
    // Showing the toast must leave the focus where it was: with no component.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);

    // Return goes to the peer, and with no component focused the button must not be pressed.
    window.content.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    vktest::pump (200);
    EXPECT_EQ (clicks, 0) << "Return pressed a button of the window";
}

TEST (ToastManager, ANoticeOnShowIsNotStackedAgain)
{
    platform::SteppedClock clock;
    Window window;
    // No icon, so only text and colour tell notices apart.
    const auto show = [&] (const juce::String& text, juce::Colour colour) { window.manager->showToast (text, colour, nullptr, 0); };
    const auto shown = [&]
    {
        juce::StringArray lines;
        // Each toast is listed as its text, its colour as hex without alpha, and whether it is
        // leaving.
        for (auto* toast : window.toastsOldestFirst())
            lines.add (toast->text + " " + toast->colour.toDisplayString (false) + (toast->leaving ? " leaving" : ""));
        return lines.joinIntoString ("\n");
    };

    // A key's repeats, a failure met again and again: one toast.
    for (int i = 0; i < 30; ++i)
    {
        show ("Password cannot be empty.", errorColour);
        // 30 shows 40 ms apart span 1200 ms, all while the first toast is still shown.
        clock.advance (40.0);
    }
    EXPECT_EQ (shown(), "Password cannot be empty. B91F1F");

    // Another text, or the same text in another colour, is another notice.
    show ("Invalid password.", errorColour);
    show ("Password cannot be empty.", neutralColour);
    // This repeats the second notice, not the newest, and still adds nothing: a duplicate of any
    // toast that is not leaving is dropped.
    show ("Invalid password.", errorColour);
    EXPECT_EQ (shown(), "Password cannot be empty. B91F1F\nInvalid password. B91F1F\nPassword cannot be empty. 1E1E1E");

    // Once it fades out, the same notice may show again.
    clock.advance (5000.0 - 30 * 40.0 + 1.0);
    ASSERT_TRUE (window.toastsOldestFirst()[0]->leaving);
    show ("Password cannot be empty.", errorColour);
    // The fading toast stays listed until its fade-out ends, and the new one goes to the end.
    EXPECT_EQ (shown(), "Password cannot be empty. B91F1F leaving\nInvalid password. B91F1F\nPassword cannot be empty. 1E1E1E\n"
                        "Password cannot be empty. B91F1F");
}

TEST (ToastManager, TheStackHoldsAsManyAsFitTheWindowAndTheOldestMakeRoom)
{
    platform::SteppedClock clock;
    Window window;
    const auto texts = [&]
    {
        juce::StringArray lines;
        for (auto* toast : window.toastsOldestFirst())
            lines.add (toast->text);
        return lines;
    };

    // 678 pixels between the window's top and the stack's bottom hold 13 toasts of 40 with
    // their gaps of 10; a 14th would reach above the top.
    for (int i = 1; i <= 20; ++i)
    {
        window.manager->showToast ("Notice " + juce::String (i), neutralColour, nullptr, 0);
        // Shown 10 ms apart, so none has begun to fade.
        clock.advance (10.0);
    }
    auto toasts = window.toastsOldestFirst();
    ASSERT_EQ (toasts.size(), 13);
    // The seven oldest made room: Notice 8 to 20 remain, and the top lies at 678 - 640 = 38.
    EXPECT_EQ (texts()[0], "Notice 8");
    EXPECT_EQ (texts()[12], "Notice 20");
    EXPECT_EQ (toasts[0]->getY(), 38);
    EXPECT_EQ (toasts[12]->getBottom(), 678);

    // A toast of two lines takes the room of more.
    window.manager->showToast ("A notice long enough that it cannot fit on a single line of the toast", errorColour, nullptr, 0);
    toasts = window.toastsOldestFirst();
    ASSERT_GT (toasts.getLast()->getHeight(), Toast::height);
    // Room for a two-line toast of height H comes from the oldest. Keeping 12 one-line toasts
    // needs 12 x 50 + H ≤ 678. Up to H = 78 only Notice 8 leaves and Notice 9 is first; beyond
    // that Notice 9 leaves too and Notice 10 is first.
    EXPECT_EQ (texts()[0], "Notice " + juce::String (toasts.size() == 13 ? 9 : 10));
    EXPECT_GE (toasts[0]->getY(), 0);

    // A smaller window keeps those that still fit, the newest.
    window.content.setSize (900, 400);
    // At 400 high the stack's bottom is 400 - 72 = 328. The oldest leave until the top lies at y ≥
    // 0 and below 50, where another 40-pixel toast and its 10-pixel gap would not fit.
    window.manager->setBounds (window.content.getLocalBounds());
    toasts = window.toastsOldestFirst();
    EXPECT_GE (toasts[0]->getY(), 0);
    EXPECT_LT (toasts[0]->getY(), 50) << "room for no one more";
    EXPECT_EQ (texts()[texts().size() - 1], "A notice long enough that it cannot fit on a single line of the toast");
    // The two newest survive, in their order.
    EXPECT_EQ (texts()[texts().size() - 2], "Notice 20");
}
