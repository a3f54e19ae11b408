// The look and the image load that the three product cards share.
#include "PagesTestSupport.h"
#include "HostileLogos.h"
#include "backend/S3ImageCache.h"
#include "pages/ProductCard.h"

#include <mutex>

namespace
{
    /** A component that loads like a card and counts what reaches it. */
    struct ProbeCard : juce::Component
    {
        // The callback that loadImages is handed as a member pointer. It bumps the card's own
        // count and the count shared by all cards, then keeps the images so a test can inspect the
        // latest delivery.
        void arrived (productcard::LoadedImages images)
        {
            // Tests wait for this to reach exactly one, so a second delivery to the same card
            // would show up here.
            ++deliveries;
            // Deliveries are also counted in a static, which still holds its value after a card is
            // deleted. That lets a test tell whether a deleted card was ever reached.
            ++anyDeliveries;
            last = std::move (images);
        }

        // Starts at zero; only arrived changes it.
        int deliveries = 0;
        productcard::LoadedImages last;
        // Shared with OtherCard and reset in each ProductCardLoad SetUp, since a static keeps its
        // value from one test to the next.
        inline static int anyDeliveries = 0;
    };

    /** Half the size of the 20 x 10 test picture, stretched. */
    const productcard::PictureSlot probeSlot { { 3.0f, 4.0f, 10.0f, 5.0f }, false };

    /** Where the probe's logo goes. */
    const juce::Rectangle<float> probeLogoArea { 2.0f, 12.0f, 16.0f, 8.0f };

    /** A second card class that loads the same way. */
    struct OtherCard : juce::Component
    {
        // Only bumps the shared ProbeCard counter, so a card of another class is still counted
        // among all deliveries.
        void arrived (productcard::LoadedImages) { ++ProbeCard::anyDeliveries; }
    };
}

