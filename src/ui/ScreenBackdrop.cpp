/*
 * Paints the shared backdrop from a gradient image cached per width, height and physical pixel
 * scale. A paint first asks the JUCE image cache under a hashed key. Failing that, it takes the
 * image a worker rendered through prepareScreenBackdrop, and otherwise renders one itself, caching
 * the result. The worker and the paint meet in one mutex-guarded slot that hands out its image
 * once, and only for a matching key.
 */
#include "ScreenBackdrop.h"
#include "platform/Worker.h"

#include <mutex>

namespace
{
    void fillGradient (juce::Graphics& g, int width, int height)
    {
        const auto centreX = (float) (width / 2), centreY = (float) (height / 2);

        juce::Graphics::ScopedSaveState saved (g);
        // The vertical factor depends on the aspect ratio: 1100 by 700 gives 2 x 700 / 1100, about
        // 1.27.
        g.addTransform (juce::AffineTransform::scale (2.0f, 2.0f * (float) height / (float) width, centreX, centreY));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff002c2f), centreX, centreY,
                                                 juce::Colours::black, centreX, (float) height, true));
        g.fillAll();
    }

    juce::int64 gradientKey (int width, int height, float scale)
    {
        // The scale is part of the key, so the same window size on displays of different pixel
        // density caches separate images.
        return ("screen backdrop " + juce::String (width) + "x" + juce::String (height) + "@" + juce::String (scale)).hashCode64();
    }

    juce::Image renderGradient (int width, int height, float scale)
    {
        // The image is rendered at physical pixels and is at least 1 by 1: 1100 by 700 at scale
        // 1.5 becomes 1650 by 1050.
        juce::Image image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) width * scale)),
                           juce::jmax (1, juce::roundToInt ((float) height * scale)), false);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        fillGradient (g, width, height);
        return image;
    }

    /** The gradient a start-up worker rendered, until a paint takes it into the image cache. */
    struct Prepared
    {
        std::mutex lock;
        juce::int64 key = 0;
        juce::Image image;

        juce::Image take (juce::int64 wanted)
        {
            const std::lock_guard<std::mutex> scope (lock);
            if (key != wanted)
                return {};
            // Clearing the key and moving the image out means the worker's render is handed out at
            // most once.
            key = 0;
            return std::exchange (image, {});
        }
    };

    Prepared& prepared()
    {
        // Never destroyed: the worker may still store into it while the process exits.
        static auto* slot = new Prepared();
        return *slot;
    }

    juce::Image renderedGradient (int width, int height, float scale)
    {
        const auto key = gradientKey (width, height, scale);

        if (auto cached = juce::ImageCache::getFromHashCode (key); cached.isValid())
            return cached;

        // This is reached only on a cache miss; a matching prepared image saves rendering on the
        // message thread.
        auto image = prepared().take (key);
        if (! image.isValid())
            image = renderGradient (width, height, scale);

        juce::ImageCache::addImageToCache (image, key);
        return image;
    }
}

void prepareScreenBackdrop (int width, int height, float scale)
{
    if (width <= 0 || height <= 0)
        return;

    platform::launchWorker ([width, height, scale] {
        auto image = renderGradient (width, height, scale);
        auto& slot = prepared();
        const std::lock_guard<std::mutex> scope (slot.lock);
        slot.key = gradientKey (width, height, scale);
        slot.image = std::move (image);
    });
}

void paintScreenBackdrop (juce::Graphics& g, int width, int height, const juce::Drawable* logo)
{
    if (width <= 0 || height <= 0)
        return;

    // The physical pixel scale gives the image one pixel per device pixel, so at scale 1 it is
    // copied unscaled.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto gradient = renderedGradient (width, height, scale);

    if (scale == 1.0f)
        g.drawImageAt (gradient, 0, 0);
    else
        g.drawImage (gradient, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement::stretchToFit);

    const juce::Rectangle<float> logoArea (408.0f, 200.0f, 283.0f, 72.0f);

    if (logo != nullptr && g.clipRegionIntersects (logoArea.getSmallestIntegerContainer()))
        logo->drawWithin (g, logoArea, juce::RectanglePlacement::centred, 1.0f);
}
