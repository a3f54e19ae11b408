// The main window's content over the in-process stand-in, in a real window on the virtual
// display: composition, the catalogue's change messages and the product pages.
#include "../pages/PagesTestSupport.h"
#include "Catalogue.h"
#include "Packages.h"
#include "Storage.h"
#include "app/MainComponent.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "install/AdminInstaller.h"
#include "install/InstallPlanner.h"
#include "platform/Clock.h"
#include "ui/ToastManager.h"

#include <algorithm>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>
#include <nlohmann/json.hpp>

namespace
{
    const char* const capturePath = "/i/v0/e/";

    using Cards = std::vector<juce::Component::SafePointer<juce::Component>>;

    /** Weak references to a grid's cards, to tell kept cards from rebuilt ones. */
    template <typename Card>
    Cards cardsOf (const juce::OwnedArray<Card>& cards)
    {
        Cards found;
        for (auto* card : cards)
            found.emplace_back (card);
        return found;
    }

    bool allDeleted (const Cards& cards)
    {
        return std::all_of (cards.begin(), cards.end(), [] (auto& card) { return card == nullptr; });
    }

    template <typename Card>
    juce::StringArray titlesOf (const juce::OwnedArray<Card>& cards)
    {
        juce::StringArray titles;
        for (auto* card : cards)
            titles.add (card->product.title);
        return titles;
    }

    juce::Array<int> idsOf (const juce::Array<Product>& products)
    {
        juce::Array<int> ids;
        for (auto& p : products)
            ids.add (p.id);
        return ids;
    }

    /** Puts a product's VST3 bundle of this version where the installed state is probed. */
    void installOnDisk (const juce::String& title, const juce::String& version)
    {
        const auto plist = PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile (title + ".vst3")
                               .getChildFile ("Contents/Info.plist");
        plist.getParentDirectory().createDirectory();
        plist.replaceWithText (standin::infoPlist (title.toStdString(), version.toStdString()));
    }
}

class MainWindow : public pagestest::SignedInTest
{
protected:
    void SetUp() override
    {
        backendOptions.demo = true;
        SignedInTest::SetUp();
        supabase::currentSession.reset();   // the window starts signed out
        MainComponent::projectURL = baseUrl();
        MainComponent::anonKey = backend->options().anonKey;
        posthog::Client::endpoint() = baseUrl() + capturePath;
        posthog::analyticsEnabled = true;
        zudivadad::AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));

        main = std::make_unique<MainComponent>();
        // The session item of this test's own, so that no other test's item is read or deleted.
        defaultKeychainService = main->keychainService;
        main->keychainService = "Vexley Kelm test " + juce::Uuid().toDashedString();
        window = std::make_unique<vktest::DesktopWindow> (*main, juce::Rectangle<int> (0, 0, 1100, 750));

        // Signed out, the start-up checks end on the sign-in screen; it is set aside here so
        // that the pages can be driven with a session handed in directly.
        ASSERT_TRUE (vktest::pumpUntil ([this] { return main->signInScreen.isVisible(); }));
        main->signInScreen.setVisible (false);
    }

    void TearDown() override
    {
        DataRepository::getInstance().removeChangeListener (main.get());
        window.reset();
        main.reset();
        DataRepository::getInstance().clear();
        zudivadad::AdminInstaller::setHelpersFolderForTesting ({});
        posthog::analyticsEnabled = false;
        SignedInTest::TearDown();
    }

    /** A signed-in user, as sign-in leaves the window: the session current, the repository
        fetching for it and the window listening. Returns once the catalogue is on the pages. */
    void signIn()
    {
        supabase::currentSession = std::make_unique<supabase::Session> (session);
        DataRepository::getInstance().addChangeListener (main.get());
        DataRepository::getInstance().signIn (session, client);
        ASSERT_TRUE (vktest::pumpUntil ([this] { return main->productsLoaded; }));
        awaitProbes();
    }

    /** Fetches the catalogue again and waits for the window to apply the change message and
        for the grids' probes of the disk to land. */
    void fetchAgain()
    {
        main->productsLoaded = false;
        DataRepository::getInstance().fetchProducts();
        ASSERT_TRUE (vktest::pumpUntil ([this] { return main->productsLoaded; }));
        awaitProbes();
    }

    void awaitProbes()
    {
        ASSERT_TRUE (vktest::pumpUntil ([this] {
            return ! main->updateSection.scrollView.isProbing() && ! main->uninstallSection.scrollView.isProbing();
        }, 30000));
    }

    /** Once the catalogue's next try after a failed fetch is set up on the clock, moves the
        clock through its pause; false when no such try is set up. */
    static bool stepToTheNextTry (platform::SteppedClock& clock)
    {
        const auto setUp = [&clock] {
            const auto due = clock.dueTimes();
            return std::find (due.begin(), due.end(), clock.nowMs() + DataRepository::firstRetryMs) != due.end();
        };
        if (! vktest::pumpUntil (setUp))
            return false;
        clock.advance (DataRepository::firstRetryMs);
        return true;
    }

    /** A real click at a point of the window, through its peer. */
    void clickAt (juce::Point<float> position)
    {
        vktest::pressMouse (*main, position);
        vktest::releaseMouse (*main, position);
    }

    /** A real click on the middle of a child, wherever it is drawn. */
    void click (juce::Component& child)
    {
        clickAt (main->getLocalArea (&child, child.getLocalBounds()).getCentre().toFloat());
    }

    void waitForPictures()
    {
        ASSERT_TRUE (vktest::pumpUntil ([this] {
            for (auto* card : main->downloadSection.scrollView.cards)
                if (! card->imagesLoaded)
                    return false;
            return true;
        }));
    }

    juce::Array<juce::Component*> popUps() const
    {
        return { &main->installSelector, &main->analyticsConsentPopup, &main->changeNamePopup, &main->credits };
    }

    static bool takesClicks (juce::Component& layer)
    {
        bool self = false, children = false;
        layer.getInterceptsMouseClicks (self, children);
        return self && children;
    }

    /** The "view" of every "view_changed" event the analytics service received, in order. */
    juce::StringArray viewEvents() const
    {
        juce::StringArray views;
        for (auto& request : backend->requestsTo ("POST", capturePath))
            if (auto body = nlohmann::json::parse (request.body, nullptr, false); body.value ("event", "") == "view_changed")
                views.add (body["properties"].value ("view", ""));
        return views;
    }

    /** The card of the product with this title on a page's grid, or null. */
    template <typename Grid>
    static auto* cardIn (const Grid& grid, const juce::String& title)
    {
        for (auto* card : grid.cards)
            if (card->product.title == title)
                return card;
        return decltype (grid.cards.getFirst()) (nullptr);
    }

    template <typename Grid>
    static bool picturesLoaded (const Grid& grid)
    {
        return std::all_of (grid.cards.begin(), grid.cards.end(), [] (auto* card) { return card->imagesLoaded; });
    }

    static constexpr const char* packagesPath = "/storage/v1/object/authenticated/kelm-product-downloads/";

    /** Keeps every download of this package waiting until releaseThenWaitFor. */
    void holdPackage (const std::string& key)
    {
        standin::Fault held;
        held.hold = true;
        backend->setFault (std::string ("GET ") + packagesPath + key, held);
    }

    /** Lets the held downloads go, and waits for the success toast of the run they held. */
    void releaseThenWaitFor (const juce::String& toast)
    {
        backend->clearFaults();
        backend->releaseHeld();
        ASSERT_TRUE (vktest::pumpUntil ([&] { return pagestest::hasToast (toast, pagestest::successColour); }, 60000));
    }

    /** The downloads of a product's packages asked for so far: their keys begin with its folder. */
    size_t downloadsOf (const std::string& folder) const
    {
        const auto prefix = packagesPath + folder;
        size_t count = 0;
        for (auto& request : backend->requests())
            if (request.path.rfind (prefix, 0) == 0)
                ++count;
        return count;
    }

    /** The card's install button, then the format selector's Install with what it offers. */
    void installFrom (DownloadCard& card)
    {
        click (card.installButton);
        ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
        click (main->installSelector.installButton);
    }

    std::unique_ptr<MainComponent> main;
    std::unique_ptr<vktest::DesktopWindow> window;
    juce::String defaultKeychainService;
};

