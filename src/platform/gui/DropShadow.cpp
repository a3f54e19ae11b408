/*
 * Draws soft shadows of paths: it fills a single-channel mask, blurs it with repeated box passes,
 * tints it in one colour and draws it as an image. Each DropShadow keeps its blur until its path,
 * radius, spread, offset or pixel scale changes, and a change of colour only redoes the tint.
 * Blurs are shared through a static list keyed on those inputs, which also keeps one tinted image
 * per blur. Entries that only the list still holds are dropped when a new blur is added.
 */
#include "DropShadow.h"

#include <algorithm>
#include <vector>

namespace platform
{
namespace
{
    /** One horizontal or vertical box pass over a single-channel image. */
    void boxPass (juce::Image::BitmapData& data, std::vector<uint8_t>& line, int halfWidth, bool horizontal)
    {
        const int length = horizontal ? data.width : data.height;
        const int lines = horizontal ? data.height : data.width;
        const int window = halfWidth * 2 + 1;
        line.resize ((size_t) length);

        for (int l = 0; l < lines; ++l)
        {
            auto pixel = [&] (int i) -> uint8_t& {
                return *(horizontal ? data.getPixelPointer (i, l) : data.getPixelPointer (l, i));
            };

            // The line is copied out because the running sum must read the original values while
            // the results overwrite the pixels in place.
            for (int i = 0; i < length; ++i)
                line[(size_t) i] = pixel (i);

            int sum = 0;
            // The sum is primed over -halfWidth-1 to halfWidth-1, so adding the entering pixel at
            // i = 0 gives the window -halfWidth to halfWidth; pixels past either end count as 0.
            for (int i = -halfWidth - 1; i < halfWidth; ++i)
                sum += (i >= 0 && i < length) ? line[(size_t) i] : 0;

            for (int i = 0; i < length; ++i)
            {
                const int entering = i + halfWidth;
                const int leaving = i - halfWidth - 1;
                sum += entering < length ? line[(size_t) entering] : 0;
                sum -= leaving >= 0 ? line[(size_t) leaving] : 0;
                // Example: with halfWidth 2 (window 5), a single 255 surrounded by zeros gives 51.
                // Edges fade because the divisor is always the full window.
                pixel (i) = (uint8_t) (sum / window);
            }
        }
    }

    /** A blur already made, and its tint in one colour, for every shadow of the same shape:
        the cards of a grid are one shape, blurred once. Entries no shadow uses any more go
        when a new shape comes. Message thread, as painting is. */
    struct SharedBlur
    {
        juce::Path path;
        int radius, spread;
        juce::Point<int> offset;
        float scale;
        juce::Rectangle<int> imageArea;
        juce::Image blurred, tinted;
        juce::Colour tintedColour;

        // Only the list still holds the images, so no shadow uses this entry.
        bool unused() const
        {
            return blurred.getReferenceCount() <= 1 && (! tinted.isValid() || tinted.getReferenceCount() <= 1);
        }
    };

    std::vector<SharedBlur>& sharedBlurs()
    {
        // Never destroyed: its pictures outlive every shadow, whatever the order of exit.
        static auto* blurs = new std::vector<SharedBlur>();
        return *blurs;
    }

    SharedBlur* findBlur (const juce::Path& path, const DropShadow::Parameters& parameters, float scale)
    {
        // Colour is not part of the key, because tinting is done separately.
        for (auto& blur : sharedBlurs())
            if (blur.radius == parameters.radius && blur.spread == parameters.spread && blur.offset == parameters.offset
                && blur.scale == scale && blur.path == path)
                return &blur;
        return nullptr;
    }

