// Preloaded into a helper by its tests: writes the name of every variable the program asks
// its environment for before its main runs, one a line, to the file VK_ENVIRONMENT_WATCH names.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

typedef char* (*Lookup) (const char*);
typedef int (*Main) (int, char**, char**);
typedef int (*StartMain) (Main, int, char**, void (*) (void), void (*) (void), void (*) (void), void*);

static int logFile = -1;
static int mainRunning = 0;
static Main programMain = NULL;

static Lookup real (const char* name)
{
    return (Lookup) dlsym (RTLD_NEXT, name);
}

__attribute__ ((constructor)) static void openLog (void)
{
    const Lookup lookup = real ("getenv");
    const char* path = lookup != NULL ? lookup ("VK_ENVIRONMENT_WATCH") : NULL;
    if (path != NULL)
        logFile = open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

static void note (const char* name)
{
    if (logFile >= 0 && ! mainRunning && name != NULL)
    {
        if (write (logFile, name, strlen (name)) < 0 || write (logFile, "\n", 1) < 0)
            return;
    }
}

char* getenv (const char* name)
{
    note (name);
    const Lookup lookup = real ("getenv");
    return lookup != NULL ? lookup (name) : NULL;
}

char* secure_getenv (const char* name)
{
    note (name);
    const Lookup lookup = real ("secure_getenv");
    return lookup != NULL ? lookup (name) : NULL;
}

static int watchedMain (int argc, char** argv, char** envp)
{
    mainRunning = 1;
    return programMain (argc, argv, envp);
}

// The program's static initialisers run inside the C library's start, before its main.
int __libc_start_main (Main main, int argc, char** argv, void (*init) (void), void (*fini) (void),
                       void (*rtldFini) (void), void* stackEnd)
{
    programMain = main;
    const StartMain start = (StartMain) dlsym (RTLD_NEXT, "__libc_start_main");
    return start (watchedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
