// The Download page: cards, grid and page, over the stand-in and with the real install helper.
#include "PagesTestSupport.h"
#include "BadPictures.h"
#include "backend/Pictures.h"
#include "backend/S3ImageCache.h"
#include "platform/Worker.h"
#include "pages/DownloadSection.h"
#include "ui/Assets.h"

#include <random>

using kittest::colourNear;
using pagestest::errorColour;
using pagestest::hasToast;
using pagestest::installedFile;
using pagestest::successColour;
using pagestest::toasts;

namespace
{
    Product product (int id, const juce::String& title, const juce::String& createdAt)
    {
        Product p;
        p.id = id;
        p.title = title;
        p.slogan = "Slogan of " + title;
        p.createdAt = supabase::Database::toJuceTime (createdAt);
        p.color = "#2a6f97";
        p.packImageLink = "products/" + title + "/pack.png";
        p.logoSvgLink = "products/" + title + "/logo.svg";
        return p;
    }

    juce::StringArray titlesOf (const DownloadScrollView& view)
    {
        juce::StringArray titles;
        for (auto* card : view.cards)
            titles.add (card->product.title);
        return titles;
    }

    /** The bounds of the nearly white pixels in the area. */
    juce::Rectangle<int> whiteInk (const juce::Image& image, juce::Rectangle<int> area)
    {
        juce::Rectangle<int> ink;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.9f && image.getPixelAt (x, y).getSaturation() < 0.1f)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        return ink;
    }
}

// Layout and order need no backend: without a session the cards stay skeletons.
class DownloadGrid : public vktest::BackendTest
{
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        client = supabase::Client (baseUrl(), backend->options().anonKey);
    }

    void TearDown() override
    {
        section.reset();
        BackendTest::TearDown();
    }

    supabase::Client client;
    supabase::Database database { client };
    std::unique_ptr<DownloadSection> section = std::make_unique<DownloadSection> (database, client);
};

TEST_F (DownloadGrid, NewestFirstThreeToARowAndTheContentHeightFollowsThePadding)
{
    section->setSize (850, 675);
    ASSERT_TRUE (supabase::currentSession == nullptr);

    section->scrollView.setProducts ({ product (1, "Third of March", "2024-03-03 10:00:00+00"),
                                       product (2, "First of March", "2024-03-01 10:00:00+00"),
                                       product (3, "Second of March", "2024-03-02 10:00:00+00") });
    EXPECT_EQ (titlesOf (section->scrollView), juce::StringArray ({ "Third of March", "Second of March", "First of March" }));

    juce::Array<Product> seven;
    for (int i = 0; i < 7; ++i)
        seven.add (product (10 + i, "Product " + juce::String (i), "2024-01-0" + juce::String (7 - i) + " 00:00:00+00"));
    section->scrollView.setProducts (seven);
    section->paddedCardCount = 9;
    section->resized();

    ASSERT_EQ (section->scrollView.cards.size(), 7);
    const juce::Rectangle<int> expected[] { { 28, 30, 240, 330 }, { 296, 30, 240, 330 }, { 564, 30, 240, 330 },
                                            { 28, 388, 240, 330 }, { 296, 388, 240, 330 }, { 564, 388, 240, 330 },
                                            { 28, 746, 240, 330 } };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (section->scrollView.cards[i]->getBounds(), expected[i]) << i;
    EXPECT_EQ (section->scrollView.getHeight(), 1110);
    EXPECT_EQ (section->viewport.getBounds(), juce::Rectangle<int> (0, 60, 846, 553));
    EXPECT_TRUE (section->viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (section->viewport.isHorizontalScrollBarShown());

    // No session: skeletons, hidden buttons, no version to install and no request at all.
    vktest::pump (300);
    for (auto* card : section->scrollView.cards)
    {
        EXPECT_FALSE (card->imagesLoaded);
        EXPECT_FALSE (card->installButton.isVisible());
        EXPECT_FALSE (card->websiteButton.isVisible());
        EXPECT_FALSE (card->installButton.isEnabled());
        EXPECT_EQ (card->installButton.disabledText, "No version found...");
    }
    EXPECT_TRUE (backend->requests().empty());

    // The placeholder picture comes once the image workers have scaled it; the message thread
    // never decodes its full size.
    const auto bare = kittest::paintAndSave (*section->scrollView.cards[0], juce::Colours::white, "download-card-skeleton-bare");
    ASSERT_TRUE (vktest::pumpUntil ([] {
        return productcard::preparedEmbeddedPicture (assets::packPlaceholderPicture, DownloadCard::pictureSlot).isValid();
    }, 10000));
    vktest::pump (50);
    const auto image = kittest::paintAndSave (*section->scrollView.cards[0], juce::Colours::white, "download-card-skeleton");
    int changed = 0;
    for (int y = 0; y < 323; y += 4)
        for (int x = 7; x < 232; x += 4)
            changed += image.getPixelAt (x, y) != bare.getPixelAt (x, y);
    EXPECT_GT (changed, 100) << "the skeleton shows its placeholder";
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 230), juce::Colour (0xff515151)));   // title block
    EXPECT_TRUE (colourNear (image.getPixelAt (210, 300), juce::Colour (0xff515151)));   // website button block
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 30), juce::Colour (0xff292929).interpolatedWith (juce::Colours::black, 30.0f / 206.25f), 3));

    section->scrollView.setProducts ({});
    section->paddedCardCount = 2;
    section->resized();
    EXPECT_TRUE (section->scrollView.cards.isEmpty());
    EXPECT_EQ (section->scrollView.getHeight(), 30);
}

