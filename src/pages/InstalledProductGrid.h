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

    /** The products of the list that have a latest version in the catalogue, in list order,
        with their info still to be probed. Message thread. */
    juce::Array<Probed> withLatestVersions (const juce::Array<Product>& products);

    /** Probes each product's latest version on disk, with nothing selected, on the grids' one
        worker (an Info.plist may be anyone's bytes, a plug-in folder as big as its owner
        likes), then gives the result to `landed` on the message thread unless `owner` has
        gone by then. */
    void probeOnWorker (juce::Array<Probed> products, juce::Component& owner,
                        std::function<void (juce::Array<Probed>)> landed);

    /** Card i of the Update and Uninstall grids: three to a row. */
    juce::Rectangle<int> cardBounds (int index);
}

/** The grid of the Update and Uninstall pages: cards for installed products, built from the
    catalogue and the files on disk, which are probed on a worker; only the latest probe's
    result is used. The installed states seen when the grid was built are kept for every
    product with a latest version, so a refresh rebuilds the cards only when something on disk
    changed. Draws nothing of its own. */
template <typename Card>
class InstalledProductGrid : public juce::Component
{
public:
    InstalledProductGrid (supabase::Database& db, supabase::Client& c) : database (db), client (c) {}

    /** Keeps the list (in the given order) and probes the disk off the message thread; when
        the result lands, every card is rebuilt from it: a new card may take over what its
        product's earlier card showed, and a card whose run is in flight stays as it is, in its
        product's place or after the others when its product has no card now. */
    void setProducts (const juce::Array<Product>& newProducts)
    {
        products = newProducts;
        rebuildWanted = true;
        probe();
    }

    /** Probes the disk again; the cards are rebuilt when the result lands, and only when an
        installed state changed (or a newer list is still waiting for its cards). */
    void refreshProducts() { probe(); }

    /** A probe's result is awaited. */
    bool isProbing() const { return probing; }

    /** After each landed probe, the cards rebuilt or not: the owner lays the page out again. */
    std::function<void()> onProbed;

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
    bool rebuildWanted = false;   ///< setProducts was called since the cards were last built
    bool probing = false;
    int latestProbe = 0;          ///< only this probe's result is used

    void probe()
    {
        const auto number = ++latestProbe;
        auto wanted = installedgrid::withLatestVersions (products);
        probing = true;

        // Nothing to read on disk: the cards (none, or only kept runs) are known at once.
        if (wanted.isEmpty())
        {
            landed (number, std::move (wanted));
            return;
        }

        installedgrid::probeOnWorker (std::move (wanted), *this,
                                      [this, number] (juce::Array<installedgrid::Probed> found) { landed (number, std::move (found)); });
    }

    void landed (int number, juce::Array<installedgrid::Probed> found)
    {
        if (number != latestProbe)
            return;
        probing = false;

        juce::Array<InstalledPluginInfo> states;
        for (const auto& probed : found)
            states.add (probed.info);

        if (rebuildWanted || states != installedSnapshot)
            rebuild (found, std::move (states));

        if (onProbed)
            onProbed();
    }

    void rebuild (const juce::Array<installedgrid::Probed>& found, juce::Array<InstalledPluginInfo> states)
    {
        rebuildWanted = false;
        productcard::Rebuild<Card> rebuilding (cards, [this] (const Card& card) { return runs (card); });
        installedSnapshot = std::move (states);

        for (const auto& probed : found)
        {
            if (auto* running = rebuilding.take (probed.product.id))
                cards.add (running);
            else if (auto* card = makeCardFor (probed, rebuilding.find (probed.product.id)))
                addAndMakeVisible (cards.add (card));
        }
        keptRunningCards = rebuilding.finish();

        resized();
        repaint();
        if (auto* parent = getParentComponent())
            parent->repaint();
    }

    JUCE_DECLARE_NON_COPYABLE (InstalledProductGrid)
};
