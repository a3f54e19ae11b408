#include "ProductCard.h"
#include "backend/S3ImageCache.h"
#include "platform/Browser.h"
#include "platform/Worker.h"
#include "ui/Fonts.h"

#include <atomic>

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

void paintSlogan (juce::Graphics& g, const juce::String& slogan, juce::Rectangle<int> area)
{
    g.setColour (juce::Colours::white);
    g.setFont (Fonts::getVisbyRegular().withPointHeight (14.0f));
    g.drawFittedText (slogan, area, juce::Justification::centred, 1, 1.0f);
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
namespace
{
    // Image loads queue here, so a grid of many cards starts no more threads than this; the
    // image cache's one lock makes their cache work run one after another anyway.
    constexpr int imageWorkers = 2;

    platform::WorkQueue& imageQueue()
    {
        static platform::WorkQueue queue (imageWorkers);
        return queue;
    }

    /** Tells a card's load that the card has gone, so that its job, when it has not run yet,
        is dropped. Message thread only; lives until the card goes or its result arrives. */
    class CardWatch : private juce::ComponentListener
    {
    public:
        explicit CardWatch (juce::Component& card) { card.addComponentListener (this); }

        /** The result arrived while the card lives: the watch is no longer needed. */
        void finish (juce::Component& card)
        {
            card.removeComponentListener (this);
            delete this;
        }

        const std::shared_ptr<std::atomic<bool>> cardGone = std::make_shared<std::atomic<bool>> (false);

    private:
        void componentBeingDeleted (juce::Component& card) override
        {
            *cardGone = true;
            finish (card);
        }
    };
}

std::shared_ptr<juce::Drawable> Fetched::makeLogo() const
{
    if (logoSvg == nullptr)
        return {};
    return juce::Drawable::createFromSVG (*logoSvg);
}

void startLoad (juce::Component& card, const juce::String& pictureKey, const juce::String& logoKey,
                const supabase::Client& client, Deliver deliver)
{
    if (supabase::currentSession == nullptr)
        return;

    auto* watch = new CardWatch (card);
    const auto cardGone = watch->cardGone;

    // Hands a result to the card on the message thread, once, while the card lives.
    const auto handOver = [target = juce::WeakReference<juce::Component> (&card), watch, deliver = std::move (deliver)] (Fetched fetched) {
        juce::MessageManager::callAsync ([target, watch, deliver, fetched = std::move (fetched)] {
            if (auto* component = target.get())
            {
                watch->finish (*component);
                deliver (*component, fetched);
            }
        });
    };

    const auto load = [pictureKey, logoKey, session = *supabase::currentSession, client = client, cardGone, handOver] {
        if (*cardGone)
            return;  // the card went before the job's turn

        Fetched fetched;
        const auto folder = S3ImageCache::getDefaultCacheDir();
        if (pictureKey.isNotEmpty())
            fetched.picture = S3ImageCache::getImageCache (pictureKey, session, client, imagesBucket, folder);

        // The logo is fetched and parsed here, so the message thread never waits for the
        // network or for the cache's lock; a file the first call stored broken is fetched again.
        if (logoKey.isNotEmpty() && ! *cardGone)
        {
            S3ImageCache::downloadSvgToCache (logoKey, session, client, imagesBucket, folder);
            fetched.logoSvg = S3ImageCache::getSvgCache (logoKey, session, client, imagesBucket, folder);
        }

        if (! *cardGone)
            handOver (std::move (fetched));
    };

    // Without a worker the card still leaves its skeleton, with the fallbacks.
    imageQueue().add (load, [handOver] { handOver ({}); });
}
}
}
