/*
 * Builds an Uninstall card's format selectors and Select all shortcut, and keeps them in line with
 * the formats found on disk. The selectors start hidden and are shown by picturesArrived. Each
 * click goes through selectorClicked or selectAllClicked, which work out the shortcut's caption
 * from anyEnabledUnselected and then call onSelectionChanged so the grid can store the choice.
 * choose restores a stored choice through allowed, so a format that was not found stays
 * unselected, and formatsFor turns a choice into the removal request.
 */
#include "UninstallCard.h"
#include "ui/Assets.h"

UninstallCard::UninstallCard (const Product& p, const InstalledPluginInfo& info, supabase::Database& db, supabase::Client& c)
    : PluginCard (p, info, db, c),
      selectAllButton ("Select all", assets::selectAllIcon.data, assets::selectAllIcon.size)
{
    selectAllButton.backgroundColour = juce::Colour (0xff3c3c3c);
    selectAllButton.textColour = juce::Colours::white;
    selectAllButton.fontSize = 14.0f;
    selectAllButton.fixedFontSize = true;

    // Hidden until the pictures arrive.
    addChildComponent (auSelector);
    addChildComponent (vst3Selector);
    addChildComponent (aaxSelector);
    // A selector disabled here is skipped by Select all and cleared by allowed, so only a format
    // found on disk can ever be selected.
    auSelector.setEnabled (installedInfo.hasAU);
    vst3Selector.setEnabled (installedInfo.hasVST3);
    aaxSelector.setEnabled (installedInfo.hasAAX);
    addChildComponent (selectAllButton);

    for (auto* selector : selectors)
        selector->onClick = [this] { selectorClicked(); };
    selectAllButton.onClick = [this] { selectAllClicked(); };
}

UninstallCard::Choice UninstallCard::choice() const
{
    return { auSelector.selected, vst3Selector.selected, aaxSelector.selected };
}

bool UninstallCard::anyEnabledUnselected (const InstalledPluginInfo& info, Choice chosen)
{
    // A selector is enabled exactly when its format was found.
    return (info.hasAU && ! chosen.au) || (info.hasVST3 && ! chosen.vst3) || (info.hasAAX && ! chosen.aax);
}

void UninstallCard::choose (Choice chosen)
{
    // An empty choice leaves the card as the constructor made it: nothing selected and the caption
    // reading Select all.
    if (! chosen.any())
        return;

    const auto shown = allowed (installedInfo, chosen);
    auSelector.selected = shown.au;
    vst3Selector.selected = shown.vst3;
    aaxSelector.selected = shown.aax;
    // The caption reads Deselect all only when every enabled selector is on. For example, with AU
    // and VST3 found and both chosen, it reads Deselect all; with only AU chosen, it reads Select
    // all.
    setSelectAllCaption (anyEnabledUnselected (installedInfo, choice()) ? "Select all" : "Deselect all");
}

UninstallCard::Choice UninstallCard::allowed (const InstalledPluginInfo& info, Choice chosen)
{
    return { info.hasAU && chosen.au, info.hasVST3 && chosen.vst3, info.hasAAX && chosen.aax };
}

FormatSelection UninstallCard::formatsFor (const InstalledPluginInfo& info, Choice chosen)
{
    FormatSelection formats;
    formats.vst3 = chosen.vst3;
    formats.aax = chosen.aax;
    formats.au = chosen.au;
    // Presets and other data go only with the whole product.
    formats.content = ! anyEnabledUnselected (info, chosen) && info.hasAppData;
    return formats;
}

void UninstallCard::setSelectAllCaption (const juce::String& text)
{
    selectAllButton.setButtonText (text);  // repaints only when the text changes
}

void UninstallCard::selectorClicked()
{
    setSelectAllCaption (anyEnabledUnselected (installedInfo, choice()) ? "Select all" : "Deselect all");
    if (onSelectionChanged)
        onSelectionChanged();
}

void UninstallCard::selectAllClicked()
{
    // The shortcut selects when any enabled selector is still off, and clears otherwise. For
    // example, with VST3 and AAX found and only VST3 on, both are turned on and the caption
    // becomes Deselect all.
    const bool select = anyEnabledUnselected (installedInfo, choice());
    for (auto* selector : selectors)
    {
        // A disabled selector keeps its state, so Deselect all never touches a format that was not
        // found.
        if (! selector->isEnabled())
            continue;
        selector->selected = select;
        selector->repaint();
    }

    setSelectAllCaption (select ? "Deselect all" : "Select all");
    if (onSelectionChanged)
        onSelectionChanged();
}

void UninstallCard::picturesArrived()
{
    for (auto* selector : selectors)
        selector->setVisible (true);
    selectAllButton.setVisible (true);
}

void UninstallCard::paintContent (juce::Graphics& g)
{
    productcard::paintSlogan (g, product.slogan, { 12, 168, 208, 22 });
}

void UninstallCard::resized()
{
    auSelector.setBounds (20, 195, 192, 28);
    vst3Selector.setBounds (20, 223, 192, 28);
    aaxSelector.setBounds (20, 251, 192, 28);
    selectAllButton.setBounds (12, 319, 208, 32);
}
