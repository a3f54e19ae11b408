// The account and start-up roads of the main window over the in-process stand-in, in a real
// window on the virtual display, driven as a user would: clicks where the screens put their
// controls, typing, Return. The session item lives in the real Secret Service of the test
// session, under names of this test's own.
#include "../pages/PagesTestSupport.h"
#include "AppProcess.h"
#include "Catalogue.h"
#include "app/MainComponent.h"
#include "backend/Consent.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "backend/SessionKeychain.h"
#include "install/AppUpdater.h"
#include "install/InstallPlanner.h"
#include "install/Staging.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <future>

namespace
{
    // Where the user finds things, in window coordinates.
    const juce::Point<float> emailBoxSpot (550.0f, 358.0f), codeBoxSpot (550.0f, 408.0f);
    const juce::Point<float> screenButtonSpot (550.0f, 404.0f);      // "Refresh" and "Update"
    const juce::Point<float> userButtonSpot (125.0f, 719.0f), signOutSpot (441.0f, 515.0f);
    const juce::Point<float> allowSpot (605.0f, 451.0f), denySpot (431.0f, 451.0f);

    const char* const buildRoute = "GET /storage/v1/object/public/vexley-kelm-updates/builds/1.0.3.zip";
    const char* const releasesRoute = "GET /rest/v1/kelm_app_versions";

    standin::json release (const std::string& version)
    {
        return { { "version", version }, { "download_link_mac", "builds/" + version + ".zip" },
                 { "created_at", "2026-12-01 10:00:00+00" }, { "sha256_mac", "AB12" }, { "release_notes", "" } };
    }

    /** Runs a check once the message that made a component visible has been handled (what
        goes with showing it, such as bringing it to the front, is done by then), and remembers
        that it did. */
    class ShownMoment : private juce::ComponentListener
    {
    public:
        ShownMoment (juce::Component& c, std::function<void()> check) : component (c), onShown (std::move (check))
        {
            component.addComponentListener (this);
        }

        ~ShownMoment() override
        {
            state->alive = false;
            component.removeComponentListener (this);
        }

        bool checked() const { return state->checked; }

    private:
        struct State { bool alive = true, checked = false; };

        void componentVisibilityChanged (juce::Component& c) override
        {
            if (! c.isVisible() || seen)
                return;

            seen = true;
            juce::MessageManager::callAsync ([state = state, check = onShown] {
                if (state->alive)
                {
                    check();
                    state->checked = true;
                }
            });
        }

        juce::Component& component;
        std::function<void()> onShown;
        std::shared_ptr<State> state = std::make_shared<State>();
        bool seen = false;
    };
}

class AccountWindow : public vktest::PackageTest
{
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        pointAt (baseUrl());
        Consent::endpoint = baseUrl() + "/api/kelm/consent";
        posthog::Client::endpoint() = baseUrl() + "/i/v0/e/";
        posthog::analyticsEnabled = false;
    }

    void TearDown() override
    {
        quit();
        inKeychainOrder ([this] { platform::systemKeychain().itemDelete ({ keychainService, "vexley-kelm-account" }); });
        DataRepository::getInstance().clear();
        supabase::currentSession.reset();
        PackageTest::TearDown();
    }

    /** The test's own keychain calls never run at the same time as the window's. */
    template <typename Call>
    static std::invoke_result_t<Call> inKeychainOrder (Call call)
    {
        std::packaged_task<std::invoke_result_t<Call>()> task (std::move (call));
        auto result = task.get_future();
        platform::inKeychainOrder ([&task] { task(); });
        return result.get();
    }

    void pointAt (const juce::String& url)
    {
        MainComponent::projectURL = DataRepository::projectUrl = url;
        MainComponent::anonKey = DataRepository::anonKey = backend->options().anonKey;
    }

    /** Starts the app's window as the application does; its checks run from here on. */
    void start()
    {
        supabase::currentSession.reset();
        main = std::make_unique<MainComponent>();
        main->keychainService = keychainService;   // before the message loop lets the checks go on
        window = std::make_unique<vktest::DesktopWindow> (*main, juce::Rectangle<int> (0, 0, 1100, 750));
    }

    void quit()
    {
        window.reset();
        main.reset();
        supabase::currentSession.reset();

        // As at a real quit, the keychain calls asked for are done before what comes next: a
        // save still queued would land after a session this test stores for the next start.
        auto done = std::make_shared<std::atomic<bool>> (false);
        platform::inKeychainOrder ([done] { *done = true; });
        ASSERT_TRUE (waitFor ([done] { return done->load(); }));
    }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 15000)
    {
        return vktest::pumpUntil (condition, timeoutMs);
    }

    bool signedInAndLoaded()
    {
        return supabase::currentSession != nullptr && ! main->signInScreen.isVisible() && ! main->loadingScreen.isVisible();
    }

    void click (juce::Point<float> spot)
    {
        vktest::clickMouse (*main, spot);
        vktest::settle();
    }

    void type (const juce::String& text) { vktest::typeText (*main, text); }

    void pressReturn()
    {
        vktest::pressKey (*main, juce::KeyPress (juce::KeyPress::returnKey));
        vktest::settle();
    }

    bool toastShows (const juce::String& text)
    {
        for (auto* toast : pagestest::toasts())
            if (toast->text == text)
                return true;
        return false;
    }

    std::optional<supabase::Session> storedSession()
    {
        return inKeychainOrder ([this] { return supabase::readSessionFromKeychain (keychainService, "vexley-kelm-account"); });
    }

    // The window writes the keychain on a worker: these wait for the write.
    bool storedTokenBecomes (const juce::String& accessToken)
    {
        return waitFor ([&] {
            const auto stored = storedSession();
            return stored.has_value() && stored->accessToken == accessToken;
        });
    }

    bool storedSessionGoes()
    {
        return waitFor ([this] { return ! storedSession().has_value(); });
    }

    /** A session of the stand-in's, kept in the keychain as a previous run left it. */
    supabase::Session storeSessionExpiringIn (int seconds, const std::string& email = "ada@vexley.test")
    {
        backend->setAccessTokenLifetime (seconds);
        const auto tokens = backend->signIn (email);
        const supabase::Session stored { tokens.accessToken, tokens.refreshToken, tokens.expiresIn, tokens.expiresAt * 1000 };
        inKeychainOrder ([&] { supabase::saveSessionToKeychain (stored, keychainService, "vexley-kelm-account"); });
        backend->setAccessTokenLifetime (3600);
        return stored;
    }

    void setReleases (const standin::json& rows)
    {
        standin::Catalogue::of (*backend).update ([&] (standin::CatalogueTables& tables) { tables.appVersions = rows; });
    }

    size_t requestCount (const std::string& method, const std::string& path)
    {
        return backend->requestsTo (method, path).size();
    }

    /** A key tapped as the system reports it: down, the press, up. */
    void tapKey (int key)
    {
        auto& peer = *main->getPeer();
        peer.handleKeyUpOrDown (true);
        peer.handleKeyPress (juce::KeyPress (key));
        peer.handleKeyUpOrDown (false);
        vktest::settle();
    }

    /** Through the sign-in screen up to the code typed in its box, not yet sent. */
    void typeAddressAndCode (const std::string& email)
    {
        ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible(); }));
        click (emailBoxSpot);
        type (juce::String (email));
        pressReturn();
        ASSERT_TRUE (waitFor ([&] { return backend->lastCode (email).has_value(); }));
        ASSERT_TRUE (waitFor ([this] { return main->signInScreen.getRevealProgress() == 1.0f; }));
        click (codeBoxSpot);
        type (juce::String (*backend->lastCode (email)));
    }

    bool consentShown() { return main->popupProgress[MainComponent::consentProgress] == 1.0f; }

    /** Ends every session of the user on the backend, as a sign-out on another machine does. */
    void signOutElsewhere (const std::string& email)
    {
        const auto user = backend->findUser (email);
        ASSERT_TRUE (user.has_value());
        std::lock_guard<std::mutex> lock (backend->authLock);
        backend->revokeUserLocked (user->id);
    }

    juce::String keychainService = "Vexley Kelm test " + juce::Uuid().toDashedString();
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<vktest::DesktopWindow> window;
};

