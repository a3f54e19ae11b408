#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace platform
{
    /** Calls `step` (a read, write, recv or send of at most the bytes left) until every byte has
        gone through; an interrupted or not-yet-ready call is made again. False when a call fails
        or reaches the end first, or `step` gives up by returning 0. */
    template <typename Byte, typename Step>
    bool transferWhole (Byte* at, size_t bytes, Step&& step)
    {
        while (bytes > 0)
        {
            const ssize_t done = step (at, bytes);
            if (done < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (done <= 0)
                return false;
            at += done;
            bytes -= (size_t) done;
        }
        return true;
    }
}
