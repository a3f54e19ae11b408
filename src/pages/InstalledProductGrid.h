#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"
#include "CardInstall.h"

namespace installedgrid
{
    /** A catalogue product that has a latest version, and what of that version is on disk. */
    struct Probed
    {
        Product product;
        DownloadProductVersion latest;
        InstalledPluginInfo info;
    };

    /** The products of the list that have a latest version in the catalogue, in list order, each
        probed on disk with nothing selected. Message thread: this reads the disk. */
    juce::Array<Probed> probe (const juce::Array<Product>& products);

    /** Just the installed states of probe's result. */
    juce::Array<InstalledPluginInfo> installedStates (const juce::Array<Product>& products);

    /** Card i of the Update and Uninstall grids: three to a row. */
    juce::Rectangle<int> cardBounds (int index);
}

/** The grid of the Update and Uninstall pages: cards for installed products, built from the
    catalogue and the files on disk. The installed states seen when the grid was built are kept
    for every product with a latest version, so a refresh rebuilds the cards only when
    something on disk changed. Draws nothing of its own. */
template <typename Card>
class InstalledProductGrid : public juce::Component
{
public:
    InstalledProductGrid (supabase::Database& db, supabase::Client& c) : database (db), client (c) {}

    /** Rebuilds every card from the list (kept in the given order); a new card may take over
        what its product's earlier card showed, and a card whose run is in flight stays as it
        is, in its product's place or after the others when its product has no card now. */
    void setProducts (const juce::Array<Product>& newProducts)
    {
        products = newProducts;
        productcard::Rebuild<Card> rebuild (cards, [this] (const Card& card) { return runs (card); });
        installedSnapshot.clear();

        for (const auto& probed : installedgrid::probe (products))
        {
            installedSnapshot.add (probed.info);
            if (auto* running = rebuild.take (probed.product.id))
                cards.add (running);
            else if (auto* card = makeCardFor (probed, rebuild.find (probed.product.id)))
                addAndMakeVisible (cards.add (card));
        }
        keptRunningCards = rebuild.finish();

        resized();
        repaint();
        if (auto* parent = getParentComponent())
            parent->repaint();
    }

    /** Probes the disk again and rebuilds the cards only when an installed state changed. */
    void refreshProducts()
    {
        if (installedgrid::installedStates (products) != installedSnapshot)
            setProducts (products);
    }

    void resized() override
    {
        for (int i = 0; i < cards.size(); ++i)
            cards[i]->setBounds (installedgrid::cardBounds (i));
    }

    supabase::Database& database;
    supabase::Client& client;
    juce::OwnedArray<Card> cards;                           ///< grid order
    juce::Array<InstalledPluginInfo> installedSnapshot;     ///< one per product with a latest version
    juce::Array<Product> products;                          ///< the list last given
    bool keptRunningCards = false;                          ///< the last setProducts kept cards built from an earlier list

protected:
    /** The card for a probed product, wired to the grid's callbacks, or null for none; earlier
        is the product's card before this rebuild, or null. */
    virtual Card* makeCardFor (const installedgrid::Probed& probed, const Card* earlier) = 0;

    /** Whether the card's own run is in flight: a rebuild keeps it then. */
    virtual bool runs (const Card&) const { return false; }

private:
    JUCE_DECLARE_NON_COPYABLE (InstalledProductGrid)
};
