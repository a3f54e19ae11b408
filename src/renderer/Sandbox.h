#pragma once

#include <sys/resource.h>

/** The limits the logo renderer holds itself to before it reads its first request. */
namespace logorenderer
{
    /** Address space: far above what a logo's drawing needs, far below what hurts the machine. */
    constexpr rlim_t maxAddressSpaceBytes = 512ull * 1024 * 1024;

    /** CPU seconds of one renderer's life; it ends itself between requests once it has used
        half of them, so only a logo that spins for the other half meets the limit. */
    constexpr rlim_t maxCpuSeconds = 60;

    /** Closes every descriptor but standard input, output and error. */
    void closeInheritedDescriptors();

    /** Sets the resource limits and the system-call filter: no file can be opened or created,
        no socket made, no program started, no process made. Nothing can be undone after.
        False, with the reason on standard error, when any of it cannot be set. */
    bool enterSandbox();

    /** True once the process has used half of its CPU seconds. */
    bool cpuTimeSpent();
}