TEST_F (MainWindow, BuildsTheWindowAndDeletesTheToastLayerWithIt)
{
    EXPECT_EQ (main->getWidth(), 1100);
    EXPECT_EQ (main->getHeight(), 750);
    EXPECT_EQ (main->topBarBounds, juce::Rectangle<int> (0, 0, 1100, 75));
    EXPECT_EQ (main->client.projectUrl, baseUrl());
    EXPECT_EQ (defaultKeychainService, "Vexley Kelm");
    EXPECT_EQ (main->keychainAccount, "vexley-kelm-account");
    EXPECT_NE (main->logo, nullptr);
    EXPECT_NE (main->appUpdater, nullptr);

    juce::Component::SafePointer<ToastManager> toasts (ToastManager::getInstance());
    const juce::Array<juce::Component*> bottomToTop { &main->leftTabBar, &main->updateSection, &main->uninstallSection,
                                                      &main->userSection, &main->downloadSection, &main->noInternetScreen,
                                                      &main->loadingScreen, &main->signInScreen, &main->updatingScreen, &main->updateRequiredScreen,
                                                      &main->overlay, &main->installSelector, &main->analyticsConsentPopup,
                                                      &main->changeNamePopup, &main->credits, toasts.getComponent() };
    EXPECT_EQ (main->getChildren(), bottomToTop);
    EXPECT_EQ (main->leftTabBar.getBounds(), juce::Rectangle<int> (0, 75, 250, 675));
    EXPECT_EQ (toasts->getBounds(), main->getLocalBounds());
    bool takesClicks = true, childrenTakeClicks = true;
    toasts->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks || childrenTakeClicks);
    for (auto* page : std::initializer_list<juce::Component*> { &main->downloadSection, &main->updateSection,
                                                                &main->uninstallSection, &main->userSection })
    {
        EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (250, 75, 850, 675));
        EXPECT_EQ (page->isVisible(), page == &main->downloadSection);
    }

    const auto image = kittest::paintAndSave (*main, juce::Colours::red, "main-window-signed-out");
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (5, 5), juce::Colours::black)) << "top bar";
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (600, 400), juce::Colour (0xff141414))) << "background";
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (200, 400), juce::Colour (0xff1a1a1a))) << "sidebar";
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colours::black, { 15, 15, 177, 45 }).isEmpty()) << "the logo";

    window.reset();
    main.reset();
    EXPECT_EQ (toasts.getComponent(), nullptr) << "the toast layer went with the window";
}

TEST_F (MainWindow, SameIdsRefreshOnlyAndOtherListsRebuild)
{
    installOnDisk ("Aurora Reverb", "1.2.0");        // behind the catalogue's 1.3.0
    installOnDisk ("Quartz Compressor", "3.2.0");    // current
    signIn();

    const auto expectPages = [this] (int updates, int uninstalls) {
        EXPECT_EQ (main->downloadSection.paddedCardCount, main->downloadSection.scrollView.cards.size() + 2);
        EXPECT_EQ (main->updateSection.scrollView.cards.size(), updates);
        EXPECT_EQ (main->updateSection.paddedCardCount, updates + 2);
        EXPECT_EQ (main->uninstallSection.scrollView.cards.size(), uninstalls);
        EXPECT_EQ (main->uninstallSection.paddedCardCount, uninstalls + 2);
        EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, updates) << "the badge counts the Update cards";
        EXPECT_FALSE (main->uninstallSection.uninstallButton.isEnabled()) << "nothing chosen to uninstall";
    };

    ASSERT_EQ (main->products.size(), 7);
    ASSERT_EQ (main->downloadSection.scrollView.cards.size(), 7);
    expectPages (1, 2);
    EXPECT_EQ (titlesOf (main->updateSection.scrollView.cards), juce::StringArray ("Aurora Reverb"));
    const auto downloadCards = cardsOf (main->downloadSection.scrollView.cards);
    const auto updateCards = cardsOf (main->updateSection.scrollView.cards);
    const auto uninstallCards = cardsOf (main->uninstallSection.scrollView.cards);

    // The same ids in the same order, a title changed: nothing is rebuilt and the list stays.
    standin::Catalogue::of (*backend).update ([] (standin::CatalogueTables& tables) { tables.products[0]["title"] = "Renamed"; });
    fetchAgain();
    EXPECT_EQ (cardsOf (main->downloadSection.scrollView.cards), downloadCards);
    EXPECT_EQ (cardsOf (main->updateSection.scrollView.cards), updateCards);
    EXPECT_EQ (cardsOf (main->uninstallSection.scrollView.cards), uninstallCards);
    EXPECT_NE (main->products[0].title, "Renamed");
    expectPages (1, 2);

    // ... but the installed state is probed again: a new install outside the app shows up.
    installOnDisk ("Halcyon Synth", "1.0.0");
    fetchAgain();
    EXPECT_EQ (cardsOf (main->downloadSection.scrollView.cards), downloadCards);
    expectPages (2, 3);

    // The same ids in another order than the list last applied: all three pages are built again.
    std::reverse (main->products.begin(), main->products.end());
    const auto updateCardsBefore = cardsOf (main->updateSection.scrollView.cards);
    const auto uninstallCardsBefore = cardsOf (main->uninstallSection.scrollView.cards);
    fetchAgain();
    EXPECT_EQ (idsOf (main->products), juce::Array<int> ({ 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ (main->products[0].title, "Renamed");
    EXPECT_TRUE (allDeleted (downloadCards));
    EXPECT_TRUE (allDeleted (updateCardsBefore));
    EXPECT_TRUE (allDeleted (uninstallCardsBefore));
    EXPECT_EQ (idsOf (main->updateSection.scrollView.products), idsOf (main->products));
    EXPECT_EQ (idsOf (main->uninstallSection.scrollView.products), idsOf (main->products));
    expectPages (2, 3);

    // A rebuild refreshes the user page too.
    std::reverse (main->products.begin(), main->products.end());
    posthog::analyticsEnabled = false;
    main->userSection.analyticsCheckbox.setToggleState (true, juce::dontSendNotification);
    fetchAgain();
    EXPECT_FALSE (main->userSection.analyticsCheckbox.getToggleState()) << "the user page was refreshed";
}

// A catalogue of 100,000 products, 1,000 of them installed and behind: the pages cost what a
// screenful of cards costs, so the window answers, and only the cards near the views ask for
// their pictures.
TEST_F (MainWindow, AHundredThousandProductsLeaveTheWindowAnsweringAndLoadOnlyThePicturesNearTheView)
{
    constexpr int count = 100000, installedEvery = 100;
    standin::Catalogue::of (*backend).update ([] (standin::CatalogueTables& tables) {
        standin::json latest;
        for (auto& row : tables.productVersions)
            if (row.value ("id", 0) == 4)
                latest = row;   // Aurora Reverb 1.3.0
        tables.products = standin::json::array();
        tables.productVersions = standin::json::array();
        tables.bundles = standin::json::array();
        tables.bundleProducts = standin::json::array();
        for (int id = 1; id <= count; ++id)
        {
            // Small rows (the other columns read as empty), each with pictures and a logo of its
            // own, which the stand-in lacks: every card that loads asks for them.
            const auto folder = "big/" + std::to_string (id) + "/";
            tables.products.push_back ({ { "id", id }, { "title", "P" + std::to_string (id) }, { "color", "#204060" },
                                         { "pack_image_link", folder + "pack.png" }, { "logo_svg_link", folder + "logo.svg" },
                                         { "plugin_image_link", folder + "plugin.png" },
                                         { "created_at", juce::String::formatted ("2024-01-%02d %02d:%02d:%02d+00", 1 + id / 86400,
                                                                                  id / 3600 % 24, id / 60 % 60, id % 60).toStdString() } });
            // Every hundredth has Aurora Reverb's manifest, installed in an older version below.
            if (id % installedEvery == 0)
            {
                auto version = latest;
                version["id"] = id;
                version["product_id"] = id;
                tables.productVersions.push_back (version);
            }
        }
    });
    installOnDisk ("Aurora Reverb", "1.2.0");

    auto& download = main->downloadSection.scrollView;
    auto& update = main->updateSection.scrollView;
    auto& uninstall = main->uninstallSection.scrollView;

    // Generous deadlines below only catch a hang: the catalogue is large and the machine shared
    // (a fetch that times out under load is tried again by the repository).
    supabase::currentSession = std::make_unique<supabase::Session> (session);
    DataRepository::getInstance().addChangeListener (main.get());
    DataRepository::getInstance().signIn (session, client);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return download.cardCount() == count; }, 300000));
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ! update.isProbing() && ! uninstall.isProbing(); }, 300000));

    EXPECT_EQ (update.cardCount(), count / installedEvery);
    EXPECT_EQ (uninstall.cardCount(), count / installedEvery);
    EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, count / installedEvery);
    EXPECT_EQ (main->downloadSection.paddedCardCount, count + 2);
    for (auto* grid : std::initializer_list<juce::Component*> { &download, &update, &uninstall })
        EXPECT_LT (grid->getNumChildComponents(), 40) << "card components only near the view";

    // The product ids of every card that exists now, and of those that asked for pictures.
    std::set<int> made;
    const auto noteCards = [&] {
        for (auto* card : download.cards)
            made.insert (card->product.id);
        for (auto* card : update.cards)
            made.insert (card->product.id);
        for (auto* card : uninstall.cards)
            made.insert (card->product.id);
    };
    const auto asked = [this] {
        std::set<int> ids;
        const std::string prefix = "/kelm-images/big/";
        for (auto& request : backend->requests())
            if (const auto at = request.path.find (prefix); at != std::string::npos)
                ids.insert (std::atoi (request.path.c_str() + at + prefix.size()));
        return ids;
    };
    const auto loaded = [] (const auto& grid) {
        return std::all_of (grid.cards.begin(), grid.cards.end(), [] (auto* card) { return card->imagesLoaded; });
    };
    const auto allLoaded = [&] { return loaded (download) && loaded (update) && loaded (uninstall); };

    ASSERT_TRUE (vktest::pumpUntil (allLoaded, 60000));
    noteCards();
    auto image = kittest::paintAndSave (*main, juce::Colours::red, "main-window-100000-download");
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colour (0xff141414), { 278, 165, 240, 330 }).isEmpty()) << "the first card is painted";

    // The Uninstall tab shows its page, painted with its cards.
    click (main->leftTabBar.uninstallTab);
    EXPECT_TRUE (main->uninstallSection.isVisible());
    EXPECT_FALSE (main->downloadSection.isVisible());
    image = kittest::paintAndSave (*main, juce::Colours::red, "main-window-100000-uninstall");
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colour (0xff141414), { 280, 105, 300, 31 }).isEmpty()) << "the title";
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colour (0xff141414), { 278, 165, 232, 363 }).isEmpty()) << "the first card";

    // Far down the Download page the cards there load theirs; the top's went.
    click (main->leftTabBar.downloadTab);
    EXPECT_TRUE (main->downloadSection.isVisible());
    main->downloadSection.viewport.setViewPosition (0, download.getHeight() / 2);
    EXPECT_LT (download.getNumChildComponents(), 40);
    ASSERT_TRUE (vktest::pumpUntil (allLoaded, 60000));
    noteCards();

    const auto askedFor = asked();
    EXPECT_FALSE (askedFor.empty());
    EXPECT_LT (askedFor.size(), 200u);
    for (const auto id : askedFor)
        EXPECT_TRUE (made.count (id) != 0) << "product " << id << " asked for pictures without a card";
}

