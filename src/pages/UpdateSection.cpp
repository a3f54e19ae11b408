/*
 * Sets up the Update page: the grid's callbacks pass up, and each landed probe lays the page out
 * again.
 */
#include "UpdateSection.h"
#include "Forward.h"

UpdateSection::UpdateSection (supabase::Database& database, supabase::Client& client)
    : ProductPage (database, client, "Update", "All plugins are up to date!", 393)
{
    scrollView.onUpdated = forwardTo (onUpdated);
    scrollView.onRunEnded = forwardTo (onRunEnded);
    scrollView.onProbed = [this] {
        paddedCardCount = scrollView.cardCount() + 2;
        // resized runs before onProbed, so listeners see the finished layout.
        resized();
        if (onProbed)
            onProbed();
    };
}
