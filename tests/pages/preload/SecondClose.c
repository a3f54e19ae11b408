/* Preloaded into a test process: reports every close() of a descriptor that is not open
   while the process runs more than one thread. Such a close is the second close of a
   number, and with another thread running, that number may meanwhile belong to that
   thread (a file, a socket, the X connection): the second close then takes it away.
   Reports go to the file named by VK_SECOND_CLOSE_REPORT, one line each, with a backtrace. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int threadCount (void)
{
    int (*realClose) (int) = dlsym (RTLD_NEXT, "close");
    const int fd = open ("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t got = read (fd, text, sizeof (text) - 1);
    realClose (fd);
    if (got <= 0)
        return -1;
    text[got] = 0;
    /* The 20th field; the name (2nd) is in parentheses and may hold spaces. */
    const char* at = strrchr (text, ')');
    for (int field = 2; at != NULL && field < 20; ++field)
        at = strchr (at + 1, ' ');
    return at != NULL ? atoi (at + 1) : -1;
}

int close (int fd)
{
    static int (*realClose) (int);
    if (realClose == NULL)
        realClose = dlsym (RTLD_NEXT, "close");

    const int result = realClose (fd);
    if (result == 0 || errno != EBADF || fd < 0)
        return result;

    const int error = errno;
    const int threads = threadCount();
    const char* path = getenv ("VK_SECOND_CLOSE_REPORT");
    if (threads != 1 && path != NULL)
    {
        const int report = open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (report >= 0)
        {
            dprintf (report, "close(%d) of a closed descriptor with %d threads running\n", fd, threads);
            void* frames[48];
            backtrace_symbols_fd (frames, backtrace (frames, 48), report);
            realClose (report);
        }
    }
    errno = error;
    return result;
}
