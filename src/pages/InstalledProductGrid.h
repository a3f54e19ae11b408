#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"
#include "CardGrid.h"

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

    /** The places of the Update and Uninstall grids' cards: three to a row. */
    inline constexpr CardGeometry geometry { 28, 30, 260, 391, 232, 363 };
}

/** The grid of the Update and Uninstall pages: cards for installed products, built from the
    catalogue and the files on disk, which are probed on a worker; only the latest probe's
    result is used. The installed states seen when the grid was built are kept for every
    product with a latest version, so a refresh rebuilds the cards only when something on disk
    changed. The card components exist for the places near the view (see CardGrid). Draws
    nothing of its own. */
template <typename Card>
class InstalledProductGrid : public CardGrid<Card>
{
public:
    InstalledProductGrid (supabase::Database& db, supabase::Client& c)
        : CardGrid<Card> (installedgrid::geometry), database (db), client (c) {}

    /** Keeps the list (in the given order) and probes the disk off the message thread; when
        the result lands, every card is replaced: a card whose run is in flight stays as it is,
        in its product's place or after the others when its product has no card now. */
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

    supabase::Database& database;
    supabase::Client& client;
    juce::Array<InstalledPluginInfo> installedSnapshot;     ///< one per product with a latest version
    juce::Array<Product> products;                          ///< the list last given
    bool keptRunningCards = false;                          ///< the last setProducts kept cards built from an earlier list

protected:
    /** Whether the probed product gets a card. */
    virtual bool wants (const installedgrid::Probed& probed) const = 0;

    /** A new card for the place's probed product, wired to the grid's callbacks. */
    virtual Card* makeCardFor (const installedgrid::Probed& probed, int place) = 0;

    /** The places have been replaced; earlier holds what they were. Before any card of the new
        places is made. */
    virtual void placesReplaced (const juce::Array<installedgrid::Probed>& earlier) { juce::ignoreUnused (earlier); }

    /** Whether the card's own run is in flight: a rebuild keeps it then. */
    virtual bool runs (const Card&) const { return false; }

    /** The product and installed state of each place, in grid order. */
    juce::Array<installedgrid::Probed> shown;

private:
    bool rebuildWanted = false;   ///< setProducts was called since the cards were last built
    bool probing = false;
    int latestProbe = 0;          ///< only this probe's result is used

    Card* makeCard (int place) override { return makeCardFor (shown.getReference (place), place); }
    bool mustStay (const Card& card) const override { return runs (card); }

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
        installedSnapshot = std::move (states);

        juce::Array<installedgrid::Probed> earlier;
        earlier.swapWith (shown);
        for (const auto& probed : found)
            if (wants (probed))
                shown.add (probed);
        placesReplaced (earlier);

        keptRunningCards = this->replacePlaces (shown.size(), [this] (int place) { return shown.getReference (place).product.id; },
                                                [this] (const Card& card) { shown.add ({ card.product, {}, card.installedInfo }); });

        if (auto* parent = this->getParentComponent())
            parent->repaint();
    }

    JUCE_DECLARE_NON_COPYABLE (InstalledProductGrid)
};