// A long catalogue costs what a screenful of cards costs: card components exist only in and
// near the view, at their places in the order of the whole list, and follow the scroll.
TEST_F (DownloadGrid, ALongListHasCardsOnlyNearTheViewAndTheyFollowTheScroll)
{
    section->setSize (850, 675);
    constexpr int count = 3000;
    juce::Array<Product> many;
    for (int i = 0; i < count; ++i)   // the higher the id, the newer
        many.add (product (i + 1, "Product " + juce::String (i + 1),
                           juce::String::formatted ("2024-01-01 %02d:%02d:%02d+00", i / 3600, i / 60 % 60, i % 60)));
    std::random_device seed;
    std::shuffle (many.begin(), many.end(), std::mt19937 (seed()));

    auto& grid = section->scrollView;
    grid.setProducts (many);
    section->paddedCardCount = grid.cardCount() + 2;
    section->resized();
    ASSERT_EQ (grid.cardCount(), count);
    EXPECT_EQ (grid.getHeight(), (count + 2) / 3 * 360 + 30);

    const auto expectCardsNearTheView = [&] (const char* where) {
        const auto view = section->viewport.getViewArea();
        ASSERT_FALSE (grid.cards.isEmpty()) << where;
        EXPECT_LE (grid.cards.size(), 3 * (5 * view.getHeight() / 358 + 2)) << where;
        int previous = -1;
        for (auto* card : grid.cards)
        {
            const auto place = grid.placeOf (card);
            EXPECT_GT (place, previous) << where << ": in grid order";
            previous = place;
            EXPECT_EQ (card->product.id, count - place) << where << ": newest first";
            EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (28 + 268 * (place % 3), 30 + 358 * (place / 3), 240, 330)) << where;
            EXPECT_TRUE (card->getBounds().intersects (view.expanded (0, 2 * view.getHeight()))) << where << ": near the view";
            EXPECT_TRUE (card->isVisible() && card->getParentComponent() == &grid) << where;
        }
        for (int place = 0; place < count; ++place)
        {
            if (! grid.geometry.boundsOf (place).intersects (view))
                continue;
            const auto* shown = grid.getComponentAt (grid.geometry.boundsOf (place).getCentre());
            ASSERT_TRUE (shown != nullptr && (dynamic_cast<const DownloadCard*> (shown) != nullptr
                                              || dynamic_cast<const DownloadCard*> (shown->getParentComponent()) != nullptr))
                << where << ": place " << place << " in view has its card";
        }
    };

    expectCardsNearTheView ("top");
    const juce::Component::SafePointer<DownloadCard> first (grid.cards.getFirst());

    // A small step keeps the cards it had; a long way down they are replaced.
    section->viewport.setViewPosition (0, 120);
    EXPECT_EQ (grid.cards.getFirst(), first.getComponent()) << "a step back and forth makes no new cards";
    section->viewport.setViewPosition (0, grid.getHeight() / 2);
    expectCardsNearTheView ("middle");
    EXPECT_EQ (first.getComponent(), nullptr) << "the top's cards went";
    // The page is 360 pixels a row tall while the cards are 358 apart: the last row lies above its end.
    const auto lastRowTop = grid.geometry.boundsOf (count - 1).getY();
    section->viewport.setViewPosition (0, lastRowTop);
    expectCardsNearTheView ("bottom");
    ASSERT_FALSE (grid.cards.isEmpty());
    EXPECT_EQ (grid.cards.getLast()->product.id, 1) << "the oldest last";

    // The install road's card is made where it is, even far from the view, and goes with the next scroll.
    const juce::Component::SafePointer<DownloadCard> far (grid.firstCardOf (count));
    ASSERT_NE (far.getComponent(), nullptr);
    EXPECT_EQ (grid.placeOf (far), 0);
    EXPECT_EQ (grid.firstCardOf (count + 1), nullptr);
    section->viewport.setViewPosition (0, lastRowTop - 800);
    EXPECT_EQ (far.getComponent(), nullptr);

    // Back at the top: the first place has a card again, a new one.
    section->viewport.setViewPosition (0, 0);
    expectCardsNearTheView ("top again");
    EXPECT_EQ (grid.cards.getFirst()->product.id, count);
}