TEST_F (AccountWindow, SignsInByCodeRestoresAfterARestartAndSignsOutWithTheBackendDown)
{
    start();
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible() && ! main->loadingScreen.isVisible(); }));
    EXPECT_EQ (supabase::currentSession, nullptr);

    click (emailBoxSpot);
    type ("ada@vexley.test");
    pressReturn();
    ASSERT_TRUE (waitFor ([this] { return toastShows ("Email sent!"); }));
    const auto code = backend->lastCode ("ada@vexley.test");
    ASSERT_TRUE (code.has_value());
    // The answer may come before the code box has finished sliding in.
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.getRevealProgress() == 1.0f; }));

    // A wrong code is refused and the screen stays in its code step.
    click (codeBoxSpot);
    type (*code == "000000" ? "111111" : "000000");
    pressReturn();
    ASSERT_TRUE (waitFor ([this] { return toastShows ("Invalid password."); }));
    EXPECT_EQ (supabase::currentSession, nullptr);
    EXPECT_TRUE (main->signInScreen.isVisible());
    EXPECT_EQ (main->signInScreen.getRevealProgress(), 1.0f);

    click (codeBoxSpot);
    for (int i = 0; i < 6; ++i)
        vktest::pressKey (*main, juce::KeyPress (juce::KeyPress::backspaceKey));
    type (juce::String (*code));
    pressReturn();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    ASSERT_TRUE (waitFor ([this] { return main->popupProgress[MainComponent::consentProgress] == 1.0f; })) << "a first sign-in asks for consent";
    click (denySpot);
    ASSERT_TRUE (waitFor ([this] { return main->popupProgress[MainComponent::consentProgress] == 0.0f; }));
    // The answer is recorded before the quit below, or the next start would ask again.
    ASSERT_TRUE (waitFor ([this] { return requestCount ("POST", "/api/kelm/consent") == 1; }));
    const auto signedIn = *supabase::currentSession;
    ASSERT_TRUE (storedTokenBecomes (signedIn.accessToken));
    EXPECT_EQ (storedSession()->refreshToken, signedIn.refreshToken);
    vktest::saveImage (main->createComponentSnapshot (main->getLocalBounds()), "Account-signed-in");

    // Quit and start again: the session comes back from the keychain, no code asked for.
    const auto consentChecks = requestCount ("GET", "/rest/v1/consents");
    quit();
    start();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    // The restored session's consent check answered before the backend goes below: unanswered,
    // it would put the question over the sign-out button.
    ASSERT_TRUE (waitFor ([&] { return requestCount ("GET", "/rest/v1/consents") > consentChecks; }));
    vktest::pump (500);
    EXPECT_EQ (supabase::currentSession->accessToken, signedIn.accessToken);
    EXPECT_EQ (requestCount ("POST", "/auth/v1/otp"), 1u);
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 2u);

    // The bodies the auth service takes, keys in this order; the stand-in would accept others.
    using nlohmann::ordered_json;
    EXPECT_EQ (ordered_json::parse (backend->requestsTo ("POST", "/auth/v1/otp")[0].body),
               ordered_json::parse (R"({"email": "ada@vexley.test", "create_user": true, "type": "otp"})"));
    EXPECT_EQ (ordered_json::parse (backend->requestsTo ("POST", "/auth/v1/verify")[1].body),
               ordered_json::parse (R"({"email": "ada@vexley.test", "token": ")" + *code + R"(", "type": "email"})"));

    // Sign out with the backend gone: the stored session goes all the same.
    const auto port = backend->port();
    backend->stop();
    click (userButtonSpot);
    ASSERT_TRUE (main->userSection.isVisible());
    click (signOutSpot);
    EXPECT_EQ (supabase::currentSession, nullptr);
    EXPECT_TRUE (storedSessionGoes());
    EXPECT_TRUE (main->signInScreen.isVisible());
    EXPECT_EQ (main->signInScreen.getRevealProgress(), 0.0f);
    EXPECT_TRUE (main->downloadSection.isVisible());
    EXPECT_EQ (main->leftTabBar.userButton.getButtonText(), "User");

    // And the next start asks for a code again.
    ASSERT_EQ (backend->start (port), port);
    quit();
    start();
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible() && ! main->loadingScreen.isVisible(); }));
    EXPECT_EQ (supabase::currentSession, nullptr);
}

