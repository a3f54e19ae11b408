#pragma once

#include "InstalledProductGrid.h"
#include "UninstallCard.h"
#include "install/UninstallPlanner.h"

/** The Uninstall page's grid: a card for each installed product, in catalogue order. What the
    user chose on a card is kept by the grid, so that it outlives the card component when the
    view scrolls far from it, and a card made again for that place shows it. */
class UninstallScrollView : public InstalledProductGrid<UninstallCard>
{
public:
    UninstallScrollView (supabase::Database& database, supabase::Client& client);

    /** What the cards have chosen, in grid order; cards with nothing selected are left out. */
    juce::Array<PluginToUninstall> getSelectedPluginAndFormats() const;

    std::function<void()> onSelectionChanged;

protected:
    bool wants (const installedgrid::Probed& probed) const override { return probed.info.installed; }
    UninstallCard* makeCardFor (const installedgrid::Probed& probed, int place) override;

    /** A new place keeps what was chosen on its product's earlier place, as far as the formats
        found now allow. */
    void placesReplaced (const juce::Array<installedgrid::Probed>& earlier) override;

private:
    juce::Array<UninstallCard::Choice> choices;   ///< one per place

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UninstallScrollView)
};
