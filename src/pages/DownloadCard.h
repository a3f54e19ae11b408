#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"
#include "platform/gui/DropShadow.h"
#include "ui/CardDownloadButton.h"
#include "ui/ProgressBar.h"
#include "ui/SVGIconButton.h"
#include "CardInstall.h"
#include "HoverCard.h"
#include "ProductCard.h"

/** One product on the Download page (240 x 330): its box picture, logo or title, slogan, a
    website button and an install button whose caption tells the installed state of the
    product's latest version. An install runs on a worker of its own and shows its progress
    in the bar over the button. Message thread only. */
class DownloadCard : public HoverCard
{
public:
    DownloadCard (const Product& product, supabase::Database& database, supabase::Client& client);

    /** Shows the installed state of the latest version again (looks for its files on disk,
        reading none of them). */
    void updateVersionOnDisc (const FormatSelection& selection);

    /** Installs the latest version with the chosen formats, unless an install of this card
        runs; without a current session the bar only appears. */
    void downloadFromVersionSelector (FormatSelection& selection);

    /** The box picture's place: stretched over (7, 0, 225, 323); `packFallbackPicture` when none came. */
    static const productcard::PictureSlot pictureSlot;

    /** Where the logo is drawn, centred with its proportions kept; the title goes there without one. */
    static const juce::Rectangle<float> logoArea;

    /** Has the skeleton's picture scaled to the card on the image workers, ahead of the first
        cards (see productcard::prepareEmbeddedPicture); the fallback is scaled by the first load
        that needs it, so the other worker starts on the cards' own pictures at once. */
    static void prepareEmbeddedPictures();

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (Product&, DownloadProductVersion&)> onInstallClicked;
    std::function<void()> onInstalled;

    Product product;
    juce::Font titleFont;
    juce::Colour productColour;
    SVGIconButton websiteButton { "Website" };
    CardDownloadButton installButton { "Install" };
    juce::Image packImage;
    juce::Image logo;  ///< drawn by the image workers at logoArea's size; invalid without one
    bool imagesLoaded = false;
    supabase::Database& database;
    supabase::Client& client;
    DownloadProductVersion latestVersion;
    ProgressBar progressBar;
    bool hasVersion = false;
    platform::DropShadow shadow = productcard::makeShadow();
    productcard::CardRun run;

private:
    bool placeholderAsked = false;

    void imagesArrived (productcard::LoadedImages images);
    void setCaption (const juce::String& text);
    void setDisabledCaption (const juce::String& text);

    void installFinished (bool ok, const FormatSelection& selection);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadCard)
};
