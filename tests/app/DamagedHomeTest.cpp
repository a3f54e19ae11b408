// The built app started on a home whose files a full disk, a cut download or a hand edit
// damaged: it starts, paints its pages and mends what it can, at every start.
#include "RunningApp.h"
#include "BadPictures.h"
#include "HostileLogos.h"
#include "Catalogue.h"
#include "UiTestSupport.h"
#include "backend/Pictures.h"
#include "backend/S3ImageCache.h"

#include <algorithm>
#include <map>

namespace
{
    /** The first row of the Download page: three cards, newest first, in their product colours. */
    juce::Rectangle<int> firstRowCard (int index) { return { 278 + 268 * index, 165, 240, 120 }; }
    const juce::Colour firstRowColours[] { juce::Colour (0xffd4a72c), juce::Colour (0xffa07845), juce::Colour (0xff8e6cc2) };

    bool showsColour (const juce::Image& shot, juce::Rectangle<int> area, juce::Colour colour)
    {
        for (int y = area.getY(); y < area.getBottom(); y += 2)
            for (int x = area.getX(); x < area.getRight(); x += 2)
            {
                const auto pixel = shot.getPixelAt (x, y);
                if (std::abs (pixel.getRed() - colour.getRed()) <= 24 && std::abs (pixel.getGreen() - colour.getGreen()) <= 24
                    && std::abs (pixel.getBlue() - colour.getBlue()) <= 24)
                    return true;
            }
        return false;
    }

    /** Whether the window shows the Download page's first row of cards; `shot` keeps the picture taken. */
    bool showsFirstRow (const juce::String& window, juce::Image& shot)
    {
        shot = vktest::windowImage (window);
        if (! shot.isValid())
            return false;
        for (int i = 0; i < 3; ++i)
            if (! showsColour (shot, firstRowCard (i), firstRowColours[i]))
                return false;
        return true;
    }
}

/** The home an earlier run left, damaged before this start. */
class DamagedHome : public RunningApp
{
protected:
    void SetUp() override
    {
        RunningApp::SetUp();
        damageCachedPictures();
    }

    /** Every demo product's pack picture is in the image cache, each damaged in another way of
        the table of bad pictures, the PNG ones first (the cache keeps PNG files). */
    void damageCachedPictures()
    {
        auto bad = vktest::badPictureNames();
        std::sort (bad.rbegin(), bad.rend());
        size_t next = 0;
        for (const auto& row : standin::Catalogue::of (*backend).tables().products)
        {
            const auto key = juce::String (row.value ("pack_image_link", ""));
            const auto bytes = vktest::badPicture (bad[next++ % bad.size()]);
            const auto file = cachedPicture (key);
            ASSERT_TRUE (file.create() && file.appendData (bytes.getData(), bytes.getSize()));
            damaged[key] = bytes;
        }
    }

    static juce::File cachedPicture (const juce::String& key)
    {
        return S3ImageCache::getDefaultCacheDir().getChildFile (S3ImageCache::getFileNameForKey (key, ".png"));
    }

    /** Whether every damaged entry was removed or replaced; with `decodes`, replaced by a
        picture that decodes. */
    bool cacheMended (bool decodes = false) const
    {
        for (const auto& [key, bytes] : damaged)
        {
            juce::MemoryBlock now;
            if (cachedPicture (key).loadFileAsData (now)
                && (now == bytes || (decodes && ! pictures::decode (now.getData(), now.getSize()).isValid())))
                return false;
        }
        return true;
    }

    std::map<juce::String, juce::MemoryBlock> damaged;
};

TEST_F (DamagedHome, StartsAndPaintsTheDownloadPage)
{
    ASSERT_TRUE (app.start());
    const auto window = app.findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty());

    juce::Image shot;
    const auto painted = [&] { return showsFirstRow (window, shot); };
    EXPECT_TRUE (vktest::pumpUntil ([&] { return ! app.isRunning() || (painted() && cacheMended()); }, 30000));
    ASSERT_TRUE (app.isRunning()) << "the app ended";
    vktest::saveImage (shot, "damaged-home-download-page");
    EXPECT_TRUE (painted()) << "the Download page's first row shows its cards";
    EXPECT_TRUE (cacheMended (true)) << "a damaged picture is still in the cache";

    // It keeps running: the old crash came on an image worker a moment after the start.
    vktest::pump (2000);
    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (painted());
}

