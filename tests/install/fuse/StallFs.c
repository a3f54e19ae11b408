// A file system that answers until it is told to stall, and then answers nothing more.
//
//   vk_fuse_stall <mount point> <owner uid> <held fd>
//
// Mounted in the foreground with allow_other and no attribute or entry caching, so that every
// look at a file reaches it. It holds a root folder, a folder "dir" and a file "file", all
// owned by <owner uid>. After SIGUSR1 (acknowledged by a 0 on <held fd>) every request is held
// for good, and the id of the process that made it is written to <held fd> (4 bytes each), so
// a test can tell who got stuck.
// Only aborting the connection (/sys/fs/fuse/connections/N/abort) frees them.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static volatile sig_atomic_t stalled = 0;
static uid_t owner = 0;
static int heldFd = -1;
static const char contents[] = "data";

static void stall (int signal)
{
    (void) signal;
    stalled = 1;
    const int32_t none = 0;  // said once the stall holds
    if (write (heldFd, &none, sizeof (none)) != (ssize_t) sizeof (none))
        _exit (3);
}

static void holdWhenStalled (void)
{
    if (! stalled)
        return;
    const int32_t pid = (int32_t) fuse_get_context()->pid;
    if (write (heldFd, &pid, sizeof (pid)) != (ssize_t) sizeof (pid))
        _exit (3);
    for (;;)
        pause();
}

static void* init (struct fuse_conn_info* connection, struct fuse_config* config)
{
    (void) connection;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    return NULL;
}

static int getattr (const char* path, struct stat* info, struct fuse_file_info* file)
{
    (void) file;
    holdWhenStalled();
    memset (info, 0, sizeof (*info));
    info->st_uid = owner;
    if (strcmp (path, "/") == 0 || strcmp (path, "/dir") == 0)
    {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (strcmp (path, "/file") == 0)
    {
        info->st_mode = S_IFREG | 0644;
        info->st_nlink = 1;
        info->st_size = sizeof (contents) - 1;
        return 0;
    }
    return -ENOENT;
}

static int readdir (const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                    enum fuse_readdir_flags flags)
{
    (void) offset; (void) file; (void) flags;
    holdWhenStalled();
    fill (buffer, ".", NULL, 0, 0);
    fill (buffer, "..", NULL, 0, 0);
    if (strcmp (path, "/") == 0)
    {
        fill (buffer, "dir", NULL, 0, 0);
        fill (buffer, "file", NULL, 0, 0);
    }
    return 0;
}

static int open_ (const char* path, struct fuse_file_info* file)
{
    (void) path; (void) file;
    holdWhenStalled();
    return 0;
}

static int read_ (const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void) path; (void) file;
    holdWhenStalled();
    const size_t length = sizeof (contents) - 1;
    if ((size_t) offset >= length)
        return 0;
    if (size > length - (size_t) offset)
        size = length - (size_t) offset;
    memcpy (buffer, contents + offset, size);
    return (int) size;
}

static int opendir_ (const char* path, struct fuse_file_info* file)
{
    (void) path; (void) file;
    holdWhenStalled();
    return 0;
}

static int access_ (const char* path, int mask)
{
    (void) path; (void) mask;
    holdWhenStalled();
    return 0;
}

int main (int argc, char* argv[])
{
    if (argc != 4)
        return 2;
    owner = (uid_t) strtoul (argv[2], NULL, 10);
    heldFd = atoi (argv[3]);
    signal (SIGUSR1, stall);

    static const struct fuse_operations operations = {
        .getattr = getattr, .readdir = readdir, .open = open_, .read = read_, .opendir = opendir_,
        .access = access_, .init = init,
    };
    char* arguments[] = { argv[0], argv[1], "-f", "-o", "allow_other", NULL };
    return fuse_main (5, arguments, &operations, NULL);
}