TEST_F (AccountWindow, ARestoredSessionIsRefreshedOnlyWhenItExpiresWithinSixMinutes)
{
    for (const auto& [minutes, refreshed] : { std::pair { 5, true }, std::pair { 7, false } })
    {
        SCOPED_TRACE (juce::String (minutes) + " minutes");
        backend->clearRequests();
        const auto stored = storeSessionExpiringIn (minutes * 60);

        start();
        ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
        EXPECT_EQ (requestCount ("POST", "/auth/v1/token"), refreshed ? 1u : 0u);
        EXPECT_EQ (requestCount ("POST", "/auth/v1/otp"), 0u);
        EXPECT_EQ (supabase::currentSession->accessToken != stored.accessToken, refreshed);
        EXPECT_TRUE (storedTokenBecomes (supabase::currentSession->accessToken)) << "the keychain holds what is current";
        if (refreshed)
        {
            EXPECT_GT (supabase::currentSession->expiresAt, stored.expiresAt);
        }
        quit();
    }
}

TEST_F (AccountWindow, ASessionTheBackendRejectsAtRestoreIsForgotten)
{
    const supabase::Session rejected { "not-a-token", "not-a-refresh-token", 3600,
                                       juce::Time::currentTimeMillis() + 3600 * 1000 };
    inKeychainOrder ([&] { supabase::saveSessionToKeychain (rejected, keychainService, "vexley-kelm-account"); });

    start();
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible() && ! main->loadingScreen.isVisible(); }));
    EXPECT_EQ (supabase::currentSession, nullptr);
    EXPECT_TRUE (storedSessionGoes());
    EXPECT_EQ (requestCount ("GET", "/auth/v1/user"), 1u);
}

TEST_F (AccountWindow, TheConsentQuestionOnAFirstSignInRecordsTheChoice)
{
    for (const auto allow : { true, false })
    {
        SCOPED_TRACE (allow ? "Allow" : "Don't allow");
        const auto email = std::string (allow ? "allow" : "deny") + "@vexley.test";
        storeSessionExpiringIn (3600, email);
        posthog::analyticsEnabled = ! allow;

        start();
        ASSERT_TRUE (waitFor ([this] { return main->popupProgress[MainComponent::consentProgress] == 1.0f; })) << "no record yet: the question shows";
        EXPECT_FALSE (posthog::analyticsEnabled);

        // The overlay does not close it.
        click ({ 100.0f, 300.0f });
        EXPECT_EQ (main->popupProgress[MainComponent::consentProgress], 1.0f);

        click (allow ? allowSpot : denySpot);
        ASSERT_TRUE (waitFor ([this] { return requestCount ("POST", "/api/kelm/consent") > 0
                                                  && requestCount ("GET", "/rest/v1/consents") >= 2; }));
        vktest::pump (100);
        EXPECT_EQ ((bool) posthog::analyticsEnabled, allow) << "the flag follows the record read back";

        // What the backend now holds, read as the window reads it.
        const auto user = backend->findUser (email);
        ASSERT_TRUE (user.has_value());
        juce::StringPairArray headers;
        headers.set ("Authorization", "Bearer " + supabase::currentSession->accessToken);
        juce::MemoryBlock body;
        ASSERT_EQ (client.httpGet ("/rest/v1/consents?select=categories&user_id=eq." + juce::String (user->id), headers, &body, supabase::Client::authReply), 200);
        EXPECT_EQ (nlohmann::json::parse (body.toString().toStdString()), nlohmann::json::parse (std::string ("[{\"categories\":{\"analytics\":")
                                                                                                   + (allow ? "true" : "false") + "}}]"));
        EXPECT_TRUE (waitFor ([this] { return main->popupProgress[MainComponent::consentProgress] == 0.0f; }));

        quit();
        backend->clearRequests();
    }
}

