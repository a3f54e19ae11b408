/*
 * Runs a built helper as a child process with a given argument list, environment and optional
 * user, collects its combined output until a deadline, and then collects its exit status. The
 * other functions prepare what such runs need: helper paths, a root environment naming the system
 * root and the user acted for, folders owned by the test user, and that user's uid.
 * runStoppingTheFirstChildOf puts a tracer into the child before exec. The tracer stops the first
 * process the helper starts as the given user and writes its pid to a file, and
 * expectTheStoppedChildWasEnded then checks that the helper ended that process.
 */
#include "HelperProcess.h"
#include "TestSupport.h"
#include "platform/SystemRoot.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vktest
{
namespace
{
    // Builds the null-terminated array execve takes; the pointers borrow from texts, so texts must
    // outlive the array.
    std::vector<char*> pointersTo (const std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;
        for (auto& t : texts)
            pointers.push_back (const_cast<char*> (t.c_str()));
        pointers.push_back (nullptr);
        return pointers;
    }
}

HelperRun runHelperProcess (const HelperLaunch& launch, int timeoutMs)
{
    auto argv = pointersTo (launch.arguments);
    auto envp = pointersTo (launch.environment);
    // getpwuid runs before fork, so the child only has to call setgid; group stays 0 when no user
    // is given or the uid has no account.
    const auto* account = launch.asUser ? ::getpwuid (*launch.asUser) : nullptr;
    const gid_t group = account != nullptr ? account->pw_gid : 0;

    int out[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the executed helper, while the dup2 copies
    // on 1 and 2 do not carry the flag and survive exec.
    if (::pipe2 (out, O_CLOEXEC) != 0)
        return {};

    const auto child = ::fork();
    if (child < 0)
        return {};
    if (child == 0)
    {
        ::dup2 (out[1], STDOUT_FILENO);
        ::dup2 (out[1], STDERR_FILENO);
        const int devNull = ::open ("/dev/null", O_RDONLY);
        ::dup2 (devNull, STDIN_FILENO);
        // Groups are dropped before the uid, because after setuid the process could no longer
        // change them; a failure exits 125, and a failed exec exits 127.
        if (launch.asUser && (::setgroups (0, nullptr) != 0 || ::setgid (group) != 0 || ::setuid (*launch.asUser) != 0))
            ::_exit (125);
        // inChild runs as the target user and before exec, so anything it attaches to this process
        // sees the exec.
        if (launch.inChild)
            launch.inChild();
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::close (out[1]);
    // With closeOutput the parent never reads, so the helper writes into a pipe with no reader.
    if (launch.closeOutput)
        ::close (out[0]);

    HelperRun run;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (bool reading = ! launch.closeOutput; reading;)
    {
        // Both counters are cast to int before subtracting, so a wrapped counter still gives the
        // right gap; with a 60000 ms timeout and 59000 ms gone, poll gets 1000.
        const auto left = (int) deadline - (int) juce::Time::getMillisecondCounter();
        pollfd waiting { out[0], POLLIN, 0 };
        // Reading stops on timeout, a poll error, end of file once every write end has closed, or
        // a read error.
        if (left <= 0 || ::poll (&waiting, 1, left) <= 0)
            break;
        char buffer[4096];
        const auto got = ::read (out[0], buffer, sizeof (buffer));
        if (got > 0)
            run.output.append (buffer, (size_t) got);
        // onOutput receives all output so far, not just the newest chunk.
        if (got > 0 && launch.onOutput)
            launch.onOutput (run.output);
        reading = got > 0;
    }
    if (! launch.closeOutput)
        ::close (out[0]);

    // waitpid is polled every 5 ms instead of blocking, so the same deadline also bounds the wait.
    for (int status = 0;;)
    {
        if (::waitpid (child, &status, WNOHANG) == child)
        {
            run.exited = WIFEXITED (status);
            run.status = run.exited ? WEXITSTATUS (status) : -1;
            run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            return run;
        }
        if ((int) (deadline - juce::Time::getMillisecondCounter()) <= 0)
        {
            // A helper held in the kernel (by a file system that does not answer) outlives
            // SIGKILL: it is left to the test's clean-up, which frees it, instead of hanging here.
            ::kill (child, SIGKILL);
            // Up to 2000 tries of 5 ms, about 10 s, to reap the killed child; the run returns with
            // no exit recorded.
            for (int i = 0; i < 2000 && ::waitpid (child, &status, WNOHANG) == 0; ++i)
                juce::Thread::sleep (5);
            return run;
        }
        juce::Thread::sleep (5);
    }
}

std::string helperTool (const char* name)
{
    return juce::File (VK_HELPERS_DIR).getChildFile (name).getFullPathName().toStdString();
}

std::string shortLimitHelperTool (const char* name)
{
    return juce::File (VK_SHORT_LIMIT_HELPERS_DIR).getChildFile (name).getFullPathName().toStdString();
}

// PKEXEC_UID is added only when a user is acted for.
std::vector<std::string> rootEnvironment (std::optional<uid_t> actingFor)
{
    std::vector<std::string> environment { "VEXLEY_KELM_SYSTEM_ROOT=" + platform::systemRoot().getFullPathName().toStdString() };
    if (actingFor)
        environment.push_back ("PKEXEC_UID=" + std::to_string (*actingFor));
    return environment;
}

// Both the root and its parent become mode 0700 and owned by user; lchown does not follow a link,
// and -1 leaves the group unchanged.
void makeStagingRoot (const juce::File& root, uid_t user)
{
    root.createDirectory();
    for (auto& folder : { root.getParentDirectory(), root })
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        ::lchown (folder.getFullPathName().toRawUTF8(), user, (gid_t) -1);
    }
}

// Links are handed over themselves but never entered, so nothing outside the folder changes owner.
void giveTo (const juce::File& folder, uid_t user)
{
    ::lchown (folder.getFullPathName().toRawUTF8(), user, (gid_t) -1);
    if (folder.isDirectory() && ! folder.isSymbolicLink())
        for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                  juce::File::FollowSymlinks::no))
            giveTo (child, user);
}