TEST_F (DownloadGrid, WebsiteButtonOpensOnlyWebLinksAndNeverThroughAShell)
{
    const pagestest::BrowserStub browser;
    const auto& opened = browser.opened;

    const auto click = [&] (const juce::String& link) {
        auto p = product (1, "Linked", "2024-01-01 00:00:00+00");
        p.websiteLink = link;
        DownloadCard card (p, database, client);
        card.websiteButton.triggerClick();
        vktest::pump (50);
    };

    for (auto* ignored : { "", "file:///etc/passwd", "javascript:alert(1)", "vexleysounds.com" })
        click (ignored);

    const juce::String crafted = "https://vexleysounds.com/a;touch${IFS}pwned";
    click (crafted);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return opened.existsAsFile(); }));
    vktest::pump (200);

    EXPECT_EQ (opened.loadFileAsString(), crafted + "\n");
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

class DownloadPage : public pagestest::PageTest<DownloadSection>
{
protected:
    /** Runs the message loop until the card's install has ended, noting what the bar showed meanwhile. */
    bool waitForInstall (DownloadCard& c)
    {
        return vktest::pumpUntil ([&] {
            labelsSeen.addIfNotAlreadyThere (c.progressBar.label);
            buttonHiddenMeanwhile = buttonHiddenMeanwhile || ! c.installButton.isVisible();
            return ! c.progressBar.isVisible() && c.installButton.isVisible();
        }, 60000);
    }

    /** Changes Aurora Reverb's version rows, installs its VST3 and expects the install to
        fail: the button back, one error toast, nothing installed, no event. */
    void expectFailedInstall (const std::function<void (nlohmann::json& row)>& changeRow,
                              const std::function<void()>& beforeInstall = {})
    {
        changeVersionRows ("product_id", 1, changeRow);
        loadCatalogue();
        showPage();
        if (beforeInstall)
            beforeInstall();

        int installed = 0;
        section->onInstalled = [&] { ++installed; };

        auto& aurora = card ("Aurora Reverb");
        FormatSelection selection;
        selection.vst3 = true;
        aurora.downloadFromVersionSelector (selection);
        ASSERT_TRUE (waitForInstall (aurora));

        EXPECT_TRUE (aurora.installButton.isEnabled());
        EXPECT_EQ (aurora.installButton.getButtonText(), "Install");
        EXPECT_TRUE (hasToast ("Installation failed", errorColour));
        EXPECT_EQ (toasts().size(), 1);
        EXPECT_EQ (installed, 0);
        EXPECT_FALSE (PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile ("Aurora Reverb.vst3").exists());

        vktest::pump (300);
        EXPECT_TRUE (events ("plugin_downloaded").empty());
    }

    juce::StringArray labelsSeen;
    bool buttonHiddenMeanwhile = false;
};