TEST (ProductCardLook, ColourTextIsAlwaysOpaque)
{
    // Every expected colour has an alpha of ff, whatever alpha the text gives. So "#80c8553d"
    // drops its 80 and yields ffc8553d, while empty or non-hex text yields opaque black.
    const std::pair<const char*, juce::Colour> cases[] {
        { "#2a6f97", juce::Colour (0xff2a6f97) },
        { "002a6f97", juce::Colour (0xff2a6f97) },   // an alpha of 00 is drawn opaque
        { "#80c8553d", juce::Colour (0xffc8553d) },
        { "", juce::Colour (0xff000000) },
        { "pink", juce::Colour (0xff000000) },
        { "no colour", juce::Colour (0xff00000c) },    // only its hex digit counts
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (productcard::colourFromText (text), expected) << text;
}

// The area is 208 by 101 at (12, 24); each picture keeps its aspect ratio and is centred on the
// axis it does not fill.
TEST (ProductCardLook, PicturesAreFittedCentredAndEnlarged)
{
    const juce::Rectangle<float> area (12.0f, 24.0f, 208.0f, 101.0f);
    // An 800 by 200 picture is 4:1, so at width 208 it is 52 high, and y is 24 + (101 - 52) / 2 =
    // 48.5.
    EXPECT_EQ (productcard::fittedPictureBounds (800, 200, area), juce::Rectangle<float> (12.0f, 48.5f, 208.0f, 52.0f));
    // A 104 by 50 picture is doubled to 208 by 100, showing that small pictures are enlarged; y is
    // 24 + 0.5.
    EXPECT_EQ (productcard::fittedPictureBounds (104, 50, area), juce::Rectangle<float> (12.0f, 24.5f, 208.0f, 100.0f));
    EXPECT_EQ (productcard::fittedPictureBounds (416, 202, area), area);
    // Here height limits the fit: scaling by 0.5 gives 50.5 by 101, and x is 12 + (208 - 50.5) / 2
    // = 90.75.
    EXPECT_EQ (productcard::fittedPictureBounds (101, 202, area), juce::Rectangle<float> (90.75f, 24.0f, 50.5f, 101.0f));
    // A picture of zero width gives a rectangle at the origin with no width, as this expectation
    // pins it.
    EXPECT_EQ (productcard::fittedPictureBounds (0, 50, area), juce::Rectangle<float> (0.0f, 0.0f, 0.0f, 50.0f));
}

TEST (ProductCardLook, TitleFontIsTheLargestThatFitsUpTo32Points)
{
    // An empty title takes the 32-point cap, since nothing has to fit.
    EXPECT_FLOAT_EQ (productcard::titleFontFor ("").getHeightInPoints(), 32.0f);

    const juce::String longTitle = "Ember Saturator Deluxe Edition";
    const auto font = productcard::titleFontFor (longTitle);
    EXPECT_EQ (font.getTypefaceName(), Fonts::getVisbyBold().getTypefaceName());
    EXPECT_LT (font.getHeightInPoints(), productcard::titleFontFor ("Ember").getHeightInPoints());
    // Together with the check below, this brackets the width limit between 200 and 210 points
    // without pinning it exactly.
    EXPECT_LE (font.getStringWidthFloat (longTitle), 210.0f);
    EXPECT_GT (font.withPointHeight (font.getHeightInPoints() + 1.0f).getStringWidthFloat (longTitle), 200.0f)
        << "width is what limits a long title";
}

TEST (ProductCardLook, OnlyHttpAndHttpsLinksAreOpened)
{
    // Only http and https links pass, in any letter case, and surrounding whitespace is trimmed.
    // Links with no host, a host-less triple slash, a space or a newline are refused.
    const std::pair<const char*, const char*> cases[] {
        { "https://vexleysounds.com/products/aurora-reverb", "https://vexleysounds.com/products/aurora-reverb" },
        { "http://vexleysounds.com", "http://vexleysounds.com" },
        { "HTTPS://Vexleysounds.com/x", "HTTPS://Vexleysounds.com/x" },
        { "  https://vexleysounds.com/  ", "https://vexleysounds.com/" },
        { "", nullptr },
        { "   ", nullptr },
        { "vexleysounds.com/products", nullptr },
        { "file:///etc/passwd", nullptr },
        { "javascript:alert(1)", nullptr },
        { "ftp://vexleysounds.com/file", nullptr },
        { "mailto:support@vexleysounds.com", nullptr },
        { "https://", nullptr },
        { "https:///etc/passwd", nullptr },
        { "https://vexleysounds.com/a b", nullptr },
        { "https://vexleysounds.com/\n--new-window", nullptr },
    };
    for (auto& [text, expected] : cases)
    {
        const auto url = productcard::webLink (text);
        EXPECT_EQ (url.has_value(), expected != nullptr) << text;
        // The text is compared only when both sides expect a link, so a mismatch reported above
        // never dereferences an empty optional.
        if (url && expected != nullptr)
        {
            EXPECT_EQ (url->toString (true), expected);
        }
    }
}

TEST (ProductCardLook, PanelIsShadowedAndTintedAndKeepsItsBlur)
{
    // One shadow object serves both paints, so its render count shows whether the blur is cached
    // between them.
    platform::DropShadow shadow = productcard::makeShadow();
    juce::Image image (juce::Image::ARGB, 320, 420, true);

    const auto paint = [&] (bool loaded) {
        image.clear (image.getBounds(), juce::Colours::white);
        juce::Graphics g (image);
        // The origin offset places the 240 by 330 card at 40..280 across and 40..370 down, which
        // leaves margin in the image for the shadow.
        g.setOrigin (40, 40);
        productcard::paintPanel (g, shadow, { 0, 0, 240, 330 }, juce::Colour (0xff2a6f97), loaded);
    };

    paint (false);
    // Row 41 is one pixel inside the card's top edge. Before the pictures load, the panel there is
    // dark grey.
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (160, 41), juce::Colour (0xff292929), 2));
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (160, 300), juce::Colours::black));
    // This pixel is 5 rows below the card's bottom edge at 370.
    const auto shadowBelow = image.getPixelAt (160, 375);
    EXPECT_LT (shadowBelow.getBrightness(), 0.95f) << "the shadow spills below the card";
    // Row 5 is 35 rows above the card; a darker pixel below than above shows the shadow is cast
    // downward.
    EXPECT_LT (shadowBelow.getBrightness(), image.getPixelAt (160, 5).getBrightness()) << "more below than above";

    paint (true);
    // Once loaded, the top of the panel takes the product's colour.
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (160, 41), juce::Colour (0xff2a6f97), 3));
    // At row 140, 100 pixels into the card, the tint is mixed toward black by 100 / 206.25, about
    // 0.485. The tint thus fades to black about 206 pixels down.
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (160, 140), juce::Colour (0xff2a6f97).interpolatedWith (juce::Colours::black, 100.0f / 206.25f), 3));
    // Two paints of the same bounds produced one render, so the blur is reused, not recomputed.
    EXPECT_EQ (shadow.getRenderCount(), 1) << "a repaint of the same card blurs nothing again";
}