TEST_F (AccountWindow, StartsOfflineAndComesBackThroughRefreshAndTheTimer)
{
    const auto port = backend->port();
    backend->stop();

    start();
    ASSERT_TRUE (waitFor ([this] { return main->noInternetScreen.isVisible(); }));
    EXPECT_TRUE (main->isOffline);
    EXPECT_FALSE (main->loadingScreen.isVisible());
    EXPECT_FALSE (main->isCheckingForUpdate) << "no update check and no sign-in attempt while offline";

    // Refresh while the backend is still away changes nothing.
    click (screenButtonSpot);
    vktest::pump (200);
    EXPECT_TRUE (main->noInternetScreen.isVisible());

    ASSERT_EQ (backend->start (port), port);
    click (screenButtonSpot);
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible() && ! main->loadingScreen.isVisible(); }));
    EXPECT_FALSE (main->noInternetScreen.isVisible());
    EXPECT_FALSE (main->isOffline);

    // The 15-minute tick, called as the timer would: the backend gone, then back.
    auto& timer = static_cast<juce::Timer&> (*main);
    backend->stop();
    timer.timerCallback();
    ASSERT_TRUE (waitFor ([this] { return main->noInternetScreen.isVisible(); }));
    EXPECT_TRUE (main->isOffline);

    ASSERT_EQ (backend->start (port), port);
    storeSessionExpiringIn (300);
    timer.timerCallback();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    EXPECT_FALSE (main->noInternetScreen.isVisible());

    // Signed in, a tick refreshes a session that expires soon, keeps it and fetches again.
    backend->clearRequests();
    supabase::currentSession->expiresAt = juce::Time::currentTimeMillis() + 5 * 60 * 1000;
    const auto before = *supabase::currentSession;
    timer.timerCallback();
    ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/rest/v1/products") > 0; }));
    EXPECT_EQ (requestCount ("POST", "/auth/v1/token"), 1u);
    EXPECT_NE (supabase::currentSession->accessToken, before.accessToken);
    EXPECT_TRUE (storedTokenBecomes (supabase::currentSession->accessToken));
    EXPECT_EQ (DataRepository::getInstance().getAccess()->session.accessToken, supabase::currentSession->accessToken);
}

TEST_F (AccountWindow, AHungBackendAtStartLeavesTheWindowResponsive)
{
    standin::Fault hung;
    hung.hold = true;   // until let go below, then no answer at all
    hung.drop = true;
    backend->setFault ("GET /auth/v1/health", hung);

    {
        // Had building the window waited for the backend, only the guard would end the wait.
        vktest::HangGuard guard (60000, [this] { backend->releaseHeld(); });
        start();
        EXPECT_FALSE (guard.fired()) << "building the window waited for the backend";
    }

    bool messageLoopRan = false;
    juce::MessageManager::callAsync ([&] { messageLoopRan = true; });
    vktest::pump (300);
    EXPECT_TRUE (messageLoopRan);
    EXPECT_TRUE (main->loadingScreen.isVisible()) << "the loading screen shows while the backend is asked";
    vktest::saveImage (main->createComponentSnapshot (main->getLocalBounds()), "Account-waiting-for-backend");

    backend->releaseHeld();
    ASSERT_TRUE (waitFor ([this] { return main->noInternetScreen.isVisible(); }, 30000));
    EXPECT_FALSE (main->loadingScreen.isVisible());
}

TEST_F (AccountWindow, ANewerReleaseAtStartUpdatesAndAFailedUpdateCanBeRetried)
{
    setReleases (standin::json::array ({ release ("1.0.3") }));
    standin::Fault slow;
    slow.delayMs = 400;
    backend->setFault (buildRoute, slow);   // and then 404: no such build

    start();
    // The updating screen shows for as long as the download takes (0.4 s): a busy machine may
    // not get to look at the window in that time, so the moment it shows is caught as it happens.
    ShownMoment updating (main->updatingScreen, [this] {
        EXPECT_FALSE (main->loadingScreen.isVisible());
        EXPECT_EQ (main->getChildren().getLast(), &main->updatingScreen) << "in front of everything";
    });
    ASSERT_TRUE (waitFor ([&] { return updating.checked(); }));

    ASSERT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible(); }));
    EXPECT_FALSE (main->updatingScreen.isVisible());
    EXPECT_FALSE (main->signInScreen.isVisible()) << "the sign-in attempt was dropped";
    EXPECT_EQ (requestCount ("GET", "/auth/v1/user"), 0u);
    EXPECT_EQ (requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/1.0.3.zip"), 1u);

    // The retry looks for the newest release first, finds the same one and installs it again.
    ShownMoment retrying (main->updatingScreen, [this] { EXPECT_FALSE (main->updateRequiredScreen.isVisible()); });
    click (screenButtonSpot);
    ASSERT_TRUE (waitFor ([&] { return retrying.checked(); }));
    ASSERT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible(); }));
    EXPECT_EQ (requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/1.0.3.zip"), 2u);
}

TEST_F (AccountWindow, ARetryWhileATimerCheckFindsTheSameReleaseStartsOneInstall)
{
    storeSessionExpiringIn (3600);
    start();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded() && ! main->isCheckingForUpdate; }));

    // The release appears; the next tick finds it and its install fails.
    setReleases (standin::json::array ({ release ("1.0.3") }));
    standin::Fault slowBuild;
    slowBuild.delayMs = 1500;
    backend->setFault (buildRoute, slowBuild);
    auto& timer = static_cast<juce::Timer&> (*main);
    timer.timerCallback();
    ASSERT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible(); }));
    backend->clearRequests();

    // A tick whose check is still on its way when the user presses Update.
    standin::Fault slowCheck;
    slowCheck.delayMs = 600;
    backend->setFault (releasesRoute, slowCheck);
    timer.timerCallback();
    ASSERT_TRUE (waitFor ([this] { return main->isCheckingForUpdate; }));
    click (screenButtonSpot);
    ASSERT_TRUE (waitFor ([this] { return main->isUpdating; })) << "the retry waits for the running check";

    ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/rest/v1/kelm_app_versions") == 1; }));
    ASSERT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible(); }));
    vktest::pump (300);
    EXPECT_EQ (requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/1.0.3.zip"), 1u)
        << "the check's result found the install running and left it alone";
    EXPECT_FALSE (main->isUpdating);
}

