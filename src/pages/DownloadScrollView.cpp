/*
 * Keeps the Download grid's places in step with the product list. setProducts sorts a copy newest
 * first, adds the products of cards whose install is still running, and hands the places to
 * replacePlaces. makeCard then builds each place's card from shown and wires its callbacks to the
 * view's own.
 */
#include "DownloadScrollView.h"
#include "Forward.h"

#include <algorithm>

DownloadScrollView::DownloadScrollView (supabase::Database& db, supabase::Client& c)
    : CardGrid ({ 28, 30, 268, 358, cardWidth, cardHeight }), database (db), client (c)
{
}

void DownloadScrollView::setProducts (const juce::Array<Product>& newProducts)
{
    const auto newestFirst = [] (const Product& a, const Product& b) { return a.createdAt > b.createdAt; };
    products = newProducts;
    std::sort (products.begin(), products.end(), newestFirst);

    // A card whose install runs keeps its place among the others until the install ends, even
    // when its product has left the list meanwhile.
    shown = products;
    bool addedKept = false;
    for (const auto* card : cards)
    {
        // Only a running card whose product id is missing from the new list adds its product; a
        // product still in the list already has a place.
        if (card->run.inFlight
            && std::none_of (products.begin(), products.end(), [card] (const Product& p) { return p.id == card->product.id; }))
        {
            shown.add (card->product);
            addedKept = true;
        }
    }
    // The stable sort slots kept products in by creation time without reordering list products of
    // equal time.
    if (addedKept)
        std::stable_sort (shown.begin(), shown.end(), newestFirst);

    keptRunningCards = replacePlaces (shown.size(), [this] (int place) { return shown.getReference (place).id; },
                                      [this] (const DownloadCard& card) { shown.add (card.product); });
}

DownloadCard* DownloadScrollView::firstCardOf (int productId)
{
    for (int place = 0; place < shown.size(); ++place)
        if (shown.getReference (place).id == productId)
            return cardAt (place);
    return nullptr;
}

DownloadCard* DownloadScrollView::makeCard (int place)
{
    auto* card = new DownloadCard (shown.getReference (place), database, client);
    // The callback is read at click time, so one set after the card exists still hears the click.
    card->onInstallClicked = [this] (Product& p, DownloadProductVersion& v) {
        if (onInstallClicked)
            onInstallClicked (p, v);
    };
    card->onInstalled = forwardTo (onInstalled);
    card->run.onEnded = forwardTo (onRunEnded);
    return card;
}
