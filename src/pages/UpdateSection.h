#pragma once

#include "ProductPage.h"
#include "UpdateScrollView.h"

/** The Update page: the installed products with a newer version, or "All plugins are up to
    date!" when there are none. */
class UpdateSection : public ProductPage<UpdateScrollView>
{
public:
    UpdateSection (supabase::Database& database, supabase::Client& client);

    std::function<void()> onUpdated;
    std::function<void()> onRunEnded;   ///< a card's update ended, whatever its result
    std::function<void()> onProbed;     ///< the grid's probe landed and the page is laid out for its cards

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateSection)
};