TEST_F (AccountWindow, ReturnPressedTwiceInTheCodeBoxLeavesTheConsentQuestionUnanswered)
{
    for (const auto delayMs : { 100, 300, 600 })
    {
        SCOPED_TRACE ("second Return after " + std::to_string (delayMs) + " ms");
        const auto email = "quick" + std::to_string (delayMs) + "@vexley.test";
        start();
        typeAddressAndCode (email);

        vktest::pressKey (*main, juce::KeyPress (juce::KeyPress::returnKey));
        vktest::pump (delayMs);
        tapKey (juce::KeyPress::returnKey);

        const auto answered = [this] { return requestCount ("POST", "/api/kelm/consent") > 0; };
        ASSERT_TRUE (waitFor ([&] { return signedInAndLoaded() && (consentShown() || answered()); }));
        vktest::pump (300);
        EXPECT_FALSE (answered()) << "the question was answered without being seen";
        EXPECT_TRUE (consentShown());
        EXPECT_FALSE (posthog::analyticsEnabled);

        // Shown for a second, it takes Return as the answer.
        if (consentShown())
        {
            vktest::pump (1100);
            tapKey (juce::KeyPress::returnKey);
            EXPECT_TRUE (waitFor ([this] { return requestCount ("POST", "/api/kelm/consent") == 1; }));
        }

        main->signOut();
        quit();
        backend->clearRequests();
    }
}

// Return held on the keyboard, as X sends it (a press, then a repeat every 40 ms or so): each
// step of the sign-in takes it once. The box that takes the focus after the address is sent,
// and the consent question that comes up after the code, ignore the key until it is let go.
TEST_F (AccountWindow, ReturnHeldOnTheKeyboardActsOnceOnEachStepOfTheSignIn)
{
    constexpr int repeats = 60;
    const std::string email = "held@vexley.test";
    start();
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible() && ! main->loadingScreen.isVisible(); }));
    int answers = 0;
    main->analyticsConsentPopup.onAllow = [&answers, allow = main->analyticsConsentPopup.onAllow]
    {
        ++answers;
        allow();
    };

    const auto toastsInSight = []
    {
        int count = 0;
        for (auto* toast : pagestest::toasts())
            count += toast->getY() >= 0 ? 1 : 0;
        return count;
    };

    // The e-mail step (keys go where the pointer is: the click leaves it over the window).
    click (emailBoxSpot);
    type (juce::String (email));
    vktest::HeldKey returnKey (*main, juce::KeyPress::returnKey, "Return");
    ASSERT_TRUE (returnKey.press());
    ASSERT_TRUE (returnKey.waitForRepeats (repeats));
    ASSERT_TRUE (returnKey.release());
    ASSERT_TRUE (waitFor ([this] { return toastShows ("Email sent!"); }));
    EXPECT_EQ (requestCount ("POST", "/auth/v1/otp"), 1u);
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 0u);
    EXPECT_FALSE (toastShows ("Password cannot be empty.")) << "the repeats pressed Sign In with the code box empty";
    EXPECT_EQ (toastsInSight(), 1);

    // The code step, with a wrong code.
    const auto code = backend->lastCode (email);
    ASSERT_TRUE (code.has_value());
    ASSERT_TRUE (waitFor ([this] { return main->signInScreen.getRevealProgress() == 1.0f; }));
    click (codeBoxSpot);
    type (*code == "000000" ? "111111" : "000000");
    ASSERT_TRUE (returnKey.press());
    ASSERT_TRUE (returnKey.waitForRepeats (repeats));
    ASSERT_TRUE (returnKey.release());
    ASSERT_TRUE (waitFor ([this] { return toastShows ("Invalid password."); }));
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 1u);

    // The right code: the question comes up while the key is still down, and waits past the
    // second it takes no answer in.
    click (codeBoxSpot);
    for (int i = 0; i < 6; ++i)
        vktest::pressKey (*main, juce::KeyPress (juce::KeyPress::backspaceKey));
    type (juce::String (*code));
    ASSERT_TRUE (returnKey.press());
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded() && consentShown(); }));
    vktest::pump (1000);  // the question's second from its full appearance, the key repeating throughout
    ASSERT_TRUE (returnKey.waitForRepeats (repeats));
    ASSERT_TRUE (returnKey.release());
    EXPECT_EQ (answers, 0) << "the held key answered the question";
    EXPECT_TRUE (consentShown());
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 2u);
    EXPECT_EQ (requestCount ("POST", "/auth/v1/otp"), 1u);

    // Let go and pressed again, it answers.
    ASSERT_TRUE (returnKey.tap());
    EXPECT_EQ (answers, 1);
    EXPECT_TRUE (waitFor ([this] { return requestCount ("POST", "/api/kelm/consent") == 1; }));
}

// On a slow link Return pressed again while the code is checked must not check it twice: the
// backend takes a code once, so the second check would blame the code of a user now signed in.
TEST_F (AccountWindow, ReturnPressedAgainWhileTheCodeIsCheckedSendsOneCheck)
{
    standin::Fault slow;
    slow.delayMs = 1500;
    backend->setFault ("POST /auth/v1/verify", slow);
    start();
    typeAddressAndCode ("slowlink@vexley.test");

    tapKey (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitFor ([this] { return requestCount ("POST", "/auth/v1/verify") == 1; }));
    tapKey (juce::KeyPress::returnKey);

    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    vktest::pump (2000);
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 1u);
    EXPECT_FALSE (toastShows ("Invalid password."));
    EXPECT_NE (supabase::currentSession, nullptr);
}

