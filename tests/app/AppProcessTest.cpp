// The built application under the virtual display, driven from outside as a user's
// desktop would drive it.
#include "TestSupport.h"
#include "AppProcess.h"

#include <X11/Xlib.h>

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

    const auto geometry = runCommand ({ "xdotool", "getwindowgeometry", window }).output;
    EXPECT_TRUE (geometry.contains ("Geometry: 1100x750")) << geometry;

    // Not resizable: the window manager is told that its smallest and largest sizes are the same.
    const auto hints = runCommand ({ "xprop", "-id", window, "WM_NORMAL_HINTS" }).output;
    EXPECT_TRUE (hints.contains ("minimum size: 1100 by 750")) << hints;
    EXPECT_TRUE (hints.contains ("maximum size: 1100 by 750")) << hints;

    // A second launch hands its command line over and ends; the first one keeps running.
    const auto second = runCommand ({ VK_APP_EXECUTABLE, "  \"VOR.ADERIDODODAV.URURUREDOV://UPDATE\"", "from", "mail" });
    EXPECT_EQ (second.exitCode, 0);
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (app.visibleWindows ("Vexley Kelm"), juce::StringArray (window));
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

    // What a window manager sends when the user presses the window's close button.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window.getLargeIntValue();
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);

    EXPECT_TRUE (app.waitForExit (10000)) << "still running after the close button";
    EXPECT_EQ (app.exitCode(), 0u);
}