uid_t testUser()
{
    const auto* nobody = ::getpwnam ("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

// Returns the first number on the Uid line, which is the real uid, or -1 once the process is gone.
long realUserOf (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Uid:", 0) == 0)
            return std::strtol (line.c_str() + 4, nullptr, 10);
    return -1;
}

StoppedChildRun runStoppingTheFirstChildOf (HelperLaunch launch, uid_t user, const juce::File& folder)
{
    const auto stoppedFile = folder.getChildFile ("stopped");
    // Deleting the file first keeps a pid from an earlier run from being read back.
    stoppedFile.deleteFile();
    const auto path = stoppedFile.getFullPathName().toStdString();
    launch.inChild = [user, path] { stopTheFirstChildThatBecomes (user, path); };
    StoppedChildRun result;
    result.run = runHelperProcess (launch, 120000);
    result.stopped = (pid_t) stoppedFile.loadFileAsString().getIntValue();
    return result;
}

void expectTheStoppedChildWasEnded (const StoppedChildRun& stoppedRun, uid_t user, int status, const juce::String& ending)
{
    const auto& run = stoppedRun.run;
    const auto stopped = stoppedRun.stopped;
    const juce::String output (run.output);

    EXPECT_GT (stopped, 0) << "no process of the user was stopped";
    EXPECT_TRUE (run.exited) << output;
    EXPECT_EQ (run.status, status) << output;
    EXPECT_TRUE (output.endsWith (ending)) << output;
    if (stopped > 0)
    {
        // Waits up to 30 s until that pid no longer runs as user.
        EXPECT_TRUE (pumpUntil ([&] { return realUserOf (stopped) != (long) user; }, 30000)) << "still there";
        if (realUserOf (stopped) == (long) user)
            ::kill (stopped, SIGKILL);  // the helper left it stopped
    }
}

// The helper's child forks a tracer and blocks on the ready pipe until the seize succeeds, so exec
// and the first fork are already traced. If the seize fails, the tracer exits without writing, the
// read returns 0, and the helper exits 124.
void stopTheFirstChildThatBecomes (uid_t user, const std::string& stoppedFile)
{
    const auto helper = ::getpid();
    int ready[2];
    if (::pipe (ready) != 0)
        ::_exit (124);
    const auto tracer = ::fork();
    if (tracer < 0)
        ::_exit (124);
    if (tracer > 0)
    {
        ::close (ready[1]);
        char attached = 0;
        if (::read (ready[0], &attached, 1) != 1)
            ::_exit (124);
        ::close (ready[0]);
        return;
    }

    // The tracer holds nothing of the helper's output.
    const int devNull = ::open ("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2 (devNull, fd);
    ::close (ready[0]);
    // PTRACE_O_TRACEFORK makes every child the helper forks a tracee as well.
    if (::ptrace (PTRACE_SEIZE, helper, nullptr, (void*) (long) (PTRACE_O_TRACEFORK | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC)) != 0)
        ::_exit (1);
    [[maybe_unused]] const auto told = ::write (ready[1], "x", 1);
    ::close (ready[1]);

    bool stopped = false;
    for (int status = 0;;)
    {
        // __WALL also collects tracees that are not this process's own children.
        const auto pid = ::waitpid (-1, &status, __WALL);
        if (pid < 0)
            ::_exit (0);
        if (! WIFSTOPPED (status))
        {
            if (pid == helper)
                ::_exit (0);
            continue;
        }

        // A signal on its way is passed on; stops for events and system calls pass nothing.
        const int signal = (status >> 16) == 0 && (WSTOPSIG (status) & 0x7f) != SIGTRAP ? WSTOPSIG (status) : 0;
        if (pid == helper)
        {
            ::ptrace (PTRACE_CONT, pid, nullptr, (void*) (long) signal);
        }
        else if (! stopped && realUserOf (pid) == (long) user)
        {
            stopped = true;
            std::ofstream (stoppedFile) << pid << "\n";
            ::ptrace (PTRACE_DETACH, pid, nullptr, (void*) (long) SIGSTOP);
        }
        else if (stopped)
        {
            ::ptrace (PTRACE_DETACH, pid, nullptr, (void*) (long) signal);
        }
        else
        {
            ::ptrace (PTRACE_SYSCALL, pid, nullptr, (void*) (long) signal);
        }
    }
}
}
