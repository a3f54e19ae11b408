// The user page: layout, the pencil behind the name, and the statistics switch carried out
// against the stand-in's consent endpoint.
#include "PagesTestSupport.h"
#include "backend/Consent.h"
#include "backend/PostHog.h"
#include "pages/UserSection.h"

#include <cmath>
#include <nlohmann/json.hpp>

using kittest::colourNear;
using pagestest::toasts;

namespace
{
    const char* const capturePath = "/i/v0/e/";
    // Route key in the "METHOD path" form that setFault takes.
    const char* const consentRoute = "POST /api/kelm/consent";
}

class UserPage : public pagestest::SignedInTest
{
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        posthog::Client::endpoint() = baseUrl() + capturePath;
        Consent::endpoint = baseUrl() + "/api/kelm/consent";
        posthog::analyticsEnabled = false;
        page->setSize (850, 675);
    }

    void TearDown() override
    {
        // Destroys the page before the toast manager, so any toast it owns goes first. The flag is
        // global and is reset so the next test starts with analytics off.
        page.reset();
        delete ToastManager::getInstance();
        posthog::analyticsEnabled = false;
        SignedInTest::TearDown();
    }

    /** Clicks the box as the user would and waits until its answer came and it takes clicks
        again (the answer may come before a look at the box finds it disabled). */
    void clickCheckbox()
    {
        // Counts earlier requests, so the wait below looks for a new one and does not match an old
        // one.
        const auto sentBefore = backend->requestsTo ("POST", "/api/kelm/consent").size();
        page->analyticsCheckbox.triggerClick();
        ASSERT_TRUE (vktest::pumpUntil ([&] {
            return backend->requestsTo ("POST", "/api/kelm/consent").size() > sentBefore && page->analyticsCheckbox.isEnabled();
        }));
    }

    std::vector<nlohmann::json> consentEvents()
    {
        std::vector<nlohmann::json> found;
        for (auto& request : backend->requestsTo ("POST", capturePath))
            if (auto body = nlohmann::json::parse (request.body, nullptr, false); body.value ("event", "") == "analytics_consent_changed")
                found.push_back (body);
        return found;
    }

    // Built fresh for each test. TearDown destroys it before the base fixture.
    std::unique_ptr<UserSection> page = std::make_unique<UserSection>();
};

TEST_F (UserPage, LaysOutTheProfileAndPutsThePencilBehindTheName)
{
    EXPECT_EQ (page->versionLabel.getText(), "v.1.0.2");
    EXPECT_EQ (page->analyticsCheckbox.getBounds(), juce::Rectangle<int> (30, 373, 220, 26));
    EXPECT_EQ (page->signOutButton.getBounds(), juce::Rectangle<int> (30, 424, 322, 32));
    EXPECT_EQ (page->emailLabel.getBounds(), juce::Rectangle<int> (30, 195, 322, 17));
    EXPECT_TRUE (page->nameLabel.getText().isEmpty());
    // With an empty name the label is 0 wide, so the pencil sits at 30 + 0 + 5 = 35.
    EXPECT_EQ (page->editNameButton.getBounds(), juce::Rectangle<int> (35, 151, 13, 13)) << "an empty name leaves the pencil at the start";

    // A name that fits: the label is as wide as its text and the pencil follows it.
    const juce::String fittingName ("Ada Augusta King, Countess of Lovelace");
    page->nameLabel.setText (fittingName, juce::dontSendNotification);
    page->updateNameButtonPosition();
    // The expected width is the rounded-up pixel width of the text in the label's own font.
    const auto width = (int) std::ceil (page->nameLabel.getFont().getStringWidthFloat (fittingName));
    EXPECT_GT (width, 100);
    EXPECT_EQ (page->nameLabel.getBounds(), juce::Rectangle<int> (30, 149, width, 17));
    EXPECT_EQ (page->editNameButton.getBounds(), juce::Rectangle<int> (30 + width + 5, 151, 13, 13));

    page->nameLabel.setText ("Ada Lovelace", juce::dontSendNotification);
    page->emailLabel.setText ("ada@example.com", juce::dontSendNotification);
    page->signUpDateLabel.setText ("3 Mar 2024", juce::dontSendNotification);
    page->updateNameButtonPosition();
    const auto image = kittest::paintAndSave (*page, juce::Colour (0xff141414), "user-page");
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 88), juce::Colour (0xff4f4f4f))) << "separator";
    EXPECT_TRUE (colourNear (image.getPixelAt (400, 650), juce::Colour (0xff232323))) << "footer";
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colour (0xff141414), { 30, 149, 100, 17 }).isEmpty()) << "the name";

    int changeName = 0, signOut = 0;
    // These first clicks happen with no callbacks set and must neither crash nor be counted later.
    page->editNameButton.triggerClick();
    page->signOutButton.triggerClick();
    vktest::pump (50);
    page->onChangeNameClicked = [&] { ++changeName; };
    page->onSignOutClicked = [&] { ++signOut; };
    page->editNameButton.triggerClick();
    page->signOutButton.triggerClick();
    // Each count reaches exactly 1, so only the clicks made after the callbacks were set are
    // delivered to them.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return changeName == 1 && signOut == 1; }));
}

