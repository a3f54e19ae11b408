// Any bytes as a picture: a download, an image cache file, a picture inside a logo.
#include "backend/Pictures.h"

#include <cstddef>
#include <cstdint>

namespace
{
    // A refused picture writes a log line; thousands a second would only slow the run.
    struct Silent : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static Silent silent;
    juce::Logger::setCurrentLogger (&silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto picture = pictures::decode (data, size);
    if (picture.isValid() && (picture.getWidth() > pictures::maxSide || picture.getHeight() > pictures::maxSide))
        __builtin_trap();  // past the cap
    return 0;
}
