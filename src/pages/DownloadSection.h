#pragma once

#include "DownloadScrollView.h"
#include "ProductPage.h"

/** The Download page: every product of the catalogue, newest first. */
class DownloadSection : public ProductPage<DownloadScrollView>
{
public:
    DownloadSection (supabase::Database& database, supabase::Client& client);

    std::function<void (Product&, DownloadProductVersion&)> onInstallClicked;
    std::function<void()> onInstalled;
    std::function<void()> onRunEnded;   ///< a card's install ended, whatever its result

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadSection)
};
