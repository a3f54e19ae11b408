#include "Authorization.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <system_error>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{
struct AuthorizationOpaqueRef
{
};

namespace
{
    // A fixed path: the elevation tool is never looked up through PATH.
    constexpr const char* pkexecPath = "/usr/bin/pkexec";

    std::mutex elevationToolLock;
    std::string elevationToolForTesting;

    std::string elevationTool()
    {
        const std::lock_guard<std::mutex> scope (elevationToolLock);
        return elevationToolForTesting.empty() ? std::string (pkexecPath) : elevationToolForTesting;
    }

    // pkexec's own exits: 126 when the password dialog was dismissed, 127 when it could not
    // obtain the right (refused, no agent). Either way the tool never started.
    bool isPkexecRefusal (int waitStatus)
    {
        return WIFEXITED (waitStatus) && (WEXITSTATUS (waitStatus) == 126 || WEXITSTATUS (waitStatus) == 127);
    }

    std::string commandNameOf (pid_t pid)
    {
        std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
        std::string name;
        std::getline (comm, name);
        return name;
    }

    /** pkexec replaces itself with the tool once the user is authorised, so the process
        keeps its id and changes its name. Waits for that, or for the process to end: then
        `reaped` is set and `waitStatus` holds how it ended, which is the tool's own ending
        when it started and finished between two looks. */
    OSStatus waitForAuthorisation (pid_t pid, bool& reaped, int& waitStatus)
    {
        for (;;)
        {
            const auto ended = ::waitpid (pid, &waitStatus, WNOHANG);
            reaped = ended == pid;
            if (reaped)
                return isPkexecRefusal (waitStatus) ? errAuthorizationCanceled : errAuthorizationSuccess;
            if (ended < 0 && errno != EINTR)
                return errAuthorizationToolExecuteFailure;

            const auto name = commandNameOf (pid);
            if (! name.empty() && name != "pkexec")
                return errAuthorizationSuccess;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** How a tool that was given a communications pipe ended, filled in by its reaper. */
    struct ToolExit
    {
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
        int status = 0;
    };

    /** The tools with a pipe, by the pipe's descriptor. A descriptor is reused only after its
        stream was closed, so a new tool on the same number replaces a stale entry: at most one
        entry per open descriptor is ever kept. Never destroyed, so a reaper that ends during
        exit finds it still there. */
    struct ToolRegistry
    {
        std::mutex lock;
        std::map<int, std::shared_ptr<ToolExit>> byDescriptor;
    };

    ToolRegistry& registry()
    {
        static auto* tools = new ToolRegistry();
        return *tools;
    }

    int exitCodeOf (int waitStatus)
    {
        if (WIFEXITED (waitStatus))
            return WEXITSTATUS (waitStatus);
        if (WIFSIGNALED (waitStatus))
            return 128 + WTERMSIG (waitStatus);
        return -1;
    }

    void recordExit (ToolExit* exit, int status)
    {
        if (exit == nullptr)
            return;
        const std::lock_guard<std::mutex> scope (exit->lock);
        exit->ended = true;
        exit->status = status;
        exit->changed.notify_all();
    }

    /** Nobody waits for a started tool; this collects its exit so it leaves no zombie, and
        records it when someone may ask for it. */
    void reapInBackground (pid_t pid, std::shared_ptr<ToolExit> exit)
    {
        try
        {
            std::thread ([pid, exit] {
                int status = 0;
                while (::waitpid (pid, &status, 0) < 0)
                    if (errno != EINTR)
                        return recordExit (exit.get(), -1);
                recordExit (exit.get(), exitCodeOf (status));
            }).detach();
        }
        catch (const std::system_error&)
        {
            recordExit (exit.get(), -1);  // unknown, so never taken for success
        }
    }

    struct FileActions
    {
        FileActions() { posix_spawn_file_actions_init (&actions); }
        ~FileActions() { posix_spawn_file_actions_destroy (&actions); }
        posix_spawn_file_actions_t actions;
    };
}

OSStatus AuthorizationCreate (const void* rights, const void* environment,
                              AuthorizationFlags, AuthorizationRef* authorization)
{
    if (authorization == nullptr || rights != nullptr || environment != nullptr)
        return errAuthorizationInvalidPointer;

    *authorization = new AuthorizationOpaqueRef();
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree (AuthorizationRef authorization, AuthorizationFlags)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;

    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges (AuthorizationRef authorization, const char* pathToTool,
                                             AuthorizationFlags, char* const* arguments,
                                             FILE** communicationsPipe)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    if (pathToTool == nullptr || pathToTool[0] != '/')
        return errAuthorizationInvalidPointer;

    const bool elevated = ::geteuid() == 0;

    const auto elevation = elevationTool();
    std::vector<char*> argv;
    if (! elevated)
        argv.push_back (const_cast<char*> (elevation.c_str()));
    argv.push_back (const_cast<char*> (pathToTool));
    for (auto* arg = arguments; arg != nullptr && *arg != nullptr; ++arg)
        argv.push_back (*arg);
    argv.push_back (nullptr);

    int sockets[2] = { -1, -1 };
    if (communicationsPipe != nullptr
        && ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return errAuthorizationToolExecuteFailure;

    FileActions files;
    if (communicationsPipe != nullptr)
    {
        posix_spawn_file_actions_adddup2 (&files.actions, sockets[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&files.actions, sockets[1], STDOUT_FILENO);
    }
    else
    {
        posix_spawn_file_actions_addopen (&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // The tool gets nothing else of ours: no open files, no sockets.
    posix_spawn_file_actions_addclosefrom_np (&files.actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    const auto spawned = ::posix_spawn (&pid, argv.front(), &files.actions, nullptr, argv.data(), environ);

    if (sockets[1] >= 0)
        ::close (sockets[1]);

    auto status = spawned == 0 ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
    bool reaped = spawned != 0;
    int waitStatus = 0;
    if (status == errAuthorizationSuccess && ! elevated)
        status = waitForAuthorisation (pid, reaped, waitStatus);

    std::shared_ptr<ToolExit> exit;
    if (communicationsPipe != nullptr)
    {
        *communicationsPipe = nullptr;
        if (status == errAuthorizationSuccess)
            *communicationsPipe = ::fdopen (sockets[0], "r+");
        if (*communicationsPipe == nullptr)
        {
            ::close (sockets[0]);
        }
        else
        {
            exit = std::make_shared<ToolExit>();
            auto& tools = registry();
            const std::lock_guard<std::mutex> scope (tools.lock);
            tools.byDescriptor[sockets[0]] = exit;
        }
    }

    if (! reaped)
        reapInBackground (pid, std::move (exit));
    else if (status == errAuthorizationSuccess)
        recordExit (exit.get(), exitCodeOf (waitStatus));  // a tool that has already finished

    return status;
}

void setElevationToolForTesting (const char* path)
{
    const std::lock_guard<std::mutex> scope (elevationToolLock);
    elevationToolForTesting = path != nullptr ? path : "";
}

bool waitForToolExit (FILE* communicationsPipe, int timeoutMs, int& exitStatus)
{
    if (communicationsPipe == nullptr)
        return false;

    std::shared_ptr<ToolExit> exit;
    {
        auto& tools = registry();
        const std::lock_guard<std::mutex> scope (tools.lock);
        const auto found = tools.byDescriptor.find (::fileno (communicationsPipe));
        if (found == tools.byDescriptor.end())
            return false;
        exit = found->second;
    }

    std::unique_lock<std::mutex> scope (exit->lock);
    if (! exit->changed.wait_for (scope, std::chrono::milliseconds (std::max (0, timeoutMs)), [&] { return exit->ended; }))
        return false;
    exitStatus = exit->status;
    return true;
}

void closeWhenToolEnds (FILE* communicationsPipe)
{
    if (communicationsPipe == nullptr)
        return;

    // A plain thread, like the reaper: it touches nothing but the descriptor, so it may
    // outlast the application's own workers.
    const auto drain = [communicationsPipe] {
        char buffer[4096];
        for (;;)
        {
            const auto got = ::read (::fileno (communicationsPipe), buffer, sizeof (buffer));
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        ::fclose (communicationsPipe);
    };

    try
    {
        std::thread (drain).detach();
    }
    catch (const std::system_error&)
    {
        ::fclose (communicationsPipe);
    }
}
}
