// A new user's road through the built app, driven from outside as the user would drive it:
// clicks and typing at the window's layout, states read from the stand-in's request log, the
// plug-in folders under the test's system root, the keyring, the settings file and the
// window's pixels. Every step's screenshot lands in the test output folder under "road".
#include "Road.h"
#include "AppProcess.h"
#include "TestSupport.h"
#include "install/PluginInstallChecker.h"

#include <unistd.h>

namespace
{
    using juce::Point;
    using juce::Rectangle;

    // The window's layout.
    const Point<int> emailBox { 551, 358 }, codeBox { 551, 408 };
    const Point<int> downloadTab { 125, 103 }, updateTab { 125, 149 }, uninstallTab { 125, 195 }, userTab { 125, 719 };

    /** A card of the Download page (three to a row), and of the Update and Uninstall pages. */
    Rectangle<int> downloadCard (int index) { return { 278 + 268 * (index % 3), 165 + 358 * (index / 3), 240, 330 }; }
    const Rectangle<int> firstInstalledCard { 278, 165, 232, 363 };
    Point<int> installButtonOf (Rectangle<int> card) { return card.getPosition() + Point<int> (101, 302); }

    const Rectangle<int> installSelector { 372, 227, 357, 225 }, consentPopUp { 371, 275, 357, 200 },
                         changeNamePopUp { 371, 277, 357, 146 };
    const juce::Colour popUpPanel (0xff232323);

    // A format row shows its choice as a dot this far into the row.
    const Point<int> rowDot { 14, 14 };

    const Rectangle<int> nameRow { 280, 226, 520, 12 };
    const Point<int> signOutButton { 441, 515 }, uninstallButton { 1015, 716 };
    const Point<int> updateButtonOfFirstCard { 394, 500 };

    // The demo products of the Download page's first row (the newest first), in their colours.
    const juce::Colour firstRow[] { juce::Colour (0xffd4a72c), juce::Colour (0xffa07845), juce::Colour (0xff8e6cc2) };
    // The road installs the third, Halcyon Synth, whose latest version is 1.2.0.
    constexpr int halcyonCard = 2, halcyonId = 5;

    const juce::String email ("road@vexley.test");

    /** A picture shows on each card of the first row: its box in the product's colour where
        the card's placeholder stood. */
    bool firstRowShowsPictures (const juce::Image& window)
    {
        for (int i = 0; i < 3; ++i)
            if (! road::showsColour (window, downloadCard (i).withSize (240, 120), firstRow[i], 24))
                return false;
        return true;
    }

    bool whiteAt (const juce::Image& window, Point<int> where)
    {
        return window.isValid() && road::near (window.getPixelAt (where.x, where.y), juce::Colours::white, 40);
    }

    bool popUpShows (const juce::Image& window, Rectangle<int> popUp, Point<int> emptyPartOfPanel)
    {
        const auto at = road::inPopUp (popUp, emptyPartOfPanel);
        return window.isValid() && road::near (window.getPixelAt (at.x, at.y), popUpPanel, 3);
    }

    /** The pop-up has ended its grow-in: two pictures of it a moment apart are the same. A click
        made while it still grows lands where its rows are not yet. */
    bool popUpSettled (road::Road& road, Rectangle<int> popUp)
    {
        const auto first = road.mainWindowImage();
        vktest::pump (150);
        const auto second = road.mainWindowImage();
        if (! first.isValid() || ! second.isValid())
            return false;
        for (int y = popUp.getY(); y < popUp.getBottom(); y += 3)
            for (int x = popUp.getX(); x < popUp.getRight(); x += 3)
                if (first.getPixelAt (x, y) != second.getPixelAt (x, y))
                    return false;
        return true;
    }

    juce::String installedVersion (road::Road& road, const juce::String& bundlePath)
    {
        return PluginInstallChecker::getVersionFromBundle (road.systemFile (bundlePath));
    }

    const juce::String halcyonVST3 ("/Library/Audio/Plug-Ins/VST3/Halcyon Synth.vst3"),
                       halcyonAU ("/Library/Audio/Plug-Ins/Components/Halcyon Synth.component"),
                       halcyonAAX ("/Library/Application Support/Avid/Audio/Plug-Ins/Halcyon Synth.aaxplugin");
}

