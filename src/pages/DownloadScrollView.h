#pragma once

#include "CardGrid.h"
#include "DownloadCard.h"

/** The Download page's grid: one card per product, newest first, three to a row; the card
    components exist for the places near the view (see CardGrid). It draws nothing of its own. */
class DownloadScrollView : public CardGrid<DownloadCard>
{
public:
    DownloadScrollView (supabase::Database& database, supabase::Client& client);

    /** Replaces every card with the list, sorted by creation time, newest first; a card whose
        install runs stays as it is, in its product's place, which it keeps when its product
        has left the list. */
    void setProducts (const juce::Array<Product>& newProducts);

    /** The card of the first place that shows the product (made now when it is not there), or
        null when none does. */
    DownloadCard* firstCardOf (int productId);

    static constexpr int cardWidth = 240, cardHeight = 330;

    std::function<void (Product&, DownloadProductVersion&)> onInstallClicked;
    std::function<void()> onInstalled;
    std::function<void()> onRunEnded;   ///< a card's install ended, whatever its result

    supabase::Database& database;
    supabase::Client& client;
    juce::Array<Product> products;   ///< the sorted copy of the last list
    bool keptRunningCards = false;   ///< the last setProducts kept cards built from an earlier list

protected:
    DownloadCard* makeCard (int place) override;
    bool mustStay (const DownloadCard& card) const override { return card.run.inFlight; }

private:
    juce::Array<Product> shown;      ///< the product of each place: the list, and the products of kept cards

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadScrollView)
};
