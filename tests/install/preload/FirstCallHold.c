// Preloaded into helpers by tests: the process's first call of the function VK_HOLD_AT names
// (renameat2 or flock) waits, up to ten seconds, until the folder VK_HOLD holds VK_HOLD_COUNT
// files. Each process that comes to the call leaves a file there first; a test may add one to
// let a process go. So whatever helpers did before that call, they all did before any went on.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char holdFolder[4096];
static char holdAt[64];
static int expected = 0;
static int held = 0;

__attribute__ ((constructor)) static void readHold (void)
{
    const char* folder = getenv ("VK_HOLD");
    const char* at = getenv ("VK_HOLD_AT");
    const char* count = getenv ("VK_HOLD_COUNT");
    if (folder != NULL && at != NULL && count != NULL && strlen (folder) < sizeof (holdFolder) && strlen (at) < sizeof (holdAt))
    {
        strcpy (holdFolder, folder);
        strcpy (holdAt, at);
        expected = atoi (count);
    }
}

static int arrived (void)
{
    DIR* folder = opendir (holdFolder);
    if (folder == NULL)
        return 0;
    int count = 0;
    for (struct dirent* entry; (entry = readdir (folder)) != NULL;)
        count += entry->d_name[0] != '.';
    closedir (folder);
    return count;
}

static void holdAtFirstCall (const char* function)
{
    if (expected <= 0 || held || strcmp (function, holdAt) != 0)
        return;
    held = 1;
    char mark[4200];
    snprintf (mark, sizeof (mark), "%s/%d", holdFolder, (int) getpid());
    const int made = open (mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0)
        close (made);
    const struct timespec pause = { 0, 1000000 };
    for (int waited = 0; waited < 10000 && arrived() < expected; ++waited)
        nanosleep (&pause, NULL);
}

int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    holdAtFirstCall ("renameat2");
    typedef int (*Rename) (int, const char*, int, const char*, unsigned int);
    const Rename real = (Rename) dlsym (RTLD_NEXT, "renameat2");
    return real (fromFolder, from, toFolder, to, flags);
}

int flock (int fd, int operation)
{
    holdAtFirstCall ("flock");
    typedef int (*Lock) (int, int);
    const Lock real = (Lock) dlsym (RTLD_NEXT, "flock");
    return real (fd, operation);
}
