// PluginInstallHelper --plan <plan.json>
//
// Runs as root. Places every staged file, folder or bundle of an install plan in the
// plug-in folder of its destination symbol, under its destSubPath, replacing what was
// there. The plan and the staged files sit in a folder the user can write, so everything
// staged must be the requesting user's own, is copied without following links into a
// folder only root can enter beside its destination, checked there and moved into place
// from there; a plan that is refused changes nothing on disk. Prints one line per move and
// a result line, once everything is done.
#include "backend/reading/Json.h"
#include "install/Destinations.h"
#include "install/HelperStart.h"
#include "install/PrivilegedFiles.h"
#include "install/StagingRoots.h"
#include "platform/SystemRoot.h"

#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using namespace zudivadad::privileged;

    constexpr juce::int64 maximumPlanSize = 16 * 1024 * 1024;

    struct Move
    {
        juce::String stagedFile;
        std::vector<std::string> stagedComponents;  // below the staging root
        juce::File destinationFolder;
        std::string destName;
        Folder destination;
        std::unique_ptr<PrivateFolder> copy;  // holds the checked copy as destName
        CopiedTree copied;                    // what was written into it
    };

    struct Plan
    {
        std::vector<std::string> stagingDirComponents;  // below the staging root
        std::vector<Move> moves;
    };

    juce::MemoryBlock readPlanBytes (const Folder& stagingRoot, const std::vector<std::string>& components)
    {
        const std::vector<std::string> folders (components.begin(), components.end() - 1);
        const auto parent = walkOwned (stagingRoot, folders, requestingUser());

        const int fd = ::openat (parent.fd(), components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw Refusal ("cannot open the plan");
        const Folder closer (fd);  // closes it

        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_nlink != 1 || info.st_size > maximumPlanSize)
            throw Refusal ("the plan is not a plain file");
        if (info.st_uid != requestingUser())
            throw Refusal ("the plan is not the requesting user's own");

        juce::MemoryBlock bytes ((size_t) info.st_size);
        StagingWatch::progress();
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
                throw Refusal ("staged file outside the staging folder: " + shown (move.stagedFile.toStdString()));

            const auto folder = destinations::systemFolder (symbol);
            if (! folder)
                throw Refusal ("unknown destination symbol: " + shown (symbol.toStdString()));
            if (! isSingleName (subPath))
                throw Refusal ("destSubPath is not a single name: " + shown (subPath.toStdString()));

            if (destinations::isInAppOwnFolder (folder->getChildFile (subPath)))
                throw Refusal ("destination is the app's own folder: "
                               + shown (folder->getChildFile (subPath).getFullPathName().toStdString()));

            move.destinationFolder = *folder;
            move.destName = subPath.toStdString();
            plan.moves.push_back (std::move (move));
        }
        return plan;
    }

    Folder stagedParent (const Folder& stagingRoot, const Move& move)
    {
        return walkOwned (stagingRoot, { move.stagedComponents.begin(), move.stagedComponents.end() - 1 }, requestingUser());
    }

    /** What can be checked before anything is written: every staged item is there and every
        destination folder can be reached without a link. */
    void checkSources (const Folder& stagingRoot, const Plan& plan)
    {
        for (auto& move : plan.moves)
        {
            if (! exists (stagedParent (stagingRoot, move), move.stagedComponents.back()))
                throw Refusal ("staged file missing: " + shown (move.stagedFile.toStdString()));
            openBelowRoot (platform::systemRoot(), move.destinationFolder, false, nullptr);
        }
    }

    /** Copies every staged item into a private folder beside its destination, checking it on
        the way and each copy once more when all are made. On a refusal everything made is
        removed again. */
    void copyIn (const Folder& stagingRoot, Plan& plan)
    {
        std::vector<juce::File> createdFolders;
        try
        {
            CopyBudget budget;
            for (auto& move : plan.moves)
            {
                move.destination = openBelowRoot (platform::systemRoot(), move.destinationFolder, true, &createdFolders);
                removeLeftovers (move.destination, incomingKind);
                move.copy = std::make_unique<PrivateFolder> (move.destination, move.destName);
                move.copied = copyTree (stagedParent (stagingRoot, move), move.stagedComponents.back(), requestingUser(),
                                        move.copy->folder(), move.destName, budget);
            }
            // Nothing is moved unless every copy still holds what was written into it.
            for (auto& move : plan.moves)
                checkCopy (move.copy->folder(), move.destName, move.copied);
        }
        catch (const Refusal&)
        {
            plan.moves.clear();
            for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
                ::rmdir (it->getFullPathName().toRawUTF8());
            throw;
        }
    }

    /** The staging folder is the user's: it is removed with the user's own rights. */
    void removeStagingFolder (const Folder& stagingRoot, const Plan& plan)
    {
        const auto& components = plan.stagingDirComponents;
        runAsUser (requestingUser(), [&]
        {
            const auto parent = walkIfPresent (stagingRoot, { components.begin(), components.end() - 1 });
            if (parent.isOpen())
                removeTree (parent, components.back());
        });
    }

    /** Carries out the plan; what it has to say goes to `report`, not to the output: a caller
        who reads nothing must not hold root's moves half done, nor private copies in place. */
    int run (const juce::String& planPath, std::string& report)
    {
        const auto stagingRootFile = zudivadad::installStagingRoot (requestingUser());
        Folder stagingRoot;
        Plan plan;
        {
            // Everything read from the user's staging is read here.
            const StagingWatch watch ("Result: plan refused, nothing changed");
            stagingRoot = openUserStagingRoot (stagingRootFile);
            plan = checkPlan (stagingRootFile, stagingRoot, planPath);
            checkSources (stagingRoot, plan);
            copyIn (stagingRoot, plan);
        }

        size_t placed = 0;
        for (auto& move : plan.moves)
        {
            try
            {
                // The old entry, if any, ends up in the private folder and goes with it.
                swapIntoPlace (move.copy->folder(), move.destName, move.destination, move.destName);
                move.copy.reset();
            }
            catch (const Refusal& failure)
            {
                report += "Failed: " + std::string (failure.what()) + "\n"
                        + "Result: failed after " + std::to_string (placed) + " of " + std::to_string (plan.moves.size()) + " moves\n";
                return 3;
            }
            ++placed;
            report += "Installed " + shown (move.stagedFile.toStdString()) + " -> "
                    + shown (move.destinationFolder.getChildFile (move.destName).getFullPathName().toStdString()) + "\n";
        }

        try
        {
            removeStagingFolder (stagingRoot, plan);
        }
        catch (const Refusal& failure)
        {
            // Everything is in place already: only the staging folder stays behind.
            report += "Failed: the staging folder was not removed: " + std::string (failure.what()) + "\n";
        }
        report += "Result: installed " + std::to_string (placed) + " of " + std::to_string (plan.moves.size()) + " moves\n";
        return 0;
    }
}

int main (int argc, char* argv[])
{
    return runHelper (argc, argv, "Result: plan refused, nothing changed", [] (const juce::StringArray& arguments)
    {
        if (arguments.size() != 2 || arguments[0] != "--plan")
        {
            std::cout << "Usage: PluginInstallHelper --plan <plan.json>\nResult: nothing installed" << std::endl;
            return 2;
        }
        std::string report;
        const auto status = run (arguments[1], report);
        std::cout << report << std::flush;
        return status;
    });
}
