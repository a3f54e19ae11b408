#include "DownloadScrollView.h"
#include "CardInstall.h"
#include "Forward.h"

#include <algorithm>

DownloadScrollView::DownloadScrollView (supabase::Database& db, supabase::Client& c) : database (db), client (c) {}

void DownloadScrollView::setProducts (const juce::Array<Product>& newProducts)
{
    auto sorted = newProducts;
    std::sort (sorted.begin(), sorted.end(), [] (const Product& a, const Product& b) { return a.createdAt > b.createdAt; });
    products = sorted;

    productcard::Rebuild<DownloadCard> rebuild (cards, [] (const DownloadCard& card) { return card.run.inFlight; });

    for (const auto& product : products)
    {
        if (auto* running = rebuild.take (product.id))
        {
            cards.add (running);
            continue;
        }

        auto* card = cards.add (new DownloadCard (product, database, client));
        addAndMakeVisible (card);
        card->onInstallClicked = [this] (Product& p, DownloadProductVersion& v) {
            if (onInstallClicked)
                onInstallClicked (p, v);
        };
        card->onInstalled = forwardTo (onInstalled);
        card->run.onEnded = forwardTo (onRunEnded);
    }
    keptRunningCards = rebuild.finish();

    repaint();
    resized();
}

void DownloadScrollView::resized()
{
    for (int i = 0; i < cards.size(); ++i)
        cards[i]->setBounds (28 + 268 * (i % 3), 30 + 358 * (i / 3), cardWidth, cardHeight);
}
