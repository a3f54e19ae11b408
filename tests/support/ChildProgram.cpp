/*
 * Starts a program with posix_spawnp, its standard output sent into a pipe the test reads through
 * output; the destructor kills and reaps it unless ended says it was reaped already, then closes
 * the pipe.
 */
#include "ChildProgram.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vktest
{
ChildProgram::ChildProgram (const std::vector<std::string>& command, bool dropErrors)
{
    int channel[2];
    if (command.empty() || ::pipe (channel) != 0)
        return;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_adddup2 (&files, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&files, channel[0]);
    if (dropErrors)
        posix_spawn_file_actions_addopen (&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The copy gives argv the writable char pointers it needs.
    auto texts = command;
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    if (::posix_spawnp (&pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&files);
    ::close (channel[1]);
    output = channel[0];
}

ChildProgram::~ChildProgram()
{
    if (pid > 0 && ! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
    if (output >= 0)
        ::close (output);
}
}
