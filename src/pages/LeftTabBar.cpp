/*
 * Builds the sidebar from three tabs with embedded icons and the account button. Every click goes
 * through select first, so the highlight moves even when the owner set no callback.
 */
#include "LeftTabBar.h"
#include "ui/Assets.h"

LeftTabBar::LeftTabBar()
    : downloadTab ("Download", assets::downloadTabIcon.data, assets::downloadTabIcon.size),
      updateTab ("Update", assets::updateTabIcon.data, assets::updateTabIcon.size),
      uninstallTab ("Uninstall", assets::uninstallTabIcon.data, assets::uninstallTabIcon.size)
{
    addAndMakeVisible (downloadTab);
    addAndMakeVisible (updateTab);
    addAndMakeVisible (uninstallTab);
    addAndMakeVisible (userButton);

    // A pointer to the callback member lets one wiring serve all four entries; the member is read
    // at click time.
    const auto wire = [this] (juce::Button& entry, std::function<void()> LeftTabBar::* callback) {
        entry.onClick = [this, &entry, callback] {
            select (entry);
            if (this->*callback)
                (this->*callback)();
        };
    };
    wire (downloadTab, &LeftTabBar::onDownloadTabClicked);
    wire (updateTab, &LeftTabBar::onUpdateTabClicked);
    wire (uninstallTab, &LeftTabBar::onUninstallTabClicked);
    wire (userButton, &LeftTabBar::onUserTabClicked);

    // Download starts selected without calling onDownloadTabClicked.
    select (downloadTab);
}

void LeftTabBar::select (juce::Button& entry)
{
    for (auto* tab : { &downloadTab, &updateTab, &uninstallTab })
    {
        tab->selected = (tab == &entry);
        tab->repaint();
    }
    userButton.selected = (&userButton == &entry);
    userButton.repaint();
}

void LeftTabBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1a1a));
}

void LeftTabBar::resized()
{
    downloadTab.setBounds (10, 10, 230, 36);
    updateTab.setBounds (10, 56, 230, 36);
    uninstallTab.setBounds (10, 102, 230, 36);
    // Tabs step 46 pixels, 36 tall with 10 between; the account button sits 10 above the bottom of
    // the 675-pixel bar.
    userButton.setBounds (10, 623, 230, 42);
}