// The Update and Uninstall pages probe the same products: a new catalogue, or a refresh, reads
// an installed bundle's Info.plist once for both.
TEST_F (MainWindow, BothInstalledProductPagesShareOneProbeOfTheDisk)
{
    installOnDisk ("Aurora Reverb", "1.2.0");
    const auto plist = PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile ("Aurora Reverb.vst3/Contents/Info.plist");

    const int watcher = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watcher, 0);
    // Closes are watched too: the kernel would fold two opens in a row into one event.
    ASSERT_GE (inotify_add_watch (watcher, plist.getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const auto opens = [watcher] {
        int count = 0;
        alignas (inotify_event) char buffer[4096];
        for (ssize_t got; (got = read (watcher, buffer, sizeof (buffer))) > 0;)
            for (ssize_t at = 0; at < got; at += (ssize_t) sizeof (inotify_event) + ((const inotify_event*) (buffer + at))->len)
                count += (((const inotify_event*) (buffer + at))->mask & IN_OPEN) != 0;
        return count;
    };

    signIn();
    EXPECT_EQ (main->updateSection.scrollView.cardCount(), 1);
    EXPECT_EQ (main->uninstallSection.scrollView.cardCount(), 1);
    EXPECT_EQ (opens(), 1) << "the new catalogue";

    fetchAgain();   // the same ids: both pages refresh
    EXPECT_EQ (opens(), 1) << "the refresh";
    close (watcher);
}

TEST_F (MainWindow, AVersionPublishedWhileSignedInReachesTheUpdatePageAndTheDownloadCard)
{
    installOnDisk ("Quartz Compressor", "3.2.0");    // current
    signIn();
    ASSERT_TRUE (main->updateSection.scrollView.cards.isEmpty()) << titlesOf (main->updateSection.scrollView.cards).joinIntoString (",");
    const auto downloadCards = cardsOf (main->downloadSection.scrollView.cards);

    // The same ids, but a newer version of one product: the cards hold the version they were
    // built with, so the pages are built again.
    standin::publishProductVersion (*backend, 4, "3.3.0");
    fetchAgain();
    EXPECT_TRUE (allDeleted (downloadCards));
    EXPECT_EQ (titlesOf (main->updateSection.scrollView.cards), juce::StringArray ("Quartz Compressor"));
    EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, 1);
    for (auto* card : main->downloadSection.scrollView.cards)
    {
        if (card->product.id == 4)
        {
            EXPECT_EQ (card->latestVersion.version, "3.3.0");
        }
    }

    // Nothing new: the cards stay.
    const auto rebuiltCards = cardsOf (main->downloadSection.scrollView.cards);
    fetchAgain();
    EXPECT_EQ (cardsOf (main->downloadSection.scrollView.cards), rebuiltCards);
}

TEST_F (MainWindow, TheSidebarShowsEachPageAloneAndTheUpdateUrlSelectsTheUpdatePage)
{
    installOnDisk ("Aurora Reverb", "1.2.0");
    signIn();
    waitForPictures();

    const std::pair<juce::Button*, juce::Component*> entries[] {
        { &main->leftTabBar.updateTab, &main->updateSection }, { &main->leftTabBar.uninstallTab, &main->uninstallSection },
        { &main->leftTabBar.userButton, &main->userSection }, { &main->leftTabBar.downloadTab, &main->downloadSection } };
    const char* names[] { "update", "uninstall", "user", "download" };

    for (int i = 0; i < 4; ++i)
    {
        click (*entries[i].first);
        for (auto& [tab, page] : entries)
            EXPECT_EQ (page->isVisible(), page == entries[i].second) << names[i];
        kittest::paintAndSave (*main, juce::Colours::red, juce::String ("main-window-") + names[i]);
    }

    main->showUpdateSection();
    main->showUpdateSection();   // already shown: the event is queued again
    EXPECT_TRUE (main->updateSection.isVisible());
    EXPECT_FALSE (main->downloadSection.isVisible());
    EXPECT_TRUE (main->leftTabBar.updateTab.selected);
    EXPECT_FALSE (main->leftTabBar.downloadTab.selected);

    ASSERT_TRUE (vktest::pumpUntil ([this] { return viewEvents().size() == 6; })) << viewEvents().joinIntoString (",");
    EXPECT_EQ (viewEvents(), juce::StringArray ({ "update", "uninstall", "user", "download", "update", "update" }));
}

TEST_F (MainWindow, HiddenLayersAreTransparentAndLetClicksThroughToWhatLiesBelow)
{
    kittest::paintAndSave (*main, juce::Colours::red, "main-window-start");
    for (auto* layer : popUps())
    {
        EXPECT_TRUE (layer->isVisible());
        EXPECT_EQ (layer->getAlpha(), 0.0f);
        EXPECT_EQ (layer->getTransform().mat00, 0.3f);
        EXPECT_FALSE (takesClicks (*layer));
    }
    EXPECT_TRUE (main->overlay.isVisible());
    EXPECT_EQ (main->overlay.opacity, 0.0f);
    EXPECT_FALSE (takesClicks (main->overlay));

    // A real click where the consent question stands reaches the install button of the card below it.
    signIn();
    waitForPictures();
    auto* second = main->downloadSection.scrollView.cards[1];
    const juce::Point<float> spot (600.0f, 460.0f);
    ASSERT_TRUE (main->getLocalArea (&second->installButton, second->installButton.getLocalBounds()).contains (spot.toInt()));
    ASSERT_TRUE (main->analyticsConsentPopup.getBounds().contains (spot.toInt()));
    clickAt (spot);
    EXPECT_TRUE (takesClicks (main->installSelector));
    EXPECT_TRUE (takesClicks (main->overlay));
    EXPECT_EQ (main->installSelector.title, "Install " + second->product.title);
}