TEST_F (DownloadPage, ShowsTheDemoCatalogueWithItsPicturesLogosAndFallbacks)
{
    loadCatalogue();
    showPage();

    EXPECT_EQ (cardTitles(),
               juce::StringArray ({ "Lumen EQ", "Driftwood Chorus", "Halcyon Synth", "Quartz Compressor",
                                    "Ember Saturator", "Tidewater Delay", "Aurora Reverb" }));
    EXPECT_EQ (section->scrollView.getHeight(), 3 * 360 + 30);

    const auto fallback = productcard::embeddedPicture (assets::packFallbackPicture, DownloadCard::pictureSlot);
    for (auto* c : section->scrollView.cards)
    {
        SCOPED_TRACE (c->product.title);
        EXPECT_TRUE (c->installButton.isVisible());
        EXPECT_TRUE (c->websiteButton.isVisible());
        EXPECT_EQ (c->packImage == fallback, c->product.title == "Driftwood Chorus") << "only the broken picture falls back";
        EXPECT_EQ (! c->logo.isValid(), c->product.title == "Ember Saturator") << "only the missing logo is absent";
        EXPECT_EQ (c->installButton.isEnabled(), c->product.title != "Lumen EQ");
    }
    EXPECT_EQ (card ("Lumen EQ").installButton.disabledText, "No version found...");
    EXPECT_EQ (card ("Halcyon Synth").installButton.getButtonText(), "Install");
    EXPECT_EQ (card ("Ember Saturator").titleFont.getHeightInPoints(), productcard::titleFontFor ("Ember Saturator").getHeightInPoints());
    EXPECT_EQ (card ("Halcyon Synth").latestVersion.version, "1.2.0");

    const auto background = juce::Colour (0xff101010);
    const auto image = kittest::paintAndSave (*section, background, "download-page");

    EXPECT_TRUE (colourNear (image.getPixelAt (425, 650), juce::Colour (0xff232323))) << "footer";
    EXPECT_GT (kittest::redRange (image, { 30, 30, 150, 31 }).getEnd(), 200) << "white title";
    // The newest card sits at the top left; its panel shows the product colour around the box picture.
    EXPECT_TRUE (colourNear (image.getPixelAt (28 + 10, 90 + 10), juce::Colour (0xffd4a72c).interpolatedWith (juce::Colours::black, 10.0f / 206.25f), 4));
    // The shadows darken the gap below the first row.
    EXPECT_LT (image.getPixelAt (148, 60 + 360 + 6).getBrightness(), background.getBrightness() - 0.01f);

    // Without its logo, the Ember Saturator card writes its title in white in the logo's place.
    const auto ember = kittest::paintAndSave (card ("Ember Saturator"), background, "download-card-without-logo");
    const auto emberTitle = whiteInk (ember, { 15, 218, 210, 28 });
    EXPECT_GT (emberTitle.getWidth(), 120);
    EXPECT_NEAR (emberTitle.getCentreX(), 120, 3);
    EXPECT_TRUE (whiteInk (ember, { 15, 200, 210, 17 }).isEmpty()) << "nothing where a logo would reach higher";

    juce::Array<int> blurs;
    for (auto* c : section->scrollView.cards)
        blurs.add (c->shadow.getRenderCount());
    kittest::paintAndSave (*section, background, "download-page-repaint");
    for (int i = 0; i < section->scrollView.cards.size(); ++i)
        EXPECT_EQ (section->scrollView.cards[i]->shadow.getRenderCount(), blurs[i]) << "no blur on a repaint that changes nothing";
}

// Cards keep their pictures at the size they are drawn. The page painted that way must show
// each picture where and as large as the downloaded full-size picture painted: the two paints
// differ only by resampling.
TEST_F (DownloadPage, PicturesKeptAtTheirDrawnSizePaintLikeTheFullSizePictures)
{
    loadCatalogue();
    showPage();

    // The broken picture's card shows the embedded fallback, which only the app has scaled ahead.
    for (auto* c : section->scrollView.cards)
    {
        if (c->product.title != "Driftwood Chorus")
        {
            EXPECT_EQ (c->packImage.getBounds(), juce::Rectangle<int> (225, 323)) << c->product.title;
        }
    }

    const auto background = juce::Colour (0xff101010);
    const auto kept = kittest::paintAndSave (*section, background, "download-page-drawn-size-pictures");

    // The full-size pictures, as they were drawn before: from the disk cache, or the embedded fallback.
    for (auto* c : section->scrollView.cards)
    {
        const auto full = S3ImageCache::getImageCache (c->product.packImageLink, session, client, productcard::imagesBucket,
                                                       S3ImageCache::getDefaultCacheDir());
        c->packImage = full.isValid() ? full : juce::ImageCache::getFromMemory (assets::packFallbackPicture.data, assets::packFallbackPicture.size);
        EXPECT_GT (c->packImage.getWidth(), 225) << c->product.title;
    }
    const auto fullSize = kittest::paintAndSave (*section, background, "download-page-full-size-pictures");

    ASSERT_EQ (kept.getBounds(), fullSize.getBounds());
    int largest = 0, differing = 0;
    for (int y = 0; y < kept.getHeight(); ++y)
        for (int x = 0; x < kept.getWidth(); ++x)
        {
            const auto a = kept.getPixelAt (x, y), b = fullSize.getPixelAt (x, y);
            const int difference = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                               std::abs (a.getBlue() - b.getBlue()));
            largest = juce::jmax (largest, difference);
            differing += difference > 2;
        }
    EXPECT_LE (largest, 12) << "a picture moved or changed its size";
    EXPECT_LT (differing, kept.getWidth() * kept.getHeight() / 200) << "more than resampling differs";
}

