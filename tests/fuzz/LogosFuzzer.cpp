// Any bytes as a product logo: checked, then drawn as a card draws it.
#include "backend/Logos.h"
#include "ui/SvgRenderer.h"
#include "QuietLog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static QuietLog quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    if (const auto svg = logos::read (bytes, "fuzz"))
    {
        const auto logo = SvgRenderer::drawLogo (*svg, { 34.0f, 207.0f, 172.0f, 40.0f }, 2.0f, "fuzz");
        if (logo.isValid() && (logo.getWidth() != 344 || logo.getHeight() != 80))
            __builtin_trap();  // not at the size the card shows
    }
    return 0;
}
