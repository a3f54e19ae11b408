#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vktest
{
    /** A program started with its standard output on a pipe of the test's, killed and reaped
        at the end unless the test has reaped it. */
    class ChildProgram
    {
    public:
        /** The program (a path, or a name looked up on the PATH), then its arguments; its
            standard error is the test's own unless `dropErrors`. */
        explicit ChildProgram (const std::vector<std::string>& command, bool dropErrors = false);
        ~ChildProgram();

        pid_t pid = -1;      // -1: it could not be started
        int output = -1;     // the read end of its standard output
        bool ended = false;  // set by whoever reaps it

    private:
        ChildProgram (const ChildProgram&) = delete;
        ChildProgram& operator= (const ChildProgram&) = delete;
    };
}