// Every card's cached picture is damaged, and the storage serves damaged pictures for two of
// them: those two show the fallback, the others fetch their pictures again, and the image
// workers never crash.
TEST_F (DownloadPage, DamagedPicturesGiveTheFallbackAndDamagedCacheEntriesAreFetchedAgain)
{
    loadCatalogue();
    const auto products = DataRepository::getInstance().getProducts();
    const auto bad = vktest::badPictureNames();
    ASSERT_GE (bad.size(), (size_t) products.size() + 2);

    const auto cacheFile = [] (const Product& p) {
        return S3ImageCache::getDefaultCacheDir().getChildFile (S3ImageCache::getFileNameForKey (p.packImageLink, ".png"));
    };
    const juce::StringArray servedDamaged { "Aurora Reverb", "Halcyon Synth" };
    for (int i = 0; i < products.size(); ++i)
    {
        const auto& p = products.getReference (i);
        const auto bytes = vktest::badPicture (bad[(size_t) i]);
        const auto file = cacheFile (p);
        ASSERT_TRUE (file.create() && file.appendData (bytes.getData(), bytes.getSize()));

        if (const auto served = servedDamaged.indexOf (p.title); served >= 0)
        {
            const auto damaged = vktest::badPicture (bad[(size_t) (products.size() + served)]);
            put (p.packImageLink.toStdString(), std::string (static_cast<const char*> (damaged.getData()), damaged.getSize()));
        }
    }

    showPage();
    const auto fallback = productcard::embeddedPicture (assets::packFallbackPicture, DownloadCard::pictureSlot);
    for (const auto& p : products)
    {
        SCOPED_TRACE (p.title);
        const bool broken = servedDamaged.contains (p.title) || p.title == "Driftwood Chorus";
        EXPECT_EQ (card (p.title).packImage == fallback, broken);

        juce::MemoryBlock stored;
        cacheFile (p).loadFileAsData (stored);
        EXPECT_EQ (pictures::decode (stored.getData(), stored.getSize()).isValid(), ! broken);
        EXPECT_EQ (cacheFile (p).exists(), ! broken) << "a damaged entry is removed";
    }
    kittest::paintAndSave (*section, juce::Colour (0xff101010), "download-page-damaged-pictures");
}

TEST_F (DownloadPage, RebuildingTheGridWhileImagesLoadDropsTheOldCardsResults)
{
    loadCatalogue();
    backend->setFault ("GET /storage/v1/object/authenticated/kelm-images/products/lumen-eq/pack.png", { 0, 300 });

    section = std::make_unique<DownloadSection> (database, client);
    section->setSize (850, 675);
    section->scrollView.setProducts (DataRepository::getInstance().getProducts());
    section->scrollView.setProducts (DataRepository::getInstance().getProducts());  // every first card deleted mid-load

    ASSERT_TRUE (vktest::pumpUntil ([this] { return allLoaded(); }));
    EXPECT_EQ (section->scrollView.cards.size(), 7);
    EXPECT_TRUE (card ("Lumen EQ").packImage.isValid());
    EXPECT_FALSE (card ("Lumen EQ").packImage == juce::ImageCache::getFromMemory (assets::packFallbackPicture.data,
                                                                                   assets::packFallbackPicture.size));

    // The deleted cards' workers end too (their results go nowhere) before the backend goes.
    vktest::pump (300);
}