// Return pressed twenty times on the keyboard while the backend holds its answer to the code
// check: one check goes, and its answer decides.
TEST_F (AccountWindow, TwentyReturnsDuringAHeldCodeCheckSendOneCheck)
{
    start();
    typeAddressAndCode ("twenty@vexley.test");
    standin::Fault held;
    held.hold = true;
    backend->setFault ("POST /auth/v1/verify", held);

    vktest::HeldKey returnKey (*main, juce::KeyPress::returnKey, "Return");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (returnKey.tap());
    ASSERT_TRUE (waitFor ([this] { return requestCount ("POST", "/auth/v1/verify") > 0; }));
    vktest::pump (500);   // a second check would have reached the stand-in by now; it is held there too
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 1u);

    backend->clearFaults();
    backend->releaseHeld();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    EXPECT_EQ (requestCount ("POST", "/auth/v1/verify"), 1u);
    EXPECT_FALSE (toastShows ("Invalid password."));
}

// What the user types as soon as the window shows, while the start still decides whether to ask
// for a sign-in (here the keychain answers late), reaches the e-mail box whole: five later starts
// with no session kept, as after a sign-out.
TEST_F (AccountWindow, KeysTypedAsTheWindowShowsReachTheEmailBox)
{
    // The keychain waits until the keys are in; let go whatever happens, or the window's
    // keychain calls would wait for ever.
    struct Gate
    {
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        bool isOpen = false;
        void letGo() { if (! std::exchange (isOpen, true)) open.set_value(); }
        ~Gate() { letGo(); }
    };

    for (int run = 1; run <= 5; ++run)
    {
        SCOPED_TRACE ("start " + std::to_string (run));
        const auto email = std::to_string (run) + "@example.com";
        Gate keychain;
        platform::inKeychainOrder ([opened = keychain.opened] { opened.wait(); });

        // In a document window, as the app shows it: a key that no part takes goes to that window.
        supabase::currentSession.reset();
        main = std::make_unique<MainComponent>();
        main->keychainService = keychainService;
        auto frame = std::make_unique<juce::DocumentWindow> ("Vexley Kelm", juce::Colours::black, 0);
        frame->setUsingNativeTitleBar (true);
        frame->setContentNonOwned (main.get(), true);
        frame->setTopLeftPosition (0, 0);
        frame->setVisible (true);
        frame->toFront (true);
        ASSERT_TRUE (waitFor ([this] { return main->isShowing() && main->loadingScreen.isVisible(); }));
        vktest::moveMouse (*main, { 550.0f, 100.0f });   // keys go where the pointer is
        ASSERT_EQ (vktest::runCommand ({ "xdotool", "type", "--delay", "1", juce::String (email) }).exitCode, 0);

        // X hands keys over in order: once a later key is seen down, every typed one was handled.
        vktest::HeldKey marker (*main, juce::KeyPress::F12Key, "F12");
        ASSERT_TRUE (marker.tap());
        EXPECT_FALSE (main->signInScreen.isVisible()) << "typed only once the sign-in screen showed";

        keychain.letGo();
        ASSERT_TRUE (waitFor ([this] { return main->signInScreen.isVisible(); }));
        vktest::HeldKey returnKey (*main, juce::KeyPress::returnKey, "Return");
        ASSERT_TRUE (returnKey.tap());
        ASSERT_TRUE (waitFor ([this] { return requestCount ("POST", "/auth/v1/otp") == 1; }))
            << "nothing sent: the e-mail box was empty";
        EXPECT_EQ (standin::json::parse (backend->requestsTo ("POST", "/auth/v1/otp")[0].body).value ("email", ""), email);

        frame.reset();
        quit();
        backend->clearRequests();
    }
}