class ProductCardLoad : public pagestest::SignedInTest
{
protected:
    // Each test starts with a 20 by 10 orange picture and a green square logo in the images
    // bucket.
    void SetUp() override
    {
        SignedInTest::SetUp();
        ProbeCard::anyDeliveries = 0;
        put ("pack.png", pngOf (20, 10, juce::Colours::orange));
        put ("logo.svg", std::string (kittest::squareIcon ("#00ff00").toRawUTF8()));
    }

    size_t requestsFor (const std::string& key) const
    {
        // Counts the GETs the storage received on the authenticated object path for this key; a
        // request served from the cache does not add to it.
        return backend->requestsTo ("GET", "/storage/v1/object/authenticated/kelm-images/" + key).size();
    }
};

TEST_F (ProductCardLoad, PictureAndLogoArriveOnTheMessageThread)
{
    ProbeCard card;
    // The arguments are the card, picture key, logo key, picture slot, logo area and client, then
    // the member the result is posted to.
    productcard::loadImages (card, "pack.png", "logo.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    // The result is posted to the message thread, so nothing can arrive until the loop is pumped.
    EXPECT_EQ (card.deliveries, 0) << "nothing arrives before the message loop runs";

    ASSERT_TRUE (vktest::pumpUntil ([&] { return card.deliveries == 1; }));
    // The slot is 10 by 5, so the 20 by 10 picture is scaled down once and stored at that size.
    EXPECT_EQ (card.last.picture.getBounds(), juce::Rectangle<int> (10, 5)) << "kept at the size the slot draws it";
    EXPECT_TRUE (kittest::colourNear (card.last.picture.getPixelAt (5, 2), juce::Colours::orange, 2));
    ASSERT_TRUE (card.last.logo.isValid());
    // The logo area is 16 by 8, and the logo is rendered at exactly that size.
    EXPECT_EQ (card.last.logo.getBounds(), juce::Rectangle<int> (16, 8)) << "drawn at the size of its area";
    EXPECT_EQ (requestsFor ("logo.svg"), 1u);

    // A second card finds both in the cache.
    ProbeCard again;
    productcard::loadImages (again, "pack.png", "logo.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return again.deliveries == 1; }));
    EXPECT_TRUE (again.last.picture.isValid());
    // juce::Image equality compares the shared pixel data, so this shows the cache hands both
    // cards the same image.
    EXPECT_TRUE (again.last.picture == card.last.picture) << "both cards show one scaled copy";
    // One request per key in total shows the second card was served without a download.
    EXPECT_EQ (requestsFor ("pack.png"), 1u);
    EXPECT_EQ (requestsFor ("logo.svg"), 1u);
}

TEST_F (ProductCardLoad, MissingObjectsAndEmptyKeysGiveNothing)
{
    ProbeCard card;
    // A missing picture and an empty logo key still end in one delivery, with both images invalid.
    productcard::loadImages (card, "absent.png", "", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return card.deliveries == 1; }));
    EXPECT_FALSE (card.last.picture.isValid());
    EXPECT_FALSE (card.last.logo.isValid());

    ProbeCard noKeys;
    // An empty picture key skips only the picture; the logo is still requested, as the count below
    // shows.
    productcard::loadImages (noKeys, "", "absent.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return noKeys.deliveries == 1; }));
    EXPECT_FALSE (noKeys.last.logo.isValid());
    EXPECT_EQ (requestsFor ("absent.svg"), 1u);
}

TEST_F (ProductCardLoad, WithoutASessionNothingIsStarted)
{
    // This drops the session that SetUp made current.
    supabase::currentSession.reset();
    ProbeCard card;
    productcard::loadImages (card, "pack.png", "logo.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    // Pumping for a while gives any stray delivery or request a chance to appear before the
    // checks.
    vktest::pump (300);
    EXPECT_EQ (card.deliveries, 0);
    EXPECT_TRUE (backend->requests().empty());
}

TEST_F (ProductCardLoad, ACardDeletedWhileItsLoadRunsIsNeverTouched)
{
    backend->setFault ("GET /storage/v1/object/authenticated/kelm-images/pack.png", { 0, 300 });

    auto doomed = std::make_unique<ProbeCard>();
    productcard::loadImages (*doomed, "pack.png", "absent.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    // The card is deleted only after its picture request has gone out, so the deletion lands while
    // its load is running.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return requestsFor ("pack.png") == 1; }));
    doomed.reset();

    // A card that starts later is served after the deleted one's picture, through the same lock.
    OtherCard other;
    // A card of another class loads the same picture with no logo, behind the deleted card's job.
    productcard::loadImages (other, "pack.png", "", probeSlot, probeLogoArea, client, &OtherCard::arrived);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ProbeCard::anyDeliveries == 1; }));
    // Pumping on gives any late delivery to the deleted card time to show in the shared count.
    vktest::pump (200);

    EXPECT_EQ (ProbeCard::anyDeliveries, 1) << "only the live card got its result";
    // The deleted card's logo key was never requested, so its job ended after the picture step.
    EXPECT_EQ (requestsFor ("absent.svg"), 0u) << "the deleted card's job stopped after its picture";
}

