#include "Fonts.h"
#include "Assets.h"

namespace Fonts
{
namespace
{
    juce::Typeface::Ptr load (const assets::Embedded& file)
    {
        return juce::Typeface::createSystemTypefaceFor (file.data, (size_t) file.size);
    }
}

juce::Font createVisbyBold()
{
    static const auto typeface = load (assets::visbyBoldFont);
    return juce::Font (typeface);
}

juce::Font createVisbyRegular()
{
    static const auto typeface = load (assets::visbyRegularFont);
    return juce::Font (typeface);
}

juce::Font createClashGrotesk()
{
    static const auto typeface = load (assets::clashGroteskFont);
    return juce::Font (typeface);
}

juce::Font createJetBrainMono()
{
    static const auto typeface = load (assets::jetBrainsMonoFont);
    return juce::Font (typeface);
}

const juce::Font& getVisbyBold()
{
    static const auto cachedFont = createVisbyBold();
    return cachedFont;
}

const juce::Font& getVisbyRegular()
{
    static const auto cachedFont = createVisbyRegular();
    return cachedFont;
}

const juce::Font& getClashGrotesk()
{
    static const auto cachedFont = createClashGrotesk();
    return cachedFont;
}

const juce::Font& getJetBrainMono()
{
    static const auto cachedFont = createJetBrainMono();
    return cachedFont;
}

juce::Font getLargestFittingFont (const juce::String& text, const juce::Font& baseFont,
                                  juce::Rectangle<float> area, float minHeight, float maxHeight)
{
    if (text.isEmpty())
        return baseFont.withPointHeight (maxHeight);

    // Counting steps instead of subtracting 0.5 again and again keeps every height exact.
    for (int step = 0;; ++step)
    {
        const auto height = maxHeight - 0.5f * (float) step;

        if (height < minHeight)
            break;

        auto font = baseFont.withPointHeight (height);
        juce::GlyphArrangement line;
        line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
        const auto box = line.getBoundingBox (0, -1, false);

        if (box.getWidth() <= area.getWidth() && box.getHeight() <= area.getHeight())
            return font;
    }

    return baseFont.withPointHeight (minHeight);
}
}