TEST_F (DownloadPage, InstallRunsThroughTheHelperAndARepairInstallsAgain)
{
    loadCatalogue();
    showPage();

    int installed = 0, installClicks = 0;
    section->onInstalled = [&] { ++installed; };
    section->onInstallClicked = [&] (Product& p, DownloadProductVersion& v) {
        ++installClicks;
        EXPECT_EQ (p.title, "Aurora Reverb");
        EXPECT_EQ (v.version, "1.3.0");
    };

    auto& aurora = card ("Aurora Reverb");
    FormatSelection selection;
    selection.vst3 = selection.au = true;
    aurora.downloadFromVersionSelector (selection);
    EXPECT_TRUE (aurora.progressBar.isVisible());
    EXPECT_EQ (aurora.progressBar.progress, 0.0f);

    ASSERT_TRUE (waitForInstall (aurora));
    EXPECT_TRUE (buttonHiddenMeanwhile) << "the bar replaced the button while progress came in";
    EXPECT_TRUE (labelsSeen.contains ("Installing...")) << labelsSeen.joinIntoString (", ");
    EXPECT_EQ (aurora.progressBar.progress, 1.0f);
    EXPECT_FALSE (aurora.installButton.isEnabled());
    EXPECT_EQ (aurora.installButton.disabledText, "Installed");
    EXPECT_EQ (installed, 1);
    EXPECT_TRUE (hasToast ("Aurora Reverb installed!", successColour));

    const auto vst3 = PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile ("Aurora Reverb.vst3");
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (vst3), "1.3.0");
    EXPECT_FALSE (PluginInstallChecker::getDestDirectory ("SystemAAX").getChildFile ("Aurora Reverb.aaxplugin").exists());

    ASSERT_TRUE (vktest::pumpUntil ([&] { return events ("plugin_downloaded").size() == 1; }));
    const auto properties = events ("plugin_downloaded")[0]["properties"];
    EXPECT_EQ (properties["plugin"], "Aurora Reverb");
    EXPECT_EQ (properties["version"], "1.3.0");
    EXPECT_EQ (properties["formats"], nlohmann::json::array ({ "VST3", "AU" }));

    // Presets gone: the refresh offers a repair, which is a normal install.
    PluginInstallChecker::getDestDirectory ("ApplicationData").getChildFile ("Aurora Reverb Presets").deleteRecursively();
    aurora.updateVersionOnDisc ({});
    EXPECT_TRUE (aurora.installButton.isEnabled());
    EXPECT_EQ (aurora.installButton.getButtonText(), "Repair");

    aurora.installButton.triggerClick();
    ASSERT_TRUE (vktest::pumpUntil ([&] { return installClicks == 1; }));
    aurora.downloadFromVersionSelector (selection);
    EXPECT_EQ (aurora.installButton.getButtonText(), "Install");
    ASSERT_TRUE (waitForInstall (aurora));
    EXPECT_FALSE (aurora.installButton.isEnabled());
    EXPECT_EQ (aurora.installButton.disabledText, "Installed");
    EXPECT_EQ (installed, 2);
    aurora.updateVersionOnDisc ({});
    EXPECT_FALSE (aurora.installButton.isEnabled());
}

// A product withdrawn from the catalogue while it installs: its card stays where the user
// saw it, with its run, until the install has ended.
TEST_F (DownloadPage, ACardWhoseInstallRunsKeepsItsPlaceWhenItsProductIsWithdrawn)
{
    // The newest product, first in the grid, with cards after it.
    standin::Catalogue::of (*backend).update ([] (standin::CatalogueTables& tables) {
        for (auto& row : tables.products)
            if (row.value ("id", 0) == 1)
                row["created_at"] = "2030-01-01 00:00:00+00";
    });
    loadCatalogue();
    showPage();
    const auto before = cardTitles();
    const auto place = before.indexOf ("Aurora Reverb");
    ASSERT_EQ (place, 0);

    auto& aurora = card ("Aurora Reverb");
    FormatSelection selection;
    selection.vst3 = true;
    aurora.downloadFromVersionSelector (selection);
    ASSERT_TRUE (aurora.run.inFlight);

    juce::Array<Product> withdrawn;
    for (const auto& product : DataRepository::getInstance().getProducts())
        if (product.title != "Aurora Reverb")
            withdrawn.add (product);
    section->scrollView.setProducts (withdrawn);

    EXPECT_EQ (cardTitles(), before);
    EXPECT_EQ (section->scrollView.cards[place], &aurora) << "the same card, with its run";
    EXPECT_EQ (aurora.getBounds().getPosition(), juce::Point<int> (28 + 268 * (place % 3), 30 + 358 * (place / 3)));

    ASSERT_TRUE (waitForInstall (aurora));
    EXPECT_TRUE (hasToast ("Aurora Reverb installed!", successColour));

    // Its install over, the next rebuild shows the catalogue as it is.
    section->scrollView.setProducts (withdrawn);
    auto after = before;
    after.remove (place);
    EXPECT_EQ (cardTitles(), after);
}

