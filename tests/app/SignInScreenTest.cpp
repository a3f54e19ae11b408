// The sign-in screen in a window of its own, driven with real mouse and key events; the reveal
// is stepped with the animation clock.
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "app/SignInScreen.h"
#include "platform/animation/Animator.h"
#include "ui/Toast.h"
#include "ui/ToastManager.h"

namespace
{
    // Where the user finds things, in window coordinates.
    const juce::Point<float> emailBoxSpot (550.0f, 358.0f);
    const juce::Point<float> upperButtonSpot (550.0f, 408.0f);   // Send Email before the reveal, the code box after
    const juce::Point<float> lowerButtonSpot (550.0f, 458.0f);   // Sign In after the reveal

    /** The window: the screen and the toast layer above it. */
    struct Window
    {
        Window()
        {
            root.setWantsKeyboardFocus (true);
            root.addAndMakeVisible (screen);
            root.addAndMakeVisible (toasts);
            screen.setBounds (0, 0, 1100, 750);
            toasts->setBounds (0, 0, 1100, 750);
            screen.onSendEmail = [this] (const juce::String& email) { sent.add (email); };
            screen.onSignIn = [this] (const juce::String& email, const juce::String& code) { signIns.add (email + " " + code); };
            root.grabKeyboardFocus();
        }

        ~Window() { delete toasts; }

        /** The toasts' texts, oldest first, one a line. */
        juce::String toastTexts() const
        {
            juce::StringArray texts;
            for (auto* child : toasts->getChildren())
                if (auto* toast = dynamic_cast<Toast*> (child))
                    texts.add (toast->text);
            return texts.joinIntoString ("\n");
        }

        void click (juce::Point<float> spot) { vktest::clickMouse (screen, spot); }
        void type (const juce::String& text) { vktest::typeText (screen, text); }

        /** Return, whose click reaches the button through the message loop. */
        void pressReturn()
        {
            vktest::pressKey (screen, juce::KeyPress (juce::KeyPress::returnKey));
            vktest::settle();
        }

        juce::Component* child (int index) { return screen.getChildComponent (index); }
        juce::Component* emailBox() { return child (0); }
        juce::Component* sendEmailButton() { return child (1); }
        juce::Component* codeBox() { return child (2); }
        juce::Component* signInButton() { return child (3); }

        platform::SteppedClock clock;
        juce::Component root;
        SignInScreen screen;
        ToastManager* toasts = ToastManager::getInstance();
        vktest::DesktopWindow window { root, { 0, 0, 1100, 750 } };
        juce::StringArray sent, signIns;
    };
}

TEST (SignInScreen, EmailAddressesAreCheckedAsTheExpressionSays)
{
    const juce::String empty = "Email address cannot be empty.", invalid = "Email address is not valid.";

    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "", empty },
        { "   \t ", empty },
        { " ada@vexley.test", invalid },
        { "ada@vexley.test ", invalid },
        { "ada lovelace@vexley.test", invalid },
        { "ada@@vexley.test", invalid },
        { "ada@vex@ley.test", invalid },
        { "@vexley.test", invalid },
        { "ada@vexleytest", invalid },
        { "ada@.test", invalid },
        { "ada@vexley.", invalid },
        { "ada@vexley.test", {} },
        { "ada@mail.vexley.co.uk", {} },
        { "jürgen@bücher.de", {} },
    };

    for (const auto& [email, expected] : cases)
        EXPECT_EQ (SignInScreen::validateEmail (email), expected) << "\"" << email << "\"";
}

TEST (SignInScreen, ReturnSendsTheAddressAndRevealsTheCodeStepOver200Ms)
{
    Window w;
    vktest::saveImage (vktest::paintToImage (w.screen, juce::Colours::black), "SignInScreen-email-step");

    w.click (emailBoxSpot);
    w.type ("ada@vexley.test");
    w.pressReturn();
    EXPECT_EQ (w.sent, juce::StringArray ("ada@vexley.test"));

    // The first frame hands the clicks over; the buttons then slide 50 px down as the code box fades in.
    w.clock.advance (0.0);
    EXPECT_EQ (w.screen.getRevealProgress(), 0.0f);
    bool self = true, children = true;
    w.sendEmailButton()->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    w.clock.advance (100.0);
    const auto halfway = w.screen.getRevealProgress();
    EXPECT_GT (halfway, 0.5f) << "the reveal eases out";
    EXPECT_LT (halfway, 1.0f);
    EXPECT_EQ (w.signInButton()->getY(), (int) (388.0f + 50.0f * halfway));
    EXPECT_NEAR (w.codeBox()->getAlpha(), halfway, 1.0f / 255.0f);
    EXPECT_NEAR (w.sendEmailButton()->getAlpha(), 1.0f - halfway, 1.0f / 255.0f);
    w.clock.advance (100.0);
    EXPECT_EQ (w.screen.getRevealProgress(), 1.0f);
    EXPECT_EQ (w.signInButton()->getBounds(), juce::Rectangle<int> (413, 438, 277, 40));
    EXPECT_EQ (w.sendEmailButton()->getBounds(), juce::Rectangle<int> (413, 438, 277, 40));
    EXPECT_EQ (w.emailBox()->getAlpha(), 1.0f);
    EXPECT_EQ (w.toastTexts(), "");

    // The code is typed next, and Return signs in with both texts.
    w.type ("123456");
    w.pressReturn();
    EXPECT_EQ (w.signIns, juce::StringArray ("ada@vexley.test 123456"));
    vktest::saveImage (vktest::paintToImage (w.screen, juce::Colours::black), "SignInScreen-code-step");

    // Another valid address in the e-mail box sends again and replays the reveal from the start.
    w.click (emailBoxSpot);
    w.type (".uk");
    w.pressReturn();
    EXPECT_EQ (w.sent, juce::StringArray ({ "ada@vexley.test", "ada@vexley.test.uk" }));
    w.clock.advance (0.0);
    EXPECT_EQ (w.screen.getRevealProgress(), 0.0f);
    EXPECT_EQ (w.signInButton()->getY(), 388);
    w.clock.advance (200.0);
    EXPECT_EQ (w.screen.getRevealProgress(), 1.0f);
}

