// Any bytes as a product logo: checked as the app checks it, then drawn as the logo renderer
// draws it (JUCE's SVG reader included), in this process so that the sanitizers see it.
#include "backend/Logos.h"
#include "renderer/Drawing.h"
#include "QuietLog.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static QuietLog quiet;
    static juce::ScopedJuceInitialiser_GUI messageThread;
    logorenderer::prepareTypefaces();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    if (const auto svg = logos::read (bytes, "fuzz"))
    {
        const auto document = svg->toString().toStdString();
        const auto answer = logorenderer::draw ({ 344, 80, document });
        size_t at = 0;
        const auto read = logoprotocol::readAnswer ([&] (void* dest, size_t n) {
            if (answer.size() - at < n)
                return false;
            std::memcpy (dest, answer.data() + at, n);
            at += n;
            return true;
        }, 344, 80);
        if (! read || at != answer.size())
            __builtin_trap();  // no answer the app reads, or not at the size the card shows
    }
    return 0;
}