// Renamed to a very long name, the page must still offer the pencil, or the name could never
// be changed again.
TEST_F (UserPage, ANameTooLongForThePageEndsInAnEllipsisBeforeAPencilThatTakesClicks)
{
    const juce::Colour background (0xff141414);
    // A real window is needed so the mouse click at the end goes through hit-testing.
    vktest::DesktopWindow window (*page, { 0, 0, 850, 675 });
    int changeName = 0;
    page->onChangeNameClicked = [&] { ++changeName; };

    // Thirty copies cut to 300 characters, far wider than the 322-pixel column.
    const auto longName = juce::String::repeatedString ("Wilhelmina ", 30).substring (0, 300);
    ASSERT_EQ (longName.length(), 300);
    page->nameLabel.setText (longName, juce::dontSendNotification);
    page->updateNameButtonPosition();

    // The name and its pencil stay within the column of the profile.
    const auto name = page->nameLabel.getBounds();
    const auto pencil = page->editNameButton.getBounds();
    EXPECT_EQ (name.getX(), 30);
    EXPECT_EQ (pencil.getX(), name.getRight() + 5);
    EXPECT_LE (pencil.getRight(), 30 + 322);
    EXPECT_EQ (page->nameLabel.getText(), longName) << "the whole name is what a rename starts from";

    const auto image = kittest::paintAndSave (*page, background, "user-page-long-name");
    const auto ink = kittest::inkBounds (image, background, { 30, 149, 850 - 30, 17 });
    EXPECT_GE (ink.getX(), 30);
    EXPECT_LE (ink.getRight(), pencil.getRight()) << "nothing of the name is drawn past its pencil";
    EXPECT_FALSE (kittest::inkBounds (image, background, pencil).isEmpty()) << "the pencil is drawn";

    // The name ends in dots: low ink only, where letters would reach up to their full height.
    const auto end = kittest::inkBounds (image, background, { name.getRight() - 12, 149, 12, 17 });
    const auto letters = kittest::inkBounds (image, background, { 30, 149, 40, 17 });
    ASSERT_FALSE (end.isEmpty());
    // Dots are low and short. Their ink is less than half the letters' height and sits at or below
    // the letters' middle.
    EXPECT_LT (end.getHeight() * 2, letters.getHeight());
    EXPECT_GE (end.getY(), letters.getCentreY());

    // Clicks the pencil's centre as a mouse would, proving the pencil is not covered by the label.
    vktest::clickMouse (*page, pencil.getCentre().toFloat());
    EXPECT_TRUE (vktest::pumpUntil ([&] { return changeName == 1; }));
}

