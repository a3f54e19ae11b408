// The running app, signed in: the update URL handed over by a later launch selects the Update
// page and its tab, and settings files it cannot use do not keep it from its pages.
#include "RunningApp.h"
#include "UiTestSupport.h"
#include "app/AppProperties.h"

namespace
{
    /** How much brighter the selected veil makes a tab: its empty right end, left of the badge. */
    float tabBrightness (const juce::Image& shot, int tabTop)
    {
        return shot.getPixelAt (190, tabTop + 30).getBrightness();
    }

    /** How wide the page title's white letters run: "Update" is shorter than "Download". */
    int titleWidth (const juce::Image& shot)
    {
        int left = -1, right = -1;
        for (int x = 280; x < 700; ++x)
            for (int y = 105; y < 136; ++y)
                if (shot.getPixelAt (x, y).getBrightness() > 0.8f)
                {
                    left = left < 0 ? x : left;
                    right = x;
                }
        return right - left;
    }

    constexpr int sidebarTop = 75, downloadTabTop = sidebarTop + 10, updateTabTop = sidebarTop + 56,
                  uninstallTabTop = sidebarTop + 102;
}

TEST_F (RunningApp, TheUpdateUrlFromALaterLaunchSelectsTheUpdatePage)
{
    ASSERT_TRUE (app.start());
    const auto window = app.findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty());

    juce::Image shot;
    ASSERT_TRUE (vktest::pumpUntil ([&] {
        shot = vktest::windowImage (window);
        return shot.isValid() && tabBrightness (shot, downloadTabTop) > tabBrightness (shot, updateTabTop) + 0.03f;
    }, 20000)) << "the Download tab is selected at start";
    vktest::saveImage (shot, "running-app-before-update-url");
    const auto downloadTitle = titleWidth (shot);

    const auto second = vktest::runCommand ({ VK_APP_EXECUTABLE, "vor.aderidododav.urururedov://update" });
    EXPECT_EQ (second.exitCode, 0);

    EXPECT_TRUE (vktest::pumpUntil ([&] {
        shot = vktest::windowImage (window);
        return shot.isValid() && tabBrightness (shot, updateTabTop) > tabBrightness (shot, downloadTabTop) + 0.03f
            && tabBrightness (shot, updateTabTop) > tabBrightness (shot, uninstallTabTop) + 0.03f;
    }, 10000)) << "the Update tab is selected";
    vktest::saveImage (shot, "running-app-after-update-url");

    EXPECT_LT (titleWidth (shot), downloadTitle - 15) << "the page is the Update page";
    EXPECT_TRUE (app.isRunning());
}

TEST_F (RunningApp, SettingsFilesNestedTooDeepStillShowTheDownloadPage)
{
    // Both files, the user's own and the one for all users, nested 50,000 deep: they read as
    // empty, so the intro plays first, and the user's own is written anew at its end.
    const auto options = AppProperties::makeOptions();
    const auto deep = "<PROPERTIES><VALUE name=\"introSeen\" val=\"1\"/>" + juce::String::repeatedString ("<VALUE>", 50000)
                    + juce::String::repeatedString ("</VALUE>", 50000) + "</PROPERTIES>";
    for (auto& file : { AppProperties::userFile (options), AppProperties::commonFile (options) })
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (deep));
    }

    ASSERT_TRUE (app.start());
    const auto window = app.findWindow ("Vexley Kelm", 60000);
    ASSERT_TRUE (window.isNotEmpty()) << (app.isRunning() ? "no window" : "the app ended with " + juce::String (app.exitCode()));

    juce::Image shot;
    EXPECT_TRUE (vktest::pumpUntil ([&] {
        shot = vktest::windowImage (window);
        return shot.isValid() && tabBrightness (shot, downloadTabTop) > tabBrightness (shot, updateTabTop) + 0.03f
            && titleWidth (shot) > 50;
    }, 20000)) << "the Download page is painted";
    vktest::saveImage (shot, "running-app-with-deep-settings");

    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (AppProperties::userFile (options).loadFileAsString().contains ("name=\"introSeen\" val=\"1\""));
    EXPECT_EQ (AppProperties::commonFile (options).loadFileAsString(), deep);
}
