/*
 * Keeps one Choice per grid place in choices, parallel to shown, so a user's picks survive card
 * components being made again. makeCardFor seeds each new card from its place's entry and routes
 * the card's clicks back into that entry. placesReplaced rebuilds the array by product id after a
 * new probe. getSelectedPluginAndFormats reads only the array, never the cards.
 */
#include "UninstallScrollView.h"

#include <unordered_map>

UninstallScrollView::UninstallScrollView (supabase::Database& db, supabase::Client& c) : InstalledProductGrid (db, c) {}

UninstallCard* UninstallScrollView::makeCardFor (const installedgrid::Probed& probed, int place)
{
    auto* card = new UninstallCard (probed.product, probed.info, database, client);
    card->choose (choices[place]);
    card->onSelectionChanged = [this, card] {
        // The place is looked up on each click instead of being captured. When no place is found,
        // nothing is stored, but the listener is still notified.
        if (const auto place = placeOf (card); place >= 0)
            choices.set (place, card->choice());
        if (onSelectionChanged)
            onSelectionChanged();
    };
    return card;
}

void UninstallScrollView::placesReplaced (const juce::Array<installedgrid::Probed>& earlier)
{
    // The first earlier place of a product speaks for it, as its first card did.
    std::unordered_map<int, UninstallCard::Choice> chosen;
    for (int place = 0; place < earlier.size(); ++place)
        chosen.emplace (earlier.getReference (place).product.id, choices[place]);

    choices.clearQuick();
    for (const auto& probed : shown)
    {
        const auto found = chosen.find (probed.product.id);
        // A product with no earlier place starts with nothing chosen. A product found earlier
        // keeps its choice, minus any format no longer on disk.
        choices.add (found != chosen.end() ? UninstallCard::allowed (probed.info, found->second) : UninstallCard::Choice {});
    }
}

juce::Array<PluginToUninstall> UninstallScrollView::getSelectedPluginAndFormats() const
{
    // The choices follow every click on the cards, and outlive cards far from the view.
    juce::Array<PluginToUninstall> selection;
    for (int place = 0; place < shown.size(); ++place)
    {
        const auto& probed = shown.getReference (place);
        if (const auto choice = choices[place]; choice.any())
            selection.add ({ probed.product, UninstallCard::formatsFor (probed.info, choice) });
    }
    return selection;
}
