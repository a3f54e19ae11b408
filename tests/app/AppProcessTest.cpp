// The built application under the virtual display, driven from outside as a user's
// desktop would drive it.
#include "TestSupport.h"
#include "AppProcess.h"
#include "platform/SingleInstance.h"

#include <mutex>

namespace
{
    using vktest::runCommand;

    class AppProcessTest : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            ::setenv ("SUPABASE_URL", baseUrl().toRawUTF8(), 1);
            vktest::markIntroSeen();
        }

        vktest::AppProcess app;
    };
}

TEST_F (AppProcessTest, OneFixedWindowAndOneInstance)
{
    ASSERT_TRUE (app.start());

    const auto window = app.findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty()) << "no window titled Vexley Kelm";
    EXPECT_EQ (app.visibleWindows ("Vexley Kelm"), juce::StringArray (window)) << "exactly one window";

    // Size and hints are read as a user would meet them, once the window has settled, not at
    // one instant: X maps a new window at its first size before the content's size reaches it.
    const auto settles = [] (const std::function<bool()>& check)
    {
        bool done = check();
        for (int tries = 0; tries < 50 && ! done; ++tries)
        {
            juce::Thread::sleep (100);
            done = check();
        }
        return done;
    };

    juce::String geometry;
    EXPECT_TRUE (settles ([&] {
        geometry = runCommand ({ "xdotool", "getwindowgeometry", window }).output;
        return geometry.contains ("Geometry: 1100x750");
    })) << geometry;

    // Not resizable: the window manager is told that its smallest and largest sizes are the same.
    juce::String hints;
    EXPECT_TRUE (settles ([&] {
        hints = runCommand ({ "xprop", "-id", window, "WM_NORMAL_HINTS" }).output;
        return hints.contains ("minimum size: 1100 by 750") && hints.contains ("maximum size: 1100 by 750");
    })) << hints;

    // A second launch hands its command line over and ends; the first one keeps running.
    const auto second = runCommand ({ VK_APP_EXECUTABLE, "  \"VOR.ADERIDODODAV.URURUREDOV://UPDATE\"", "from", "mail" });
    EXPECT_EQ (second.exitCode, 0);
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (app.visibleWindows ("Vexley Kelm"), juce::StringArray (window));
}

// Two launches at the same moment: the one that took the instance lock first is still
// starting (here the test plays it: lock taken, not listening yet). The other must not start
// a second instance; it waits, hands its command line over once the first listens, and ends.
TEST_F (AppProcessTest, ALaunchWhileTheFirstIsStartingHandsOverToIt)
{
    using platform::SingleInstance::Launch;
    ASSERT_EQ (platform::SingleInstance::claimOrHandOver ("", platform::SingleInstance::socketFile(), 0), Launch::instance);

    juce::ChildProcess second;
    ASSERT_TRUE (second.start (juce::StringArray { VK_APP_EXECUTABLE, "vor.aderidododav.urururedov://update" }, 0));
    vktest::pump (1500);
    ASSERT_TRUE (second.isRunning()) << "it gave up instead of waiting";

    std::mutex lock;
    juce::StringArray received;
    platform::SingleInstance::Listener listener ([&] (const juce::String& line) {
        const std::lock_guard<std::mutex> scope (lock);
        received.add (line);
    });
    ASSERT_TRUE (listener.isListening());

    ASSERT_TRUE (second.waitForProcessToFinish (10000)) << "a second instance started";
    EXPECT_EQ (second.getExitCode(), 0u);
    const std::lock_guard<std::mutex> scope (lock);
    EXPECT_EQ (received, juce::StringArray ("vor.aderidododav.urururedov://update"));
}

// A runtime folder too deep for a socket address: the second launch still reaches the first.
TEST_F (AppProcessTest, ALaunchWithADeepRuntimeFolderHandsOver)
{
    const auto base = juce::File (juce::SystemStats::getEnvironmentVariable ("VK_TEST_PROCESS_FOLDER", {})).getChildFile ("deep-");
    const auto runtime = juce::File (base.getFullPathName() + juce::String::repeatedString ("r", 100 - base.getFullPathName().length()));
    ASSERT_EQ (runtime.getFullPathName().length(), 100);
    ASSERT_TRUE (runtime.createDirectory());
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

    ASSERT_TRUE (app.start());
    const auto window = app.findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty()) << "no window titled Vexley Kelm";

    // The bound only ends a hang; the outcome is what counts.
    const auto second = runCommand ({ VK_APP_EXECUTABLE, "vor.aderidododav.urururedov://update" }, 20000);
    EXPECT_EQ (second.exitCode, 0);
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (app.visibleWindows ("Vexley Kelm"), juce::StringArray (window)) << "exactly one window";
}

TEST_F (AppProcessTest, AMalformedSettingsFileStillStartsTheApp)
{
    auto settings = juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings");
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText ("<PROPERTIES><VALUE name=");

    ASSERT_TRUE (app.start());
    EXPECT_TRUE (app.findWindow ("Vexley Kelm").isNotEmpty());
}

TEST_F (AppProcessTest, TheCloseButtonQuits)
{
    ASSERT_TRUE (app.start());
    const auto window = app.findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty());

    // The user presses the close button of a window they see: once it has painted.
    const auto painted = [&] {
        const auto shot = vktest::windowImage (window);
        return shot.isValid() && shot.getPixelAt (0, 0) != shot.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2);
    };
    ASSERT_TRUE (vktest::pumpUntil (painted, 20000));

    EXPECT_TRUE (vktest::closeWindow (window, [this] { return ! app.isRunning(); })) << "still running after the close button";
    ASSERT_TRUE (app.waitForExit (1000));
    EXPECT_EQ (app.exitCode(), 0u);
}