TEST_F (MainWindow, PopUpsGrowFromAThirdToTheirShownSizeIn270Ms)
{
    platform::SteppedClock clock;
    main->setInstallSelector (true);
    main->setOverlay (true);
    EXPECT_TRUE (takesClicks (main->installSelector)) << "a shown layer takes clicks at once";
    EXPECT_TRUE (takesClicks (main->overlay));

    clock.advance (135);
    const auto halfway = main->popupProgress[MainComponent::selectorProgress];
    EXPECT_GT (halfway, 0.5f) << "the show eases out";
    EXPECT_LT (halfway, 1.0f);
    clock.advance (135);
    EXPECT_EQ (main->popupProgress[MainComponent::selectorProgress], 1.0f);
    EXPECT_EQ (main->popupProgress[MainComponent::overlayProgress], 1.0f);

    auto image = kittest::paintAndSave (*main, juce::Colours::red, "main-window-format-selector");
    EXPECT_EQ (main->installSelector.getAlpha(), 1.0f);
    EXPECT_EQ (main->installSelector.getTransform().mat00, 0.3f + 0.74999994f);
    EXPECT_EQ (main->installSelector.getBoundsInParent().getCentre(), juce::Point<int> (372 + 178, 227 + 112));
    EXPECT_NEAR (main->installSelector.getBoundsInParent().getWidth(), 357 * 1.05, 2);
    EXPECT_EQ (main->overlay.opacity, 1.0f);
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (200, 400), juce::Colour (0xff1a1a1a).interpolatedWith (juce::Colours::black, 0.5f), 2))
        << "the overlay darkens the sidebar by half";

    // Hiding lets clicks through at once, while the layer fades for 270 ms.
    main->setOverlay (false);
    main->setInstallSelector (false);
    EXPECT_FALSE (takesClicks (main->installSelector));
    EXPECT_FALSE (takesClicks (main->overlay));
    clock.advance (135);
    const auto fading = main->popupProgress[MainComponent::selectorProgress];
    EXPECT_GT (fading, 0.0f);
    EXPECT_LT (fading, 0.5f);

    // Shown again halfway, it turns back from where it is and takes the full 270 ms again.
    main->setInstallSelector (true);
    clock.advance (135);
    EXPECT_NEAR (main->popupProgress[MainComponent::selectorProgress], fading + (1.0f - fading) * halfway, 1e-5f);
    clock.advance (135);
    EXPECT_EQ (main->popupProgress[MainComponent::selectorProgress], 1.0f);
    EXPECT_EQ (main->popupProgress[MainComponent::overlayProgress], 0.0f);

    // The credits grow to 1.8 times their size and stand above the toast layer.
    main->setOverlay (true);
    main->setCreditsPopup (true);
    clock.advance (270);
    image = kittest::paintAndSave (*main, juce::Colours::red, "main-window-credits");
    EXPECT_EQ (main->credits.getTransform().mat00, 1.8f);
    EXPECT_EQ (main->credits.getAlpha(), 1.0f);
    EXPECT_EQ (main->getChildren().getLast(), &main->credits);
    EXPECT_EQ (main->credits.getBounds(), juce::Rectangle<int> (424, 299, 251, 152));
}

TEST_F (MainWindow, OverlayClicksCloseWhatIsShownButNeverTheConsentQuestion)
{
    platform::SteppedClock clock;
    const juce::Point<float> besideThePopUps (100.0f, 600.0f);

    main->setOverlay (true);
    main->setAnalyticsConsentPopup (true);
    clock.advance (270);
    clickAt (besideThePopUps);
    clock.advance (270);
    EXPECT_TRUE (takesClicks (main->analyticsConsentPopup)) << "only its own buttons answer the question";
    EXPECT_EQ (main->popupProgress[MainComponent::consentProgress], 1.0f);
    EXPECT_EQ (main->getChildren().getLast(), &main->analyticsConsentPopup) << "in front of the toasts";
    main->setOverlay (false);
    main->setAnalyticsConsentPopup (false);
    clock.advance (270);

    // The format selector closes through its close callback; it stays below the toast layer.
    main->setInstallSelector (true);
    main->setOverlay (true);
    clock.advance (270);
    EXPECT_LT (main->getChildren().indexOf (&main->installSelector), main->getChildren().indexOf (ToastManager::getInstance()))
        << "the format selector stays below the toasts";
    clickAt (besideThePopUps);
    EXPECT_FALSE (takesClicks (main->installSelector));
    EXPECT_FALSE (takesClicks (main->overlay));
    clock.advance (270);
    EXPECT_EQ (main->popupProgress[MainComponent::selectorProgress], 0.0f);
    EXPECT_EQ (main->popupProgress[MainComponent::overlayProgress], 0.0f);

    // The change-name pop-up, brought in front of the toasts, and the credits close the same way.
    for (auto show : { &MainComponent::setChangeNamePopup, &MainComponent::setCreditsPopup })
    {
        main->setOverlay (true);
        (main.get()->*show) (true);
        clock.advance (270);
        clickAt (besideThePopUps);
        clock.advance (270);
        for (auto* layer : popUps())
            EXPECT_FALSE (takesClicks (*layer));
        EXPECT_EQ (main->popupProgress[MainComponent::overlayProgress], 0.0f);
    }
    EXPECT_EQ (main->getChildren().indexOf (&main->changeNamePopup), main->getChildren().size() - 2)
        << "once shown, the change-name pop-up stays above the toast layer";
}

TEST_F (MainWindow, ADoubleClickInsideTheLogoOpensTheCredits)
{
    const std::pair<juce::Point<float>, bool> cases[] { { { 191.0f, 59.0f }, true }, { { 15.0f, 15.0f }, true },
                                                        { { 192.0f, 59.0f }, false }, { { 100.0f, 60.0f }, false } };
    for (auto& [point, opens] : cases)
    {
        clickAt (point);
        clickAt (point);
        EXPECT_EQ (takesClicks (main->credits), opens) << point.toString();
        EXPECT_EQ (takesClicks (main->overlay), opens) << point.toString();
        main->setCreditsPopup (false);
        main->setOverlay (false);
        vktest::pump (500);   // apart from the next double click
    }
}

TEST_F (MainWindow, InstallRoadFromACardThroughTheFormatSelectorToInstalled)
{
    signIn();
    waitForPictures();
    auto& halcyon = *main->downloadSection.scrollView.cards[2];
    ASSERT_EQ (halcyon.product.title, "Halcyon Synth");

    // The last choice does not carry over, but a row that cannot be chosen keeps its state.
    main->installSelector.vst3Row.selected = false;
    main->installSelector.auRow.setEnabled (false);

    click (halcyon.installButton);
    EXPECT_EQ (main->installSelector.title, "Install Halcyon Synth");
    EXPECT_EQ (main->installSelector.product.id, halcyon.product.id);
    EXPECT_TRUE (main->installSelector.vst3Row.selected);
    EXPECT_TRUE (main->installSelector.aaxRow.selected);
    EXPECT_FALSE (main->installSelector.auRow.selected);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));

    click (main->installSelector.installButton);
    EXPECT_FALSE (takesClicks (main->installSelector));
    EXPECT_FALSE (takesClicks (main->overlay));
    EXPECT_TRUE (halcyon.progressBar.isVisible());

    ASSERT_TRUE (vktest::pumpUntil ([&] { return ! halcyon.progressBar.isVisible() && halcyon.installButton.isVisible(); }, 60000));
    EXPECT_FALSE (halcyon.installButton.isEnabled());
    EXPECT_EQ (halcyon.installButton.disabledText, "Installed");
    for (auto* card : main->downloadSection.scrollView.cards)
        EXPECT_TRUE (card == &halcyon || card->installButton.disabledText != "Installed") << card->product.title;

    const auto vst3 = PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile ("Halcyon Synth.vst3");
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (vst3), "1.2.0");
    EXPECT_TRUE (PluginInstallChecker::getDestDirectory ("SystemAAX").getChildFile ("Halcyon Synth.aaxplugin").exists());
    EXPECT_FALSE (PluginInstallChecker::getDestDirectory ("SystemAU").getChildFile ("Halcyon Synth.component").exists());

    // The card's success refreshes the window: the product is now on the Uninstall page.
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->uninstallSection.scrollView.cards.size() == 1; }));
    EXPECT_EQ (main->uninstallSection.scrollView.cards[0]->product.title, "Halcyon Synth");
    EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, 0);
}