// The caption tells installed or not, which the bundles' presence settles: no Info.plist is read
// for it, not even one built to hold the message thread.
TEST_F (DownloadPage, TheInstalledStateIsFoundWithoutReadingAnyInfoPlist)
{
    loadCatalogue();
    install (4, vktest::formats (true, true, false));
    const auto plist = installedFile ("SystemVST3", "Aurora Reverb.vst3").getChildFile ("Contents/Info.plist");
    ASSERT_TRUE (plist.existsAsFile());
    ASSERT_TRUE (plist.replaceWithText ("<plist><dict>" + juce::String::repeatedString ("<a/>", 262000) + "</dict></plist>"));

    vktest::LogRecorder log;
    showPage (false);
    auto& aurora = card ("Aurora Reverb");
    EXPECT_FALSE (aurora.installButton.isEnabled());
    EXPECT_EQ (aurora.installButton.disabledText, "Installed");

    aurora.updateVersionOnDisc ({});
    EXPECT_EQ (aurora.installButton.disabledText, "Installed");
    EXPECT_TRUE (log.take ("Info.plist").isEmpty());
    EXPECT_TRUE (PluginInstallChecker::getVersionFromBundle (plist.getParentDirectory().getParentDirectory()).isEmpty());
    EXPECT_EQ (log.take (plist.getFullPathName()).size(), 1) << "the plist is one a read would refuse";
}

TEST_F (DownloadPage, FailedInstallGivesTheButtonBackWithAnErrorToast)
{
    expectFailedInstall ([] (nlohmann::json& row) { row["sha256_mac"] = std::string (64, '0'); });
}

// A package the install helper refuses (a link in the bundle leads out of it): the helper
// says so and fails, and the card reports a failed install, not an installed product.
TEST_F (DownloadPage, ARefusedPlanIsAFailedInstall)
{
    standin::PackageBuilder package ("Aurora Reverb");
    package.bundle ("Aurora Reverb.vst3", "SystemVST3", "1.3.0").link ("Aurora Reverb.vst3/Contents/Escape", "/etc");
    const auto refused = publish (package, "refused.zip");

    expectFailedInstall ([&] (nlohmann::json& row) {
        row["download_link_mac"] = refused.downloadLinkMac.toStdString();
        row["sha256_mac"] = refused.sha256Mac.toStdString();
        row["manifest"] = refused.manifestJson.toStdString();
    });
    EXPECT_TRUE (labelsSeen.contains ("Installing...")) << "the helper ran: " << labelsSeen.joinIntoString (", ");
}

// Once no worker can start (as at quit), an install ends as a failed one instead of leaving
// its bar at 0.
TEST_F (DownloadPage, AnInstallWhoseWorkerCannotStartFails)
{
    expectFailedInstall ([] (nlohmann::json&) {}, [] { platform::stopWorkers (10000); });
}

TEST_F (DownloadPage, WithoutASessionAnInstallOnlyShowsTheBar)
{
    loadCatalogue();
    showPage();
    supabase::currentSession.reset();
    backend->clearRequests();

    auto& aurora = card ("Aurora Reverb");
    FormatSelection selection;
    selection.vst3 = true;
    aurora.downloadFromVersionSelector (selection);
    vktest::pump (300);

    EXPECT_TRUE (aurora.progressBar.isVisible());
    EXPECT_EQ (aurora.progressBar.progress, 0.0f);
    EXPECT_TRUE (backend->requests().empty());
    EXPECT_TRUE (toasts().isEmpty());
}
