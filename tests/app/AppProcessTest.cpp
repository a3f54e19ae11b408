// The built application under the virtual display, driven from outside as a user's
// desktop would drive it.
#include "TestSupport.h"

namespace
{
    struct Result { int exitCode = -1; juce::String output; };

    Result run (const juce::StringArray& command, int timeoutMs = 10000)
    {
        juce::ChildProcess process;
        Result result;
        if (! process.start (command))
            return result;
        result.output = process.readAllProcessOutput();
        if (process.waitForProcessToFinish (timeoutMs))
            result.exitCode = (int) process.getExitCode();
        return result;
    }

    juce::String findWindow (const juce::String& title)
    {
        juce::String id;
        vktest::pumpUntil ([&] {
            id = run ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }).output.trim();
            return id.isNotEmpty();
        }, 20000);
        return id.upToFirstOccurrenceOf ("\n", false, false);
    }

    class AppProcessTest : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            ::setenv ("SUPABASE_URL", baseUrl().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            app.kill();
            BackendTest::TearDown();
        }

        juce::ChildProcess app;
    };
}

TEST_F (AppProcessTest, OneFixedWindowAndOneInstance)
{
    ASSERT_TRUE (app.start (juce::StringArray { VK_APP_EXECUTABLE }, 0));

    const auto window = findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty()) << "no window titled Vexley Kelm";
    EXPECT_EQ (run ({ "xdotool", "search", "--onlyvisible", "--name", "^Vexley Kelm$" }).output.trim(), window)
        << "exactly one window";

    const auto geometry = run ({ "xdotool", "getwindowgeometry", window }).output;
    EXPECT_TRUE (geometry.contains ("Geometry: 1100x750")) << geometry;

    // Not resizable: the window manager is told that its smallest and largest sizes are the same.
    const auto hints = run ({ "xprop", "-id", window, "WM_NORMAL_HINTS" }).output;
    EXPECT_TRUE (hints.contains ("minimum size: 1100 by 750")) << hints;
    EXPECT_TRUE (hints.contains ("maximum size: 1100 by 750")) << hints;

    // A second launch hands its command line over and ends; the first one keeps running.
    const auto second = run ({ VK_APP_EXECUTABLE, "  \"VOR.ADERIDODODAV.URURUREDOV://UPDATE\"", "from", "mail" }, 10000);
    EXPECT_EQ (second.exitCode, 0);
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (run ({ "xdotool", "search", "--onlyvisible", "--name", "^Vexley Kelm$" }).output.trim(), window);
}

TEST_F (AppProcessTest, AMalformedSettingsFileStillStartsTheApp)
{
    auto settings = juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings");
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText ("<PROPERTIES><VALUE name=");

    ASSERT_TRUE (app.start (juce::StringArray { VK_APP_EXECUTABLE }, 0));
    EXPECT_TRUE (findWindow ("Vexley Kelm").isNotEmpty());
}
