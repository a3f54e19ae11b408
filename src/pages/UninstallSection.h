#pragma once

#include "ProductPage.h"
#include "UninstallScrollView.h"
#include "ui/VSButton.h"

/** The Uninstall page: the installed products, and in the footer the red Uninstall button,
    which removes what every card has chosen in one helper run. Message thread only. */
class UninstallSection : public ProductPage<UninstallScrollView>
{
public:
    UninstallSection (supabase::Database& database, supabase::Client& client);

    /** The Uninstall button's action, unless a run of the page is in flight: plans the paths of
        the cards' choice and starts the run; the page stays as it is until the outcome arrives. */
    void uninstallSelectedPlugins();

    /** Shows how a run for this selection ended, then has the grid probe again and tells the owner.
        A run refused because a plug-in's files are open in another program says so once,
        instead of a failure per product. */
    void uninstallFinished (const juce::Array<PluginToUninstall>& selection, bool ok, const juce::String& output);

    void resized() override;

    std::function<void()> onUninstalled;
    std::function<void()> onProbed;   ///< the grid's probe landed and the page is laid out for its cards
    VSButton uninstallButton;

private:
    void enableButtonForSelection();

    bool uninstalling = false;   ///< a run is in flight

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UninstallSection)
};
