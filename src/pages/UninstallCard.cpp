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
    auSelector.setEnabled (installedInfo.hasAU);
    vst3Selector.setEnabled (installedInfo.hasVST3);
    aaxSelector.setEnabled (installedInfo.hasAAX);
    addChildComponent (selectAllButton);

    for (auto* selector : selectors)
        selector->onClick = [this] { selectorClicked(); };
    selectAllButton.onClick = [this] { selectAllClicked(); };
}

bool UninstallCard::anyEnabledUnselected() const
{
    for (auto* selector : selectors)
        if (selector->isEnabled() && ! selector->selected)
            return true;
    return false;
}

bool UninstallCard::hasSelection() const
{
    return vst3Selector.selected || aaxSelector.selected || auSelector.selected;
}

void UninstallCard::chooseAs (const UninstallCard& other)
{
    if (! other.hasSelection())
        return;

    for (size_t i = 0; i < selectors.size(); ++i)
        selectors[i]->selected = selectors[i]->isEnabled() && other.selectors[i]->selected;
    setSelectAllCaption (anyEnabledUnselected() ? "Select all" : "Deselect all");
}

FormatSelection UninstallCard::selectedFormats() const
{
    FormatSelection formats;
    formats.vst3 = vst3Selector.selected;
    formats.aax = aaxSelector.selected;
    formats.au = auSelector.selected;
    // Presets and other data go only with the whole product.
    formats.content = ! anyEnabledUnselected() && installedInfo.hasAppData;
    return formats;
}

void UninstallCard::setSelectAllCaption (const juce::String& text)
{
    selectAllButton.setButtonText (text);  // repaints only when the text changes
}

void UninstallCard::selectorClicked()
{
    setSelectAllCaption (anyEnabledUnselected() ? "Select all" : "Deselect all");
    if (onSelectionChanged)
        onSelectionChanged();
}

void UninstallCard::selectAllClicked()
{
    const bool select = anyEnabledUnselected();
    for (auto* selector : selectors)
    {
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