TEST_F (MainWindow, InstallWithNoFormatChosenKeepsTheSelectorOpenAndStartsNothing)
{
    signIn();
    waitForPictures();
    auto& halcyon = *main->downloadSection.scrollView.cards[2];
    ASSERT_EQ (halcyon.product.title, "Halcyon Synth");

    click (halcyon.installButton);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
    for (auto* row : { &main->installSelector.auRow, &main->installSelector.vst3Row, &main->installSelector.aaxRow })
        click (*row);
    ASSERT_FALSE (main->installSelector.auRow.selected || main->installSelector.vst3Row.selected
                  || main->installSelector.aaxRow.selected);

    // Its Install has nothing to do: the question stays, with no format ticked, for the user to see why.
    click (main->installSelector.installButton);
    vktest::pressKey (*main, juce::KeyPress (juce::KeyPress::returnKey));
    vktest::pump (1500);
    EXPECT_TRUE (takesClicks (main->installSelector));
    EXPECT_TRUE (takesClicks (main->overlay));
    EXPECT_EQ (main->popupProgress[MainComponent::selectorProgress], 1.0f);
    EXPECT_FALSE (halcyon.progressBar.isVisible());
    EXPECT_EQ (ToastManager::getInstance()->getNumChildComponents(), 0) << "no \"installed!\" for nothing installed";
    EXPECT_TRUE (halcyon.installButton.isEnabled());
    EXPECT_EQ (halcyon.installButton.getButtonText(), "Install");
    EXPECT_FALSE (PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile ("Halcyon Synth.vst3").exists());

    // A format ticked, it installs.
    click (main->installSelector.vst3Row);
    click (main->installSelector.installButton);
    EXPECT_FALSE (takesClicks (main->installSelector));
    EXPECT_TRUE (halcyon.progressBar.isVisible());
    ASSERT_TRUE (vktest::pumpUntil ([&] { return pagestest::hasToast ("Halcyon Synth installed!", pagestest::successColour); }, 60000));
    EXPECT_TRUE (PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile ("Halcyon Synth.vst3").exists());
}

TEST_F (MainWindow, AHiddenPopUpActsOnNoKeys)
{
    signIn();
    waitForPictures();
    auto& halcyon = *main->downloadSection.scrollView.cards[2];
    const auto returnKey = juce::KeyPress (juce::KeyPress::returnKey);

    // The format selector, answered by a click: a later Return installs nothing more.
    int installs = 0;
    main->installSelector.onInstall = [this, &installs, install = main->installSelector.onInstall] (FormatSelection& s, Product& p)
    {
        ++installs;
        install (s, p);
    };
    click (halcyon.installButton);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
    click (main->installSelector.installButton);
    EXPECT_EQ (installs, 1);
    EXPECT_FALSE (main->installSelector.hasKeyboardFocus (true));
    vktest::pressKey (*main, returnKey);
    vktest::pump (300);
    EXPECT_EQ (installs, 1) << "Return on the hidden selector installed again";
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ! halcyon.progressBar.isVisible(); }, 60000));

    // The consent question likewise: a later Return answers nothing.
    int allows = 0;
    main->analyticsConsentPopup.onAllow = [this, &allows]
    {
        ++allows;
        main->setOverlay (false);
        main->setAnalyticsConsentPopup (false);
    };
    main->setOverlay (true);
    main->setAnalyticsConsentPopup (true);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::consentProgress] == 1.0f; }));
    click (main->analyticsConsentPopup.allowButton);
    EXPECT_EQ (allows, 1);
    vktest::pressKey (*main, returnKey);
    vktest::pump (300);
    EXPECT_EQ (allows, 1) << "Return on the hidden question answered again";
}

