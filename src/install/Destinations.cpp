/*
 * Maps the six destination symbols to fixed folders below the system root through one table:
 * systemFolder looks up one symbol, allSystemFolders lists every entry in table order, and
 * isInAppOwnFolder compares a path against the app's folder inside the "ApplicationData" entry.
 */
#include "Destinations.h"
#include "platform/SystemRoot.h"

namespace
{
    struct Destination
    {
        const char* symbol;
        const char* folder;
    };

    constexpr Destination destinationTable[] = {
        { "SystemVST2", "/Library/Audio/Plug-Ins/VST" },
        { "SystemVST3", "/Library/Audio/Plug-Ins/VST3" },
        { "SystemAU", "/Library/Audio/Plug-Ins/Components" },
        { "SystemAAX", "/Library/Application Support/Avid/Audio/Plug-Ins" },
        { "SystemCLAP", "/Library/Audio/Plug-Ins/CLAP" },
        { "ApplicationData", "/Library/Application Support/Vexley Sounds" },
    };
}

namespace destinations
{
std::optional<juce::File> systemFolder (const juce::String& symbol)
{
    // A linear scan with an exact, case-sensitive match. An unknown or empty symbol falls through
    // to nullopt.
    for (auto& d : destinationTable)
        if (symbol == d.symbol)
            return platform::systemPath (d.folder);
    return std::nullopt;
}

juce::Array<juce::File> allSystemFolders()
{
    juce::Array<juce::File> folders;
    for (auto& d : destinationTable)
        folders.add (platform::systemPath (d.folder));
    return folders;
}

bool isInAppOwnFolder (const juce::File& path)
{
    // The dereference relies on "ApplicationData" being in the table. Both sides are lower-cased,
    // so paths that differ only in case still match.
    const auto own = systemFolder ("ApplicationData")->getChildFile ("Vexley Kelm").getFullPathName().toLowerCase();
    const auto given = path.getFullPathName().toLowerCase();
    // The added "/" keeps a sibling whose name only begins with the same text from counting as
    // inside. For example, own + "2" is neither equal nor a prefix match.
    return given == own || given.startsWith (own + "/");
}
}
