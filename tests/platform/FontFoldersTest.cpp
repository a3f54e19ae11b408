// JUCE reads only the folders of its default faces: text in the default faces still renders.
#include "TestSupport.h"
#include "platform/gui/FontFolders.h"

#include <cstdlib>

namespace
{
    juce::Rectangle<float> inkOf (const juce::Font& font)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "Vexley", 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        return path.getBounds();
    }
}

// Each test runs in a process of its own, so JUCE has read no font folder yet.
TEST (FontFolders, TheDefaultFacesStillDrawFromTheFoldersGiven)
{
    ::unsetenv ("JUCE_FONT_PATH");
    platform::limitFontScanToDefaultFaces();

    const auto folders = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), ";", {});
    ASSERT_FALSE (folders.isEmpty()) << "the setup installs DejaVu at least";
    EXPECT_LE (folders.size(), 3);
    for (const auto& folder : folders)
        EXPECT_TRUE (juce::File (folder).isDirectory()) << folder;

    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(),
                              juce::Font::getDefaultMonospacedFontName() })
    {
        const juce::Font font (name, 20.0f, juce::Font::plain);
        EXPECT_GT (inkOf (font).getWidth(), 30.0f) << name << " draws";
        EXPECT_TRUE (font.getTypefacePtr()->getName().isNotEmpty()) << name;
    }
}

TEST (FontFolders, FoldersTheUserChoseAreKept)
{
    ::setenv ("JUCE_FONT_PATH", "/usr/share/fonts", 1);
    platform::limitFontScanToDefaultFaces();
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), "/usr/share/fonts");
}