// An earlier run filled the cache with logos built to crash, hold or blow up the app, or to
// draw nothing: the Download page is painted all the same, and the window answers a click on
// the Update tab. The catalogue has fewer logos than the table has rows: the app starts once
// for each handful of rows, until every row has been in the cache.
TEST_F (DamagedHome, HostileLogosInTheCacheLeaveTheWindowPaintedAndAnswering)
{
    juce::StringArray keys;
    for (const auto& row : standin::Catalogue::of (*backend).tables().products)
        if (const auto key = juce::String (row.value ("logo_svg_link", "")); key.isNotEmpty())
            keys.add (key);
    ASSERT_FALSE (keys.isEmpty());

    const auto hostile = vktest::hostileLogoNames();
    for (size_t first = 0; first < hostile.size(); first += (size_t) keys.size())
    {
        SCOPED_TRACE ("from row " + hostile[first].toStdString());
        for (int i = 0; i < keys.size(); ++i)
        {
            const auto bytes = vktest::hostileLogo (hostile[(first + (size_t) i) % hostile.size()]);
            const auto file = S3ImageCache::getDefaultCacheDir().getChildFile (S3ImageCache::getFileNameForKey (keys[i], ".svg"));
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        }

        ASSERT_TRUE (app.start());
        const auto window = app.findWindow ("Vexley Kelm");
        ASSERT_TRUE (window.isNotEmpty());

        juce::Image shot;
        const auto downloadPageShows = [&] { return showsFirstRow (window, shot); };
        EXPECT_TRUE (vktest::pumpUntil ([&] { return ! app.isRunning() || downloadPageShows(); }, 60000));
        ASSERT_TRUE (app.isRunning()) << "the app ended";
        ASSERT_TRUE (downloadPageShows());

        const juce::Point<int> updateTab { 125, 149 };
        vktest::runCommand ({ "xdotool", "mousemove", "--window", window, juce::String (updateTab.x), juce::String (updateTab.y) });
        vktest::pump (150);
        vktest::runCommand ({ "xdotool", "click", "1" });
        EXPECT_TRUE (vktest::pumpUntil ([&] { return ! app.isRunning() || ! downloadPageShows(); }, 60000))
            << "the click on the Update tab changed nothing";
        EXPECT_TRUE (app.isRunning());
        app.kill();
    }
}

// Two instances of the app for one user (two X sessions, one home) start on a warm image
// cache at the same moment: neither refuses nor deletes a logo the other is drawing.
TEST_F (RunningApp, TwoInstancesOnOneHomeRefuseAndDeleteNoLogo)
{
    const auto cachedLogos = [] {
        return S3ImageCache::getDefaultCacheDir().findChildFiles (juce::File::findFiles, false, "*.svg", juce::File::FollowSymlinks::no);
    };

    // A first run fills the cache.
    {
        ASSERT_TRUE (app.start());
        const auto window = app.findWindow ("Vexley Kelm");
        ASSERT_TRUE (window.isNotEmpty());
        juce::Image shot;
        ASSERT_TRUE (vktest::pumpUntil ([&] { return showsFirstRow (window, shot) && ! cachedLogos().isEmpty(); }, 60000));
        app.kill();
    }
    const auto warm = cachedLogos();

    // The second instance has a session of its own: a runtime folder of its own.
    vktest::AppProcess other;
    ASSERT_TRUE (app.start());
    const auto otherRuntime = vktest::processFolder().getChildFile ("other-runtime");
    ASSERT_TRUE (otherRuntime.createDirectory());
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ::setenv ("XDG_RUNTIME_DIR", otherRuntime.getFullPathName().toRawUTF8(), 1);
    const bool otherStarted = other.start();
    ::setenv ("XDG_RUNTIME_DIR", runtime.toRawUTF8(), 1);
    ASSERT_TRUE (otherStarted);

    const auto window = app.findWindow ("Vexley Kelm"), otherWindow = other.findWindow ("Vexley Kelm");
    ASSERT_TRUE (window.isNotEmpty());
    ASSERT_TRUE (otherWindow.isNotEmpty());
    // Both windows open centred: set apart, so that neither covers the other's first row.
    vktest::runCommand ({ "xdotool", "windowmove", window, "0", "0" });
    vktest::runCommand ({ "xdotool", "windowmove", otherWindow, "820", "330" });
    vktest::runCommand ({ "xdotool", "windowraise", otherWindow });
    juce::Image shot, otherShot;
    EXPECT_TRUE (vktest::pumpUntil ([&] { return showsFirstRow (window, shot) && showsFirstRow (otherWindow, otherShot); }, 60000));
    vktest::saveImage (shot, "two-instances-first");
    vktest::saveImage (otherShot, "two-instances-second");
    vktest::pump (2000);

    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (other.isRunning());
    for (const auto& logo : warm)
        EXPECT_TRUE (logo.existsAsFile()) << logo.getFileName() << " was deleted";
    EXPECT_EQ (S3ImageCache::getDefaultCacheDir().getNumberOfChildFiles (juce::File::findFiles), cachedLogos().size()
               + S3ImageCache::getDefaultCacheDir().getNumberOfChildFiles (juce::File::findFiles, "*.png"))
        << "nothing but pictures and logos in the cache";
    other.kill();
}
