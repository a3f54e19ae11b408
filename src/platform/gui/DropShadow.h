#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
    /** A blurred copy of a path's silhouette drawn under it: the colour, blur radius,
        offset and spread of a CSS box-shadow. The blurred image is kept between paints
        and made again only when the path, the radius, offset or spread, or the drawing scale
        change; a new colour only tints the same image again. Shadows of the same shape share
        one blurred image, and its tint when their colour is the same. Message thread. */
    class DropShadow
    {
    public:
        struct Parameters
        {
            juce::Colour colour { juce::Colours::black };
            int radius = 0;
            juce::Point<int> offset;
            int spread = 0;

            bool operator== (const Parameters& o) const
            {
                return colour == o.colour && radius == o.radius && offset == o.offset && spread == o.spread;
            }
        };

        DropShadow() = default;
        explicit DropShadow (Parameters p) : parameters (p) {}
        DropShadow (juce::Colour colour, int radius, juce::Point<int> offset = {}, int spread = 0)
            : parameters { colour, radius, offset, spread } {}

        void setRadius (int newRadius);
        void setColour (juce::Colour newColour);

        void render (juce::Graphics& g, const juce::Path& path);

        /** The shadow of one line of text in the graphics context's current font, placed in the
            area with the justification. */
        void renderText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                         juce::Justification justification);

        /** How many times this shadow has computed the blur: a repaint that changes nothing adds
            none, nor does a shape that another shadow has blurred already. */
        int getRenderCount() const noexcept { return renderCount; }

    private:
        void rebuild (const juce::Path& path, float scale);
        void tint();

        Parameters parameters;
        juce::Path cachedPath;
        Parameters cachedParameters;
        float cachedScale = 0.0f;
        juce::Image blurred;
        juce::Image tinted;              // the blur in the colour, as drawn
        juce::Colour tintedColour;
        juce::Rectangle<int> imageArea;  // where the image sits, in path coordinates
        int renderCount = 0;
    };

    /** Blurs a single-channel image in place: three box passes, close to a Gaussian of
        the given radius. */
    void blurSingleChannel (juce::Image& image, int radius);
}
