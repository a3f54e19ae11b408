// Preloaded into helpers by a test: each process's first renameat2 waits (up to ten seconds)
// until as many processes as VK_RENAME_HOLD_COUNT have reached theirs, counted as files in
// the folder VK_RENAME_HOLD names. Whatever the helpers looked at before they move, they
// looked at before any of them moved.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*Rename) (int, const char*, int, const char*, unsigned int);

static char holdFolder[4096];
static int expected = 0;
static int held = 0;

__attribute__ ((constructor)) static void readHold (void)
{
    const char* folder = getenv ("VK_RENAME_HOLD");
    const char* count = getenv ("VK_RENAME_HOLD_COUNT");
    if (folder != NULL && count != NULL && strlen (folder) < sizeof (holdFolder))
    {
        strcpy (holdFolder, folder);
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

int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (expected > 0 && ! held)
    {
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
    const Rename real = (Rename) dlsym (RTLD_NEXT, "renameat2");
    return real (fromFolder, from, toFolder, to, flags);
}
