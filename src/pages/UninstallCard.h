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

    /** The selectors' states. */
    struct Choice
    {
        bool au = false, vst3 = false, aax = false;

        bool any() const { return au || vst3 || aax; }
    };

    Choice choice() const;

    /** Whether any selector is selected. */
    bool hasSelection() const { return choice().any(); }

    /** Selects as chosen, as far as this card's found formats allow (a card made again for
        its product shows what the user chose on the earlier one). */
    void choose (Choice chosen);

    /** The part of a choice that a card in this installed state can show: its found formats. */
    static Choice allowed (const InstalledPluginInfo& info, Choice chosen);

    /** The formats a choice removes from a product in this installed state: content only
        when every format found is chosen and the product has application data. */
    static FormatSelection formatsFor (const InstalledPluginInfo& info, Choice chosen);

    /** The selected formats, as formatsFor gives them for this card. */
    FormatSelection selectedFormats() const { return formatsFor (installedInfo, choice()); }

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
    static bool anyEnabledUnselected (const InstalledPluginInfo& info, Choice chosen);
    void setSelectAllCaption (const juce::String& text);
    void selectorClicked();
    void selectAllClicked();

    /** In the order their state is looked at. */
    const std::array<SelectorButton*, 3> selectors { &auSelector, &vst3Selector, &aaxSelector };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UninstallCard)
};
