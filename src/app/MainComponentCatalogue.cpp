// The main controller between the catalogue and the pages: applying change messages and
// refreshing after product actions.
#include "MainComponent.h"

#include "backend/DataRepository.h"

namespace
{
    bool sameIds (const juce::Array<Product>& a, const juce::Array<Product>& b)
    {
        if (a.size() != b.size())
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (a.getReference (i).id != b.getReference (i).id)
                return false;

        return true;
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto list = DataRepository::getInstance().getProducts();

    if (sameIds (list, products))
    {
        refreshInstalledState();
        productsLoaded = true;
        return;
    }

    products = list;

    downloadSection.scrollView.setProducts (list);
    downloadSection.paddedCardCount = list.size() + 2;
    downloadSection.resized();

    productsLoaded = true;
    userSection.refreshInfo();
}

void MainComponent::refreshInstalledState()
{
    for (auto* card : downloadSection.scrollView.cards)
        card->updateVersionOnDisc (FormatSelection {});
}

void MainComponent::forceRefresh()
{
    refreshInstalledState();
    DataRepository::getInstance().fetchProducts();
    userSection.refreshInfo();
}

void MainComponent::showUpdateSection()
{
}