// A grid of many cards loads on a few workers; the jobs of cards deleted before their turn
// are dropped without a request.
TEST_F (ProductCardLoad, ManyCardsShareAFewWorkersAndDeletedCardsAreDropped)
{
    // Counts the process's threads through /proc/self/task, one directory per thread.
    const auto threads = [] {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    };
    const auto before = threads();

    constexpr int count = 40;
    std::vector<std::unique_ptr<ProbeCard>> cards;
    for (int i = 0; i < count; ++i)
    {
        const auto key = "pack-" + juce::String (i) + ".png";
        backend->setFault ("GET /storage/v1/object/authenticated/kelm-images/" + key.toStdString(), { 0, 50 });
        cards.push_back (std::make_unique<ProbeCard>());
        productcard::loadImages (*cards.back(), key, "", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    }
    // The number of threads added while all 40 loads were started.
    const auto most = threads() - before;

    // A rebuild: every card but the last goes before the message loop runs again.
    for (int i = 0; i < count - 1; ++i)
        cards[(size_t) i].reset();
    // Only the last card is still alive, and it must get exactly one delivery.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return cards.back()->deliveries == 1; }));

    // Forty loads add at most two threads, so the jobs queue on a few workers.
    EXPECT_LE (most, 2) << "threads started for " << count << " cards";
    EXPECT_EQ (ProbeCard::anyDeliveries, 1);

    int requested = 0;
    for (int i = 0; i < count; ++i)
        requested += (int) requestsFor ("pack-" + std::to_string (i) + ".png");
    // Of 40 keys, at most three were fetched: those already in flight when their cards were
    // deleted, plus the surviving card's.
    EXPECT_LE (requested, 3) << "the deleted cards' jobs that had not started made no request";
}

// A logo is fetched never on the message thread, which keeps running while the storage takes
// its time.
TEST_F (ProductCardLoad, TheMessageLoopKeepsRunningWhileALogoIsFetched)
{
    // The object is HTML, not SVG, so no logo can be built from it.
    put ("broken.svg", "<html>not a logo</html>");
    standin::Fault held;
    // A held fault keeps the request open until releaseHeld is called.
    held.hold = true;
    backend->setFault ("GET /storage/v1/object/authenticated/kelm-images/broken.svg", held);

    ProbeCard card;
    productcard::loadImages (card, "", "broken.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);

    // The storage holds the request while the message loop runs on; only the loop lets it go.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return requestsFor ("broken.svg") == 1; }, 15000));
    // While the request is held, the card has received nothing.
    EXPECT_EQ (card.deliveries, 0);
    ASSERT_TRUE (vktest::pumpUntil ([&] {
        // The release is made inside the predicate, so it happens on a later pass of the pump,
        // while the loop is running.
        backend->releaseHeld();
        return card.deliveries == 1;
    }, 30000));

    EXPECT_EQ (requestsFor ("broken.svg"), 1u);
    // The body could not be read as a logo, so the delivery has none.
    EXPECT_FALSE (card.last.logo.isValid());
}

namespace
{
    using vktest::logoOf;

    // Appended to each shape so its path draws as a white, two-unit-wide unfilled stroke, which
    // makes the dashes show as ink.
    const juce::String stroked = " fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2\"";

    /** Each log line with the thread it was written on. */
    class ThreadLog : private juce::Logger
    {
    public:
        // Installs itself as the current logger and keeps the previous one, so the destructor can
        // restore it.
        ThreadLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~ThreadLog() override { juce::Logger::setCurrentLogger (previous); }

        struct Line
        {
            juce::String text;
            // Recorded when the line is logged, which tells worker lines from message-thread
            // lines.
            bool onMessageThread;
        };

        // Copies the matching lines under the lock, since workers may still be logging.
        std::vector<Line> linesWith (const juce::String& text)
        {
            const std::lock_guard<std::mutex> scope (lock);
            std::vector<Line> found;
            for (auto& line : lines)
                if (line.text.contains (text))
                    found.push_back (line);
            return found;
        }

    private:
        // Can be called from any thread; the lock guards the vector against concurrent writes.
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> scope (lock);
            lines.push_back ({ message, juce::MessageManager::getInstance()->isThisTheMessageThread() });
        }

        juce::Logger* previous;
        std::mutex lock;
        std::vector<Line> lines;
    };

}

// Logos built to exhaust the machine: a card gets none and shows its title, whether the
// logo is read from the cache an earlier run filled or downloaded again; nothing is kept,
// and the refusal is made on the card's worker, never on the message thread.
class HostileLogo : public ProductCardLoad, public ::testing::WithParamInterface<juce::String>
{
};

TEST_P (HostileLogo, IsRefusedOnTheWorkerAndNeverKept)
{
    const auto bytes = vktest::hostileLogo (GetParam());
    put ("hostile.svg", bytes, "image/svg+xml");
    // The cache file the loader uses for this key and extension.
    const auto entry = S3ImageCache::getDefaultCacheDir().getChildFile (S3ImageCache::getFileNameForKey ("hostile.svg", ".svg"));
    // Seeding the cache means the first read comes from disk. The single request expected below
    // shows the refused entry led to one fresh download, which was refused as well.
    ASSERT_TRUE (entry.replaceWithData (bytes.data(), bytes.size()));

    ThreadLog log;
    ProbeCard card;
    productcard::loadImages (card, "", "hostile.svg", probeSlot, probeLogoArea, client, &ProbeCard::arrived);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return card.deliveries == 1; }, 120000));

    EXPECT_FALSE (card.last.logo.isValid());
    // The refused cache entry is deleted, and the refused download is not written back.
    EXPECT_FALSE (entry.exists()) << "the refused entry is removed and not stored again";
    EXPECT_EQ (requestsFor ("hostile.svg"), 1u);

    const auto lines = log.linesWith ("hostile.svg");
    // At least one log line names the key, and every such line must come from a worker.
    EXPECT_FALSE (lines.empty()) << "the refusal is told";
    for (auto& line : lines)
        EXPECT_FALSE (line.onMessageThread) << line.text;
}

