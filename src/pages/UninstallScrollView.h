#pragma once

#include "InstalledProductGrid.h"
#include "UninstallCard.h"
#include "install/UninstallPlanner.h"

/** The Uninstall page's grid: a card for each installed product, in catalogue order. */
class UninstallScrollView : public InstalledProductGrid<UninstallCard>
{
public:
    UninstallScrollView (supabase::Database& database, supabase::Client& client);

    /** What the cards have chosen, in grid order; cards with nothing selected are left out. */
    juce::Array<PluginToUninstall> getSelectedPluginAndFormats() const;

    std::function<void()> onSelectionChanged;

protected:
    /** A new card keeps what the product's earlier card had chosen. */
    UninstallCard* makeCardFor (const installedgrid::Probed& probed, const UninstallCard* earlier) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UninstallScrollView)
};