// A rate limit says nothing of the code: the user keeps it, and it signs in once the backend
// takes checks again.
TEST_F (AccountWindow, ACodeCheckTheBackendCannotTakeNowKeepsTheCode)
{
    standin::Fault limited;
    limited.status = 429;
    backend->setFault ("POST /auth/v1/verify", limited);
    start();
    const std::string email = "limited@vexley.test";
    typeAddressAndCode (email);
    const auto code = juce::String (*backend->lastCode (email));

    tapKey (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitFor ([this] { return toastShows ("Too many attempts. Try again in a moment."); }));
    EXPECT_FALSE (toastShows ("Invalid password."));
    EXPECT_EQ (supabase::currentSession, nullptr);
    EXPECT_TRUE (main->signInScreen.isVisible());

    // Nothing is typed again: Return sends what the boxes still hold.
    backend->clearFaults();
    tapKey (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    EXPECT_NE (supabase::currentSession, nullptr);
    const auto checks = backend->requestsTo ("POST", "/auth/v1/verify");
    ASSERT_EQ (checks.size(), 2u);
    for (const auto& check : checks)
        EXPECT_EQ (standin::json::parse (check.body),
                   (standin::json { { "email", email }, { "token", code.toStdString() }, { "type", "email" } }));
}

// A quit during a download ends the process with its partial package staged: the next start
// removes it, install and self-update alike, and leaves alone a run that a live process still
// uses (here this one's). The backend is down at this start, so no update check clears the
// update staging instead.
TEST_F (AccountWindow, AStartRemovesTheStagingAnEarlierProcessLeft)
{
    standin::Fault down;
    down.drop = true;
    backend->setFault ("GET /auth/v1/health", down);

    const juce::File roots[] = { zudivadad::installStagingRoot(), AppUpdater::stagingRoot() };
    juce::Array<juce::File> left, inUse;
    for (auto& root : roots)
    {
        left.add (root.getChildFile ("earlier-process"));
        ASSERT_TRUE (left.getLast().createDirectory());
        ASSERT_TRUE (left.getLast().getChildFile ("package.zip").replaceWithData (std::string (64 * 1024, 'p').data(), 64 * 1024));
        inUse.add (zudivadad::staging::createFreshFolder (root));
    }

    start();
    for (int i = 0; i < left.size(); ++i)
    {
        SCOPED_TRACE (roots[i].getFileName());
        EXPECT_TRUE (waitFor ([&] { return ! left[i].exists(); }));
        EXPECT_TRUE (inUse[i].isDirectory());
        zudivadad::staging::removeRunOf (inUse[i].getChildFile ("unpacked").getChildFile ("plan.json"));
    }
}

TEST_F (AccountWindow, AFailingConsentSendClosesTheQuestionWithAFailureToast)
{
    standin::Fault down;
    down.status = 503;
    standin::Fault unreachable;
    unreachable.drop = true;

    for (const auto& [allow, fault] : { std::pair { true, down }, std::pair { false, unreachable } })
    {
        SCOPED_TRACE (allow ? "Allow, the service answering 503" : "Don't allow, the connection dropped");
        const auto email = std::string (allow ? "allow" : "deny") + "@vexley.test";
        storeSessionExpiringIn (3600, email);
        start();
        ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded() && consentShown(); }));
        backend->setFault ("POST /api/kelm/consent", fault);
        posthog::analyticsEnabled = true;   // whatever was on before

        click (allow ? allowSpot : denySpot);
        ASSERT_TRUE (waitFor ([this] { return toastShows ("Failed to update analytics preference"); }));
        vktest::pump (500);
        EXPECT_EQ (main->popupProgress[MainComponent::consentProgress], 0.0f) << "the question came back";
        EXPECT_EQ (main->popupProgress[MainComponent::overlayProgress], 0.0f);
        EXPECT_FALSE (main->blockOverlayClicks);
        EXPECT_FALSE (posthog::analyticsEnabled);
        EXPECT_EQ (requestCount ("GET", "/rest/v1/consents"), 1u) << "nothing stored, nothing to read back";

        // The next start asks again.
        backend->clearFaults();
        quit();
        start();
        EXPECT_TRUE (waitFor ([this] { return signedInAndLoaded() && consentShown(); }));
        quit();
        backend->clearRequests();
    }
}

TEST_F (AccountWindow, ASignOutDuringASlowProfileReadKeepsTheSignInScreenClean)
{
    // The profile and the consent check both ask for the user first; both answers come late.
    standin::Fault slow;
    slow.delayMs = 3000;
    backend->setFault ("GET /auth/v1/user", slow);

    start();
    typeAddressAndCode ("ada@vexley.test");
    pressReturn();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    click (userButtonSpot);
    ASSERT_EQ (main->leftTabBar.userButton.getButtonText(), "User") << "the profile came before the sign-out";
    ASSERT_FALSE (consentShown());

    click (signOutSpot);
    ASSERT_EQ (supabase::currentSession, nullptr);
    ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/auth/v1/user") == 4; }));
    vktest::pump (3500);

    EXPECT_TRUE (main->signInScreen.isVisible());
    EXPECT_EQ (main->popupProgress[MainComponent::consentProgress], 0.0f) << "the old session's question shows";
    EXPECT_EQ (main->popupProgress[MainComponent::overlayProgress], 0.0f);
    EXPECT_EQ (main->leftTabBar.userButton.getButtonText(), "User");
    EXPECT_TRUE (main->userSection.nameLabel.getText().isEmpty());
    EXPECT_TRUE (main->userSection.emailLabel.getText().isEmpty());
}

TEST_F (AccountWindow, ARetryAfterAFailedSelfUpdatePicksUpANewlyPublishedRelease)
{
    // 1.0.3 has no build: its install fails.
    setReleases (standin::json::array ({ release ("1.0.3") }));
    start();
    ASSERT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible(); }));

    // The maker publishes a mended 1.0.4 (with no build here either, so that it fails too).
    setReleases (standin::json::array ({ release ("1.0.4") }));
    click (screenButtonSpot);
    ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/1.0.4.zip") == 1; }));
    ASSERT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible() && ! main->isUpdating; }));
    EXPECT_EQ (requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/1.0.3.zip"), 1u)
        << "the broken release was tried again";
    ASSERT_TRUE (main->pendingUpdate.has_value());
    EXPECT_EQ (main->pendingUpdate->version, "1.0.4");

    // With the release withdrawn or the check failing, the remembered one is what there is to try.
    backend->setFault (releasesRoute, { 500 });
    click (screenButtonSpot);
    ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/1.0.4.zip") == 2; }));
    EXPECT_TRUE (waitFor ([this] { return main->updateRequiredScreen.isVisible() && ! main->isUpdating; }));
}

/** A signed-in user with the demo catalogue on the pages. */
class RevokedSessionWindow : public AccountWindow
{
protected:
    void SetUp() override
    {
        backendOptions.demo = true;
        AccountWindow::SetUp();
        storeSessionExpiringIn (3600);
        start();
        ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded() && consentShown(); }));
        ASSERT_FALSE (main->downloadSection.scrollView.cards.isEmpty());
        click (denySpot);
        ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/rest/v1/consents") == 2 && ! consentShown(); }));
    }

    /** A card takes clicks once its pictures are in. They are fetched with the user's token:
        wait for them before the token goes, or their refusal ends the session first. */
    void waitForPictures()
    {
        ASSERT_TRUE (waitFor ([this] {
            for (auto* card : main->downloadSection.scrollView.cards)
                if (! card->imagesLoaded)
                    return false;
            return true;
        }));
    }

    void startInstall()
    {
        ASSERT_GT (main->downloadSection.scrollView.cards.size(), 2);
        auto& card = *main->downloadSection.scrollView.cards[2];
        vktest::clickMouse (*main, main->getLocalArea (&card.installButton, card.installButton.getLocalBounds()).getCentre().toFloat());
        ASSERT_TRUE (waitFor ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
        auto& install = main->installSelector.installButton;
        click (main->getLocalArea (&install, install.getLocalBounds()).getCentre().toFloat());
    }

    bool signedOutLocally()
    {
        return supabase::currentSession == nullptr && main->signInScreen.isVisible() && main->signInScreen.getRevealProgress() == 0.0f;
    }
};

