#include "ProductCard.h"
#include "backend/S3ImageCache.h"
#include "platform/Browser.h"
#include "platform/Worker.h"
#include "ui/Fonts.h"

namespace productcard
{
juce::Colour colourFromText (const juce::String& text)
{
    return juce::Colour::fromString (text).withAlpha ((juce::uint8) 0xff);
}

platform::DropShadow makeShadow()
{
    return platform::DropShadow (juce::Colour (0x80000000), 35, { 0, 4 }, 0);
}

void paintPanel (juce::Graphics& g, platform::DropShadow& shadow, juce::Rectangle<int> bounds,
                 juce::Colour productColour, bool imagesLoaded)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    juce::Path panel;
    panel.addRoundedRectangle (bounds.toFloat(), cornerRadius);
    shadow.render (g, panel);

    const auto top = imagesLoaded ? productColour : juce::Colour (0xff292929);
    g.setGradientFill ({ top, 0.0f, 0.0f, juce::Colours::black, 0.0f, (float) bounds.getHeight() / 1.6f, false });
    g.fillPath (panel);
}

void paintSkeletonBlocks (juce::Graphics& g, std::initializer_list<juce::Rectangle<float>> blocks)
{
    g.setColour (skeletonColour);
    for (const auto& block : blocks)
        g.fillRoundedRectangle (block, 7.0f);
}

juce::Rectangle<float> fittedPictureBounds (int pictureWidth, int pictureHeight, juce::Rectangle<float> area)
{
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return { 0.0f, 0.0f, (float) juce::jmax (0, pictureWidth), (float) juce::jmax (0, pictureHeight) };

    const float scale = juce::jmin (area.getWidth() / (float) pictureWidth, area.getHeight() / (float) pictureHeight);
    return juce::Rectangle<float> ((float) pictureWidth * scale, (float) pictureHeight * scale).withCentre (area.getCentre());
}

juce::Font titleFontFor (const juce::String& title)
{
    return Fonts::getLargestFittingFont (title, Fonts::getVisbyBold(), { 0.0f, 0.0f, 210.0f, 28.0f }, 0.5f, 32.0f);
}

std::optional<juce::URL> webLink (const juce::String& text)
{
    const auto link = text.trim();
    for (auto c : link)
        if (c <= ' ' || c == 0x7f)
            return std::nullopt;

    const auto scheme = link.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    const auto authority = link.fromFirstOccurrenceOf ("://", false, false).initialSectionNotContaining ("/?#");
    const auto host = authority.fromLastOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (":", false, false);
    if ((scheme != "http" && scheme != "https") || host.isEmpty())
        return std::nullopt;
    return juce::URL (link);
}

void openWebLink (const juce::String& text)
{
    if (const auto url = webLink (text))
        platform::openInDefaultBrowser (*url);
}

namespace detail
{
std::shared_ptr<juce::Drawable> Fetched::readLogo() const
{
    if (logoKey.isEmpty())
        return {};
    return S3ImageCache::getSvgDrawableCache (logoKey, session, client, imagesBucket, S3ImageCache::getDefaultCacheDir());
}

void startLoad (juce::Component& card, const juce::String& pictureKey, const juce::String& logoKey,
                const supabase::Client& client, Deliver deliver)
{
    if (supabase::currentSession == nullptr)
        return;

    Fetched copies { {}, logoKey, *supabase::currentSession, client };
    juce::WeakReference<juce::Component> target (&card);

    platform::launchWorker ([pictureKey, copies = std::move (copies), target = std::move (target), deliver = std::move (deliver)]() mutable {
        const auto folder = S3ImageCache::getDefaultCacheDir();
        if (pictureKey.isNotEmpty())
            copies.picture = S3ImageCache::getImageCache (pictureKey, copies.session, copies.client, imagesBucket, folder);
        if (copies.logoKey.isNotEmpty())
            S3ImageCache::downloadSvgToCache (copies.logoKey, copies.session, copies.client, imagesBucket, folder);

        juce::MessageManager::callAsync ([copies = std::move (copies), target = std::move (target), deliver = std::move (deliver)] {
            if (auto* component = target.get())
                deliver (*component, copies);
        });
    });
}
}
}
