/*
 * Puts the renderer under resource limits and a seccomp filter that lets through only the listed
 * calls, and tells the main loop when half its CPU seconds are gone. Descriptors are closed first,
 * then enterSandbox sets the limits, then no-new-privileges, then the filter. Once the filter is
 * loaded, only the allowed calls work.
 */
#include "Sandbox.h"

#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <initializer_list>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VK_RENDERER_SANITIZED 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define VK_RENDERER_SANITIZED 1
 #endif
#endif

namespace logorenderer
{
namespace
{
    // Soft and hard limits are set alike, so the process cannot raise the soft one later.
    bool limit (int resource, rlim_t value, const char* name)
    {
        const rlimit bound { value, value };
        if (::setrlimit (resource, &bound) == 0)
            return true;
        std::fprintf (stderr, "LogoRenderer: cannot limit %s\n", name);
        return false;
    }

    /** Allows what drawing into memory and talking over the two pipes needs; anything else
        fails with EPERM, so a library that tries to open a file meets an error, not a crash. */
    bool filterSystemCalls()
    {
        auto* filter = ::seccomp_init (SCMP_ACT_ERRNO (EPERM));
        if (filter == nullptr)
            return false;

        bool ok = true;
        // ok short-circuits: after the first failed rule, no more are added and the filter is not
        // loaded.
        for (const int call : { SCMP_SYS (read), SCMP_SYS (write), SCMP_SYS (readv), SCMP_SYS (writev), SCMP_SYS (close),
                                SCMP_SYS (fstat), SCMP_SYS (newfstatat), SCMP_SYS (lseek), SCMP_SYS (poll), SCMP_SYS (ppoll),
                                SCMP_SYS (mmap), SCMP_SYS (munmap), SCMP_SYS (mremap), SCMP_SYS (mprotect), SCMP_SYS (brk),
                                SCMP_SYS (madvise), SCMP_SYS (futex), SCMP_SYS (rt_sigreturn), SCMP_SYS (rt_sigaction),
                                SCMP_SYS (rt_sigprocmask), SCMP_SYS (sigaltstack), SCMP_SYS (exit), SCMP_SYS (exit_group),
                                SCMP_SYS (clock_gettime), SCMP_SYS (clock_getres), SCMP_SYS (clock_nanosleep), SCMP_SYS (nanosleep),
                                SCMP_SYS (gettimeofday), SCMP_SYS (getpid), SCMP_SYS (gettid), SCMP_SYS (getrusage),
                                SCMP_SYS (sched_yield), SCMP_SYS (getrandom), SCMP_SYS (restart_syscall) })
            ok = ok && ::seccomp_rule_add (filter, SCMP_ACT_ALLOW, call, 0) == 0;

        // abort() signals the process itself, and nothing else.
        ok = ok && ::seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (tgkill), 1, SCMP_A0 (SCMP_CMP_EQ, (scmp_datum_t) ::getpid())) == 0;
        // The context is released whether or not loading worked; a loaded filter no longer needs
        // it.
        ok = ok && ::seccomp_load (filter) == 0;
        ::seccomp_release (filter);
        return ok;
    }
}

// Closes every descriptor from 3 upward in one call, before the open-files limit of zero is set.
void closeInheritedDescriptors()
{
    ::syscall (SYS_close_range, STDERR_FILENO + 1, UINT_MAX, 0);
}

bool enterSandbox()
{
    // A sanitizer's runtime reserves terabytes of address space for its shadow.
   #if ! VK_RENDERER_SANITIZED
    if (! limit (RLIMIT_AS, maxAddressSpaceBytes, "its address space"))
        return false;
   #endif

    // With zero open files, descriptors already open stay usable, but no new one can be made.
    if (! limit (RLIMIT_CPU, maxCpuSeconds, "its CPU time") || ! limit (RLIMIT_NOFILE, 0, "its open files")
        || ! limit (RLIMIT_FSIZE, 0, "the files it writes") || ! limit (RLIMIT_CORE, 0, "its core files"))
        return false;

    // The kernel accepts a filter from an unprivileged process only with no-new-privileges set.
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ! filterSystemCalls())
    {
        std::fprintf (stderr, "LogoRenderer: cannot filter its system calls\n");
        return false;
    }
    return true;
}

bool cpuTimeSpent()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // Whole seconds of user plus system time. With maxCpuSeconds at 60, this turns true at 30, and
    // main then stops taking requests.
    return (rlim_t) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) >= maxCpuSeconds / 2;
}
}