// One test runs for each hostile logo name, and the name becomes the test's name.
INSTANTIATE_TEST_SUITE_P (Hostile, HostileLogo, ::testing::ValuesIn (vktest::hostileLogoNames()),
                          [] (const auto& info) { return info.param.toStdString(); });

namespace
{
    struct DashedRow
    {
        const char* name;
        juce::String shape;
    };

    // The same ten-on, ten-off dash over a 100-unit line at y 20, given in several ways. The
    // transform row doubles a 50-unit line, and the round-dot row uses zero-length dashes with
    // round caps.
    const DashedRow dashedRows[] {
        { "InAnAttribute", "<path d=\"M0 20 H100\"" + stroked + " stroke-dasharray=\"10 10\"/>" },
        { "InAStyleAttribute", "<path d=\"M0 20 H100\" style=\"fill:none;stroke:#ffffff;stroke-width:2;stroke-dasharray:10,10\"/>" },
        { "FromAStyleSheet", "<style>.d { stroke-dasharray: 10 10 }</style><path class=\"d\" d=\"M0 20 H100\"" + stroked + "/>" },
        { "OfOneLength", "<path d=\"M0 20 H100\"" + stroked + " stroke-dasharray=\"10\"/>" },
        { "ScaledByATransform", "<path transform=\"scale(2)\" d=\"M0 10 H50\"" + stroked + " stroke-dasharray=\"10 10\"/>" },
        { "AsRoundDots", "<path d=\"M5 20 H100\"" + stroked + " stroke-linecap=\"round\" stroke-dasharray=\"0 10\"/>" },
    };

