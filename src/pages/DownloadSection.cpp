/*
 * Builds the Download page and passes its grid's three events up to the section's own callbacks,
 * which are read at the time of each event.
 */
#include "DownloadSection.h"
#include "Forward.h"

DownloadSection::DownloadSection (supabase::Database& database, supabase::Client& client)
    : ProductPage (database, client, "Download", {}, 360)
{
    scrollView.onInstallClicked = [this] (Product& product, DownloadProductVersion& version) {
        if (onInstallClicked)
            onInstallClicked (product, version);
    };
    scrollView.onInstalled = forwardTo (onInstalled);
    scrollView.onRunEnded = forwardTo (onRunEnded);
}
