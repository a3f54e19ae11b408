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
#include "backend/reading/Json.h"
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
#include <optional>
#include <poll.h>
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

    /** What a process's environment may take: far more than the kernel lets a program start
        with, so no real one is turned away. */
    constexpr size_t environmentCap = 4u << 20;

    /** The text of /proc/<pid>/environ. It is read out of the process's memory, which its
        owner can make slow to read: a child of this helper reads it, within the limit, and
        no more than environmentCap. Empty when it cannot be read. */
    std::string readEnvironment (const Folder& process)
    {
        int pipe[2];
        if (::pipe2 (pipe, O_CLOEXEC) != 0)
            throw Refusal (std::string ("cannot read the application's environment: ") + std::strerror (errno));

        const auto started = steadyMilliseconds();
        const auto child = ::fork();
        if (child < 0)
        {
            ::close (pipe[0]);
            ::close (pipe[1]);
            throw Refusal (std::string ("cannot read the application's environment: ") + std::strerror (errno));
        }
        if (child == 0)
        {
            const int file = ::openat (process.fd(), "environ", O_RDONLY | O_CLOEXEC);
            char buffer[4096];
            for (size_t total = 0; file >= 0 && total <= environmentCap;)
            {
                const auto got = ::read (file, buffer, sizeof (buffer));
                if (got <= 0 || ::write (pipe[1], buffer, (size_t) got) != got)
                    break;
                total += (size_t) got;
            }
            ::_exit (0);
        }

        ::close (pipe[1]);
        std::string text;
        bool late = false;
        for (char buffer[4096];;)
        {
            pollfd ready { pipe[0], POLLIN, 0 };
            const auto left = started + childLimitSeconds * 1000 - steadyMilliseconds();
            if (left <= 0)
            {
                late = true;
                break;
            }
            if (::poll (&ready, 1, (int) left) <= 0)
                continue;
            const auto got = ::read (pipe[0], buffer, sizeof (buffer));
            if (got <= 0)
                break;
            text.append (buffer, (size_t) got);
        }
        ::close (pipe[0]);
        if (late)
            ::kill (child, SIGKILL);
        waitForChild (child, started, "reading the application's environment");

        if (text.size() > environmentCap)
            throw Refusal ("the application's environment is larger than " + std::to_string (environmentCap >> 20) + " MiB");
        return text;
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
            const auto text = readEnvironment (entry);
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
    struct stat checkMayReplace (const Folder& parent, const std::string& name, unsigned user)
    {
        const auto bundle = parent.openChild (name);
        struct stat folderInfo {}, bundleInfo {};
        if (! bundle.isOpen() || ::fstat (bundle.fd(), &bundleInfo) != 0 || ::fstat (parent.fd(), &folderInfo) != 0)
            throw Refusal ("cannot look at the application to replace: " + shown (name) + ": " + std::strerror (errno));
        if (user == 0 || bundleInfo.st_uid == user)
            return bundleInfo;

        const auto who = "user " + std::to_string (user);
        if ((folderInfo.st_mode & S_ISVTX) != 0 && folderInfo.st_uid != user)
            throw Refusal ("the application to replace is not " + who + "'s own, and its folder lets only owners replace entries");
        if (! runAsUser (user, [&] { if (::faccessat (parent.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) ::_exit (1); }))
            throw Refusal ("the application to replace is not " + who + "'s own, and " + who + " may not write its folder");
        return bundleInfo;
    }

    /** Gives `name` in `folder` and everything below it to `owner` and `group`; a link is
        given as a link, never followed. Only for the private copy, which nobody else reaches. */
    void giveTree (const Folder& folder, const std::string& name, uid_t owner, gid_t group)
    {
        struct stat info {};
        if (::fstatat (folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || ::fchownat (folder.fd(), name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0)
            throw Refusal ("cannot give the new application its owner: " + shown (name) + ": " + std::strerror (errno));
        if (! S_ISDIR (info.st_mode))
            return;

        const auto child = folder.openChild (name);
        const auto names = child.isOpen() ? namesIn (child) : std::nullopt;
        if (! names)
            throw Refusal ("cannot give the new application its owner: " + shown (name) + ": " + std::strerror (errno));
        for (auto& n : *names)
            giveTree (child, n, owner, group);
    }

    /** The umask this helper was started with: the caller's, which the new application gets. */
    mode_t callersUmask = 022;

    /** Runs the program in a child of its own, as the user: root drops to that user's ids
        first, unless the user is root itself. It gets the caller's umask and /dev/null on
        descriptors 0-2, and nothing else of this helper: neither its output nor what its
        caller left open. Throws when it did not start within the limit (the child is the
        user's before it starts, and the user may stop it). */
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

        const auto started = steadyMilliseconds();
        const auto child = ::fork();
        if (child < 0)
            throw Refusal (std::string ("cannot start the new application: ") + std::strerror (errno));

        if (child == 0)
        {
            ::close (report[0]);
            ::setsid();
            restoreSignals();
            ::umask (callersUmask);
            const int devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
            const bool arranged = devNull >= 0 && ::dup2 (devNull, STDIN_FILENO) == STDIN_FILENO
                               && ::dup2 (devNull, STDOUT_FILENO) == STDOUT_FILENO
                               && ::dup2 (devNull, STDERR_FILENO) == STDERR_FILENO
                               && ::close_range (3, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
            const bool dropped = arranged && (! drop || becomeUser (user));
            if (dropped && ::chdir ("/") == 0)
                ::execve (path.c_str(), argv, envp.data());
            const int error = dropped || ! arranged ? errno : EPERM;
            [[maybe_unused]] auto written = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }

        ::close (report[1]);
        int error = 0;
        ssize_t got = -1;
        for (pollfd ready { report[0], POLLIN, 0 }; got < 0;)
        {
            const auto left = started + childLimitSeconds * 1000 - steadyMilliseconds();
            if (left <= 0)
                break;
            if (::poll (&ready, 1, (int) left) > 0)
                got = ::read (report[0], &error, sizeof (error));
        }
        ::close (report[0]);
        if (got < 0)
            waitForChild (child, started, "the new application's start");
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

        // What is read from the user's staging is read under a watch: finding the bundle and
        // copying it (asking the user's own process in between has a limit of its own).
        std::optional<StagingWatch> watch (std::in_place, "Result: nothing updated");
        const auto staged = findStagedBundle (appPath);
        watch.reset();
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
        watch.emplace ("Result: nothing updated");
        copyTree (staged.parent, staged.name, user, copy->folder(), staged.name, budget);
        watch.reset();
        checkProgram (*copy, staged);

        std::cout << "Waiting for process " << pid << " to quit" << std::endl;
        if (! waitForExit (pid))
            throw Refusal ("the application (process " + std::to_string (pid) + ") did not quit");

        checkProgram (*copy, staged);
        // What is there now is what gets replaced: its owner owns the new one, so a user's
        // own copy of the application stays theirs to repair or remove.
        const auto replaced = checkMayReplace (parent, name, user);
        giveTree (copy->folder(), staged.name, replaced.st_uid, replaced.st_gid);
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
    callersUmask = ::umask (022);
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
