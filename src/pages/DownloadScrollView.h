#pragma once

#include "DownloadCard.h"

/** The Download page's grid: one card per product, newest first, three to a row. It draws
    nothing of its own. */
class DownloadScrollView : public juce::Component
{
public:
    DownloadScrollView (supabase::Database& database, supabase::Client& client);

    /** Rebuilds every card from the list, sorted by creation time, newest first. */
    void setProducts (const juce::Array<Product>& newProducts);

    void resized() override;

    static constexpr int cardWidth = 240, cardHeight = 330;

    std::function<void (Product&, DownloadProductVersion&)> onInstallClicked;
    std::function<void()> onInstalled;

    supabase::Database& database;
    supabase::Client& client;
    juce::Array<Product> products;
    juce::OwnedArray<DownloadCard> cards;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadScrollView)
};
