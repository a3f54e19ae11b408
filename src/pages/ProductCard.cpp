#include "ProductCard.h"
#include "backend/Pictures.h"
#include "backend/S3ImageCache.h"
#include "platform/Browser.h"
#include "platform/Worker.h"
#include "ui/Fonts.h"

#include <atomic>
#include <mutex>
#include <vector>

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
    {
        // The panel is opaque: the shadow under its inside would only be painted over.
        const juce::Graphics::ScopedSaveState outsideOnly (g);
        const int corner = (int) cornerRadius + 1;
        g.excludeClipRegion (bounds.reduced (1, corner));
        g.excludeClipRegion (bounds.reduced (corner, 1));
        shadow.render (g, panel);
    }

    // Below the gradient's end the panel is plain black, which fills much faster than the
    // gradient's last colour.
    const auto gradientEnd = (float) bounds.getHeight() / 1.6f;
    const auto gradientPart = bounds.withHeight ((int) std::ceil (gradientEnd) + 1);
    {
        const juce::Graphics::ScopedSaveState top (g);
        g.reduceClipRegion (gradientPart);
        const auto topColour = imagesLoaded ? productColour : juce::Colour (0xff292929);
        g.setGradientFill ({ topColour, 0.0f, 0.0f, juce::Colours::black, 0.0f, gradientEnd, false });
        g.fillPath (panel);
    }
    const juce::Graphics::ScopedSaveState bottom (g);
    g.excludeClipRegion (gradientPart);
    g.setColour (juce::Colours::black);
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

