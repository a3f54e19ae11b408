#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"
#include "ui/ProgressBar.h"

/** The install of one product version from a card, shared by the Download card (install,
    repair) and the Update card (update over the installed formats). */
namespace productcard
{
    /** A card's own install while it runs: the card ignores its button, and a rebuild of its
        page keeps the card, so that the result still reaches the user. */
    struct CardRun
    {
        bool inFlight = false;

        /** Set by the page: called at the end of a run, whatever its result, before the card
            shows that result (which may lead to the card being deleted). */
        std::function<void()> onEnded;
    };

    /** Unless the card's run is in flight already: shows the bar at 0 over the card's button
        and, while a session is current, runs the install on a worker of its own with copies of
        the version, the client, the session and the selection: the install plan is written and
        the install helper carries it out; the run is in flight until it ends. Progress hides
        the button and moves the bar, status texts become the bar's label; at the end the bar
        goes, the button comes back, onEnded is called and onFinished gets whether it worked.
        Everything reaches the card on the message thread and only while it lives; the bar,
        the button and the run must belong to the card. Without a session only the bar shows. */
    void runInstall (juce::Component& card, ProgressBar& bar, juce::Component& button, CardRun& run,
                     const DownloadProductVersion& version, const supabase::Client& client,
                     const FormatSelection& selection, std::function<void (bool ok)> onFinished);

    /** How a grid rebuilds its cards without cutting off their runs: made over the grid's
        cards, which it takes as the earlier ones; the grid then asks take for each product of
        the new list (a card it gives stays, in that product's place), adds new cards for the
        others, and calls finish. */
    template <typename Card>
    class Rebuild
    {
    public:
        /** stays tells whether a card must stay as it is: its run is in flight. */
        Rebuild (juce::OwnedArray<Card>& gridCards, std::function<bool (const Card&)> stays)
            : cards (gridCards), mustStay (std::move (stays))
        {
            earlier.swapWith (cards);
        }

        /** The earlier card of the product when it must stay, taken out of the earlier ones; null otherwise. */
        Card* take (int productId)
        {
            for (int i = 0; i < earlier.size(); ++i)
            {
                if (earlier[i]->product.id == productId && mustStay (*earlier[i]))
                {
                    keptAny = true;
                    return earlier.removeAndReturn (i);
                }
            }
            return nullptr;
        }

        /** The earlier card of the product, or null: a new card may take over what it showed. */
        const Card* find (int productId) const
        {
            for (auto* card : earlier)
                if (card->product.id == productId)
                    return card;
            return nullptr;
        }

        /** The cards that must stay although their product left the list go after the others;
            the rest are deleted, the last first. Returns whether any earlier card stayed. */
        bool finish()
        {
            for (int i = 0; i < earlier.size();)
            {
                if (mustStay (*earlier[i]))
                {
                    cards.add (earlier.removeAndReturn (i));
                    keptAny = true;
                }
                else
                {
                    ++i;
                }
            }
            earlier.clear();
            return keptAny;
        }

    private:
        juce::OwnedArray<Card>& cards;
        juce::OwnedArray<Card> earlier;
        const std::function<bool (const Card&)> mustStay;
        bool keptAny = false;
    };
}
