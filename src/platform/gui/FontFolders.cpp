/*
 * Finds, through fontconfig, the folder of the first installed family in each of three preference
 * lists (sans, serif, monospaced) and, when all three are found, points JUCE_FONT_PATH at those
 * folders. folderOfFirstInstalled lists the files fontconfig knows for one family at a time and
 * takes the parent folder of the first file reported. limitFontScanToDefaultFaces owns the
 * fontconfig configuration and frees it before it decides anything.
 */
#include "FontFolders.h"

#include <juce_core/juce_core.h>
#include <fontconfig/fontconfig.h>
#include <cstdlib>
#include <initializer_list>

namespace platform
{
namespace
{
    /** The folder of the first of the families that is installed; empty when none is. */
    juce::String folderOfFirstInstalled (FcConfig* config, std::initializer_list<const char*> families)
    {
        for (auto* family : families)
        {
            auto* pattern = FcPatternBuild (nullptr, FC_FAMILY, FcTypeString, (const FcChar8*) family, (char*) nullptr);
            auto* objects = FcObjectSetBuild (FC_FILE, (char*) nullptr);
            // A failed build leaves fonts null, so the loop below runs no times and the family
            // counts as not installed.
            auto* fonts = (pattern != nullptr && objects != nullptr) ? FcFontList (config, pattern, objects) : nullptr;

            juce::String folder;
            for (int i = 0; fonts != nullptr && i < fonts->nfont && folder.isEmpty(); ++i)
            {
                FcChar8* file = nullptr;
                if (FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
                    folder = juce::File (juce::String::fromUTF8 ((const char*) file)).getParentDirectory().getFullPathName();
            }

            // Each family's objects are freed before the next family is tried or the folder is
            // returned.
            if (fonts != nullptr)   FcFontSetDestroy (fonts);
            if (objects != nullptr) FcObjectSetDestroy (objects);
            if (pattern != nullptr) FcPatternDestroy (pattern);
            if (folder.isNotEmpty())
                return folder;
        }
        return {};
    }
}

void limitFontScanToDefaultFaces()
{
    // A folder list the user set wins, and nothing is looked up.
    if (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}).isNotEmpty())
        return;

    auto* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return;

    // JUCE's own order of preference for its default faces.
    const juce::StringArray folders {
        folderOfFirstInstalled (config, { "Verdana", "Bitstream Vera Sans", "Luxi Sans", "Liberation Sans", "DejaVu Sans" }),
        folderOfFirstInstalled (config, { "Bitstream Vera Serif", "Times", "Nimbus Roman", "Liberation Serif", "DejaVu Serif" }),
        folderOfFirstInstalled (config, { "DejaVu Sans Mono", "Bitstream Vera Sans Mono", "Liberation Mono", "Courier" })
    };
    FcConfigDestroy (config);

    // An empty entry means a list had no installed family; the environment is then left as it was.
    if (folders.contains ({}))
        return;

    juce::StringArray distinct (folders);
    // Two lists may lead to the same folder; false keeps the match case-sensitive.
    distinct.removeDuplicates (false);
    ::setenv ("JUCE_FONT_PATH", distinct.joinIntoString (";").toRawUTF8(), 1);
}
}
