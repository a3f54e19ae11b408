// AppUpdateHelper --app <new bundle> --pid <process id>
//
// Runs as root, started by the application right before it quits. Takes the new bundle only
// from the update staging folder, waits (bounded) for the application's process to end,
// puts the new bundle in place of the bundle this helper ships in (found from its own
// location in Contents/Helpers), and starts the new application as the user who ran the old
// one, never as root on a user's behalf. The new bundle is copied beside the old one and
// swapped in by rename, so a failure leaves the old bundle in place. Prints one line per
// step and a result line.
#include "install/AppUpdater.h"
#include "install/PrivilegedFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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
            throw Refusal ("not a process id: " + text.toStdString());
        return (pid_t) text.getIntValue();
    }

    /** The new bundle, checked where it lies in the staging folder. */
    struct StagedBundle
    {
        Folder parent;
        std::string name;
        std::string executableName;  // in Contents/MacOS
    };

    StagedBundle checkStagedBundle (const juce::String& appPath)
    {
        if (! juce::File::isAbsolutePath (appPath))
            throw Refusal ("the new application's path is not absolute");

        const auto root = AppUpdater::stagingRoot();
        const auto stagingRoot = openUserStagingRoot (root);
        const auto components = componentsBelow (root.getFullPathName(), appPath);

        StagedBundle staged;
        staged.name = components.back();
        if (! juce::String (staged.name).endsWith (".app") || staged.name == ".app")
            throw Refusal ("not an application bundle: " + appPath.toStdString());
        staged.executableName = staged.name.substr (0, staged.name.size() - 4);
        staged.parent = walk (stagingRoot, { components.begin(), components.end() - 1 });

        const auto bundle = staged.parent.openChild (staged.name);
        if (! bundle.isOpen())
            throw Refusal ("the new application is not a folder: " + appPath.toStdString());

        const auto macOS = walkIfPresent (bundle, { "Contents", "MacOS" });
        struct stat info {};
        if (! macOS.isOpen() || ::fstatat (macOS.fd(), staged.executableName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || ! S_ISREG (info.st_mode) || (info.st_mode & 0111) == 0)
            throw Refusal ("the new application has no program Contents/MacOS/" + staged.executableName);

        copyTree (staged.parent, staged.name, nullptr, {}, true);
        return staged;
    }

    /** The old application's environment, read while it still runs, so that the new one finds
        the user's display and session; only from a process of that user. Ours otherwise. */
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

        std::vector<std::string> own;
        for (auto** variable = ::environ; *variable != nullptr; ++variable)
            own.emplace_back (*variable);
        return own;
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

    /** Copies the new bundle beside the old one and swaps it in; then removes the old. */
    void replace (const juce::File& bundle, const StagedBundle& staged)
    {
        const auto folder = Folder::openTrusted (bundle.getParentDirectory().getFullPathName());
        const auto name = bundle.getFileName().toStdString();
        if (! folder.isOpen() || ! folder.openChild (name).isOpen())
            throw Refusal ("the application to replace is not a folder: " + bundle.getFullPathName().toStdString());

        const auto incoming = "." + name + ".updating-" + randomSuffix();
        try
        {
            copyTree (staged.parent, staged.name, &folder, incoming, false);
            swapIntoPlace (folder, incoming, name);
        }
        catch (const Refusal&)
        {
            removeTree (folder, incoming);
            throw;
        }
        removeTree (folder, incoming);  // now the old bundle
    }

    /** Runs the program in a child of its own, as the user: root drops to that user's ids
        first, unless the user is root itself. Throws when it did not start. */
    void startAsUser (const juce::File& program, const std::vector<std::string>& environment, unsigned user)
    {
        const bool drop = ::geteuid() == 0 && user != 0;
        const auto* account = drop ? ::getpwuid (user) : nullptr;
        if (drop && account == nullptr)
            throw Refusal ("no account for user " + std::to_string (user));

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
            const bool dropped = ! drop
                || (::initgroups (account->pw_name, account->pw_gid) == 0 && ::setgid (account->pw_gid) == 0
                    && ::setuid (user) == 0 && ::setuid (0) != 0);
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
        const auto staged = checkStagedBundle (appPath);
        if (juce::File (appPath) == bundle)
            throw Refusal ("the new application is the one it replaces");

        const auto user = requestingUser();
        const auto environment = environmentFor (pid, user);
        std::cout << "Waiting for process " << pid << " to quit" << std::endl;

        if (! waitForExit (pid))
            throw Refusal ("the application (process " + std::to_string (pid) + ") did not quit");

        replace (bundle, staged);
        std::cout << "Replaced " << bundle.getFullPathName() << " with " << appPath << "\n";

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
        std::cout << "Started " << program.getFullPathName() << " as user " << user << "\nResult: updated" << std::endl;
        return 0;
    }
}

int main (int argc, char* argv[])
{
    ::umask (022);

    if (argc != 5 || std::string (argv[1]) != "--app" || std::string (argv[3]) != "--pid")
    {
        std::cout << "Usage: AppUpdateHelper --app <new bundle> --pid <process id>\nResult: nothing updated" << std::endl;
        return 2;
    }

    try
    {
        return run (juce::String::fromUTF8 (argv[2]), juce::String::fromUTF8 (argv[4]));
    }
    catch (const Refusal& refusal)
    {
        std::cout << "Refused: " << refusal.what() << "\nResult: nothing updated" << std::endl;
        return 1;
    }
}