TEST_F (RevokedSessionWindow, ASessionEndedElsewhereReachesTheSignInScreen)
{
    const auto signedIn = *supabase::currentSession;
    signOutElsewhere ("ada@vexley.test");
    backend->clearRequests();

    // The next catalogue fetch (here the 15-minute tick's) is refused, and so is the refresh.
    static_cast<juce::Timer&> (*main).timerCallback();
    ASSERT_TRUE (waitFor ([this] { return signedOutLocally(); }));
    EXPECT_GE (requestCount ("POST", "/auth/v1/token"), 1u) << "a refresh was tried first";
    EXPECT_TRUE (storedSessionGoes());
    EXPECT_EQ (main->leftTabBar.userButton.getButtonText(), "User");
    EXPECT_TRUE (main->downloadSection.scrollView.cards.isEmpty());
    EXPECT_EQ (requestCount ("POST", "/auth/v1/logout"), 0u) << "the backend has ended it already";

    // Signing in again works as ever.
    typeAddressAndCode ("ada@vexley.test");
    pressReturn();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }));
    EXPECT_NE (supabase::currentSession->accessToken, signedIn.accessToken);
}

TEST_F (RevokedSessionWindow, AnInstallRefusedForASessionEndedElsewhereReachesTheSignInScreen)
{
    waitForPictures();
    signOutElsewhere ("ada@vexley.test");
    startInstall();
    ASSERT_TRUE (waitFor ([this] { return signedOutLocally(); }, 60000));
    EXPECT_TRUE (storedSessionGoes());
}

TEST_F (RevokedSessionWindow, ANameChangeRefusedForASessionEndedElsewhereReachesTheSignInScreen)
{
    waitForPictures();
    signOutElsewhere ("ada@vexley.test");
    backend->clearRequests();

    main->changeNamePopup.onNameChanged ("Grace");
    ASSERT_TRUE (waitFor ([this] { return signedOutLocally(); }));
    EXPECT_EQ (requestCount ("PUT", "/auth/v1/user"), 1u);
    EXPECT_GE (requestCount ("POST", "/auth/v1/token"), 1u) << "a refresh was tried first";
    EXPECT_TRUE (storedSessionGoes());
    EXPECT_EQ (main->leftTabBar.userButton.getButtonText(), "User");
}

TEST_F (RevokedSessionWindow, ARefusalThatARefreshMendsKeepsTheUserSignedIn)
{
    // Only the access token is gone (as when it expired early); the refresh token still holds.
    const auto before = *supabase::currentSession;
    {
        std::lock_guard<std::mutex> lock (backend->authLock);
        backend->accessTokens.erase (before.accessToken.toStdString());
    }
    backend->clearRequests();

    DataRepository::getInstance().fetchProducts();
    ASSERT_TRUE (waitFor ([&] { return supabase::currentSession != nullptr && supabase::currentSession->accessToken != before.accessToken; }));
    // The refused fetch ends at its first list; the whole catalogue comes with the mended token.
    ASSERT_TRUE (waitFor ([this] { return requestCount ("GET", "/rest/v1/product_versions") >= 1; }));
    vktest::pump (500);
    EXPECT_TRUE (signedInAndLoaded());
    EXPECT_EQ (requestCount ("POST", "/auth/v1/token"), 1u);
    EXPECT_TRUE (storedTokenBecomes (supabase::currentSession->accessToken));
    EXPECT_EQ (DataRepository::getInstance().getAccess()->session.accessToken, supabase::currentSession->accessToken);
    EXPECT_FALSE (main->downloadSection.scrollView.cards.isEmpty());
}

// A catalogue that trickles in keeps the loading screen up no longer than the first fetch's
// deadline (shortened here so that the test is short); then the fetch's failure path: the
// pages show, the log says why, and the window answers.
TEST_F (AccountWindow, ACatalogueThatTricklesInEndsTheLoadingScreenAtTheFetchDeadline)
{
    storeSessionExpiringIn (3600);
    standin::Fault trickle;
    trickle.fillBytes = 1 << 20;
    trickle.bytesPerSecond = 2000;  // above the low-speed check: only the deadline ends it
    backend->setFault ("GET /rest/v1/products", trickle);
    DataRepository::getInstance().setFetchDeadlineForTesting (1500);
    vktest::LogRecorder log;

    start();
    ASSERT_TRUE (waitFor ([this] { return signedInAndLoaded(); }, 60000));
    EXPECT_FALSE (log.take ("The reply to GET " + baseUrl() + "/rest/v1/products: refused, it took longer than").isEmpty());

    // The user, asked for consent on this first sign-in, answers and goes on to another page.
    ASSERT_TRUE (waitFor ([this] { return consentShown(); }));
    click (denySpot);
    ASSERT_TRUE (waitFor ([this] { return main->popupProgress[MainComponent::consentProgress] == 0.0f; }));
    auto& tab = main->leftTabBar.uninstallTab;
    click (main->getLocalPoint (&tab, tab.getLocalBounds().getCentre()).toFloat());
    EXPECT_TRUE (waitFor ([this] { return main->uninstallSection.isVisible(); }));
    DataRepository::getInstance().setFetchDeadlineForTesting (0);
}
