// The first run of the built app: the intro plays while the window waits, the settings file
// remembers it, and what happens to URLs and to a quit while it plays.
#include "TestSupport.h"
#include "AppProcess.h"

#include <csignal>

namespace
{
    using vktest::runCommand;

    const juce::String mainTitle ("Vexley Kelm"), introTitle ("Vexley Kelm intro");

    class FirstRunTest : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            ::setenv ("SUPABASE_URL", baseUrl().toRawUTF8(), 1);
        }

        static juce::File settingsFile()
        {
            return juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings");
        }

        static bool introSeenStored()
        {
            return settingsFile().loadFileAsString().contains ("name=\"introSeen\" val=\"1\"");
        }

        /** Starts the app and waits for its intro; returns the moment before the start, from
            which a bound below holds however loaded the machine. */
        double startWithIntro (vktest::AppProcess& process)
        {
            const auto started = juce::Time::getMillisecondCounterHiRes();
            EXPECT_TRUE (process.start());
            EXPECT_TRUE (process.findWindow (introTitle, 10000).isNotEmpty()) << "no intro";
            return started;
        }

        vktest::AppProcess app;
    };
}

TEST_F (FirstRunTest, FirstStartPlaysTheIntroAndStoresItLaterStartsDoNot)
{
    const auto started = startWithIntro (app);
    EXPECT_TRUE (app.visibleWindows (mainTitle).isEmpty()) << "the window waits while the intro plays";
    EXPECT_FALSE (introSeenStored());

    ASSERT_TRUE (app.findWindow (mainTitle, 15000).isNotEmpty());
    EXPECT_GT (juce::Time::getMillisecondCounterHiRes() - started, 8500.0) << "the window shows at the intro's end, not before";
    EXPECT_TRUE (introSeenStored()) << "stored and saved when the window shows";

    // The intro goes two seconds later; the window stays.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return app.visibleWindows (introTitle).isEmpty(); }, 5000));
    EXPECT_EQ (app.visibleWindows (mainTitle).size(), 1);
    app.kill();
    app.waitForExit (5000);

    // The next start shows the window with no intro before it, nor after.
    vktest::AppProcess later;
    ASSERT_TRUE (later.start());
    bool introSeen = false;
    ASSERT_TRUE (vktest::pumpUntil ([&] {
        introSeen = introSeen || later.visibleWindows (introTitle).size() > 0;
        return later.visibleWindows (mainTitle).size() > 0;
    }, 20000));
    EXPECT_FALSE (introSeen) << "an intro came first";
    EXPECT_TRUE (later.visibleWindows (introTitle).isEmpty());
}

TEST_F (FirstRunTest, TheIntroWaitsForTheHealthCheck)
{
    // The backend holds its answer to the health check: the intro starts only after it came.
    standin::Fault held;
    held.hold = true;
    backend->setFault ("GET /auth/v1/health", held);

    ASSERT_TRUE (app.start());
    ASSERT_TRUE (vktest::pumpUntil ([this] { return backend->requestsTo ("GET", "/auth/v1/health").size() == 1; }, 20000));
    vktest::pump (1000);  // time for an intro that would not wait
    EXPECT_TRUE (app.visibleWindows (introTitle).isEmpty()) << "the intro started before the answer";
    backend->releaseHeld();
    ASSERT_TRUE (app.findWindow (introTitle, 20000).isNotEmpty()) << "no intro";
    EXPECT_EQ (backend->requestsTo ("GET", "/auth/v1/health").size(), 1u);
    EXPECT_TRUE (app.visibleWindows (mainTitle).isEmpty());
}

TEST_F (FirstRunTest, AUrlArrivingDuringTheIntroIsIgnored)
{
    startWithIntro (app);

    // A second launch with the update URL hands it over and ends, and the window stays hidden.
    const auto second = runCommand ({ VK_APP_EXECUTABLE, "vor.aderidododav.urururedov://update" });
    EXPECT_EQ (second.exitCode, 0);
    vktest::pump (1000);
    EXPECT_TRUE (app.visibleWindows (mainTitle).isEmpty()) << "a URL during the intro brought the window forward";
    EXPECT_TRUE (app.isRunning());

    // The intro still ends as usual.
    EXPECT_TRUE (app.findWindow (mainTitle, 15000).isNotEmpty());
}

TEST_F (FirstRunTest, QuittingDuringTheIntroStoresNothing)
{
    startWithIntro (app);

    // Ctrl-C in the terminal that started it: the app quits through its usual shutdown.
    ASSERT_EQ (::kill (app.pid(), SIGINT), 0);
    ASSERT_TRUE (app.waitForExit (10000)) << "still running after the quit";
    EXPECT_EQ (app.exitCode(), 0u);
    EXPECT_FALSE (introSeenStored());

    // So the next start plays the intro again.
    vktest::AppProcess again;
    startWithIntro (again);
    EXPECT_TRUE (again.visibleWindows (mainTitle).isEmpty());
}

// Typed without a click, the address goes into the sign-in screen's e-mail box on the first
// start, once the intro has gone.
TEST_F (FirstRunTest, TheFirstSignInScreenTakesWhatIsTyped)
{
    // The e-mail box's white frame, top, bottom and left, and its dark inside.
    const auto signInShows = [] (const juce::String& window)
    {
        const auto image = vktest::windowImage (window);
        const auto white = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness() > 0.5f; };
        return image.isValid() && white (551, 339) && white (551, 377) && white (414, 358) && ! white (551, 358);
    };
    const auto caretShows = [] (const juce::String& window)
    {
        const auto image = vktest::windowImage (window);
        for (int x = 423; x <= 429; ++x)
            if (image.isValid() && image.getPixelAt (x, 358).getBrightness() > 0.5f)
                return true;
        return false;
    };
    const auto codeAskedFor = [this] (const juce::String& email)
    {
        for (auto& request : backend->requestsTo ("POST", "/auth/v1/otp"))
            if (juce::String (request.body).contains ("\"" + email + "\""))
                return true;
        return false;
    };

    startWithIntro (app);
    const auto window = app.findWindow (mainTitle, 20000);
    ASSERT_TRUE (window.isNotEmpty());
    ASSERT_TRUE (vktest::pumpUntil ([&] { return signInShows (window) && app.visibleWindows (introTitle).isEmpty(); }, 20000));
    // The box shows its caret once it has the focus (a busy machine may take a moment).
    EXPECT_TRUE (vktest::pumpUntil ([&] { return caretShows (window); }, 20000)) << "the e-mail box has no focus";

    const juce::String email ("first@vexley.test");
    runCommand ({ "xdotool", "type", "--delay", "25", email });
    runCommand ({ "xdotool", "key", "Return" });
    EXPECT_TRUE (vktest::pumpUntil ([&] { return codeAskedFor (email); }, 20000)) << "what was typed went nowhere";
}
