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

namespace
{
    bool passes (const juce::String& body, const juce::String& rootAttributes = {})
    {
        const auto text = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 100 40\""
                        + rootAttributes + ">" + body + "</svg>";
        const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return logos::read (bytes, "test logo") != nullptr;
    }

    /** Path data of about that many numbers and commands. */
    juce::String pathOf (int items) { return "M0 0" + juce::String::repeatedString (" L1 2", items / 3); }
}

// The checks find the element a reference names as JUCE's reader does: the first below the
// root in document order, never the root itself nor a <defs>.
TEST (Logos, ReferencesResolveAsJucesReaderResolvesThem)
{
    EXPECT_FALSE (passes ("<use id=\"u\" xlink:href=\"#u\"/>", " id=\"u\"")) << "the root is no target: the <use> names itself";
    EXPECT_FALSE (passes ("<defs id=\"u\"/><use id=\"u\" xlink:href=\"#u\"/>")) << "a <defs> is no target";
    EXPECT_FALSE (passes ("<defs id=\"p\"/><path id=\"p\" d=\"" + pathOf (39'000) + "\"/>"
                          + juce::String::repeatedString ("<use xlink:href=\"#p\"/>", 4000)))
        << "the path behind the <defs> is drawn at each <use>";

    // The same shapes without the decoys are still drawn.
    EXPECT_TRUE (passes ("<defs><path id=\"p\" d=\"M0 0 L10 10\"/></defs><use xlink:href=\"#p\"/>", " id=\"root\""));
    EXPECT_TRUE (passes ("<defs id=\"d\"><path id=\"p\" d=\"" + pathOf (9000) + "\"/></defs><use xlink:href=\"#p\"/><use xlink:href=\"#p\"/>"));
}

// JUCE reads a clip path again for each element it clips, and an element takes the clip path
// of its nearest ancestor that names one.
TEST (Logos, ClipPathsAreCountedAtEachUse)
{
    const auto clip = "<clipPath id=\"c\"><path d=\"" + pathOf (39'000) + "\"/></clipPath>";
    EXPECT_FALSE (passes (clip + juce::String::repeatedString ("<g clip-path=\"url(#c)\"/>", 4500)));
    EXPECT_FALSE (passes (clip + juce::String::repeatedString ("<g style=\"clip-path: url(#c)\"/>", 4500))) << "named in a style";
    EXPECT_FALSE (passes (clip + "<g clip-path=\"url(#c)\">" + juce::String::repeatedString ("<rect width=\"1\" height=\"1\"/>", 4500) + "</g>"))
        << "taken by every element inside the group";

    const auto smallClip = "<clipPath id=\"c\"><path d=\"" + pathOf (3000) + "\"/></clipPath>";
    EXPECT_TRUE (passes (smallClip + juce::String::repeatedString ("<rect width=\"1\" height=\"1\" clip-path=\"url(#c)\"/>", 5)));
}
