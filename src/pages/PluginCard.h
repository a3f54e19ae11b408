#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"
#include "platform/gui/DropShadow.h"
#include "HoverCard.h"
#include "ProductCard.h"

/** What the Update and Uninstall cards share (232 x 363): an installed product's card with the
    plug-in picture fitted into the top and the logo under it, on the shared panel, and the
    grey skeleton until the pictures have arrived. The pictures are loaded once, from the
    constructor. Subclasses draw their own content below the logo. Message thread only. */
class PluginCard : public HoverCard
{
public:
    PluginCard (const Product& product, const InstalledPluginInfo& installedInfo,
                supabase::Database& database, supabase::Client& client);

    void paint (juce::Graphics&) override;

    /** The plug-in picture's place: fitted into (12, 24, 208, 101); `productFallbackPicture` when none came. */
    static const productcard::PictureSlot pictureSlot;

    /** Where the logo is drawn, centred with its proportions kept. */
    static const juce::Rectangle<float> logoArea;

    Product product;
    supabase::Database& database;
    supabase::Client& client;
    bool imagesLoaded = false;
    InstalledPluginInfo installedInfo;          ///< the state the card was built from
    juce::Image productImage;
    juce::Image logo;                           ///< drawn by the image workers at logoArea's size; invalid without one
    juce::Colour productColour;
    platform::DropShadow shadow = productcard::makeShadow();

protected:
    /** The card's own look under the logo, once the pictures are there. */
    virtual void paintContent (juce::Graphics&) = 0;

    /** The card's own step when the pictures have arrived, before it repaints. */
    virtual void picturesArrived() {}

private:
    void imagesArrived (productcard::LoadedImages images);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCard)
};
