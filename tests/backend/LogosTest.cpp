#include "backend/Logos.h"

#include <gtest/gtest.h>

// JUCE's path reader steps past the end of path data whose last H or V finds no number (seen
// by the logo fuzzer under AddressSanitizer): the checked logo never ends its data that way,
// and what it draws stays as it was.
TEST (Logos, PathDataNeverEndsWhereJucesReaderWouldStepPastIt)
{
    struct Case { const char* given; const char* checked; };
    const Case cases[] {
        { "h", "" },
        { "v ", "" },
        { "M0 0 H,", "M0 0" },
        { "M0 0 h10 x ", "M0 0 h10 x" },
        { "M0 0 h10 V\t\n , v", "M0 0 h10" },
        { "M0 0 L5 5 Z  ", "M0 0 L5 5 Z" },
        { "M0 0 h10", "M0 0 h10" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        const auto text = "<svg viewBox=\"0 0 10 10\"><g><path d=\"" + juce::String (c.given) + "\"/></g></svg>";
        const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        const auto svg = logos::read (bytes, "test logo");
        ASSERT_NE (svg, nullptr);
        const auto* path = svg->getChildElement (0)->getChildElement (0);
        ASSERT_NE (path, nullptr);
        EXPECT_EQ (path->getStringAttribute ("d"), c.checked);
    }
}
