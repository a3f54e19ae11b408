#include "DeviceId.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform
{
namespace
{
    /** What `cat path` writes: the file's text, nothing when it cannot be read. */
    juce::String fileText (const char* path)
    {
        juce::FileInputStream in { juce::File (path) };
        if (! in.openedOk())
            return {};
        juce::MemoryOutputStream text;
        text.writeFromInputStream (in, -1);
        return text.toString();
    }

    /** The standard output of a program found on the PATH, its errors dropped. Started with
        posix_spawn, which shares the app's memory until the program starts instead of copying
        its page tables. */
    juce::String programOutput (const char* program)
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return {};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        char* argv[] { const_cast<char*> (program), nullptr };
        pid_t pid = 0;
        const auto spawned = ::posix_spawnp (&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        juce::MemoryOutputStream output;
        if (spawned == 0)
        {
            char buffer[4096];
            for (;;)
            {
                const auto got = ::read (fds[0], buffer, sizeof (buffer));
                if (got > 0)
                    output.write (buffer, (size_t) got);
                else if (got == 0 || errno != EINTR)
                    break;
            }
            while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
        ::close (fds[0]);
        return output.toString();
    }

    /** The text after `key` up to the end of its line, trimmed, as JUCE reads lscpu's output. */
    juce::String valueAfter (const juce::String& text, const char* key)
    {
        const auto index = text.indexOf (key);
        if (index < 0)
            return {};
        const auto start = text.indexOf (index, ":");
        const auto end = text.indexOf (start, "\n");
        return text.substring (start + 1, end).trim();
    }
}

juce::String uniqueDeviceId()
{
    // The board's serial number, or the firmware's details where it cannot be read.
    auto data = fileText ("/sys/class/dmi/id/board_serial");
    if (data.isEmpty())
        data = fileText ("/sys/class/dmi/id/bios_date") + fileText ("/sys/class/dmi/id/bios_release")
             + fileText ("/sys/class/dmi/id/bios_vendor") + fileText ("/sys/class/dmi/id/bios_version");

    // Then the processor as lscpu names it.
    if (const auto cpu = programOutput ("lscpu"); cpu.isNotEmpty())
        for (auto* key : { "CPU family:", "Model:", "Model name:", "Vendor ID:" })
            data += valueAfter (cpu, key);

    return juce::String ((uint64_t) data.hashCode64());
}
}
