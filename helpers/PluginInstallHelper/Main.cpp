// PluginInstallHelper --plan <plan.json>
//
// Runs as root. Places every staged file, folder or bundle of an install plan in the
// plug-in folder of its destination symbol, under its destSubPath, replacing what was
// there. The plan and the staged files sit in a folder the user can write, so everything
// is checked first and copied without following links; a plan that is refused changes
// nothing on disk. Prints one line per move and a result line.
#include "backend/Records.h"
#include "install/InstallPlanner.h"
#include "install/PrivilegedFiles.h"
#include "platform/SystemRoot.h"

#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using namespace zudivadad::privileged;

    constexpr juce::int64 maximumPlanSize = 16 * 1024 * 1024;

    struct Move
    {
        juce::String stagedFile;
        std::vector<std::string> stagedComponents;  // below the staging folder
        juce::File destinationFolder;
        std::string destName;
        std::string temporaryName;
        Folder destination;
    };

    struct Plan
    {
        std::vector<std::string> stagingDirComponents;  // below the staging root
        std::vector<Move> moves;
    };

    juce::MemoryBlock readPlanBytes (const Folder& stagingRoot, const std::vector<std::string>& components)
    {
        const std::vector<std::string> folders (components.begin(), components.end() - 1);
        const auto parent = walk (stagingRoot, folders);

        const int fd = ::openat (parent.fd(), components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw Refusal ("cannot open the plan");
        const Folder closer (fd);  // closes it

        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_nlink != 1 || info.st_size > maximumPlanSize)
            throw Refusal ("the plan is not a plain file");

        juce::MemoryBlock bytes ((size_t) info.st_size);
        if (::read (fd, bytes.getData(), bytes.getSize()) != (ssize_t) bytes.getSize())
            throw Refusal ("cannot read the plan");
        return bytes;
    }

    bool startsWith (const std::vector<std::string>& path, const std::vector<std::string>& prefix)
    {
        return path.size() > prefix.size() && std::equal (prefix.begin(), prefix.end(), path.begin());
    }

    Plan checkPlan (const juce::File& stagingRoot, const Folder& stagingFolder, const juce::String& planPath)
    {
        if (! juce::File::isAbsolutePath (planPath))
            throw Refusal ("the plan path is not absolute");

        const auto rootPath = stagingRoot.getFullPathName();
        const auto planComponents = componentsBelow (rootPath, planPath);
        // The user wrote this file: malformed UTF-8 or runaway nesting must not reach JUCE's
        // string and JSON code in a process running as root.
        const auto json = records::parseReply (readPlanBytes (stagingFolder, planComponents));

        if (! json.getDynamicObject() || ! json["stagingDir"].isString() || ! json["moves"].isArray())
            throw Refusal ("the plan is not an install plan");

        Plan plan;
        plan.stagingDirComponents = componentsBelow (rootPath, json["stagingDir"].toString());
        if (! startsWith (planComponents, plan.stagingDirComponents))
            throw Refusal ("the plan does not lie in its staging folder");

        for (auto& element : *json["moves"].getArray())
        {
            Move move;
            move.stagedFile = element["stagedFile"].toString();
            const auto symbol = element["destSymbol"].toString();
            const auto subPath = element["destSubPath"].toString();

            move.stagedComponents = componentsBelow (rootPath, move.stagedFile);
            if (! startsWith (move.stagedComponents, plan.stagingDirComponents))
                throw Refusal ("staged file outside the staging folder: " + move.stagedFile.toStdString());

            const auto folder = destinations::systemFolder (symbol);
            if (! folder)
                throw Refusal ("unknown destination symbol: " + symbol.toStdString());
            if (! isSingleName (subPath))
                throw Refusal ("destSubPath is not a single name: " + subPath.toStdString());

            move.destinationFolder = *folder;
            move.destName = subPath.toStdString();
            plan.moves.push_back (std::move (move));
        }
        return plan;
    }

    Folder stagedParent (const Folder& stagingFolder, const Move& move)
    {
        return walk (stagingFolder, { move.stagedComponents.begin(), move.stagedComponents.end() - 1 });
    }

    /** Everything that can be checked before anything is written. */
    void checkSources (const Folder& stagingFolder, const Plan& plan)
    {
        for (auto& move : plan.moves)
        {
            const auto parent = stagedParent (stagingFolder, move);
            if (! exists (parent, move.stagedComponents.back()))
                throw Refusal ("staged file missing: " + move.stagedFile.toStdString());
            copyTree (parent, move.stagedComponents.back(), nullptr, {}, true);
            openBelowRoot (platform::systemRoot(), move.destinationFolder, false, nullptr);
        }
    }

    /** Builds every copy beside its final place. On failure everything made is removed again. */
    void stageCopies (const Folder& stagingFolder, Plan& plan, std::vector<juce::File>& createdFolders)
    {
        for (auto& move : plan.moves)
        {
            move.destination = openBelowRoot (platform::systemRoot(), move.destinationFolder, true, &createdFolders);
            move.temporaryName = "." + move.destName + ".installing-" + randomSuffix();
            copyTree (stagedParent (stagingFolder, move), move.stagedComponents.back(),
                      &move.destination, move.temporaryName, false);
        }
    }

    void undoStaging (Plan& plan, const std::vector<juce::File>& createdFolders)
    {
        for (auto& move : plan.moves)
            if (move.destination.isOpen() && ! move.temporaryName.empty())
                removeTree (move.destination, move.temporaryName);

        for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
            ::rmdir (it->getFullPathName().toRawUTF8());
    }

    void removeStagingFolder (const Folder& stagingRoot, const Plan& plan)
    {
        const auto& components = plan.stagingDirComponents;
        const auto parent = walk (stagingRoot, { components.begin(), components.end() - 1 });
        removeTree (parent, components.back());
    }

    int run (const juce::String& planPath)
    {
        const auto stagingRootFile = zudivadad::installStagingRoot();
        const auto stagingRoot = openUserStagingRoot (stagingRootFile);
        auto plan = checkPlan (stagingRootFile, stagingRoot, planPath);
        checkSources (stagingRoot, plan);

        std::vector<juce::File> createdFolders;
        try
        {
            stageCopies (stagingRoot, plan, createdFolders);
        }
        catch (const Refusal&)
        {
            undoStaging (plan, createdFolders);
            throw;
        }

        size_t placed = 0;
        for (auto& move : plan.moves)
        {
            try
            {
                if (swapIntoPlace (move.destination, move.temporaryName, move.destName))
                    removeTree (move.destination, move.temporaryName);  // the old copy
            }
            catch (const Refusal& failure)
            {
                std::cout << "Failed: " << failure.what() << "\n"
                          << "Result: failed after " << placed << " of " << plan.moves.size() << " moves" << std::endl;
                undoStaging (plan, {});
                return 3;
            }
            ++placed;
            std::cout << "Installed " << move.stagedFile << " -> "
                      << move.destinationFolder.getChildFile (move.destName).getFullPathName() << "\n";
        }

        removeStagingFolder (stagingRoot, plan);
        std::cout << "Result: installed " << placed << " of " << plan.moves.size() << " moves" << std::endl;
        return 0;
    }
}

int main (int argc, char* argv[])
{
    ::umask (022);

    if (argc != 3 || std::string (argv[1]) != "--plan")
    {
        std::cout << "Usage: PluginInstallHelper --plan <plan.json>\nResult: nothing installed" << std::endl;
        return 2;
    }

    try
    {
        return run (juce::String::fromUTF8 (argv[2]));
    }
    catch (const Refusal& refusal)
    {
        std::cout << "Refused: " << refusal.what() << "\nResult: plan refused, nothing changed" << std::endl;
        return 1;
    }
}
