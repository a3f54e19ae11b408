/*
 * Turns the Uninstall page's choice into paths from each product's latest manifest, then runs the
 * uninstall helper over those paths on a worker and reports back on the message thread. The two
 * entry points share no state: the caller hands the paths from getPathsToDelete to startUninstall.
 */
#include "UninstallPlanner.h"
#include "AdminInstaller.h"
#include "backend/DataRepository.h"
#include "platform/Worker.h"

namespace
{
    constexpr int helperTimeoutMs = 600000;

    // Checks each character on its own, not as a substring, and an empty text passes. For example,
    // "dune" passes for the title "dune 3", and so does "ned", since every letter occurs in the
    // title.
    bool isMadeOfCharactersOf (const juce::String& text, const juce::String& characters)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (! characters.containsChar (*p))
                return false;
        return true;
    }

    // An entry of a known format follows that format's flag, read through a pointer to a member of
    // FormatSelection. Other entries are taken unless they look like a folder named after the
    // product, which goes only when content is chosen.
    bool isTaken (const ManifestEntry& entry, const PluginToUninstall& choice)
    {
        if (const auto format = FormatSelection::formatOf (entry.src))
            return choice.formats.*format;

        // A folder named after the product may hold what the user made with it.
        return choice.formats.content || ! isMadeOfCharactersOf (entry.src.toLowerCase(), choice.product.title.toLowerCase());
    }
}

juce::StringArray UninstallPlanner::getPathsToDelete (const juce::Array<PluginToUninstall>& selection)
{
    juce::StringArray paths;
    for (const auto& choice : selection)
    {
        const auto latest = DataRepository::getInstance().getLatestVersion (choice.product.id);
        if (! latest)
            continue;

        // A manifest that does not parse to an object adds no paths for this product.
        const auto manifest = PluginInstallChecker::ensureParsedManifest (*latest);
        if (! manifest.isObject())
            continue;

        for (const auto& entry : PluginInstallChecker::usableEntries (manifest["files"]))
            if (isTaken (entry, choice))
                paths.add (PluginInstallChecker::getDestDirectory (entry.dest).getChildFile (entry.src).getFullPathName());
    }
    return paths;
}

void UninstallPlanner::startUninstall (juce::Array<PluginToUninstall> selection, juce::StringArray paths,
                                       Completion onComplete)
{
    // The worker and the message-thread callback each capture copies of the selection, the paths
    // and onComplete, so they do not depend on the caller's arguments after this returns.
    const bool started = platform::launchWorker ([selection, paths, onComplete]
    {
        juce::String output;
        const bool ok = zudivadad::AdminInstaller::runUninstallerWithPaths (paths, output, helperTimeoutMs);

        juce::MessageManager::callAsync ([selection, ok, output, onComplete]
        {
            if (onComplete)
                onComplete (selection, ok, output);
        });
    });

    // When no worker starts, onComplete still runs later on the message thread, just as a real
    // result would, with ok false and a fixed text.
    if (! started)
        juce::MessageManager::callAsync ([selection, onComplete]
        {
            if (onComplete)
                onComplete (selection, false, "Could not start the uninstall");
        });
}
