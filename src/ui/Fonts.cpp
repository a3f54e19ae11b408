/*
 * Loads each embedded typeface once and serves fonts built on it, and finds the largest point
 * height at which one line of text fits an area. createFrom keeps one typeface per embedded file,
 * and shared keeps one font per create function. The public get functions chain the two, so the
 * first call for a face does the loading.
 */
#include "Fonts.h"
#include "Assets.h"

namespace Fonts
{
namespace
{
    /** A font on the typeface of an embedded file, the typeface made once per process. */
    template <const assets::Embedded& file>
    juce::Font createFrom()
    {
        // Each instantiation, one per assets::Embedded object, has its own static, so each file
        // becomes a typeface at most once.
        static const auto typeface = juce::Typeface::createSystemTypefaceFor (file.data, (size_t) file.size);
        return juce::Font (typeface);
    }

    /** The font a create function makes, made once per process and shared. */
    template <juce::Font (*create)()>
    const juce::Font& shared()
    {
        // The cache is keyed by the create function, so each get function returns a reference to
        // the same font for the whole process.
        static const auto cachedFont = create();
        return cachedFont;
    }
}

juce::Font createVisbyBold()            { return createFrom<assets::visbyBoldFont>(); }
juce::Font createVisbyRegular()         { return createFrom<assets::visbyRegularFont>(); }
juce::Font createClashGrotesk()         { return createFrom<assets::clashGroteskFont>(); }
juce::Font createJetBrainMono()         { return createFrom<assets::jetBrainsMonoFont>(); }

const juce::Font& getVisbyBold()        { return shared<createVisbyBold>(); }
const juce::Font& getVisbyRegular()     { return shared<createVisbyRegular>(); }
const juce::Font& getClashGrotesk()     { return shared<createClashGrotesk>(); }
const juce::Font& getJetBrainMono()     { return shared<createJetBrainMono>(); }

juce::Font getLargestFittingFont (const juce::String& text, const juce::Font& baseFont,
                                  juce::Rectangle<float> area, float minHeight, float maxHeight)
{
    // With nothing to measure, the largest height is returned at once.
    if (text.isEmpty())
        return baseFont.withPointHeight (maxHeight);

    // Counting steps instead of subtracting 0.5 again and again keeps every height exact.
    for (int step = 0;; ++step)
    {
        // With a maximum of 16 and a minimum of 12, the heights tried are 16, 15.5, … 12, nine in
        // all.
        const auto height = maxHeight - 0.5f * (float) step;

        if (height < minHeight)
            break;

        auto font = baseFont.withPointHeight (height);
        juce::GlyphArrangement line;
        // A width of 1.0e10 keeps the line from being curtailed, so the box measures the whole
        // text.
        line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
        const auto box = line.getBoundingBox (0, -1, false);

        if (box.getWidth() <= area.getWidth() && box.getHeight() <= area.getHeight())
            return font;
    }

    // This is reached only when every height from maxHeight down to minHeight failed to fit.
    return baseFont.withPointHeight (minHeight);
}
}