TEST_F (MainWindow, APopUpActsOnlyOnKeysPressedAfterItAppearedAndTheQuestionOnlyASecondLater)
{
    platform::SteppedClock clock;
    int acts = 0;
    main->installSelector.onInstall = [&acts] (FormatSelection&, Product&) { ++acts; };
    main->installSelector.onClose = [&acts] { ++acts; };
    main->changeNamePopup.onNameChanged = [&acts] (const juce::String&) { ++acts; };
    main->changeNamePopup.onClose = [&acts] { ++acts; };
    main->analyticsConsentPopup.onAllow = [&acts] { ++acts; };

    // The window's peer reports a key going down (again for each repeat of a held key) and up.
    auto& peer = *main->getPeer();
    const auto keyDown = [&] (int key) {
        peer.handleKeyUpOrDown (true);
        peer.handleKeyPress (juce::KeyPress (key));
        vktest::settle();   // "Install" clicks through the message loop
    };
    const auto keyUp = [&] { peer.handleKeyUpOrDown (false); };

    struct Row { const char* name; void (MainComponent::*show) (bool); juce::Component* popUp; int key; double settleMs; };
    const Row rows[] {
        { "format selector", &MainComponent::setInstallSelector, &main->installSelector, juce::KeyPress::returnKey, 0.0 },
        { "format selector", &MainComponent::setInstallSelector, &main->installSelector, juce::KeyPress::escapeKey, 0.0 },
        { "name editor", &MainComponent::setChangeNamePopup, &main->changeNamePopup, juce::KeyPress::returnKey, 0.0 },
        { "name editor", &MainComponent::setChangeNamePopup, &main->changeNamePopup, juce::KeyPress::escapeKey, 0.0 },
        { "consent question", &MainComponent::setAnalyticsConsentPopup, &main->analyticsConsentPopup, juce::KeyPress::returnKey, 1000.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((row.name + (" " + juce::KeyPress (row.key).getTextDescription())).toStdString());
        acts = 0;
        main->setOverlay (true);
        (main.get()->*row.show) (true);
        ASSERT_TRUE (row.popUp->hasKeyboardFocus (false));

        // Pressed while the pop-up grows in, and held: neither the press nor its repeats act.
        clock.advance (100);
        keyDown (row.key);
        clock.advance (170);
        ASSERT_EQ (main->popupProgress[MainComponent::overlayProgress], 1.0f);
        keyDown (row.key);
        clock.advance (row.settleMs + 50);
        keyDown (row.key);
        EXPECT_EQ (acts, 0) << "a key pressed before the pop-up appeared acted";

        // Released and pressed again, once the pop-up has appeared (and settled), it acts.
        keyUp();
        keyDown (row.key);
        keyUp();
        EXPECT_EQ (acts, 1);

        main->setOverlay (false);
        (main.get()->*row.show) (false);
        clock.advance (270);
    }

    // Shown in full, the question still takes no answer by key for a second.
    main->setOverlay (true);
    main->setAnalyticsConsentPopup (true);
    clock.advance (270);
    acts = 0;
    for (const auto wait : { 0.0, 500.0, 400.0 })
    {
        clock.advance (wait);
        keyDown (juce::KeyPress::returnKey);
        keyUp();
    }
    EXPECT_EQ (acts, 0) << "answered within a second of being shown";
    clock.advance (100);
    keyDown (juce::KeyPress::returnKey);
    keyUp();
    EXPECT_EQ (acts, 1);
}

// Escape held on the keyboard while a pop-up appears was meant for what stood there before: the
// pop-up stays open through all its repeats, and closes only for a fresh press.
TEST_F (MainWindow, EscapeHeldThroughAPopUpsAppearanceLeavesItOpen)
{
    int closes = 0;
    main->installSelector.onClose = [&closes] { ++closes; };
    main->changeNamePopup.onClose = [&closes] { ++closes; };

    struct Row { const char* name; void (MainComponent::*show) (bool); MainComponent::ProgressIndex progress; };
    const Row rows[] {
        { "format selector", &MainComponent::setInstallSelector, MainComponent::selectorProgress },
        { "name editor", &MainComponent::setChangeNamePopup, MainComponent::changeNameProgress },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        closes = 0;
        // Keys go where the pointer is: over the window.
        vktest::moveMouse (*main, { 550.0f, 100.0f });
        vktest::HeldKey escape (*main, juce::KeyPress::escapeKey, "Escape");
        ASSERT_TRUE (escape.press());

        main->setOverlay (true);
        (main.get()->*row.show) (true);
        ASSERT_TRUE (vktest::pumpUntil ([&] { return main->popupProgress[row.progress] == 1.0f; }));
        ASSERT_TRUE (escape.waitForRepeats (25));
        ASSERT_TRUE (escape.release());
        EXPECT_EQ (closes, 0) << "a repeat of the held key closed the pop-up";

        ASSERT_TRUE (escape.tap());
        EXPECT_EQ (closes, 1) << "a fresh press closes it";

        main->setOverlay (false);
        (main.get()->*row.show) (false);
        ASSERT_TRUE (vktest::pumpUntil ([&] { return main->popupProgress[row.progress] == 0.0f; }));
    }
}

// Tab, Shift+Tab and Return typed on the keyboard (through X) while a pop-up is shown: the focus
// goes round the pop-up's own stops, and Return acts on the pop-up, never on what lies behind it.
TEST_F (MainWindow, TabGoesRoundTheShownPopUpAloneAndReturnActsOnIt)
{
    signIn();
    waitForPictures();

    std::map<juce::String, int> acts;
    main->installSelector.onInstall = [&acts] (FormatSelection&, Product&) { ++acts["install"]; };
    main->installSelector.onClose = [&acts] { ++acts["close selector"]; };
    main->analyticsConsentPopup.onAllow = [&acts] { ++acts["allow"]; };
    main->analyticsConsentPopup.onDeny = [&acts] { ++acts["deny"]; };
    main->changeNamePopup.onNameChanged = [&acts] (const juce::String&) { ++acts["change name"]; };
    main->changeNamePopup.onClose = [&acts] { ++acts["close name editor"]; };
    main->downloadSection.onInstallClicked = [&acts] (Product&, DownloadProductVersion&) { ++acts["card install"]; };
    for (auto* tab : { &main->leftTabBar.onDownloadTabClicked, &main->leftTabBar.onUpdateTabClicked,
                       &main->leftTabBar.onUninstallTabClicked, &main->leftTabBar.onUserTabClicked })
        *tab = [&acts] { ++acts["tab"]; };
    main->userSection.onSignOutClicked = [&acts] { ++acts["sign out"]; };

    // Keys go where the pointer is: over the window.
    vktest::moveMouse (*main, { 550.0f, 100.0f });
    vktest::HeldKey tab (*main, juce::KeyPress::tabKey, "Tab");
    vktest::HeldKey shiftTab (*main, juce::KeyPress::tabKey, "shift+Tab");
    vktest::HeldKey returnKey (*main, juce::KeyPress::returnKey, "Return");

    struct Row { const char* name; void (MainComponent::*show) (bool); juce::Component* popUp; MainComponent::ProgressIndex progress;
                 const char* returnActs; };
    const Row rows[] {
        { "format selector", &MainComponent::setInstallSelector, &main->installSelector, MainComponent::selectorProgress, "install" },
        { "consent question", &MainComponent::setAnalyticsConsentPopup, &main->analyticsConsentPopup, MainComponent::consentProgress, "allow" },
        { "name editor", &MainComponent::setChangeNamePopup, &main->changeNamePopup, MainComponent::changeNameProgress, "change name" },
        { "credits", &MainComponent::setCreditsPopup, &main->credits, MainComponent::creditsProgress, nullptr },
    };

    // Shown or hidden over the overlay, as the window's owner of the pop-up does, to the end.
    const auto setShown = [this] (const Row& row, bool shown)
    {
        main->setOverlay (shown);
        (main.get()->*row.show) (shown);
        return vktest::pumpUntil ([&] { return main->popupProgress[row.progress] == (shown ? 1.0f : 0.0f); });
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        acts.clear();
        ASSERT_TRUE (setShown (row, true));

        juce::StringArray outside;
        juce::Array<juce::Component*> reached;
        const auto where = [&] {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused != nullptr && focused != row.popUp && ! row.popUp->isParentOf (focused))
                outside.addIfNotAlreadyThere (focused->getName().isNotEmpty() ? focused->getName() : juce::String (typeid (*focused).name()));
            else
                reached.addIfNotAlreadyThere (focused);
        };

        for (int i = 0; i < 60; ++i)
        {
            ASSERT_TRUE (tab.tap());
            where();
        }
        for (int i = 0; i < 6; ++i)
        {
            ASSERT_TRUE (shiftTab.tap());
            where();
        }
        EXPECT_TRUE (outside.isEmpty()) << "the focus left the pop-up for: " << outside.joinIntoString (", ");
        if (row.popUp == &main->changeNamePopup)
            EXPECT_EQ (reached, (juce::Array<juce::Component*> { &main->changeNamePopup.nameBox.editor, &main->changeNamePopup }))
                << "the name editor's stops are its field and itself";

        // The question takes Return as an answer once it has been seen for a second.
        if (row.popUp == &main->analyticsConsentPopup)
            vktest::pump (1100);

        ASSERT_TRUE (returnKey.tap());
        vktest::settle();
        std::map<juce::String, int> expected;
        if (row.returnActs != nullptr)
            expected[row.returnActs] = 1;
        EXPECT_EQ (acts, expected);

        ASSERT_TRUE (setShown (row, false));
    }

    // From the selector and the question, one Tab and Return still act on the pop-up.
    for (const auto& row : { rows[0], rows[1] })
    {
        SCOPED_TRACE (std::string ("one Tab in the ") + row.name);
        acts.clear();
        ASSERT_TRUE (setShown (row, true));
        ASSERT_TRUE (tab.tap());
        EXPECT_TRUE (row.popUp->hasKeyboardFocus (true));
        if (row.popUp == &main->analyticsConsentPopup)
            vktest::pump (1100);
        ASSERT_TRUE (returnKey.tap());
        vktest::settle();
        EXPECT_EQ (acts, (std::map<juce::String, int> { { row.returnActs, 1 } }));

        ASSERT_TRUE (setShown (row, false));
    }
}

// The road a keyboard user found: the format selector opened and closed with Escape, a click on
// the sidebar, then Tab through the whole window. No stop lies in a hidden pop-up, and Return on
// any stop there would have installed or answered unseen.
TEST_F (MainWindow, WithThePopUpsHiddenTabReachesOnlyWhatIsSeen)
{
    signIn();
    waitForPictures();
    auto& halcyon = *main->downloadSection.scrollView.cards[2];
    ASSERT_EQ (halcyon.product.title, "Halcyon Synth");

    int hiddenActs = 0;
    main->installSelector.onInstall = [&hiddenActs, this, install = main->installSelector.onInstall] (FormatSelection& s, Product& p)
    {
        hiddenActs += main->popupProgress[MainComponent::selectorProgress] < 1.0f ? 1 : 0;
        install (s, p);
    };
    main->analyticsConsentPopup.onAllow = main->analyticsConsentPopup.onDeny = [&hiddenActs] { ++hiddenActs; };
    main->changeNamePopup.onNameChanged = [&hiddenActs] (const juce::String&) { ++hiddenActs; };

    vktest::moveMouse (*main, { 550.0f, 100.0f });
    vktest::HeldKey tab (*main, juce::KeyPress::tabKey, "Tab");
    vktest::HeldKey returnKey (*main, juce::KeyPress::returnKey, "Return");
    vktest::HeldKey escape (*main, juce::KeyPress::escapeKey, "Escape");

    click (halcyon.installButton);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
    ASSERT_TRUE (escape.tap());
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 0.0f; }));
    click (main->leftTabBar.downloadTab);

    juce::Array<juce::Component*> stops;
    juce::StringArray unseen;
    for (int i = 0; i < 80; ++i)
    {
        ASSERT_TRUE (tab.tap());
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr || (! stops.isEmpty() && focused == stops.getFirst()))
            break;
        stops.add (focused);

        for (auto* layer : popUps())
            if (layer == focused || layer->isParentOf (focused))
            {
                unseen.add (focused->getName() + " in a hidden " + typeid (*layer).name());
                ASSERT_TRUE (returnKey.tap());
            }
    }

    EXPECT_TRUE (unseen.isEmpty()) << unseen.joinIntoString (", ");
    EXPECT_TRUE (stops.contains (&main->leftTabBar.downloadTab));
    EXPECT_TRUE (stops.contains (&halcyon.installButton)) << "the cards' buttons are seen";
    vktest::pump (300);
    EXPECT_EQ (hiddenActs, 0);
    EXPECT_FALSE (halcyon.progressBar.isVisible()) << "installed with no pop-up on screen";
}

