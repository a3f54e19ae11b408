// AppUpdateHelper --app <new bundle> --pid <process id>
//
// Runs as root, started by the application right before it quits. Takes the new bundle only
// from the update staging folder, and only what is the requesting user's own; copies it at
// once into a folder only root can enter, beside the bundle this helper ships in (found from
// its own location in Contents/Helpers), and checks it there, so nothing changed in the
// staging folder later is installed. Then waits (bounded) for the application's process to
// end, swaps the copy in by rename (a failure leaves the old bundle in place) and starts the
// new application as the user who ran the old one, never as root on a user's behalf. Prints
// one line per step and a result line.
#include "backend/Json.h"
#include "install/HelperStart.h"
#include "install/PrivilegedFiles.h"
#include "install/StagingRoots.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    using namespace zudivadad::privileged;

    constexpr auto quitLimit = std::chrono::seconds (60);

    /** The bundle this helper runs from: <name>.app/Contents/Helpers/<helper>. */
    juce::File ownBundle()
    {
        char path[4096];
        const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
        if (length <= 0)
            throw Refusal ("cannot find this helper's own location");

        if (! records::isWellFormedUtf8 (reinterpret_cast<const juce::uint8*> (path), (size_t) length))
            throw Refusal ("this helper's own location is not well-formed UTF-8");
        const auto helpers = juce::File (juce::String::fromUTF8 (path, (int) length)).getParentDirectory();
        const auto contents = helpers.getParentDirectory();
        const auto bundle = contents.getParentDirectory();
        if (helpers.getFileName() != "Helpers" || contents.getFileName() != "Contents"
            || ! bundle.getFileName().endsWith (".app") || bundle.getParentDirectory() == bundle)
            throw Refusal ("this helper does not lie in an application bundle's Contents/Helpers");
        return bundle;
    }

    pid_t parsePid (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789") || text.getIntValue() <= 0)
            throw Refusal ("not a process id: " + shown (text.toStdString()));
        return (pid_t) text.getIntValue();
    }

    /** Where the new bundle lies in the staging folder. */
    struct StagedBundle
    {
        Folder parent;
        std::string name;
        std::string executableName;  // in Contents/MacOS
    };

    StagedBundle findStagedBundle (const juce::String& appPath)
    {
        if (! juce::File::isAbsolutePath (appPath))
            throw Refusal ("the new application's path is not absolute");

        const auto root = zudivadad::updateStagingRoot (requestingUser());
        const auto stagingRoot = openUserStagingRoot (root);
        const auto components = componentsBelow (root.getFullPathName(), appPath);

        StagedBundle staged;
        staged.name = components.back();
        if (! juce::String (staged.name).endsWith (".app") || staged.name == ".app")
            throw Refusal ("not an application bundle: " + shown (appPath.toStdString()));
        staged.executableName = staged.name.substr (0, staged.name.size() - 4);
        staged.parent = walkOwned (stagingRoot, { components.begin(), components.end() - 1 }, requestingUser());

        if (! staged.parent.openChild (staged.name).isOpen())
            throw Refusal ("the new application is not a folder: " + shown (appPath.toStdString()));
        return staged;
    }

    /** The copy's program, Contents/MacOS/<name>, is a runnable file. */
    void checkProgram (const PrivateFolder& copy, const StagedBundle& staged)
    {
        const auto macOS = walkIfPresent (copy.folder(), { staged.name, "Contents", "MacOS" });
        if (! isProgram (macOS, staged.executableName))
            throw Refusal ("the new application has no program Contents/MacOS/" + shown (staged.executableName));
    }

    /** The old application's environment, read while it still runs, so that the new one finds
        the user's display and session; only from a process of that user. The application
        quits as soon as this helper has started and may be gone already: then the environment
        this helper was started with, which is the caller's own. */
    std::vector<std::string> environmentFor (pid_t pid, unsigned user)
    {
        const auto process = "/proc/" + std::to_string (pid);
        struct stat info {};
        const Folder entry (::open (process.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (entry.isOpen() && ::fstat (entry.fd(), &info) == 0 && info.st_uid == user)
        {
            // Files under /proc announce no size: read until the end.
            const Folder file (::openat (entry.fd(), "environ", O_RDONLY | O_CLOEXEC));
            std::string text;
            char buffer[4096];
            for (ssize_t got; file.isOpen() && (got = ::read (file.fd(), buffer, sizeof (buffer))) > 0;)
                text.append (buffer, (size_t) got);

            std::vector<std::string> variables;
            for (size_t start = 0; start < text.size();)
            {
                const auto end = std::min (text.find ('\0', start), text.size());
                if (end > start)
                    variables.push_back (text.substr (start, end - start));
                start = end + 1;
            }
            if (! variables.empty())
                return variables;
        }

        return callersEnvironment();
    }

    bool waitForExit (pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + quitLimit;
        while (::kill (pid, 0) == 0 || errno == EPERM)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return true;
    }

    /** The folder holding the bundle to replace, which must be a real folder. */
    Folder openParentOf (const juce::File& bundle)
    {
        auto folder = Folder::openTrusted (bundle.getParentDirectory().getFullPathName());
        if (! folder.isOpen() || ! folder.openChild (bundle.getFileName().toStdString()).isOpen())
            throw Refusal ("the application to replace is not a folder: " + shown (bundle.getFullPathName().toStdString()));
        return folder;
    }

    /** The bundle is replaced on the requesting user's behalf only when that user could
        replace it alone: as its owner, or with write access to the folder holding it (asked of
        the kernel as that user, on the open folder), and in a folder with the sticky bit only
        as that folder's owner. */
    void checkMayReplace (const Folder& parent, const std::string& name, unsigned user)
    {
        const auto bundle = parent.openChild (name);
        struct stat folderInfo {}, bundleInfo {};
        if (! bundle.isOpen() || ::fstat (bundle.fd(), &bundleInfo) != 0 || ::fstat (parent.fd(), &folderInfo) != 0)
            throw Refusal ("cannot look at the application to replace: " + shown (name) + ": " + std::strerror (errno));
        if (user == 0 || bundleInfo.st_uid == user)
            return;

        const auto who = "user " + std::to_string (user);
        if ((folderInfo.st_mode & S_ISVTX) != 0 && folderInfo.st_uid != user)
            throw Refusal ("the application to replace is not " + who + "'s own, and its folder lets only owners replace entries");
        if (! runAsUser (user, [&] { if (::faccessat (parent.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) ::_exit (1); }))
            throw Refusal ("the application to replace is not " + who + "'s own, and " + who + " may not write its folder");
    }

    /** Runs the program in a child of its own, as the user: root drops to that user's ids
        first, unless the user is root itself. Throws when it did not start. */
    void startAsUser (const juce::File& program, const std::vector<std::string>& environment, unsigned user)
    {
        const bool drop = ::geteuid() == 0 && user != 0;

        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back (const_cast<char*> (variable.c_str()));
        envp.push_back (nullptr);
        const auto path = program.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), nullptr };

        int report[2];
        if (::pipe2 (report, O_CLOEXEC) != 0)
            throw Refusal (std::string ("cannot start the new application: ") + std::strerror (errno));

        const auto child = ::fork();
        if (child < 0)
            throw Refusal (std::string ("cannot start the new application: ") + std::strerror (errno));

        if (child == 0)
        {
            ::close (report[0]);
            ::setsid();
            restoreSignals();
            const bool dropped = ! drop || becomeUser (user);
            const int devNull = ::open ("/dev/null", O_RDONLY);
            if (devNull >= 0)
                ::dup2 (devNull, STDIN_FILENO);
            if (dropped && ::chdir ("/") == 0)
                ::execve (path.c_str(), argv, envp.data());
            const int error = dropped ? errno : EPERM;
            [[maybe_unused]] auto written = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }

        ::close (report[1]);
        int error = 0;
        const auto got = ::read (report[0], &error, sizeof (error));
        ::close (report[0]);
        if (got > 0)
            throw Refusal ("cannot start the new application: " + std::string (std::strerror (error)));
    }

    int run (const juce::String& appPath, const juce::String& pidText)
    {
        const auto bundle = ownBundle();
        const auto pid = parsePid (pidText);
        const auto user = requestingUser();
        // Before anything else: the application is quitting already.
        const auto environment = environmentFor (pid, user);

        const auto staged = findStagedBundle (appPath);
        if (juce::File (appPath) == bundle)
            throw Refusal ("the new application is the one it replaces");

        const auto parent = openParentOf (bundle);
        const auto name = bundle.getFileName().toStdString();
        checkMayReplace (parent, name, user);
        removeLeftovers (parent, incomingKind);

        // Copied and checked before the wait: what changes in the staging folder afterwards
        // is never installed.
        auto copy = std::make_unique<PrivateFolder> (parent, name);
        CopyBudget budget;
        copyTree (staged.parent, staged.name, user, copy->folder(), staged.name, budget);
        checkProgram (*copy, staged);

        std::cout << "Waiting for process " << pid << " to quit" << std::endl;
        if (! waitForExit (pid))
            throw Refusal ("the application (process " + std::to_string (pid) + ") did not quit");

        checkProgram (*copy, staged);
        checkMayReplace (parent, name, user);  // what is there now is what gets replaced
        swapIntoPlace (copy->folder(), staged.name, parent, name);
        copy.reset();  // and the old bundle with it
        std::cout << "Replaced " << shown (bundle.getFullPathName().toStdString()) << " with "
                  << shown (appPath.toStdString()) << "\n";

        const auto program = bundle.getChildFile ("Contents/MacOS").getChildFile (staged.executableName);
        try
        {
            startAsUser (program, environment, user);
        }
        catch (const Refusal& failure)
        {
            std::cout << "Failed: " << failure.what() << "\nResult: updated, not started" << std::endl;
            return 3;
        }
        std::cout << "Started " << shown (program.getFullPathName().toStdString()) << " as user " << user
                  << "\nResult: updated" << std::endl;
        return 0;
    }
}

int main (int argc, char* argv[])
{
    return runHelper (argc, argv, "Result: nothing updated", [] (const juce::StringArray& arguments)
    {
        if (arguments.size() != 4 || arguments[0] != "--app" || arguments[2] != "--pid")
        {
            std::cout << "Usage: AppUpdateHelper --app <new bundle> --pid <process id>\nResult: nothing updated" << std::endl;
            return 2;
        }
        return run (arguments[1], arguments[3]);
    });
}