    // Lets the test framework print a row by its name instead of its bytes.
    void PrintTo (const DashedRow& row, std::ostream* out) { *out << row.name; }
}

// Ordinary dashed logos are drawn with their dashes, and kept.
class DashedLogo : public ProductCardLoad, public ::testing::WithParamInterface<DashedRow>
{
};

TEST_P (DashedLogo, IsDrawnWithItsDashesAndKept)
{
    const auto bytes = logoOf (GetParam().shape);
    put ("dashed.svg", bytes, "image/svg+xml");

    ProbeCard card;
    // The logo area is 100 by 40, matching the shapes' coordinates.
    productcard::loadImages (card, "", "dashed.svg", probeSlot, { 0.0f, 0.0f, 100.0f, 40.0f }, client, &ProbeCard::arrived);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return card.deliveries == 1; }, 60000));
    const auto logo = card.last.logo;
    ASSERT_TRUE (logo.isValid());

    // Along the line, ink and gaps take turns five times over.
    const int y = juce::roundToInt (20.0f * (float) logo.getHeight() / 40.0f);
    int changes = 0;
    bool inked = false;
    for (int x = 0; x < logo.getWidth(); ++x)
    {
        // A pixel counts as ink above half alpha.
        const bool now = logo.getPixelAt (x, y).getAlpha() > 128;
        changes += now != inked;
        inked = now;
    }
    // Five dashes give five entries and five exits into ink. At least nine must be seen, allowing
    // for a dash that runs to the edge.
    EXPECT_GE (changes, 9);

    const auto entry = S3ImageCache::getDefaultCacheDir().getChildFile (S3ImageCache::getFileNameForKey ("dashed.svg", ".svg"));
    // An ordinary logo is kept in the cache byte for byte.
    EXPECT_EQ (entry.loadFileAsString().toStdString(), bytes);
}

INSTANTIATE_TEST_SUITE_P (Ordinary, DashedLogo, ::testing::ValuesIn (dashedRows),
                          [] (const auto& info) { return std::string (info.param.name); });

// Text logos of many cards, loaded by both image workers at once, all arrive: the renderer
// draws them one after another in its own process, with no typeface of the app's shared.
TEST_F (ProductCardLoad, TextLogosLoadedByBothWorkersAtOnceAllArrive)
{
    // 24 text logos with font sizes from 8 to 31, all loaded at once.
    constexpr int count = 24;
    std::vector<std::unique_ptr<ProbeCard>> cards;
    for (int i = 0; i < count; ++i)
    {
        const auto key = "text-" + std::to_string (i) + ".svg";
        put (key, logoOf ("<text x=\"0\" y=\"30\" font-family=\"DejaVu Sans\" font-size=\"" + juce::String (8 + i) + "\">Kelm "
                          + juce::String (i) + "</text>"),
             "image/svg+xml");
        cards.push_back (std::make_unique<ProbeCard>());
        productcard::loadImages (*cards.back(), "", key, probeSlot, { 0.0f, 0.0f, 100.0f, 40.0f }, client, &ProbeCard::arrived);
    }

    // Every one of the 24 deliveries must arrive, each carrying a valid logo.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ProbeCard::anyDeliveries == count; }, 120000));
    for (auto& card : cards)
        EXPECT_TRUE (card->last.logo.isValid());
}
