#include "ScreenBackdrop.h"

namespace
{
    void fillGradient (juce::Graphics& g, int width, int height)
    {
        const auto centreX = (float) (width / 2), centreY = (float) (height / 2);

        juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::scale (2.0f, 2.0f * (float) height / (float) width, centreX, centreY));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff002c2f), centreX, centreY,
                                                 juce::Colours::black, centreX, (float) height, true));
        g.fillAll();
    }

    juce::Image renderedGradient (int width, int height, float scale)
    {
        const auto key = ("screen backdrop " + juce::String (width) + "x" + juce::String (height) + "@" + juce::String (scale)).hashCode64();

        if (auto cached = juce::ImageCache::getFromHashCode (key); cached.isValid())
            return cached;

        juce::Image image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) width * scale)),
                           juce::jmax (1, juce::roundToInt ((float) height * scale)), false);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            fillGradient (g, width, height);
        }

        juce::ImageCache::addImageToCache (image, key);
        return image;
    }
}

void paintScreenBackdrop (juce::Graphics& g, int width, int height, const juce::Drawable* logo)
{
    if (width <= 0 || height <= 0)
        return;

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