// The sign-in screen covers the window and shows one step at a time: Tab reaches neither the
// pages behind it nor the step that is not shown.
TEST_F (MainWindow, OnTheSignInScreenTabReachesOnlyTheStepShown)
{
    main->signInScreen.showFirstState();
    vktest::moveMouse (*main, { 550.0f, 100.0f });
    vktest::HeldKey tab (*main, juce::KeyPress::tabKey, "Tab");

    const auto unseenStops = [&]
    {
        juce::StringArray unseen;
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_TRUE (tab.tap());
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused == nullptr)
                continue;
            const auto description = focused->getName().isNotEmpty() ? focused->getName() : juce::String (typeid (*focused).name());
            if (! main->signInScreen.isParentOf (focused))
            {
                unseen.addIfNotAlreadyThere (description + " behind the screen");
                continue;
            }
            for (auto* c = focused; c != &main->signInScreen; c = c->getParentComponent())
                if (c->getAlpha() == 0.0f)
                    unseen.addIfNotAlreadyThere (description + " in the step not shown");
        }
        return unseen;
    };

    const auto emailStep = unseenStops();
    EXPECT_TRUE (emailStep.isEmpty()) << emailStep.joinIntoString (", ");

    main->signInScreen.startPasswordAnimation();
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->signInScreen.getRevealProgress() == 1.0f; }));
    const auto afterReveal = unseenStops();
    EXPECT_TRUE (afterReveal.isEmpty()) << afterReveal.joinIntoString (", ");
}

// A full-window screen brought over a shown pop-up, as the application's update brings its
// screen over everything: the pop-up under it no longer takes keys.
TEST_F (MainWindow, AScreenBroughtOverAShownPopUpTakesItsKeys)
{
    int answers = 0;
    main->analyticsConsentPopup.onAllow = main->analyticsConsentPopup.onDeny = [&answers] { ++answers; };
    main->setOverlay (true);
    main->setAnalyticsConsentPopup (true);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::consentProgress] == 1.0f; }));
    ASSERT_TRUE (main->analyticsConsentPopup.hasKeyboardFocus (true));

    main->updatingScreen.setVisible (true);
    main->updatingScreen.toFront (true);
    EXPECT_FALSE (main->analyticsConsentPopup.hasKeyboardFocus (true));

    vktest::pump (1100);   // past the second in which the question takes no answer by key
    vktest::moveMouse (*main, { 550.0f, 100.0f });
    vktest::HeldKey returnKey (*main, juce::KeyPress::returnKey, "Return");
    ASSERT_TRUE (returnKey.tap());
    EXPECT_EQ (answers, 0) << "the question under the screen was answered";
}

TEST_F (MainWindow, TheLoadingScreenGoesWithTheFirstCatalogueUnlessAnUpdateCheckRuns)
{
    main->loadingScreen.setVisible (true);
    main->isCheckingForUpdate = true;
    signIn();
    EXPECT_TRUE (main->loadingScreen.isVisible()) << "the update check decides then";

    main->isCheckingForUpdate = false;
    main->isUpdating = true;
    fetchAgain();
    EXPECT_TRUE (main->loadingScreen.isVisible());

    main->isUpdating = false;
    fetchAgain();
    EXPECT_FALSE (main->loadingScreen.isVisible());
}

TEST_F (MainWindow, AVersionPublishedMidInstallKeepsTheInstallItsResultAndItsOneStart)
{
    signIn();
    waitForPictures();
    holdPackage ("halcyon-synth/mac/Halcyon-Synth-1.2.0-mac.zip");
    const juce::Component::SafePointer<DownloadCard> halcyon (cardIn (main->downloadSection.scrollView, "Halcyon Synth"));
    installFrom (*halcyon);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return downloadsOf ("halcyon-synth/") == 1; }));

    // The pages are built again for the new version, all but the card whose install runs.
    standin::publishProductVersion (*backend, 5, "1.3.0");
    fetchAgain();
    ASSERT_NE (halcyon.getComponent(), nullptr) << "the running install lost its card";
    EXPECT_EQ (cardIn (main->downloadSection.scrollView, "Halcyon Synth"), halcyon.getComponent());
    EXPECT_EQ (main->downloadSection.scrollView.cards.size(), 7);
    EXPECT_TRUE (halcyon->progressBar.isVisible());

    // Meanwhile the product cannot be started again: not from where its button was, nor through the selector.
    click (halcyon->installButton);
    EXPECT_FALSE (takesClicks (main->installSelector));
    main->downloadSection.onInstallClicked (halcyon->product, halcyon->latestVersion);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
    click (main->installSelector.installButton);
    vktest::pump (500);
    EXPECT_EQ (downloadsOf ("halcyon-synth/"), 1u);

    // Its result reaches the user: the toast, the event and the refresh.
    releaseThenWaitFor ("Halcyon Synth installed!");
    ASSERT_TRUE (vktest::pumpUntil ([this] { return events ("plugin_downloaded").size() == 1; }));
    EXPECT_EQ (events ("plugin_downloaded")[0]["properties"].value ("version", ""), "1.2.0");
    ASSERT_TRUE (vktest::pumpUntil ([this] { return cardIn (main->uninstallSection.scrollView, "Halcyon Synth") != nullptr; }));

    // The version published meanwhile reaches the Update page, its badge and the Download card.
    ASSERT_TRUE (vktest::pumpUntil ([this] {
        auto* card = cardIn (main->downloadSection.scrollView, "Halcyon Synth");
        return card != nullptr && card->latestVersion.version == "1.3.0" && ! card->progressBar.isVisible();
    }));
    ASSERT_TRUE (vktest::pumpUntil ([this] { return cardIn (main->updateSection.scrollView, "Halcyon Synth") != nullptr; }));
    EXPECT_EQ (cardIn (main->updateSection.scrollView, "Halcyon Synth")->latestVersion.version, "1.3.0");
    EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, 1);
    EXPECT_EQ (main->downloadSection.scrollView.cards.size(), 7);
    EXPECT_EQ (downloadsOf ("halcyon-synth/"), 1u) << "one install of the product ran";
}

TEST_F (MainWindow, AVersionPublishedMidUpdateKeepsTheUpdateAndItsResult)
{
    installOnDisk ("Aurora Reverb", "1.2.0");
    signIn();
    click (main->leftTabBar.updateTab);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return picturesLoaded (main->updateSection.scrollView); }));
    holdPackage ("aurora-reverb/mac/Aurora-Reverb-1.3.0-mac.zip");
    const juce::Component::SafePointer<UpdateCard> aurora (cardIn (main->updateSection.scrollView, "Aurora Reverb"));
    click (aurora->updateButton);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return downloadsOf ("aurora-reverb/") == 1; }));

    standin::publishProductVersion (*backend, 1, "1.4.0");
    fetchAgain();
    ASSERT_NE (aurora.getComponent(), nullptr) << "the running update lost its card";
    EXPECT_EQ (cardIn (main->updateSection.scrollView, "Aurora Reverb"), aurora.getComponent());
    EXPECT_TRUE (aurora->progressBar.isVisible());
    click (aurora->updateButton);
    vktest::pump (500);
    EXPECT_EQ (downloadsOf ("aurora-reverb/"), 1u);

    releaseThenWaitFor ("Aurora Reverb updated!");
    ASSERT_TRUE (vktest::pumpUntil ([this] { return events ("plugin_updated").size() == 1; }));
    EXPECT_EQ (events ("plugin_updated")[0]["properties"].value ("to_version", ""), "1.3.0");

    // Updated to 1.3.0, with 1.4.0 out since: the page offers the next update.
    ASSERT_TRUE (vktest::pumpUntil ([this] {
        auto* card = cardIn (main->updateSection.scrollView, "Aurora Reverb");
        return card != nullptr && card->installedInfo.version == "1.3.0";
    }));
    EXPECT_EQ (cardIn (main->updateSection.scrollView, "Aurora Reverb")->latestVersion.version, "1.4.0");
    EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, 1);
    EXPECT_EQ (downloadsOf ("aurora-reverb/"), 1u);
}

