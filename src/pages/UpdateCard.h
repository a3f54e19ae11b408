#pragma once

#include "CardInstall.h"
#include "PluginCard.h"
#include "ui/ProgressBar.h"
#include "ui/ReadMoreButton.h"
#include "ui/VSButton.h"

/** One installed product with a newer version on the Update page (232 x 363): the installed
    and the new version, the first release notes of the new one, a link to the changelog and
    a button that installs the new version over the formats found on disk, with its progress
    in the bar over the button. Message thread only. */
class UpdateCard : public PluginCard
{
public:
    UpdateCard (const Product& product, const InstalledPluginInfo& installedInfo,
                supabase::Database& database, supabase::Client& client);

    /** The update button's action: installs the latest version over the installed formats,
        unless this card's update runs; without a current session the bar only appears. */
    void installUpdate();

    void resized() override;

    std::function<void()> onUpdated;

    bool hasVersion = false;
    DownloadProductVersion latestVersion;
    std::unique_ptr<juce::Drawable> addedIcon, changedIcon, fixedIcon;
    ReadMoreButton readMoreButton;
    VSButton updateButton;
    ProgressBar progressBar;
    productcard::CardRun run;

protected:
    void paintContent (juce::Graphics&) override;

private:
    const juce::Drawable* iconFor (const juce::String& noteType) const;
    void updateFinished (bool ok);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCard)
};
