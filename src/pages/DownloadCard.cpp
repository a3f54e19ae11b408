/*
 * Builds and drives one product card on the Download page. The constructor takes the product's
 * latest version from DataRepository, starts loading its pictures and sets the install button's
 * caption from what is on disk. An install goes through productcard::runInstall, and its result
 * lands in installFinished, which sets the caption, logs an event and shows a toast. Until
 * imagesArrived runs, paint draws a skeleton over the prepared placeholder; after that it draws
 * the pack picture and either the logo or the title.
 */
#include "DownloadCard.h"
#include "CardInstall.h"
#include "PageToasts.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"

const productcard::PictureSlot DownloadCard::pictureSlot { { 7.0f, 0.0f, 225.0f, 323.0f }, false };
const juce::Rectangle<float> DownloadCard::logoArea { 34.0f, 207.0f, 172.0f, 40.0f };

void DownloadCard::prepareEmbeddedPictures()
{
    productcard::prepareEmbeddedPicture (assets::packPlaceholderPicture, pictureSlot);
}

DownloadCard::DownloadCard (const Product& p, supabase::Database& db, supabase::Client& c)
    : product (p),
      productColour (productcard::colourFromText (p.color)),
      database (db),
      client (c)
{
    setPaintingIsUnclipped (true);

    // All three start hidden: imagesArrived shows both buttons, and runInstall shows the bar.
    addChildComponent (websiteButton);
    addChildComponent (installButton);
    addChildComponent (progressBar);

    websiteButton.onClick = [this] { productcard::openWebLink (product.websiteLink); };

    // Without a latest version, hasVersion stays false, so no later path enables the button and
    // the "No version found..." caption remains.
    if (const auto latest = DataRepository::getInstance().getLatestVersion (product.id))
    {
        latestVersion = *latest;
        hasVersion = true;
    }
    else
    {
        setDisabledCaption ("No version found...");
    }

    installButton.setEnabled (hasVersion);
    // The first caption comes from the disk, checked with an empty FormatSelection.
    updateVersionOnDisc ({});

    // A click does not install by itself: it hands the product and version to onInstallClicked,
    // and it is ignored while this card's run is in flight.
    installButton.onClick = [this] {
        if (hasVersion && ! run.inFlight && onInstallClicked)
            onInstallClicked (product, latestVersion);
    };

    productcard::loadImages (*this, product.packImageLink, product.logoSvgLink, pictureSlot, logoArea, client,
                             &DownloadCard::imagesArrived, &assets::packFallbackPicture);
}

void DownloadCard::imagesArrived (productcard::LoadedImages images)
{
    // A picture that did not arrive is replaced by the fallback, scaled to the slot.
    packImage = images.picture.isValid() ? images.picture : productcard::embeddedPicture (assets::packFallbackPicture, pictureSlot);
    logo = std::move (images.logo);
    titleFont = productcard::titleFontFor (product.title);

    websiteButton.setVisible (true);
    installButton.setVisible (true);
    imagesLoaded = true;
    repaint();
}

void DownloadCard::setCaption (const juce::String& text)
{
    installButton.setButtonText (text);  // repaints only when the text changes
}

void DownloadCard::setDisabledCaption (const juce::String& text)
{
    // Comparing first means an unchanged disabled caption costs no repaint, as setButtonText
    // already does for the enabled caption.
    if (installButton.disabledText == text)
        return;
    installButton.disabledText = text;
    installButton.repaint();
}

void DownloadCard::updateVersionOnDisc (const FormatSelection& selection)
{
    // The caption needs no version: this runs on the message thread, so no Info.plist is read.
    const auto info = PluginInstallChecker::checkInstalled (latestVersion, selection,
                                                            PluginInstallChecker::BundleVersions::skipped);

    // Installed disables the button under "Installed". A repairable install with a known version
    // turns it back into an enabled "Repair" button. Without a version, a partly broken install
    // still reads "Installed".
    if (info.installed)
    {
        installButton.setEnabled (false);
        setDisabledCaption ("Installed");
        if (info.needsRepair && hasVersion)
        {
            installButton.setEnabled (true);
            setCaption ("Repair");
        }
        return;
    }

    // When nothing is installed and there is no version, the button keeps the state it already
    // had.
    if (hasVersion)
    {
        installButton.setEnabled (true);
        setCaption ("Install");
    }
}

