// PluginUninstallHelper --delete [path ...]
//
// Runs as root. Removes each path that lies inside one of the plug-in folders of the
// destination table, and nothing else: the folders themselves and everything above them
// stay, and so do the app's own folder and what another run keeps in a private folder. Each path is reached from its plug-in folder one open folder at a time, never
// through a link, so a link inside a plug-in folder is removed as a link and never leads
// the removal elsewhere. A path that is refused gets a line of its own; the others go on.
// While a running process holds any file of any of the paths open, or works inside one,
// nothing at all is removed: a plug-in host keeps every plug-in it loaded, and the run is
// tried again once it has quit. Which processes hold what is looked up in /proc alone, in a
// child process given a few seconds: no other user's file system or process can hold a run.
// An entry is first renamed aside, so it disappears whole even when removing its contents
// fails half-way. Prints one line per path and a result line.
#include "InUse.h"
#include "install/Destinations.h"
#include "install/HelperStart.h"
#include "install/PrivilegedFiles.h"
#include "platform/SystemRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>

namespace
{
    using namespace zudivadad::privileged;

    /** Where a path to remove was found. */
    struct Target
    {
        Folder parent;
        std::string name;
    };

    /** What became of one path: refused (with why), absent, or present. A present path is
        found again when it is removed: each found path holds its folder open, and a run of
        more paths than the helper may hold descriptors must not run out of them. */
    struct Entry
    {
        juce::String given;
        std::string path;  // as shown
        std::string refusal;
        bool present = false;
    };

    /** The plug-in folder that holds the path, and the path's components below it. */
    std::pair<juce::File, std::vector<std::string>> placeOf (const juce::String& path)
    {
        if (! juce::File::isAbsolutePath (path))
            throw Refusal ("not an absolute path");

        // The settings file every user's app reads lives in the app's own folder; a private
        // copy or an entry on its way out belongs to another run still working on it.
        if (destinations::isInAppOwnFolder (juce::File (path)))
            throw Refusal ("the app's own folder");

        for (auto& folder : destinations::allSystemFolders())
            if (path.startsWith (folder.getFullPathName() + "/"))
            {
                auto components = componentsBelow (folder.getFullPathName(), path);
                for (auto& name : components)
                    if (isTemporaryName (name, incomingKind) || isTemporaryName (name, removingKind))
                        throw Refusal ("inside another run's private folder: " + shown (name));
                return { folder, std::move (components) };
            }

        throw Refusal ("not inside a plug-in folder");
    }

    std::optional<Target> find (const juce::String& path)
    {
        const auto [pluginFolder, components] = placeOf (path);

        const auto top = openBelowRoot (platform::systemRoot(), pluginFolder, false, nullptr);
        if (! top.isOpen())
            return std::nullopt;

        auto parent = walkIfPresent (top, { components.begin(), components.end() - 1 });
        if (parent.isOpen())
            removeLeftovers (parent, removingKind);
        const auto& name = components.back();
        if (! parent.isOpen() || ! exists (parent, name))
            return std::nullopt;
        return Target { std::move (parent), name };
    }

    /** False when it was gone already: the same path given twice, or a path inside one
        removed before it. */
    bool remove (const Target& target)
    {
        const auto aside = temporaryName (target.name, removingKind);
        if (::renameat (target.parent.fd(), target.name.c_str(), target.parent.fd(), aside.c_str()) != 0)
        {
            if (errno == ENOENT)
                return false;
            throw Refusal (std::string ("cannot move it aside: ") + std::strerror (errno));
        }
        if (! removeTree (target.parent, aside))
            throw Refusal ("some of it could not be removed; what is left is in " + shown (aside));
        return true;
    }

    /** The "In use" line of a path that running processes hold; empty when none does. */
    std::string inUseLine (const Entry& entry, const Target& target, const ProcessUse& use)
    {
        const auto users = use.processesUsing (target.parent, target.name);
        if (users.empty())
            return {};

        std::string line = "In use: " + entry.path + " is open in process";
        for (size_t i = 0; i < users.size(); ++i)
            line += (i == 0 ? " " : ", ") + users[i];
        return line + "\n";
    }

    int run (const juce::StringArray& arguments)
    {
        if (arguments.isEmpty() || arguments[0] != "--delete")
        {
            std::cout << "Usage: PluginUninstallHelper --delete [path ...]\nResult: nothing removed" << std::endl;
            return 2;
        }

        const int total = arguments.size() - 1;
        if (total == 0)
        {
            std::cout << "Result: nothing to remove" << std::endl;
            return 0;
        }

        std::vector<Entry> entries;
        for (int i = 1; i < arguments.size(); ++i)
        {
            Entry entry { arguments[i], shown (arguments[i].toStdString()), {} };
            try
            {
                entry.present = find (entry.given).has_value();
            }
            catch (const Refusal& refusal)
            {
                entry.refusal = refusal.what();
            }
            entries.push_back (std::move (entry));
        }
        const auto firstPresent = std::find_if (entries.begin(), entries.end(), [] (const Entry& e) { return e.present; });

        // Not knowing whether a path is in use refuses the whole run: that is not caught here.
        if (firstPresent != entries.end())
        {
            const auto inUse = lookBounded ([&]
            {
                const ProcessUse use;
                std::string lines;
                for (auto& entry : entries)
                    if (const auto target = entry.present ? find (entry.given) : std::nullopt)
                        lines += inUseLine (entry, *target, use);
                return lines;
            }, firstPresent->path);

            if (! inUse.empty())
            {
                std::cout << inUse << "Result: nothing removed, files in use" << std::endl;
                return 1;
            }
        }

        int removed = 0, refused = 0;
        for (auto& entry : entries)
        {
            try
            {
                if (! entry.refusal.empty())
                    throw Refusal (entry.refusal);

                const auto target = entry.present ? find (entry.given) : std::nullopt;
                if (target && remove (*target))
                {
                    ++removed;
                    std::cout << "Removed " << entry.path << "\n";
                }
                else
                {
                    std::cout << "Not found " << entry.path << "\n";
                }
            }
            catch (const Refusal& refusal)
            {
                ++refused;
                std::cout << "Refused " << entry.path << ": " << refusal.what() << "\n";
            }
        }

        std::cout << "Result: removed " << removed << " of " << total << " paths";
        if (refused > 0)
            std::cout << ", refused " << refused;
        std::cout << std::endl;
        return refused > 0 ? 1 : 0;
    }
}

int main (int argc, char* argv[])
{
    return runHelper (argc, argv, "Result: nothing removed", run);
}