TEST (SignInScreen, BadInputShowsOneToastAndChangesNothing)
{
    Window w;
    w.screen.onSendEmail = nullptr;

    w.click (emailBoxSpot);
    w.type ("   ");
    w.pressReturn();
    w.click (emailBoxSpot);  // the toast took the keyboard focus
    w.type ("x");
    w.click (upperButtonSpot);
    EXPECT_EQ (w.toastTexts(), "Email address cannot be empty.\nEmail address is not valid.");
    w.clock.advance (300.0);
    EXPECT_EQ (w.screen.getRevealProgress(), 0.0f);

    // Without a callback a valid address still reveals the code step.
    w.click (emailBoxSpot);
    for (int i = 0; i < 4; ++i)
        vktest::pressKey (w.screen, juce::KeyPress (juce::KeyPress::backspaceKey));
    w.type ("ada@vexley.test");
    w.pressReturn();
    w.clock.advance (200.0);
    EXPECT_EQ (w.screen.getRevealProgress(), 1.0f);

    // An empty code, by Return and, once that toast has gone, by a click on Sign In.
    w.pressReturn();
    EXPECT_EQ (w.toastTexts(), "Email address cannot be empty.\nEmail address is not valid.\n"
                               "Password cannot be empty.");
    w.clock.advance (5300.0);
    w.click (lowerButtonSpot);
    EXPECT_EQ (w.toastTexts(), "Password cannot be empty.");
    EXPECT_TRUE (w.signIns.isEmpty());
}

TEST (SignInScreen, ClicksGoThroughTheInvisibleStepAndTheFirstStateComesBack)
{
    Window w;

    // Before the reveal the invisible code box and Sign In let the click through to Send Email.
    w.click (emailBoxSpot);
    w.type ("ada@vexley.test");
    w.click (upperButtonSpot);
    EXPECT_EQ (w.sent.size(), 1);
    w.clock.advance (200.0);

    // After it, the invisible Send Email lets the click through to Sign In.
    w.click (upperButtonSpot);
    w.type ("42");
    w.click (lowerButtonSpot);
    EXPECT_EQ (w.sent.size(), 1);
    EXPECT_EQ (w.signIns, juce::StringArray ("ada@vexley.test 42"));

    // Sign In takes whatever the e-mail box holds now.
    w.click (emailBoxSpot);
    for (int i = 0; i < 5; ++i)
        vktest::pressKey (w.screen, juce::KeyPress (juce::KeyPress::backspaceKey));
    w.click (lowerButtonSpot);
    EXPECT_EQ (w.signIns[1], "ada@vexley 42");

    // Back to the first state: empty boxes, the e-mail step, Send Email taking clicks.
    w.screen.setVisible (false);
    w.screen.showFirstState();
    EXPECT_TRUE (w.screen.isVisible());
    EXPECT_EQ (w.screen.getRevealProgress(), 0.0f);
    EXPECT_EQ (w.sendEmailButton()->getY(), 388);
    EXPECT_EQ (w.codeBox()->getAlpha(), 0.0f);
    EXPECT_EQ (w.sendEmailButton()->getAlpha(), 1.0f);

    w.click (emailBoxSpot);
    w.type ("grace@vexley.test");
    w.click (upperButtonSpot);
    EXPECT_EQ (w.sent[1], "grace@vexley.test") << "the old address was emptied";
    w.clock.advance (200.0);
    w.click (upperButtonSpot);
    w.click (lowerButtonSpot);
    EXPECT_EQ (w.toastTexts(), "Password cannot be empty.") << "the code box was emptied";
}

TEST (SignInScreen, PaintsTheSharedBackdropTheWordmarkAndTheTitle)
{
    SignInScreen screen;
    screen.setSize (1100, 750);
    const auto image = vktest::paintToImage (screen, juce::Colours::red);

    const auto centre = image.getPixelAt (550, 372);
    EXPECT_NEAR (centre.getGreen(), 0x2c, 3);
    EXPECT_NEAR (centre.getBlue(), 0x2f, 3);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff000000)) << "the corners lie outside the ellipse";
    EXPECT_EQ (image.getPixelAt (1099, 749), juce::Colour (0xff000000));

    const auto brightIn = [&image] (juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.9f)
                    return true;
        return false;
    };
    EXPECT_TRUE (brightIn ({ 408, 200, 283, 72 })) << "the wordmark";
    EXPECT_TRUE (brightIn ({ 384, 287, 332, 34 })) << "the title";
    EXPECT_FALSE (brightIn ({ 408, 100, 283, 90 }));
}
