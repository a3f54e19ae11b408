/*
 * Mounts a FUSE file system served by the VK_FUSE_STALL program inside a private mount namespace,
 * so a test can freeze its requests and later fail them. The constructor works through its steps
 * in order. At the first step that cannot be done, it records why in `unavailable` and stops. The
 * daemon writes to the `held` pipe, which stall() and heldRequests() read as 32-bit pids after
 * stall() sends SIGUSR1. abort() writes to the connection's fusectl abort file. The destructor
 * aborts, kills the daemon, detaches the mount and closes the pipe.
 */
#include "StalledFileSystem.h"
#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vktest
{
StalledFileSystem::StalledFileSystem (const juce::File& point, uid_t owner) : mountPoint (point)
{
#ifndef VK_FUSE_STALL
    (void) owner;
    unavailable = "built without libfuse3 (libfuse3-dev)";
    return;
#else
    if (::access ("/dev/fuse", R_OK | W_OK) != 0)
    {
        unavailable = "no /dev/fuse on this machine";
        return;
    }
    // Both calls are needed: a new namespace alone still shares mounts with the host until / is
    // made recursively private.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        unavailable = "no mount namespace of its own: " + juce::String (std::strerror (errno));
        return;
    }
    const auto connections = juce::File ("/sys/fs/fuse/connections");
    if (connections.getNumberOfChildFiles (juce::File::findDirectories) == 0)
        ::mount ("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);

    mountPoint.createDirectory();
    struct stat before {};
    ::stat (mountPoint.getFullPathName().toRawUTF8(), &before);
    // O_CLOEXEC keeps both ends out of other children; the child below makes its own copy that
    // survives exec.
    if (::pipe2 (held, O_CLOEXEC) != 0)
        return;
    daemon = ::fork();
    if (daemon == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        const int heldFd = ::dup (held[1]);  // without close-on-exec
        const auto owned = std::to_string (owner), fd = std::to_string (heldFd);
        const auto point = mountPoint.getFullPathName().toStdString();
        ::execl (VK_FUSE_STALL, VK_FUSE_STALL, point.c_str(), owned.c_str(), fd.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    ::close (held[1]);
    // Closing the parent's write end lets a read hit end of file once the daemon exits, which
    // stops heldRequests.
    held[1] = -1;

    struct stat mounted {};
    const bool up = pumpUntil ([&]
    {
        // The mount is up once the mount point's device differs from the one seen before mounting.
        return ::stat (mountPoint.getFullPathName().toRawUTF8(), &mounted) == 0 && mounted.st_dev != before.st_dev;
    });
    if (! up)
    {
        unavailable = "cannot mount a FUSE file system here";
        return;
    }
    // fusectl names each connection by its device number packed as major << 20 | minor; major 0
    // and minor 53 give "53/abort".
    abortFile = connections.getChildFile (juce::String ((::major (mounted.st_dev) << 20) | ::minor (mounted.st_dev)) + "/abort");
    if (! abortFile.existsAsFile())
        unavailable = "no FUSE control file system to abort the connection with";
#endif
}

StalledFileSystem::~StalledFileSystem()
{
    abort();
    if (daemon > 0)
    {
        ::kill (daemon, SIGKILL);
        ::waitpid (daemon, nullptr, 0);
    }
    ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    for (auto fd : held)
        if (fd >= 0)
            ::close (fd);
}

void StalledFileSystem::abort()
{
    if (abortFile == juce::File())
        return;
    const int fd = ::open (abortFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto written = ::write (fd, "1", 1);
    ::close (fd);
}

bool StalledFileSystem::stall()
{
    ::kill (daemon, SIGUSR1);
    // True only when exactly one value, 0, arrives within 30 seconds.
    return heldRequests (30000) == std::vector<pid_t> { 0 };
}

std::vector<pid_t> StalledFileSystem::heldRequests (int waitMs)
{
    std::vector<pid_t> pids;
    pollfd waiting { held[0], POLLIN, 0 };
    // Only the first poll waits up to waitMs; once a pid has arrived, later polls use 0 and only
    // drain what is already queued.
    for (std::int32_t pid = 0; ::poll (&waiting, 1, pids.empty() ? waitMs : 0) > 0;)
    {
        if (::read (held[0], &pid, sizeof (pid)) != (ssize_t) sizeof (pid))
            break;
        pids.push_back ((pid_t) pid);
    }
    return pids;
}
}
