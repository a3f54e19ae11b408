// The main controller between the catalogue and the pages: applying change messages,
// refreshing after product actions, switching pages and the install road.
#include "MainComponent.h"

#include "backend/DataRepository.h"
#include "backend/PostHog.h"

namespace
{
    const char* const viewNames[] { "download", "update", "uninstall", "user" };

    bool sameIds (const juce::Array<Product>& a, const juce::Array<Product>& b)
    {
        if (a.size() != b.size())
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (a.getReference (i).id != b.getReference (i).id)
                return false;

        return true;
    }

    juce::Array<int> latestVersionIdsOf (const juce::Array<Product>& list)
    {
        juce::Array<int> ids;
        for (const auto& product : list)
        {
            const auto latest = DataRepository::getInstance().getLatestVersion (product.id);
            ids.add (latest ? latest->id : 0);
        }
        return ids;
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    applyCatalogue();
    productsLoaded = true;
    if (! isCheckingForUpdate && ! isUpdating)
        loadingScreen.setVisible (false);
}

bool MainComponent::pagesKeepRunningCards() const
{
    return downloadSection.scrollView.keptRunningCards || updateSection.scrollView.keptRunningCards;
}

void MainComponent::applyCatalogue()
{
    const auto list = DataRepository::getInstance().getProducts();
    auto versionIds = latestVersionIdsOf (list);

    // The cards hold the latest version they were built with: a newly published one needs new
    // cards, and so does a card that a rebuild kept for its run.
    if (sameIds (list, products) && versionIds == latestVersionIds && ! pagesKeepRunningCards())
    {
        refreshInstalledState();
        return;
    }

    products = list;
    latestVersionIds = std::move (versionIds);

    downloadSection.scrollView.setProducts (list);
    downloadSection.paddedCardCount = downloadSection.scrollView.cardCount() + 2;
    downloadSection.resized();

    uninstallSection.scrollView.setProducts (list);
    updateSection.scrollView.setProducts (list);
    userSection.refreshInfo();
}

void MainComponent::refreshInstalledState()
{
    // Only the cards near the view exist; the others find the state when they are made.
    for (auto* card : downloadSection.scrollView.cards)
        card->updateVersionOnDisc (FormatSelection {});

    uninstallSection.scrollView.refreshProducts();
    updateSection.scrollView.refreshProducts();
}

void MainComponent::showUpdateCount()
{
    leftTabBar.updateTab.badgeCount = updateSection.scrollView.cardCount();
    leftTabBar.updateTab.repaint();
}

void MainComponent::forceRefresh()
{
    refreshInstalledState();
    DataRepository::getInstance().fetchProducts();
    userSection.refreshInfo();
}

void MainComponent::setView (int view)
{
    jassert (view >= 0 && view < 4);

    downloadSection.setVisible (view == 0);
    updateSection.setVisible (view == 1);
    uninstallSection.setVisible (view == 2);
    userSection.setVisible (view == 3);

    auto* properties = new juce::DynamicObject();
    properties->setProperty ("view", viewNames[view]);
    posthog::event ("view_changed", juce::var (properties));
}

void MainComponent::showUpdateSection()
{
    setView (1);
    leftTabBar.select (leftTabBar.updateTab);
    repaint();
}

void MainComponent::openInstallSelector (const Product& product)
{
    installSelector.title = "Install " + product.title;
    installSelector.product = product;

    for (auto* row : { &installSelector.vst3Row, &installSelector.aaxRow, &installSelector.auRow })
    {
        if (row->isEnabled())
            row->selected = true;
        row->repaint();
    }

    setInstallSelector (true);
    setOverlay (true);
}

void MainComponent::installChosenFormats (FormatSelection& selection, const Product& product)
{
    // No format chosen: the helper would find nothing to do and the card would still report
    // an install, so nothing starts, and the selector stays to show that none is ticked.
    if (! (selection.vst3 || selection.aax || selection.au))
        return;

    if (auto* card = downloadSection.scrollView.firstCardOf (product.id))
        card->downloadFromVersionSelector (selection);

    setOverlay (false);
    setInstallSelector (false);
}

void MainComponent::openChangeNamePopup()
{
    changeNamePopup.nameBox.editor.setText (userSection.nameLabel.getText(), juce::sendNotification);
    setOverlay (true);
    setChangeNamePopup (true);
}