juce::Rectangle<float> PictureSlot::boundsFor (int pictureWidth, int pictureHeight) const
{
    return keepProportions ? fittedPictureBounds (pictureWidth, pictureHeight, area) : area;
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
    // Image loads queue here, so a grid of many cards starts no more threads than this. They
    // decode and scale side by side; the image cache's lock lets one read or download at a time.
    constexpr int imageWorkers = 2;

    platform::WorkQueue& imageQueue()
    {
        static platform::WorkQueue queue (imageWorkers);
        return queue;
    }

    /** Pictures scaled to their slots, shared by the cards that show them. Copies no card
        holds any more are kept up to a budget and then dropped, least recently used first:
        a rebuilt grid finds its pictures here, and memory stays bounded. Any thread; the
        lock is never held while a picture is read or scaled. */
    class PictureShelf
    {
    public:
        juce::Image find (const juce::String& id)
        {
            const std::lock_guard<std::mutex> scope (lock);
            for (auto& entry : entries)
                if (entry.id == id)
                {
                    entry.lastUse = ++uses;
                    return entry.picture;
                }
            return {};
        }

        /** Keeps the picture under the id, unless another worker got there first: the copy
            kept is returned. */
        juce::Image keep (const juce::String& id, const juce::Image& picture)
        {
            const std::lock_guard<std::mutex> scope (lock);
            for (auto& entry : entries)
                if (entry.id == id)
                    return entry.picture;

            entries.push_back ({ id, picture, ++uses });
            dropUnused();
            return picture;
        }

    private:
        static constexpr size_t unusedBudgetBytes = 32 * 1024 * 1024;

        struct Entry
        {
            juce::String id;
            juce::Image picture;
            juce::uint64 lastUse;

            bool unused() const { return picture.getReferenceCount() <= 1; }
            size_t bytes() const { return (size_t) picture.getWidth() * (size_t) picture.getHeight() * 4; }
        };

        void dropUnused()
        {
            size_t unusedBytes = 0;
            for (auto& entry : entries)
                if (entry.unused())
                    unusedBytes += entry.bytes();

            while (unusedBytes > unusedBudgetBytes)
            {
                auto oldest = entries.end();
                for (auto entry = entries.begin(); entry != entries.end(); ++entry)
                    if (entry->unused() && (oldest == entries.end() || entry->lastUse < oldest->lastUse))
                        oldest = entry;
                unusedBytes -= oldest->bytes();
                entries.erase (oldest);
            }
        }

        std::mutex lock;
        std::vector<Entry> entries;
        juce::uint64 uses = 0;
    };

    PictureShelf& shelf()
    {
        // Never destroyed: an image worker may still use it while the process exits.
        static auto* pictures = new PictureShelf();
        return *pictures;
    }

    /** The pixels per point of the sharpest display: a picture scaled for it is drawn 1:1 there. */
    float drawingScale()
    {
        float scale = 1.0f;
        for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
            scale = juce::jmax (scale, (float) display.scale);
        return scale * juce::Desktop::getInstance().getGlobalScaleFactor();
    }

    juce::String shelfId (const juce::String& source, const PictureSlot& slot, float scale)
    {
        return source + "|" + juce::String (slot.area.getWidth()) + "x" + juce::String (slot.area.getHeight())
             + (slot.keepProportions ? "|fit|" : "|stretch|") + juce::String (scale);
    }

    juce::String embeddedSource (const assets::Embedded& picture)
    {
        return "embedded:" + juce::String::toHexString ((juce::pointer_sized_int) picture.data);
    }

    /** The picture at the size the slot draws it, resampled as a paint would resample it. */
    juce::Image scaledForSlot (const juce::Image& picture, const PictureSlot& slot, float scale)
    {
        const auto bounds = slot.boundsFor (picture.getWidth(), picture.getHeight());
        const int width = juce::roundToInt (bounds.getWidth() * scale);
        const int height = juce::roundToInt (bounds.getHeight() * scale);
        if (width <= 0 || height <= 0 || (width == picture.getWidth() && height == picture.getHeight()))
            return picture;

        juce::Image scaled (picture.getFormat() == juce::Image::RGB ? juce::Image::RGB : juce::Image::ARGB, width, height, true);
        juce::Graphics g (scaled);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (picture, scaled.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        return scaled;
    }

    /** The shelf's copy of the picture in this slot; read and scaled here when there is none. */
    juce::Image shelvedPicture (const juce::String& source, const PictureSlot& slot, float scale,
                                const std::function<juce::Image()>& read)
    {
        const auto id = shelfId (source, slot, scale);
        if (auto found = shelf().find (id); found.isValid())
            return found;

        const auto picture = read();
        if (! picture.isValid())
            return {};
        return shelf().keep (id, scaledForSlot (picture, slot, scale));
    }

    juce::Image scaledEmbeddedPicture (const assets::Embedded& picture, const PictureSlot& slot, float scale)
    {
        return shelvedPicture (embeddedSource (picture), slot, scale, [&picture] {
            return pictures::decode (picture.data, (size_t) picture.size);
        });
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

void startLoad (juce::Component& card, const juce::String& pictureKey, const juce::String& logoKey,
                const PictureSlot& slot, juce::Rectangle<float> logoArea, const assets::Embedded* fallback,
                const supabase::Client& client, Deliver deliver)
{
    if (supabase::currentSession == nullptr)
        return;

    auto* watch = new CardWatch (card);
    const auto cardGone = watch->cardGone;

    // Hands a result to the card on the message thread, once, while the card lives.
    const auto handOver = [target = juce::WeakReference<juce::Component> (&card), watch, deliver = std::move (deliver)] (LoadedImages fetched) {
        juce::MessageManager::callAsync ([target, watch, deliver, fetched = std::move (fetched)] {
            if (auto* component = target.get())
            {
                watch->finish (*component);
                deliver (*component, fetched);
            }
        });
    };

    const auto load = [pictureKey, logoKey, slot, logoArea, fallback, scale = drawingScale(), session = *supabase::currentSession,
                       client = client, cardGone, handOver] {
        if (*cardGone)
            return;  // the card went before the job's turn

        LoadedImages fetched;
        const auto folder = S3ImageCache::getDefaultCacheDir();
        if (pictureKey.isNotEmpty())
            fetched.picture = shelvedPicture ("storage:" + folder.getFullPathName() + "/" + pictureKey, slot, scale, [&] {
                return S3ImageCache::getImageCache (pictureKey, session, client, imagesBucket, folder);
            });

        // The fallback too is scaled here: decoding its full size would hold the message thread.
        if (! fetched.picture.isValid() && fallback != nullptr && ! *cardGone)
            fetched.picture = scaledEmbeddedPicture (*fallback, slot, scale);

        // The logo is fetched here and drawn by the logo renderer, so the message thread never
        // waits for the network or the cache's lock, and the app never reads a logo's shapes.
        if (logoKey.isNotEmpty() && ! *cardGone)
            fetched.logo = S3ImageCache::drawLogo (logoKey, session, client, imagesBucket, folder,
                                                   juce::roundToInt (logoArea.getWidth() * scale),
                                                   juce::roundToInt (logoArea.getHeight() * scale));

        if (! *cardGone)
            handOver (std::move (fetched));
    };

    // Without a worker the card still leaves its skeleton, with the fallbacks.
    imageQueue().add (load, [handOver] { handOver ({}); });
}
}

juce::Image preparedEmbeddedPicture (const assets::Embedded& picture, const PictureSlot& slot)
{
    return detail::shelf().find (detail::shelfId (detail::embeddedSource (picture), slot, detail::drawingScale()));
}

juce::Image embeddedPicture (const assets::Embedded& picture, const PictureSlot& slot)
{
    if (auto scaled = preparedEmbeddedPicture (picture, slot); scaled.isValid())
        return scaled;

    // Kept by JUCE's image cache under the key its own getFromMemory uses.
    const auto key = (juce::int64) (juce::pointer_sized_int) picture.data;
    if (auto full = juce::ImageCache::getFromHashCode (key); full.isValid())
        return full;
    const auto full = pictures::decode (picture.data, (size_t) picture.size);
    juce::ImageCache::addImageToCache (full, key);
    return full;
}

void prepareEmbeddedPicture (const assets::Embedded& picture, const PictureSlot& slot, std::function<void()> whenReady)
{
    detail::imageQueue().add ([&picture, slot, scale = detail::drawingScale(), whenReady] {
        detail::scaledEmbeddedPicture (picture, slot, scale);
        if (whenReady)
            juce::MessageManager::callAsync (whenReady);
    });
}
}