void DownloadCard::downloadFromVersionSelector (FormatSelection& selection)
{
    // The caption returns to "Install" before the run, so it is correct when the bar goes and the
    // button shows again.
    setCaption ("Install");
    productcard::runInstall (*this, progressBar, installButton, run, latestVersion, client, selection,
                             [this, selection] (bool ok) { installFinished (ok, selection); });
}

void DownloadCard::installFinished (bool ok, const FormatSelection& selection)
{
    // A failed run re-enables the button under its current caption, sends no event and does not
    // call onInstalled.
    if (! ok)
    {
        installButton.setEnabled (true);
        pagetoasts::showError ("Installation failed");
        return;
    }

    installButton.setEnabled (false);
    setDisabledCaption ("Installed");

    // The juce::var takes ownership of the DynamicObject through its reference count, so nothing
    // deletes it here.
    auto* properties = new juce::DynamicObject();
    properties->setProperty ("plugin", product.title);
    properties->setProperty ("version", latestVersion.version);
    properties->setProperty ("formats", posthog::formatSelectionToVar (selection));
    posthog::event ("plugin_downloaded", juce::var (properties));

    pagetoasts::showSuccess (product.title + " installed!");

    // onInstalled runs last, after the event and the toast.
    if (onInstalled)
        onInstalled();
}

void DownloadCard::paint (juce::Graphics& g)
{
    // paintPanel is told whether the images have arrived, so the panel draws in its skeleton state
    // until they do.
    productcard::paintPanel (g, shadow, getLocalBounds(), productColour, imagesLoaded);

    if (! imagesLoaded)
    {
        // Until the image workers have scaled the placeholder, the skeleton goes without it and
        // paints again once they have: its full size would hold the message thread to decode.
        if (const auto placeholder = productcard::preparedEmbeddedPicture (assets::packPlaceholderPicture, pictureSlot); placeholder.isValid())
        {
            g.drawImage (placeholder, pictureSlot.area, juce::RectanglePlacement::stretchToFit);
        }
        else if (! placeholderAsked)
        {
            // The placeholder is requested once per card. Its callback repaints only if the card
            // still exists, and that repaint takes the branch above.
            placeholderAsked = true;
            productcard::prepareEmbeddedPicture (assets::packPlaceholderPicture, pictureSlot,
                                                 [card = juce::Component::SafePointer<DownloadCard> (this)] {
                                                     if (card != nullptr)
                                                         card->repaint();
                                                 });
        }

        // Four blocks stand in for the title, slogan, install button and website button at their
        // final places; the last one, 196, 286, 32 x 32, matches the website button's bounds in
        // resized.
        productcard::paintSkeletonBlocks (g, { { 12.0f, 218.0f, 217.0f, 27.0f }, { 12.0f, 252.0f, 217.0f, 18.0f },
                                               { 12.0f, 286.0f, 174.0f, 32.0f }, { 196.0f, 286.0f, 32.0f, 32.0f } });
        return;
    }

    g.drawImage (packImage, pictureSlot.area, juce::RectanglePlacement::stretchToFit);

    if (logo.isValid())
    {
        g.drawImage (logo, logoArea);
    }
    else
    {
        g.setColour (juce::Colours::white);
        g.setFont (titleFont);
        // Without a logo, the title goes on a single line in the logo's band, with a minimum
        // horizontal scale of 1.0 so it is never squeezed.
        g.drawFittedText (product.title, { 15, 218, 210, 28 }, juce::Justification::centred, 1, 1.0f);
    }

    productcard::paintSlogan (g, product.slogan, { 15, 252, 210, 18 });
}

void DownloadCard::resized()
{
    // The install button and the bar share one rectangle, so the bar covers the button during a
    // run while the website button stays beside it.
    websiteButton.setBounds (196, 286, 32, 32);
    installButton.setBounds (12, 286, 178, 32);
    progressBar.setBounds (12, 286, 178, 32);
}
