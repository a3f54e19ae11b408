/*
 * Keeps the probed installed products whose latest version is newer and builds an UpdateCard for
 * each, its callbacks feeding the grid's own.
 */
#include "UpdateScrollView.h"
#include "Forward.h"

UpdateScrollView::UpdateScrollView (supabase::Database& db, supabase::Client& c) : InstalledProductGrid (db, c) {}

bool UpdateScrollView::wants (const installedgrid::Probed& probed) const
{
    // Compared as numbers, so 1.10.0 is newer than 1.2.9.
    return probed.info.installed && parseSemver (probed.info.version) < parseSemver (probed.latest.version);
}

UpdateCard* UpdateScrollView::makeCardFor (const installedgrid::Probed& probed, int)
{
    auto* card = new UpdateCard (probed.product, probed.info, database, client);
    // Every card reports through the same two grid callbacks.
    card->onUpdated = forwardTo (onUpdated);
    card->run.onEnded = forwardTo (onRunEnded);
    return card;
}
