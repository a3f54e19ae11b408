#include "HelperProcess.h"
#include "platform/SystemRoot.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vktest
{
namespace
{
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
    const auto* account = launch.asUser ? ::getpwuid (*launch.asUser) : nullptr;
    const gid_t group = account != nullptr ? account->pw_gid : 0;

    int out[2];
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
        if (launch.asUser && (::setgroups (0, nullptr) != 0 || ::setgid (group) != 0 || ::setuid (*launch.asUser) != 0))
            ::_exit (125);
        if (launch.inChild)
            launch.inChild();
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::close (out[1]);
    if (launch.closeOutput)
        ::close (out[0]);

    HelperRun run;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (bool reading = ! launch.closeOutput; reading;)
    {
        const auto left = (int) deadline - (int) juce::Time::getMillisecondCounter();
        pollfd waiting { out[0], POLLIN, 0 };
        if (left <= 0 || ::poll (&waiting, 1, left) <= 0)
            break;
        char buffer[4096];
        const auto got = ::read (out[0], buffer, sizeof (buffer));
        if (got > 0)
            run.output.append (buffer, (size_t) got);
        if (got > 0 && launch.onOutput)
            launch.onOutput (run.output);
        reading = got > 0;
    }
    if (! launch.closeOutput)
        ::close (out[0]);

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
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            return run;
        }
        juce::Thread::sleep (5);
    }
}

std::string helperTool (const char* name)
{
    return juce::File (VK_HELPERS_DIR).getChildFile (name).getFullPathName().toStdString();
}

std::vector<std::string> rootEnvironment (std::optional<uid_t> actingFor)
{
    std::vector<std::string> environment { "VEXLEY_KELM_SYSTEM_ROOT=" + platform::systemRoot().getFullPathName().toStdString() };
    if (actingFor)
        environment.push_back ("PKEXEC_UID=" + std::to_string (*actingFor));
    return environment;
}

void makeStagingRoot (const juce::File& root, uid_t user)
{
    root.createDirectory();
    for (auto& folder : { root.getParentDirectory(), root })
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        ::lchown (folder.getFullPathName().toRawUTF8(), user, (gid_t) -1);
    }
}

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
}
