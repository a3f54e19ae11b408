/*
 * Resolves absolute system paths under a root folder that is read once from the environment, and
 * finds the user's Library folder.
 */
#include "SystemRoot.h"

namespace platform
{
const juce::File& systemRoot()
{
    static const juce::File root = []
    {
        const auto configured = juce::SystemStats::getEnvironmentVariable ("VEXLEY_KELM_SYSTEM_ROOT", {});
        // An empty or relative value falls back to "/".
        return juce::File::isAbsolutePath (configured) ? juce::File (configured) : juce::File ("/");
    }();
    return root;
}

juce::File systemPath (const juce::String& absolutePath)
{
    const auto& root = systemRoot();
    if (root == juce::File ("/"))
        return juce::File (absolutePath);
    // Leading slashes are trimmed so getChildFile appends the path: with root /tmp/r, "/Library/X"
    // becomes /tmp/r/Library/X.
    return root.getChildFile (absolutePath.trimCharactersAtStart ("/"));
}

juce::File userLibraryFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library");
}
}
