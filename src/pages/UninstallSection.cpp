/*
 * Connects the Uninstall page's footer button to the grid's selection and to the uninstall run.
 * The button is enabled only while the grid has a non-empty selection; this is checked again on
 * each selection change and after each probe. A click plans the paths and starts UninstallPlanner,
 * and the uninstalling flag blocks a second run. uninstallFinished reports the outcome, disables
 * the button and has the grid probe again; the new probe's onProbed then lays out the page and
 * enables the button as the new selection allows.
 */
#include "UninstallSection.h"
#include "PageToasts.h"
#include "backend/PostHog.h"
#include "ui/Assets.h"

UninstallSection::UninstallSection (supabase::Database& database, supabase::Client& client)
    : ProductPage (database, client, "Uninstall", "Well, this is awkward... There's nothing here to uninstall!", 393),
      uninstallButton ("Uninstall", assets::uninstallIcon.data, assets::uninstallIcon.size)
{
    addAndMakeVisible (uninstallButton);
    uninstallButton.backgroundColour = juce::Colour (0xffd13030);
    uninstallButton.textColour = juce::Colours::white;
    uninstallButton.fontSize = 14.0f;
    uninstallButton.fixedFontSize = true;
    uninstallButton.setEnabled (false);
    uninstallButton.onClick = [this] { uninstallSelectedPlugins(); };

    scrollView.onSelectionChanged = [this] { enableButtonForSelection(); };
    scrollView.onProbed = [this] {
        // The count is set before resized so that layOut sizes the grid for the new cards; for
        // example, 4 cards give 6.
        paddedCardCount = scrollView.cardCount() + 2;
        resized();
        enableButtonForSelection();
        if (onProbed)
            onProbed();
    };
}

void UninstallSection::enableButtonForSelection()
{
    uninstallButton.setEnabled (! scrollView.getSelectedPluginAndFormats().isEmpty());
}

void UninstallSection::uninstallSelectedPlugins()
{
    // A double click, or a press while the helper runs, would remove the same files again.
    if (uninstalling)
        return;

    uninstalling = true;
    const auto selection = scrollView.getSelectedPluginAndFormats();
    const auto paths = UninstallPlanner::getPathsToDelete (selection);

    // The SafePointer lets the completion drop the outcome when the page was deleted before the
    // helper finished.
    const juce::Component::SafePointer<UninstallSection> page (this);
    UninstallPlanner::startUninstall (selection, paths, [page] (const auto& ran, bool ok, const juce::String& output) {
        if (page != nullptr)
            page->uninstallFinished (ran, ok, output);
    });
}

void UninstallSection::uninstallFinished (const juce::Array<PluginToUninstall>& selection, bool ok, const juce::String& output)
{
    // The flag is cleared first, so the next probe's re-enabled button can start a new run.
    uninstalling = false;

    if (ok)
    {
        for (const auto& choice : selection)
        {
            auto* properties = new juce::DynamicObject();
            properties->setProperty ("plugin", choice.product.title);
            properties->setProperty ("formats", posthog::formatSelectionToVar (choice.formats));
            posthog::event ("plugin_uninstalled", juce::var (properties));

            pagetoasts::showRemoval (choice.product.title + " uninstalled");
        }
    }
    else if (output.contains ("In use"))
    {
        pagetoasts::showError ("Please close any applications using these plugins.");
    }
    else
    {
        for (const auto& choice : selection)
            pagetoasts::showError (choice.product.title + " uninstall failed");
    }

    // The choice may name what is gone now: the button waits for the grid's new probe.
    uninstallButton.setEnabled (false);
    scrollView.refreshProducts();

    if (onUninstalled)
        onUninstalled();
}

void UninstallSection::resized()
{
    ProductPage::resized();
    uninstallButton.setBounds (693, 623, 144, 36);
}
