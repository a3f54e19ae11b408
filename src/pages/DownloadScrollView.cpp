#include "DownloadScrollView.h"
#include "CardInstall.h"
#include "Forward.h"

#include <algorithm>

DownloadScrollView::DownloadScrollView (supabase::Database& db, supabase::Client& c) : database (db), client (c) {}

void DownloadScrollView::setProducts (const juce::Array<Product>& newProducts)
{
    const auto newestFirst = [] (const Product& a, const Product& b) { return a.createdAt > b.createdAt; };
    products = newProducts;
    std::sort (products.begin(), products.end(), newestFirst);

    // A card whose install runs keeps its place among the others until the install ends, even
    // when its product has left the list meanwhile.
    auto shown = products;
    for (const auto* card : cards)
        if (card->run.inFlight
            && std::none_of (products.begin(), products.end(), [card] (const Product& p) { return p.id == card->product.id; }))
            shown.add (card->product);
    std::stable_sort (shown.begin(), shown.end(), newestFirst);

    productcard::Rebuild<DownloadCard> rebuild (cards, [] (const DownloadCard& card) { return card.run.inFlight; });

    for (const auto& product : shown)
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