TEST_F (MainWindow, ARepeatedClickOrKeyStartsOneRun)
{
    installOnDisk ("Aurora Reverb", "1.2.0");
    installOnDisk ("Quartz Compressor", "3.2.0");
    signIn();
    waitForPictures();
    const auto returnKey = juce::KeyPress (juce::KeyPress::returnKey);

    // Once the held download is asked for, a second run would ask meanwhile.
    const auto downloadAskedFor = [this] (const std::string& folder) {
        ASSERT_TRUE (vktest::pumpUntil ([&] { return downloadsOf (folder) > 0; }));
        vktest::pump (500);
    };

    // Return twice on the format selector.
    holdPackage ("halcyon-synth/mac/Halcyon-Synth-1.2.0-mac.zip");
    click (cardIn (main->downloadSection.scrollView, "Halcyon Synth")->installButton);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->popupProgress[MainComponent::selectorProgress] == 1.0f; }));
    vktest::pump (200);  // its last frame done: keys pressed before it finished appearing do nothing
    vktest::pressKey (*main, returnKey);
    vktest::pressKey (*main, returnKey);
    downloadAskedFor ("halcyon-synth/");
    releaseThenWaitFor ("Halcyon Synth installed!");

    // A double click on an Update card's button, then Return on the button, which has the focus.
    click (main->leftTabBar.updateTab);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return picturesLoaded (main->updateSection.scrollView); }));
    holdPackage ("aurora-reverb/mac/Aurora-Reverb-1.3.0-mac.zip");
    auto& aurora = *cardIn (main->updateSection.scrollView, "Aurora Reverb");
    click (aurora.updateButton);
    click (aurora.updateButton);
    vktest::pressKey (*main, returnKey);
    downloadAskedFor ("aurora-reverb/");
    releaseThenWaitFor ("Aurora Reverb updated!");

    // A double click on the Uninstall button.
    click (main->leftTabBar.uninstallTab);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return picturesLoaded (main->uninstallSection.scrollView); }));
    click (cardIn (main->uninstallSection.scrollView, "Quartz Compressor")->vst3Selector);
    click (main->uninstallSection.uninstallButton);
    click (main->uninstallSection.uninstallButton);
    ASSERT_TRUE (vktest::pumpUntil ([] { return pagestest::hasToast ("Quartz Compressor uninstalled", pagestest::removalColour); }, 60000));

    // A second run, had one started, ends meanwhile.
    vktest::pump (3000);
    EXPECT_EQ (downloadsOf ("halcyon-synth/"), 1u);
    EXPECT_EQ (downloadsOf ("aurora-reverb/"), 1u);
    EXPECT_EQ (events ("plugin_downloaded").size(), 1u);
    EXPECT_EQ (events ("plugin_updated").size(), 1u);
    EXPECT_EQ (events ("plugin_uninstalled").size(), 1u);
    EXPECT_FALSE (pagestest::hasToast ("Quartz Compressor uninstall failed", pagestest::errorColour));
}

TEST_F (MainWindow, TheUninstallChoicesStayForTheProductsThatStay)
{
    installOnDisk ("Aurora Reverb", "1.2.0");
    installOnDisk ("Quartz Compressor", "3.2.0");
    signIn();
    click (main->leftTabBar.uninstallTab);
    ASSERT_TRUE (vktest::pumpUntil ([this] { return picturesLoaded (main->uninstallSection.scrollView); }));
    click (cardIn (main->uninstallSection.scrollView, "Aurora Reverb")->vst3Selector);
    ASSERT_TRUE (main->uninstallSection.uninstallButton.isEnabled());

    const auto chosen = [this] {
        auto* aurora = cardIn (main->uninstallSection.scrollView, "Aurora Reverb");
        auto* quartz = cardIn (main->uninstallSection.scrollView, "Quartz Compressor");
        return aurora != nullptr && quartz != nullptr && aurora->vst3Selector.selected && ! quartz->vst3Selector.selected
            && aurora->selectAllButton.getButtonText() == "Deselect all" && main->uninstallSection.uninstallButton.isEnabled();
    };

    fetchAgain();
    EXPECT_TRUE (chosen()) << "a fetch with nothing new";

    standin::publishProductVersion (*backend, 4, "3.3.0");
    fetchAgain();
    EXPECT_TRUE (chosen()) << "a newly published version";

    backend->setFault ("GET /rest/v1/product_versions", { 500, 0, false, false, 1 });
    fetchAgain();
    EXPECT_TRUE (chosen()) << "a failed fetch";

    std::reverse (main->products.begin(), main->products.end());
    fetchAgain();
    EXPECT_TRUE (chosen()) << "a rebuild of every page";
}

TEST_F (MainWindow, AFailedFetchKeepsThePagesAndIsTriedAgainSoon)
{
    platform::SteppedClock clock;
    installOnDisk ("Aurora Reverb", "1.2.0");
    installOnDisk ("Quartz Compressor", "3.2.0");
    signIn();
    const auto downloadCards = cardsOf (main->downloadSection.scrollView.cards);
    const auto updateCards = cardsOf (main->updateSection.scrollView.cards);
    const auto uninstallCards = cardsOf (main->uninstallSection.scrollView.cards);
    ASSERT_EQ (updateCards.size(), 1u);
    ASSERT_EQ (uninstallCards.size(), 2u);
    const auto cardsWithAVersion = [this] {
        const auto& cards = main->downloadSection.scrollView.cards;
        return std::count_if (cards.begin(), cards.end(), [] (auto* card) {
            return card->hasVersion && card->installButton.disabledText != "No version found...";
        });
    };
    ASSERT_EQ (cardsWithAVersion(), 6) << "all but Lumen EQ";

    struct Case { const char* route; standin::Fault fault; };
    const Case cases[] {
        { "/rest/v1/products", { 500, 0, false, false, 1 } },
        { "/rest/v1/bundles", { 0, 0, true, false, 1 } },               // no answer
        { "/rest/v1/product_versions", { 0, 0, false, true, 1 } },      // not JSON
        { "/rest/v1/product_versions", { 503, 0, false, false, 1 } },
    };
    for (const auto& c : cases)
    {
        backend->setFault (std::string ("GET ") + c.route, c.fault);
        fetchAgain();
        EXPECT_EQ (cardsOf (main->downloadSection.scrollView.cards), downloadCards) << c.route;
        EXPECT_EQ (cardsOf (main->updateSection.scrollView.cards), updateCards) << c.route;
        EXPECT_EQ (cardsOf (main->uninstallSection.scrollView.cards), uninstallCards) << c.route;
        EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, 1) << c.route;
        EXPECT_EQ (cardsWithAVersion(), 6) << c.route;

        // Tried again in a few seconds, not at the next periodic fetch: the fault was for one request.
        const auto asked = backend->requestsTo ("GET", "/rest/v1/product_versions").size();
        main->productsLoaded = false;
        ASSERT_TRUE (stepToTheNextTry (clock)) << c.route;
        ASSERT_TRUE (vktest::pumpUntil ([&] {
            return main->productsLoaded && backend->requestsTo ("GET", "/rest/v1/product_versions").size() > asked;
        })) << c.route;
    }

    // A try that gets the whole catalogue brings what changed meanwhile.
    backend->setFault ("GET /rest/v1/products", { 500, 0, false, false, 1 });
    fetchAgain();
    standin::publishProductVersion (*backend, 4, "3.3.0");
    ASSERT_TRUE (stepToTheNextTry (clock));
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->updateSection.scrollView.cards.size() == 2; }));
    EXPECT_EQ (main->leftTabBar.updateTab.badgeCount, 2);
}

TEST_F (MainWindow, AFirstFetchThatFailsShowsTheEmptyPagesUntilTheNextTryFillsThem)
{
    platform::SteppedClock clock;
    main->loadingScreen.setVisible (true);
    backend->setFault ("GET /rest/v1/products", { 500, 0, false, false, 1 });
    signIn();
    EXPECT_FALSE (main->loadingScreen.isVisible()) << "the catalogue counts as loaded";
    EXPECT_TRUE (main->products.isEmpty());
    EXPECT_TRUE (main->downloadSection.scrollView.cards.isEmpty());
    EXPECT_EQ (main->downloadSection.paddedCardCount, 1);

    ASSERT_TRUE (stepToTheNextTry (clock));
    ASSERT_TRUE (vktest::pumpUntil ([this] { return main->downloadSection.scrollView.cards.size() == 7; }));
    EXPECT_EQ (main->products.size(), 7);
}
