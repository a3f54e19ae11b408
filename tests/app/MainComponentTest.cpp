// The main window's content over the in-process stand-in, in a real window on the virtual
// display: composition, the catalogue's change messages and the product pages.
#include "../pages/PagesTestSupport.h"
#include "Catalogue.h"
#include "app/MainComponent.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "install/InstallPlanner.h"
#include "ui/ToastManager.h"

#include <algorithm>

namespace
{
    const char* const capturePath = "/i/v0/e/";

    juce::Array<const void*> cardsOf (const juce::OwnedArray<DownloadCard>& cards)
    {
        juce::Array<const void*> found;
        for (auto* card : cards)
            found.add (card);
        return found;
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
    EXPECT_EQ (main->getChildren().getLast(), toasts.getComponent()) << "the toast layer lies on top";
    EXPECT_EQ (toasts->getBounds(), main->getLocalBounds());
    bool takesClicks = true, childrenTakeClicks = true;
    toasts->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks || childrenTakeClicks);
    EXPECT_EQ (main->downloadSection.getBounds(), juce::Rectangle<int> (250, 75, 850, 675));
    EXPECT_TRUE (main->downloadSection.isVisible());

    const auto image = kittest::paintAndSave (*main, juce::Colours::red, "main-window-signed-out");
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (5, 5), juce::Colours::black)) << "top bar";
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (200, 400), juce::Colour (0xff141414))) << "background";
    EXPECT_FALSE (kittest::inkBounds (image, juce::Colours::black, { 15, 15, 177, 45 }).isEmpty()) << "the logo";

    window.reset();
    main.reset();
    EXPECT_EQ (toasts.getComponent(), nullptr) << "the toast layer went with the window";
}

TEST_F (MainWindow, SameIdsRefreshOnlyOtherListsRebuildAndAFailedFetchEmptiesThePages)
{
    signIn();
    ASSERT_EQ (main->products.size(), 7);
    ASSERT_EQ (main->downloadSection.scrollView.cards.size(), 7);
    EXPECT_EQ (main->downloadSection.paddedCardCount, 9);
    const auto firstCards = cardsOf (main->downloadSection.scrollView.cards);
    std::vector<juce::Component::SafePointer<DownloadCard>> firstCardsAlive;
    for (auto* card : main->downloadSection.scrollView.cards)
        firstCardsAlive.emplace_back (card);

    // The same ids in the same order: the cards stay, only their installed state is probed again.
    standin::Catalogue::of (*backend).update ([] (standin::CatalogueTables& tables) {
        tables.products[0]["title"] = "Renamed";
    });
    fetchAgain();
    EXPECT_EQ (cardsOf (main->downloadSection.scrollView.cards), firstCards);
    EXPECT_NE (main->products[0].title, "Renamed") << "the list last applied stays";

    // The same ids in another order than the list last applied: every page is built again.
    std::reverse (main->products.begin(), main->products.end());
    fetchAgain();
    EXPECT_EQ (main->downloadSection.scrollView.cards.size(), 7);
    for (auto& card : firstCardsAlive)
        EXPECT_EQ (card.getComponent(), nullptr) << "a new card may reuse an old one's address, but the old ones are gone";
    EXPECT_EQ (main->products[0].id, 1);
    EXPECT_EQ (main->products[0].title, "Renamed");

    // A failed fetch delivers an empty catalogue: the pages empty, the catalogue counts as loaded.
    backend->setFault ("GET /rest/v1/products", { 500 });
    posthog::analyticsEnabled = false;
    main->userSection.analyticsCheckbox.setToggleState (true, juce::dontSendNotification);
    fetchAgain();
    EXPECT_TRUE (main->products.isEmpty());
    EXPECT_TRUE (main->downloadSection.scrollView.cards.isEmpty());
    EXPECT_EQ (main->downloadSection.paddedCardCount, 2);
    EXPECT_FALSE (main->userSection.analyticsCheckbox.getToggleState()) << "the user page was refreshed";
}
