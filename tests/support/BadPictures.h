#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace vktest
{
    /** The picture's bytes in the file format. */
    juce::MemoryBlock encode (const juce::Image& image, juce::ImageFileFormat&& format);

    /** A picture of random colours: its file hardly compresses, so a cut lands in its pixels. */
    juce::Image noisePicture (int width, int height);

    /** The pictures that must never crash the app nor be kept, each made small by the test:
        damaged or cut PNG and JPEG files, and pictures that declare far more pixels than any
        card shows. */
    std::vector<juce::String> badPictureNames();

    /** The bytes of the bad picture of that name (one of badPictureNames()). */
    juce::MemoryBlock badPicture (const juce::String& name);
}
