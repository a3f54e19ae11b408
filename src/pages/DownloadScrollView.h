#pragma once

#include "DownloadCard.h"

/** The Download page's grid: one card per product, newest first, three to a row. It draws
    nothing of its own. */
class DownloadScrollView : public juce::Component
{
public:
    DownloadScrollView (supabase::Database& database, supabase::Client& client);

    /** Rebuilds every card from the list, sorted by creation time, newest first; a card whose
        install runs stays as it is, in its product's place, which it keeps when its product
        has left the list. */
    void setProducts (const juce::Array<Product>& newProducts);

    void resized() override;

    static constexpr int cardWidth = 240, cardHeight = 330;

    std::function<void (Product&, DownloadProductVersion&)> onInstallClicked;
    std::function<void()> onInstalled;
    std::function<void()> onRunEnded;   ///< a card's install ended, whatever its result

    supabase::Database& database;
    supabase::Client& client;
    juce::Array<Product> products;
    juce::OwnedArray<DownloadCard> cards;
    bool keptRunningCards = false;   ///< the last setProducts kept cards built from an earlier list

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadScrollView)
};
