#pragma once

#include <array>

#include "PluginCard.h"
#include "ui/SelectorButton.h"
#include "ui/VSButton.h"

/** One installed product on the Uninstall page (232 x 363): its slogan, a selector for each
    plug-in format (enabled for the formats found on disk, none selected at first) and a
    "Select all" / "Deselect all" shortcut. The controls appear with the pictures, so a card
    without them cannot be chosen. Message thread only. */
class UninstallCard : public PluginCard
{
public:
    UninstallCard (const Product& product, const InstalledPluginInfo& installedInfo,
                   supabase::Database& database, supabase::Client& client);

    /** Whether any selector is selected. */
    bool hasSelection() const;

    /** Selects what the other card of the product has selected, as far as this card's found
        formats allow (a catalogue change builds a new card, the user's choice stays). */
    void chooseAs (const UninstallCard& other);

    /** The selected formats; content only when every format found is selected and the
        product has application data. */
    FormatSelection selectedFormats() const;

    void resized() override;

    std::function<void()> onSelectionChanged;

    SelectorButton vst3Selector { "VST3" };
    SelectorButton aaxSelector { "AAX" };
    SelectorButton auSelector { "AudioUnit" };
    VSButton selectAllButton;

protected:
    void paintContent (juce::Graphics&) override;
    void picturesArrived() override;

private:
    bool anyEnabledUnselected() const;
    void setSelectAllCaption (const juce::String& text);
    void selectorClicked();
    void selectAllClicked();

    /** In the order their state is looked at. */
    const std::array<SelectorButton*, 3> selectors { &auSelector, &vst3Selector, &aaxSelector };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UninstallCard)
};