TEST (Road, ANewUsersRoad)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: for a network of its own, and to run the helpers without a password prompt";

    road::Road road;
    ASSERT_TRUE (road.startWorld());
    ASSERT_TRUE (road.startApp());

    // First start: the health check answers, then the intro plays over the desktop while the window waits.
    double introFrom = 0.0;
    ASSERT_TRUE (road.step ("the intro plays on the first start, after the health check", 20000, [&] {
        if (road.windows ("Vexley Kelm intro").isEmpty() || road.mainWindow().isNotEmpty())
            return false;
        introFrom = juce::Time::getMillisecondCounterHiRes();
        return road.requestCount ("GET", "/auth/v1/health") > 0;
    }));
    ASSERT_TRUE (road.step ("the logo stands in the intro", 5000, [&] {
        return juce::Time::getMillisecondCounterHiRes() - introFrom > 3000.0 && road.mainWindow().isEmpty();
    }));
    ASSERT_TRUE (road.step ("the window shows when the intro ends, and the intro is remembered", 15000, [&] {
        return road.mainWindowPainted() && road.introSeenStored() && road.windows ("Vexley Kelm intro").isEmpty();
    }));

    // Sign-in by e-mail and the one-time code the backend prints.
    road.click (emailBox);
    road.type (email);
    road.pressKey ("Return");
    ASSERT_TRUE (road.step ("a one-time code is sent to the address", 10000, [&] {
        return road.codesFor (email).size() == 1 && road.requestCount ("POST", "/auth/v1/otp") == 1;
    }));

    road.click (codeBox);
    road.type (road.codesFor (email)[0]);
    road.pressKey ("Return");
    ASSERT_TRUE (road.step ("signed in with the code, the session kept in the keyring", 10000, [&] {
        return road.requestCount ("POST", "/auth/v1/verify") == 1 && road.sessionStored();
    }));

    // A first sign-in asks whether usage may be counted.
    ASSERT_TRUE (road.step ("the consent question shows", 10000, [&] {
        return road.requestCount ("GET", "/rest/v1/consents") >= 1
               && popUpShows (road.mainWindowImage(), consentPopUp, { 250, 140 }) && popUpSettled (road, consentPopUp);
    }));
    road.click (road::inPopUp (consentPopUp, { 234, 176 }));
    ASSERT_TRUE (road.step ("usage counting allowed, the choice sent and read back", 10000, [&] {
        return road.requestCount ("POST", "/api/kelm/consent") == 1 && road.requestCount ("GET", "/rest/v1/consents") >= 2
               && ! popUpShows (road.mainWindowImage(), consentPopUp, { 250, 140 });
    }));

    ASSERT_TRUE (road.step ("the Download page with its pictures", 20000, [&] {
        return road.requestCount ("GET", "/storage/v1/object/authenticated/kelm-images/") >= 3
               && firstRowShowsPictures (road.mainWindowImage());
    }));

    // Install Halcyon Synth as VST3 and AU: every format is chosen at first, AAX is left out.
    road.click (installButtonOf (downloadCard (halcyonCard)));
    const auto aaxDot = road::inPopUp (installSelector, Point<int> (14, 132) + rowDot);
    ASSERT_TRUE (road.step ("the format selector for Halcyon Synth, every format chosen", 10000, [&] {
        const auto window = road.mainWindowImage();
        return popUpShows (window, installSelector, { 100, 200 }) && whiteAt (window, aaxDot)
               && popUpSettled (road, installSelector);
    }));
    road.click (aaxDot);
    ASSERT_TRUE (road.step ("AAX left out", 5000, [&] { return ! whiteAt (road.mainWindowImage(), aaxDot); }));

    road.click (road::inPopUp (installSelector, { 274, 201 }));
    ASSERT_TRUE (road.step ("Halcyon Synth installed as VST3 and AU", 30000, [&] {
        return installedVersion (road, halcyonVST3) == "1.2.0" && installedVersion (road, halcyonAU) == "1.2.0"
               && ! popUpShows (road.mainWindowImage(), installSelector, { 100, 200 });
    }));
    EXPECT_FALSE (road.systemFile (halcyonAAX).exists()) << "a format left out was installed";
    EXPECT_EQ (road.requestCount ("GET", "/storage/v1/object/authenticated/kelm-product-downloads/"), 1);

    road.click (uninstallTab);
    ASSERT_TRUE (road.step ("Halcyon Synth on the Uninstall page", 10000, [&] {
        return road::showsColour (road.mainWindowImage(), firstInstalledCard, firstRow[halcyonCard], 24);
    }));

    // The maker publishes a newer version while the app runs. The app learns of it at its next
    // catalogue fetch, which the uninstall below brings.
    ASSERT_EQ (road.control ("POST", "/standin/v1/product-versions",
                             R"({"product_id": )" + juce::String (halcyonId) + R"(, "version": "1.3.0"})"),
               201);
    const auto fetchesBefore = road.requestCount ("GET", "/rest/v1/product_versions");

    // Remove the AU format alone.
    const auto auDot = firstInstalledCard.getPosition() + Point<int> (20, 195) + rowDot;
    road.click (auDot);
    ASSERT_TRUE (road.step ("AU chosen for removal", 5000, [&] { return whiteAt (road.mainWindowImage(), auDot); }));
    road.click (uninstallButton);
    ASSERT_TRUE (road.step ("AU uninstalled, VST3 kept", 30000, [&] {
        return ! road.systemFile (halcyonAU).exists() && installedVersion (road, halcyonVST3) == "1.2.0"
               && road.requestCount ("GET", "/rest/v1/product_versions") > fetchesBefore;
    }));

    // The Update page offers the newer version, and updates what is installed.
    road.click (updateTab);
    ASSERT_TRUE (road.step ("the newer version on the Update page", 10000, [&] {
        return road::showsColour (road.mainWindowImage(), firstInstalledCard, firstRow[halcyonCard], 24);
    }));
    road.click (updateButtonOfFirstCard);
    ASSERT_TRUE (road.step ("Halcyon Synth updated to 1.3.0", 30000, [&] {
        return installedVersion (road, halcyonVST3) == "1.3.0"
               && road.requestCount ("GET", "/storage/v1/object/authenticated/kelm-product-downloads/") == 2;
    }));
    EXPECT_FALSE (road.systemFile (halcyonAU).exists()) << "the update brought back a removed format";
    EXPECT_FALSE (road.systemFile (halcyonAAX).exists());

    // The display name, from the pencil beside the name on the user page.
    road.click (userTab);
    int pencilX = 0;
    ASSERT_TRUE (road.step ("the user page with the name and its pencil", 10000, [&] {
        const auto window = road.mainWindowImage();
        if (! window.isValid())
            return false;
        pencilX = 0;
        for (int x = nameRow.getX(); x < nameRow.getRight(); ++x)
            for (int y = nameRow.getY(); y < nameRow.getBottom(); ++y)
                if (window.getPixelAt (x, y).getBrightness() > 0.5f)
                    pencilX = x;
        return pencilX > nameRow.getX() + 20;
    }));
    road.click ({ pencilX - 6, nameRow.getCentreY() });
    ASSERT_TRUE (road.step ("the change-name pop-up", 10000, [&] {
        return popUpShows (road.mainWindowImage(), changeNamePopUp, { 180, 98 }) && popUpSettled (road, changeNamePopUp);
    }));
    road.click (road::inPopUp (changeNamePopUp, { 178, 71 }));
    road.pressKey ("ctrl+a");
    road.type ("Road Tester");
    const auto userReadsBefore = road.requestCount ("GET", "/auth/v1/user");
    road.click (road::inPopUp (changeNamePopUp, { 234, 122 }));
    ASSERT_TRUE (road.step ("the display name changed and read back", 10000, [&] {
        return road.requestCount ("PUT", "/auth/v1/user") == 1 && road.requestCount ("GET", "/auth/v1/user") > userReadsBefore;
    }));

    // Sign out: the session is revoked and forgotten.
    road.click (signOutButton);
    ASSERT_TRUE (road.step ("signed out, the session forgotten", 10000, [&] {
        return road.requestCount ("POST", "/auth/v1/logout") == 1 && ! road.sessionStored();
    }));

    // Back in with a new code: the consent is on record now, so no question this time.
    road.click (emailBox);
    road.type (email);
    road.pressKey ("Return");
    ASSERT_TRUE (road.step ("a second code is sent", 10000, [&] { return road.codesFor (email).size() == 2; }));
    const auto consentReads = road.requestCount ("GET", "/rest/v1/consents");
    road.click (codeBox);
    road.type (road.codesFor (email)[1]);
    road.pressKey ("Return");
    ASSERT_TRUE (road.step ("signed in again, without the consent question", 20000, [&] {
        const auto window = road.mainWindowImage();
        return road.requestCount ("POST", "/auth/v1/verify") == 2 && road.sessionStored()
               && road.requestCount ("GET", "/rest/v1/consents") > consentReads
               && firstRowShowsPictures (window) && ! popUpShows (window, consentPopUp, { 250, 140 });
    }));

    // The next start: no intro, and the session comes back from the keyring without a code.
    ASSERT_TRUE (road.quitApp());
    auto startedAt = road.requests().size();
    ASSERT_TRUE (road.startApp());
    ASSERT_TRUE (road.step ("a later start restores the session without a code or the intro", 20000, [&] {
        return road.mainWindowPainted() && firstRowShowsPictures (road.mainWindowImage())
               && road.requestCount ("GET", "/auth/v1/user", startedAt) > 0;
    }));
    EXPECT_TRUE (road.windows ("Vexley Kelm intro").isEmpty());
    EXPECT_EQ (road.requestCount ("POST", "/auth/v1/otp", startedAt), 0);
    EXPECT_EQ (road.requestCount ("POST", "/auth/v1/verify", startedAt), 0);

    // A newer build of the app is published: the next start must update itself first. The
    // build is this one with a mark of its own, so its bundle can be told from the old.
    const auto published = road.appBundle().getParentDirectory().getSiblingFile ("published").getChildFile ("Vexley Kelm.app");
    published.getParentDirectory().createDirectory();
    ASSERT_EQ (vktest::runCommand ({ "cp", "-a", road.appBundle().getFullPathName(), published.getParentDirectory().getFullPathName() + "/" },
                                   60000).exitCode,
               0);
    // Without its debugging information the build is a seventh of the size: quicker to publish and fetch.
    juce::StringArray strip { "strip", "--strip-debug", published.getChildFile ("Contents/MacOS/Vexley Kelm").getFullPathName() };
    for (const auto& helper : published.getChildFile ("Contents/Helpers").findChildFiles (juce::File::findFiles, false))
        strip.add (helper.getFullPathName());
    ASSERT_EQ (vktest::runCommand (strip, 60000).exitCode, 0);
    const auto mark = juce::Uuid().toString();
    ASSERT_TRUE (published.getChildFile ("Contents/Resources/build-mark").create());
    ASSERT_TRUE (published.getChildFile ("Contents/Resources/build-mark").replaceWithText (mark));
    ASSERT_EQ (road.control ("POST", "/standin/v1/app-releases",
                             R"({"version": "1.0.3", "bundle": ")" + published.getFullPathName() + R"("})"),
               201);

    ASSERT_TRUE (road.quitApp());
    startedAt = road.requests().size();
    ASSERT_TRUE (road.startApp());
    ASSERT_TRUE (road.step ("the mandatory update downloads the new build at start", 30000, [&] {
        return road.requestCount ("GET", "/storage/v1/object/public/vexley-kelm-updates/", startedAt) == 1;
    }));
    // Withdrawn now, or the new app, which is still version 1.0.2, would find it again.
    ASSERT_EQ (road.control ("DELETE", "/standin/v1/app-releases"), 200);

    ASSERT_TRUE (road.step ("the app quits and the helper puts the new build in its place", 60000, [&] {
        return ! road.appIsRunning()
               && road.appBundle().getChildFile ("Contents/Resources/build-mark").loadFileAsString() == mark;
    }));
    int updatedApp = 0;
    ASSERT_TRUE (road.step ("the new build starts and restores the session", 30000, [&] {
        updatedApp = road.processStartedFromBundle();
        return updatedApp > 0 && road.mainWindowPainted() && firstRowShowsPictures (road.mainWindowImage());
    }));

    EXPECT_TRUE (vktest::closeWindow (road.mainWindow(), [&] { return road.processStartedFromBundle() == 0; })) << "the new build did not quit";
}
