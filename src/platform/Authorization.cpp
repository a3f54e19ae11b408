#include "Authorization.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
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
        keeps its id and changes its name. Waits for that, or for pkexec to end (then
        `reaped` is set). */
    OSStatus waitForAuthorisation (pid_t pid, bool& reaped)
    {
        for (;;)
        {
            int status = 0;
            const auto ended = ::waitpid (pid, &status, WNOHANG);
            reaped = ended == pid;
            if (reaped)
                return isPkexecRefusal (status) ? errAuthorizationCanceled : errAuthorizationSuccess;
            if (ended < 0 && errno != EINTR)
                return errAuthorizationToolExecuteFailure;

            const auto name = commandNameOf (pid);
            if (! name.empty() && name != "pkexec")
                return errAuthorizationSuccess;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** Nobody waits for a started tool; this collects its exit so it leaves no zombie. */
    void reapInBackground (pid_t pid)
    {
        std::thread ([pid] { while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {} }).detach();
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

    std::vector<char*> argv;
    if (! elevated)
        argv.push_back (const_cast<char*> (pkexecPath));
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
    if (status == errAuthorizationSuccess && ! elevated)
        status = waitForAuthorisation (pid, reaped);

    if (! reaped)
        reapInBackground (pid);

    if (communicationsPipe != nullptr)
    {
        *communicationsPipe = nullptr;
        if (status == errAuthorizationSuccess)
            *communicationsPipe = ::fdopen (sockets[0], "r+");
        if (*communicationsPipe == nullptr)
            ::close (sockets[0]);
    }

    return status;
}
}