    SharedBlur* blurOf (const juce::Image& blurred)
    {
        for (auto& blur : sharedBlurs())
            if (blur.blurred == blurred)
                return &blur;
        return nullptr;
    }
}

void blurSingleChannel (juce::Image& image, int radius)
{
    if (radius <= 0 || ! image.isValid())
        return;

    // Three box passes of these widths approximate a Gaussian with sigma = radius / 2.
    const double sigma = radius / 2.0;
    // Example: radius 8 gives sigma 4 and sqrt(65) ≈ 8.06, so idealWidth is 8 and halfWidth is 4,
    // a 9-pixel box; halfWidth is never below 1.
    const int idealWidth = (int) std::sqrt (12.0 * sigma * sigma / 3.0 + 1.0);
    const int halfWidth = juce::jmax (1, idealWidth / 2);

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::vector<uint8_t> line;
    for (int pass = 0; pass < 3; ++pass)
    {
        boxPass (data, line, halfWidth, true);
        boxPass (data, line, halfWidth, false);
    }
}

void DropShadow::setRadius (int newRadius)   { parameters.radius = newRadius; }
void DropShadow::setColour (juce::Colour c)  { parameters.colour = c; }

void DropShadow::rebuild (const juce::Path& path, float scale)
{
    tinted = {};
    cachedPath = path;
    // These are what render compares against to decide whether to rebuild.
    cachedParameters = parameters;
    cachedScale = scale;

    // Another shadow already made this blur, so its image and area are reused without drawing
    // anything.
    if (const auto* shared = findBlur (path, parameters, scale))
    {
        blurred = shared->blurred;
        imageArea = shared->imageArea;
        return;
    }

    // Example: radius 10 and spread 3 give a margin of 15, leaving room for the blur so it does
    // not reach the image edge.
    const int margin = parameters.radius + juce::jmax (0, parameters.spread) + 2;
    imageArea = path.getBounds().getSmallestIntegerContainer().expanded (margin)
                    + parameters.offset;

    // The image is sized in physical pixels: at scale 2, a 100x40 area becomes 200x80, and it is
    // never smaller than 1x1.
    const int width = juce::jmax (1, juce::roundToInt ((float) imageArea.getWidth() * scale));
    const int height = juce::jmax (1, juce::roundToInt ((float) imageArea.getHeight() * scale));
    blurred = juce::Image (juce::Image::SingleChannel, width, height, true);

    {
        juce::Graphics mask (blurred);
        // Logical path coordinates map into the image: the area's origin is subtracted, the result
        // is scaled, and the offset is added in physical pixels.
        mask.addTransform (juce::AffineTransform::translation ((float) -imageArea.getX(), (float) -imageArea.getY())
                               .scaled (scale)
                               .translated ((float) parameters.offset.x * scale, (float) parameters.offset.y * scale));
        mask.setColour (juce::Colours::white);
        mask.fillPath (path);
        // Stroking the outline at twice the spread grows the shape outward by the spread.
        if (parameters.spread > 0)
            mask.strokePath (path, juce::PathStrokeType ((float) parameters.spread * 2.0f));
    }

    // The radius is scaled as well, so the blur looks the same at any pixel scale.
    blurSingleChannel (blurred, juce::roundToInt ((float) parameters.radius * scale));
    // This counts only blurs actually drawn, not those taken from the list.
    ++renderCount;

    auto& blurs = sharedBlurs();
    // The new entry starts with no tint; tint fills it in.
    blurs.erase (std::remove_if (blurs.begin(), blurs.end(), [] (const SharedBlur& b) { return b.unused(); }), blurs.end());
    blurs.push_back ({ path, parameters.radius, parameters.spread, parameters.offset, scale, imageArea, blurred, {}, {} });
}

void DropShadow::render (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;

    // A scale below 1 is raised to 1.
    const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Colour is left out here: changing it needs a new tint, not a new blur.
    const auto sameShape = parameters.radius == cachedParameters.radius && parameters.offset == cachedParameters.offset
                        && parameters.spread == cachedParameters.spread;
    if (! blurred.isValid() || scale != cachedScale || ! sameShape || path != cachedPath)
        rebuild (path, scale);

    if (! tinted.isValid() || tintedColour != parameters.colour)
        tint();

    // Drawn as a plain picture: much cheaper than filling through the blur as a mask.
    g.drawImage (tinted, imageArea.toFloat(), juce::RectanglePlacement::stretchToFit);
}

void DropShadow::tint()
{
    tintedColour = parameters.colour;
    auto* shared = blurOf (blurred);
    if (shared != nullptr && shared->tinted.isValid() && shared->tintedColour == tintedColour)
    {
        tinted = shared->tinted;
        return;
    }

    tinted = juce::Image (juce::Image::ARGB, blurred.getWidth(), blurred.getHeight(), true);
    {
        juce::Graphics g (tinted);
        g.setColour (parameters.colour);
        // Drawing the mask as an alpha channel paints the current colour through it.
        g.drawImageAt (blurred, 0, 0, true);
    }

    // The shared tint is kept for the colour most shadows of the shape use: the first, until
    // no shadow holds it.
    if (shared != nullptr && (! shared->tinted.isValid() || shared->tinted.getReferenceCount() <= 1))
    {
        shared->tinted = tinted;
        shared->tintedColour = tintedColour;
    }
}

void DropShadow::renderText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                             juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // The text is laid out at the origin and then justified into the area, so the glyph outlines
    // sit where the text would be drawn.
    glyphs.addLineOfText (g.getCurrentFont(), text, 0.0f, 0.0f);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), (float) area.getX(), (float) area.getY(),
                          (float) area.getWidth(), (float) area.getHeight(), justification);
    juce::Path path;
    glyphs.createPath (path);
    render (g, path);
}
}
