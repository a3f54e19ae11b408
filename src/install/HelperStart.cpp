#include "HelperStart.h"

#include <cerrno>
#include <csignal>
#include <set>
#include <tuple>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zudivadad::privileged
{
namespace
{
    // Ctrl-C, Ctrl-\, Ctrl-Z, a closed terminal, a background read or write, the three
    // interval timers, output nobody reads any more, and the CPU time and file size limits
    // (should one be left that root could not lift): none may end a run between two moves.
    constexpr int ignoredSignals[] = { SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU, SIGXFSZ };

    // randomSuffix(): two 32-bit numbers in lower-case hex.
    constexpr size_t suffixLength = 16;

    [[noreturn]] void endAs (pid_t child)
    {
        int status = 0;
        while (::waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                ::_exit (1);

        if (WIFEXITED (status))
            ::_exit (WEXITSTATUS (status));
        const auto signal = WTERMSIG (status);
        ::signal (signal, SIG_DFL);
        ::raise (signal);
        ::_exit (128 + signal);
    }

}

bool isTemporaryName (const std::string& name, const char* kind)
{
    const auto marker = "." + std::string (kind) + "-";
    if (name.size() <= 1 + marker.size() + suffixLength || name.front() != '.')
        return false;
    const auto suffix = name.size() - suffixLength;
    return name.compare (suffix - marker.size(), marker.size(), marker) == 0
        && name.find_first_not_of ("0123456789abcdef", suffix) == std::string::npos;
}

void ignoreCallersSignals()
{
    for (auto signal : ignoredSignals)
        ::signal (signal, SIG_IGN);
    // An ignored SIGCHLD would take the exit of a child before the helper could wait for it.
    ::signal (SIGCHLD, SIG_DFL);

    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);

    // Interval timers outlive exec; POSIX timers do not.
    const itimerval off {};
    for (auto timer : { ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF })
        ::setitimer (timer, &off, nullptr);
}

void leaveCallersSession()
{
    if (::setsid() >= 0)
        return;

    const auto child = ::fork();
    if (child < 0)
        throw Refusal ("cannot leave the caller's session");
    if (child > 0)
        endAs (child);
    if (::setsid() < 0)
        throw Refusal ("cannot leave the caller's session");
}

void restoreSignals()
{
    for (auto signal : ignoredSignals)
        ::signal (signal, SIG_DFL);
}

std::string temporaryName (const std::string& forName, const char* kind)
{
    return "." + forName + "." + kind + "-" + randomSuffix();
}

bool claim (const Folder& folder)
{
    return ::flock (folder.fd(), LOCK_EX | LOCK_NB) == 0;
}

void removeLeftovers (const Folder& folder, const char* kind)
{
    // Many paths of one run lie in the same folder: it is looked through once for each kind.
    static std::set<std::tuple<dev_t, ino_t, std::string>> seen;
    struct stat self {};
    if (::fstat (folder.fd(), &self) != 0 || ! seen.insert ({ self.st_dev, self.st_ino, kind }).second)
        return;

    const auto names = namesIn (folder);
    if (! names)
        return;

    for (auto& name : *names)
    {
        if (! isTemporaryName (name, kind))
            continue;

        // Opened without following a link, and emptied through what was checked: an entry
        // put in its place meanwhile is at most an empty folder removed.
        const auto leftover = folder.openChild (name);
        struct stat info {};
        if (! leftover.isOpen() || ::fstat (leftover.fd(), &info) != 0 || info.st_uid != 0 || ! claim (leftover))
            continue;
        removeContents (leftover);
        ::unlinkat (folder.fd(), name.c_str(), AT_REMOVEDIR);
    }
}
}
