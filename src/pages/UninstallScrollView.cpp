#include "UninstallScrollView.h"
#include "Forward.h"

UninstallScrollView::UninstallScrollView (supabase::Database& db, supabase::Client& c) : InstalledProductGrid (db, c) {}

UninstallCard* UninstallScrollView::makeCardFor (const installedgrid::Probed& probed, const UninstallCard* earlier)
{
    if (! probed.info.installed)
        return nullptr;

    auto* card = new UninstallCard (probed.product, probed.info, database, client);
    card->onSelectionChanged = forwardTo (onSelectionChanged);
    if (earlier != nullptr)
        card->chooseAs (*earlier);
    return card;
}

juce::Array<PluginToUninstall> UninstallScrollView::getSelectedPluginAndFormats() const
{
    juce::Array<PluginToUninstall> selection;
    for (auto* card : cards)
        if (card->hasSelection())
            selection.add ({ card->product, card->selectedFormats() });
    return selection;
}