TEST_F (UserPage, TurningStatisticsOnRecordsTheEventAndTheChoice)
{
    clickCheckbox();
    EXPECT_TRUE (posthog::analyticsEnabled);
    ASSERT_EQ (toasts().size(), 1);
    EXPECT_EQ (toasts()[0]->text, "Anonymous statistics enabled");
    EXPECT_EQ (toasts()[0]->colour, juce::Colour (0xff28ba32));

    const auto sent = backend->requestsTo ("POST", "/api/kelm/consent");
    ASSERT_EQ (sent.size(), 1u);
    // The consent request carries the new choice under categories.analytics.
    EXPECT_EQ (nlohmann::json::parse (sent[0].body)["categories"]["analytics"], true);

    ASSERT_TRUE (vktest::pumpUntil ([this] { return consentEvents().size() == 1; }));
    EXPECT_EQ (consentEvents()[0]["properties"]["allowed"], true);

    // Turned off, the flag goes first: the event is never recorded.
    clickCheckbox();
    // The flag is cleared before the event would be sent, so the second change sends no event.
    EXPECT_FALSE (posthog::analyticsEnabled);
    ASSERT_EQ (toasts().size(), 2);
    EXPECT_EQ (toasts()[1]->text, "Anonymous statistics disabled");
    EXPECT_EQ (toasts()[1]->colour, juce::Colour (0xff1e1e1e));
    EXPECT_EQ (backend->requestsTo ("POST", "/api/kelm/consent").size(), 2u);
    vktest::pump (300);
    // After waiting, still only the first event exists.
    EXPECT_EQ (consentEvents().size(), 1u);
}

TEST_F (UserPage, TheBoxTakesNoClicksUntilTheAnswerAndAFailureKeepsTheChoice)
{
    backend->setFault (consentRoute, { 500, 400 });

    // The first click ticks the box and sends a request. The box then stays disabled until the
    // answer.
    page->analyticsCheckbox.triggerClick();
    ASSERT_TRUE (vktest::pumpUntil ([this] { return ! page->analyticsCheckbox.isEnabled(); }, 2000));
    page->analyticsCheckbox.triggerClick();   // ignored while the first answer is out
    ASSERT_TRUE (vktest::pumpUntil ([this] { return page->analyticsCheckbox.isEnabled(); }));

    EXPECT_EQ (backend->requestsTo ("POST", "/api/kelm/consent").size(), 1u);
    // After the failure the choice made by the click is kept: the flag and the tick both stay on.
    EXPECT_TRUE (posthog::analyticsEnabled);
    EXPECT_TRUE (page->analyticsCheckbox.getToggleState());
    ASSERT_EQ (toasts().size(), 1);
    EXPECT_EQ (toasts()[0]->text, "Failed to update analytics preference");
    EXPECT_EQ (toasts()[0]->colour, juce::Colour (0xffb91f1f));
}

TEST_F (UserPage, WithoutASessionTheChoiceHoldsForThisRunOnly)
{
    // With no session there is nowhere to store the choice, so it only sets the flag.
    supabase::currentSession.reset();

    page->analyticsCheckbox.triggerClick();
    ASSERT_TRUE (vktest::pumpUntil ([this] { return posthog::analyticsEnabled.load(); }, 2000));
    // The box never waits for an answer here, so it is enabled again at once.
    EXPECT_TRUE (page->analyticsCheckbox.isEnabled());
    vktest::pump (300);
    EXPECT_TRUE (backend->requestsTo ("POST", "/api/kelm/consent").empty());
    EXPECT_TRUE (toasts().isEmpty());
}

TEST_F (UserPage, RefreshInfoTicksTheBoxWithoutSending)
{
    posthog::analyticsEnabled = true;
    // refreshInfo copies the global flag into the box, in both directions.
    page->refreshInfo();
    EXPECT_TRUE (page->analyticsCheckbox.getToggleState());
    posthog::analyticsEnabled = false;
    page->refreshInfo();
    EXPECT_FALSE (page->analyticsCheckbox.getToggleState());
    vktest::pump (200);
    // Ticking from refreshInfo sends no consent request.
    EXPECT_TRUE (backend->requestsTo ("POST", "/api/kelm/consent").empty());
}

TEST_F (UserPage, AnAnswerForAGonePageStillShowsItsToast)
{
    // Delays the answer, which still succeeds as the final toast shows, so the page can be
    // destroyed while the request is out.
    backend->setFault (consentRoute, { 0, 300 });
    page->analyticsCheckbox.triggerClick();
    ASSERT_TRUE (vktest::pumpUntil ([this] { return ! page->analyticsCheckbox.isEnabled(); }, 2000));
    // The page is destroyed while its request is still pending.
    page.reset();

    // The answer arrives after the page is gone and still produces the success toast.
    ASSERT_TRUE (vktest::pumpUntil ([] { return toasts().size() == 1; }));
    EXPECT_EQ (toasts()[0]->text, "Anonymous statistics enabled");
}
