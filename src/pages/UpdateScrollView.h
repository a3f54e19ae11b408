#pragma once

#include "InstalledProductGrid.h"
#include "UpdateCard.h"

/** The Update page's grid: a card for each installed product whose installed version is
    lower than its latest one, in catalogue order. */
class UpdateScrollView : public InstalledProductGrid<UpdateCard>
{
public:
    UpdateScrollView (supabase::Database& database, supabase::Client& client);

    std::function<void()> onUpdated;
    std::function<void()> onRunEnded;   ///< a card's update ended, whatever its result

protected:
    bool wants (const installedgrid::Probed& probed) const override;
    UpdateCard* makeCardFor (const installedgrid::Probed& probed, int place) override;
    bool runs (const UpdateCard& card) const override { return card.run.inFlight; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateScrollView)
};
