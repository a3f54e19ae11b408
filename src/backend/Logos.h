#pragma once

#include <juce_core/juce_core.h>

/** Product logos (SVG documents from the backend's storage) as checked before JUCE's SVG
    reader sees them. JUCE builds and draws whatever a document asks for, and some documents
    ask for more than any machine has: paths of millions of points, pictures of billions of
    pixels, references that loop. Each cap here is far above what a drawn logo needs. */
namespace logos
{
    /** Elements, attributes and text runs in one logo. */
    constexpr size_t maxElements = 10'000;

    /** Numbers and commands in the path data of all shapes, counted again for each <use> of one. */
    constexpr juce::int64 maxPathItems = 40'000;

    /** Pixels of all the pictures embedded in one logo. */
    constexpr juce::int64 maxPicturePixels = 16'000'000;

    /** Characters of text drawn in one logo: each becomes a glyph to lay out and draw. */
    constexpr juce::int64 maxTextCharacters = 10'000;

    /** A transform list longer than this is refused: JUCE copies the rest of the list for each
        transform it reads, so a long one takes time that grows with the square of its length. */
    constexpr int maxTransformBytes = 512;

    /** Style sheet characters read, times the elements that may look up a style in them,
        times the levels a lookup climbs: JUCE scans the whole sheet at each. */
    constexpr juce::int64 maxStyleWork = 20'000'000;

    /** The logo's SVG document in the bytes, checked and with its embedded pictures made safe
        (pictures::makeSvgPicturesSafe); null, with one line in the log naming the source, when
        it is no SVG document or passes a cap. Any thread. */
    std::unique_ptr<juce::XmlElement> read (const juce::MemoryBlock& bytes, const juce::String& source);
}
