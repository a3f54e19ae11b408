/*
 * Builds the installed-product card. The constructor starts one image load, and imagesArrived
 * stores the result. paint shows the skeleton until then, and afterwards the picture, logo and
 * subclass content over the shared panel.
 */
#include "PluginCard.h"
#include "ui/Assets.h"

const productcard::PictureSlot PluginCard::pictureSlot { { 12.0f, 24.0f, 208.0f, 101.0f }, true };
const juce::Rectangle<float> PluginCard::logoArea { 12.0f, 135.0f, 208.0f, 28.0f };

PluginCard::PluginCard (const Product& p, const InstalledPluginInfo& info, supabase::Database& db, supabase::Client& c)
    : product (p),
      database (db),
      client (c),
      installedInfo (info),
      productColour (productcard::colourFromText (p.color))
{
    setPaintingIsUnclipped (true);

    // The result comes through the message loop, so it finds the subclass fully built.
    productcard::loadImages (*this, product.pluginImageLink, product.logoSvgLink, pictureSlot, logoArea, client,
                             &PluginCard::imagesArrived, &assets::productFallbackPicture);
}

void PluginCard::imagesArrived (productcard::LoadedImages images)
{
    // An invalid picture falls back to the embedded one: the shelf's scaled copy when there is
    // one, otherwise JUCE's image cache, otherwise decoded here on the message thread.
    productImage = images.picture.isValid() ? images.picture : productcard::embeddedPicture (assets::productFallbackPicture, pictureSlot);
    logo = std::move (images.logo);

    // The subclass step runs while imagesLoaded is still false.
    picturesArrived();
    imagesLoaded = true;
    repaint();
}

void PluginCard::paint (juce::Graphics& g)
{
    productcard::paintPanel (g, shadow, getLocalBounds(), productColour, imagesLoaded);

    if (! imagesLoaded)
    {
        productcard::paintSkeletonBlocks (g, { { 12.0f, 24.0f, 208.0f, 101.0f }, { 12.0f, 135.0f, 208.0f, 47.0f },
                                               { 12.0f, 192.0f, 208.0f, 23.0f }, { 12.0f, 222.0f, 208.0f, 23.0f },
                                               { 12.0f, 251.0f, 208.0f, 23.0f }, { 12.0f, 281.0f, 208.0f, 23.0f },
                                               { 12.0f, 319.0f, 208.0f, 32.0f } });
        return;
    }

    if (productImage.isValid())
        g.drawImage (productImage, pictureSlot.boundsFor (productImage.getWidth(), productImage.getHeight()));

    if (logo.isValid())
        g.drawImage (logo, logoArea);

    paintContent (g);
}
