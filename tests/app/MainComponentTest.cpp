// The main window's content over the in-process stand-in, in a real window on the virtual
// display: composition, the catalogue's change messages and the product pages.
#include "../pages/PagesTestSupport.h"
#include "Catalogue.h"
#include "Packages.h"
#include "app/MainComponent.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "install/InstallPlanner.h"
#include "ui/ToastManager.h"

#include <algorithm>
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
        posthog::Client::endpoint = baseUrl() + capturePath;
        posthog::analyticsEnabled = true;
        zudivadad::AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));

        main = std::make_unique<MainComponent>();
        window = std::make_unique<vktest::DesktopWindow> (*main, juce::Rectangle<int> (0, 0, 1100, 750));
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
    }

    /** Fetches the catalogue again and waits for the window to apply the change message. */
    void fetchAgain()
    {
        main->productsLoaded = false;
        DataRepository::getInstance().fetchProducts();
        ASSERT_TRUE (vktest::pumpUntil ([this] { return main->productsLoaded; }));
    }

    /** A real click on the child, through the window's peer. */
    void click (juce::Component& child)
    {
        const auto centre = main->getLocalArea (&child, child.getLocalBounds()).getCentre().toFloat();
        vktest::pressMouse (*main, centre);
        vktest::releaseMouse (*main, centre);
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

    std::unique_ptr<MainComponent> main;
    std::unique_ptr<vktest::DesktopWindow> window;
};

TEST_F (MainWindow, BuildsTheWindowAndDeletesTheToastLayerWithIt)
{
    EXPECT_EQ (main->getWidth(), 1100);
    EXPECT_EQ (main->getHeight(), 750);
    EXPECT_EQ (main->topBarBounds, juce::Rectangle<int> (0, 0, 1100, 75));
    EXPECT_EQ (main->client.projectUrl, baseUrl());
    EXPECT_EQ (main->keychainService, "Vexley Kelm");
    EXPECT_EQ (main->keychainAccount, "vexley-kelm-account");
    EXPECT_NE (main->logo, nullptr);
    EXPECT_NE (main->appUpdater, nullptr);

    juce::Component::SafePointer<ToastManager> toasts (ToastManager::getInstance());
    const juce::Array<juce::Component*> bottomToTop { &main->leftTabBar, &main->updateSection, &main->uninstallSection,
                                                      &main->userSection, &main->downloadSection, toasts.getComponent() };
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

TEST_F (MainWindow, SameIdsRefreshOnlyOtherListsRebuildAndAFailedFetchEmptiesThePages)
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

    // A failed fetch delivers an empty catalogue: the pages empty, the catalogue counts as loaded.
    backend->setFault ("GET /rest/v1/products", { 500 });
    posthog::analyticsEnabled = false;
    main->userSection.analyticsCheckbox.setToggleState (true, juce::dontSendNotification);
    fetchAgain();
    EXPECT_TRUE (main->products.isEmpty());
    EXPECT_TRUE (main->downloadSection.scrollView.cards.isEmpty());
    expectPages (0, 0);
    EXPECT_FALSE (main->userSection.analyticsCheckbox.getToggleState()) << "the user page was refreshed";
}

TEST_F (MainWindow, TheSidebarShowsEachPageAloneAndTheUpdateUrlSelectsTheUpdatePage)
{
    installOnDisk ("Aurora Reverb", "1.2.0");
    signIn();
    ASSERT_TRUE (vktest::pumpUntil ([this] {
        for (auto* card : main->downloadSection.scrollView.cards)
            if (! card->imagesLoaded)
                return false;
        return true;
    }));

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
