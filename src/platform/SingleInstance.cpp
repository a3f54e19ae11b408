#include "SingleInstance.h"
#include "UsersOwnFolder.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cstring>
#include <sys/file.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform::SingleInstance
{
namespace
{
    constexpr int ioTimeoutMs = 2000;
    constexpr size_t maxMessageBytes = 64 * 1024;

    // Leads every message, so that a bare connection (such as another instance probing
    // whether we are alive) is not mistaken for an empty command line.
    constexpr char messageMarker = 'K';

    constexpr const char* socketName = "vexley-kelm.instance";

    /** Whether the path fits a socket address, with its closing zero. */
    bool fitsAnAddress (const std::string& path)
    {
        return ! path.empty() && path.size() < sizeof (sockaddr_un::sun_path);
    }

    bool makeAddress (const juce::File& socket, sockaddr_un& address)
    {
        const auto path = socket.getFullPathName().toStdString();
        if (! fitsAnAddress (path))
            return false;
        address = {};
        address.sun_family = AF_UNIX;
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    bool waitFor (int fd, short events, int timeoutMs)
    {
        pollfd p { fd, events, 0 };
        return ::poll (&p, 1, timeoutMs) > 0 && (p.revents & events) != 0;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            if (! waitFor (fd, POLLOUT, ioTimeoutMs))
                return false;
            const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    /** Only a process of the same user may talk to us. */
    bool peerIsSameUser (int fd)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
            && credentials.uid == ::getuid();
    }
}

namespace
{
    /** Takes the user's instance lock for the rest of the process's life; false when another
        process holds it. The lock goes with the process, so a crashed instance leaves none. */
    bool takeInstanceLock (const juce::File& socket)
    {
        const auto path = socket.getFullPathName() + ".lock";
        const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            ::close (fd);
            return false;
        }
        return true;  // the descriptor stays open: it holds the lock
    }
}

juce::File socketFile()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        if (const auto socket = juce::File (runtime).getChildFile (socketName); fitsAnAddress (socket.getFullPathName().toStdString()))
            return socket;

    // No runtime folder, or one too deep for a socket address: a short folder of the user's
    // own in /tmp, one per runtime folder, so that separate sessions keep separate instances.
    // Anyone may make folders in /tmp: one that is not this user's private folder is not used.
    const auto folder = juce::File ("/tmp").getChildFile ("vexley-kelm-" + juce::String ((int) ::getuid()) + "-"
                                                          + juce::String::toHexString (runtime.hashCode64()));
    if (ensureUsersOwnFolder (folder).failed())
        return {};
    return folder.getChildFile (socketName);
}

bool sendToRunningInstance (const juce::String& commandLine, const juce::File& socket)
{
    sockaddr_un address;
    if (! makeAddress (socket, address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    bool delivered = false;
    if (::connect (fd, (sockaddr*) &address, sizeof (address)) == 0 && peerIsSameUser (fd))
    {
        const auto text = messageMarker + commandLine.toStdString();
        char acknowledgement = 0;
        delivered = writeAll (fd, text.data(), text.size())
                 && ::shutdown (fd, SHUT_WR) == 0
                 && waitFor (fd, POLLIN, ioTimeoutMs)
                 && ::recv (fd, &acknowledgement, 1, 0) == 1
                 && acknowledgement == '1';
    }

    ::close (fd);
    return delivered;
}

Launch claimOrHandOver (const juce::String& commandLine, const juce::File& socket, int waitMs)
{
    // Without a place for the socket there is nobody to hand over to: this launch starts.
    if (socket == juce::File())
        return Launch::instance;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);
    for (;;)
    {
        if (sendToRunningInstance (commandLine, socket))
            return Launch::handedOver;
        if (takeInstanceLock (socket))
            return Launch::instance;
        // The holder is still starting and not listening yet.
        if (juce::Time::getMillisecondCounter() > deadline)
            return Launch::failed;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

Listener::Listener (Callback callback, const juce::File& socket)
    : onCommandLine (std::move (callback)), socketPath (socket)
{
    sockaddr_un address;
    if (! makeAddress (socketPath, address))
        return;

    listenSocket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return;

    // A socket file left behind by an instance that crashed answers nobody: replace it.
    bool bound = ::bind (listenSocket, (sockaddr*) &address, sizeof (address)) == 0;
    if (! bound && errno == EADDRINUSE)
    {
        const int probe = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool someoneListens = ::connect (probe, (sockaddr*) &address, sizeof (address)) == 0;
        ::close (probe);
        if (! someoneListens && ::unlink (address.sun_path) == 0)
            bound = ::bind (listenSocket, (sockaddr*) &address, sizeof (address)) == 0;
    }

    if (! bound || ::chmod (address.sun_path, 0600) != 0
        || ::listen (listenSocket, 8) != 0 || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        ::close (listenSocket);
        listenSocket = -1;
        return;
    }

    thread = std::thread ([this] { run(); });
}

Listener::~Listener()
{
    if (listenSocket < 0)
        return;

    ::write (wakePipe[1], "x", 1);
    thread.join();
    ::close (listenSocket);
    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
    ::unlink (socketPath.getFullPathName().toRawUTF8());
}

void Listener::run()
{
    for (;;)
    {
        pollfd fds[2] { { listenSocket, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;

        const int client = ::accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;

        if (peerIsSameUser (client))
        {
            std::string received;
            char chunk[4096];
            bool complete = false;
            while (received.size() <= maxMessageBytes && waitFor (client, POLLIN, ioTimeoutMs))
            {
                const auto n = ::recv (client, chunk, sizeof (chunk), 0);
                if (n <= 0)
                {
                    complete = n == 0;
                    break;
                }
                received.append (chunk, (size_t) n);
            }

            if (complete && received.size() <= maxMessageBytes && ! received.empty() && received[0] == messageMarker)
            {
                onCommandLine (juce::String::fromUTF8 (received.data() + 1, (int) received.size() - 1));
                ::send (client, "1", 1, MSG_NOSIGNAL);
            }
        }

        ::close (client);
    }
}
}
