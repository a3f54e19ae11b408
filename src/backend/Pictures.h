#pragma once

#include <juce_graphics/juce_graphics.h>

/** Pictures from bytes the app did not make itself: downloads, cache files, embedded data.
    JUCE's own PNG and JPEG loaders are never given such bytes: built against the system
    libpng, the PNG loader runs on after a libpng error into freed state, and the JPEG loader
    returns from libjpeg's fatal errors and keeps a picture cut short. */
namespace pictures
{
    /** The largest picture decoded: far above any card's picture. */
    constexpr int maxSide = 8192;
    constexpr juce::int64 maxPixels = 40'000'000;

    /** The PNG or JPEG picture in the bytes; null for anything else, for damaged or cut bytes,
        and for a picture that declares more than maxSide on a side or maxPixels in all (refused
        before its pixels are allocated), or more than pixelLimit. GIFs give their first picture.
        Pictures with transparency come as ARGB, others as RGB. Any thread. */
    juce::Image decode (const void* data, size_t size, juce::int64 pixelLimit = maxPixels);

    /** Makes an SVG document safe to hand to juce::Drawable::createFromSVG, which loads the
        pictures of its <image> elements with JUCE's loaders: a picture given in the document
        is decoded here and written back as a PNG made by the app; an <image> whose picture
        does not decode, that links to a file, or that is to be drawn larger than a picture may
        be, is removed. False when the pictures hold more than maxTotalPixels in all: each is
        refused by its declared size before it is decoded past that sum. */
    bool makeSvgPicturesSafe (juce::XmlElement& svg, juce::int64 maxTotalPixels);
}
