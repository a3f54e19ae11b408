// PluginUninstallHelper --delete [path ...]
//
// Runs as root. Removes each path that lies inside one of the plug-in folders of the
// destination table, and nothing else: the folders themselves and everything above them
// stay. Each path is reached from its plug-in folder one open folder at a time, never
// through a link, so a link inside a plug-in folder is removed as a link and never leads
// the removal elsewhere. A path that is refused gets a line of its own; the others go on.
// An entry is first renamed aside, so it disappears whole even when removing its contents
// fails half-way. Prints one line per path and a result line.
#include "install/PluginInstallChecker.h"
#include "install/PrivilegedFiles.h"
#include "platform/SystemRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace
{
    using namespace zudivadad::privileged;

    enum class Outcome { removed, notFound };

    /** The plug-in folder that holds the path, and the path's components below it. */
    std::pair<juce::File, std::vector<std::string>> placeOf (const juce::String& path)
    {
        if (! juce::File::isAbsolutePath (path))
            throw Refusal ("not an absolute path");

        for (auto& folder : destinations::allSystemFolders())
            if (path.startsWith (folder.getFullPathName() + "/"))
                return { folder, componentsBelow (folder.getFullPathName(), path) };

        throw Refusal ("not inside a plug-in folder");
    }

    Outcome remove (const juce::String& path)
    {
        const auto [pluginFolder, components] = placeOf (path);

        const auto top = openBelowRoot (platform::systemRoot(), pluginFolder, false, nullptr);
        if (! top.isOpen())
            return Outcome::notFound;

        const auto parent = walkIfPresent (top, { components.begin(), components.end() - 1 });
        const auto& name = components.back();
        if (! parent.isOpen() || ! exists (parent, name))
            return Outcome::notFound;

        const auto aside = "." + name + ".removing-" + randomSuffix();
        if (::renameat (parent.fd(), name.c_str(), parent.fd(), aside.c_str()) != 0)
            throw Refusal (std::string ("cannot move it aside: ") + std::strerror (errno));
        if (! removeTree (parent, aside))
            throw Refusal ("some of it could not be removed; what is left is in " + aside);
        return Outcome::removed;
    }
}

int main (int argc, char* argv[])
{
    ::umask (022);

    if (argc < 2 || std::string (argv[1]) != "--delete")
    {
        std::cout << "Usage: PluginUninstallHelper --delete [path ...]\nResult: nothing removed" << std::endl;
        return 2;
    }

    const int total = argc - 2;
    if (total == 0)
    {
        std::cout << "Result: nothing to remove" << std::endl;
        return 0;
    }

    int removed = 0, refused = 0;
    for (int i = 2; i < argc; ++i)
    {
        const auto path = juce::String::fromUTF8 (argv[i]);
        try
        {
            if (remove (path) == Outcome::removed)
            {
                ++removed;
                std::cout << "Removed " << path << "\n";
            }
            else
            {
                std::cout << "Not found " << path << "\n";
            }
        }
        catch (const Refusal& refusal)
        {
            ++refused;
            std::cout << "Refused " << path << ": " << refusal.what() << "\n";
        }
    }

    std::cout << "Result: removed " << removed << " of " << total << " paths";
    if (refused > 0)
        std::cout << ", refused " << refused;
    std::cout << std::endl;
    return refused > 0 ? 1 : 0;
}
