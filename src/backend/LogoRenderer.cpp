/*
 * Runs the logo renderer as a child process whose standard input and output are one end of a Unix
 * socket pair, sends it one request at a time under a deadline, and turns its answers into JUCE
 * images. The free draw hashes the bytes, skips ones already refused, checks them with
 * logos::read, then calls Renderer::draw, which starts the process when needed, sends, reads the
 * answer and ends the process on any failure. The Renderer's mutex guards process and channel, and
 * every member that touches them runs under it. Refused hashes live in a process-wide set behind
 * their own lock.
 */
#include "LogoRenderer.h"
#include "LogoProtocol.h"
#include "Logos.h"
#include "OutsideInput.h"
#include "platform/WholeTransfer.h"

#include <juce_cryptography/juce_cryptography.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace logos
{
namespace
{
    using Clock = std::chrono::steady_clock;

    // Clamped to 0 through 1,000,000 so it fits poll's int timeout; a passed deadline gives 0,
    // which makes poll return at once.
    int msLeft (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return (int) juce::jlimit<long long> (0, 1'000'000, left);
    }

    /** Waits until the socket is ready for the events or the deadline passes. */
    bool waitFor (int socket, short events, Clock::time_point deadline)
    {
        // poll is retried only when a signal interrupts it, with the time left recomputed each
        // pass so the deadline still holds; a timeout or any other error returns false.
        for (;;)
        {
            pollfd entry { socket, events, 0 };
            const auto ready = ::poll (&entry, 1, msLeft (deadline));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    }

    /** Reads exactly the bytes asked for before the deadline; tells when the deadline passed. */
    struct BoundedReader
    {
        int socket;
        Clock::time_point deadline;
        // Set only when waiting stopped with no time left, so a poll failure before the deadline
        // counts as the renderer ending, not as a timeout.
        bool timedOut = false;

        // Matches logoprotocol::Read, so readAnswer can pull bytes through it. MSG_DONTWAIT keeps
        // recv from blocking past the deadline once poll has said the socket is readable.
        bool operator() (void* dest, size_t bytes)
        {
            return platform::transferWhole (static_cast<char*> (dest), bytes, [this] (char* at, size_t left) -> ssize_t
            {
                if (! waitFor (socket, POLLIN, deadline))
                {
                    timedOut = msLeft (deadline) == 0;
                    return 0;
                }
                return ::recv (socket, at, left, MSG_DONTWAIT);
            });
        }
    };

    // draw starts a fresh renderer on ended, but gives up on timedOut.
    enum class Sent { all, ended, timedOut };

    Sent sendAll (int socket, const std::string& bytes, Clock::time_point deadline)
    {
        bool timedOut = false;
        const auto sent = platform::transferWhole (bytes.data(), bytes.size(), [&] (const char* at, size_t left) -> ssize_t
        {
            if (! waitFor (socket, POLLOUT, deadline))
            {
                timedOut = msLeft (deadline) == 0;
                return 0;
            }
            // Never SIGPIPE: a renderer that has ended must not end the app.
            return ::send (socket, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        // A complete send wins; otherwise the flag set in the lambda tells a passed deadline from
        // a renderer that stopped taking bytes.
        return sent ? Sent::all : timedOut ? Sent::timedOut : Sent::ended;
    }

    // Decodes the waitpid status that end returns: the signal number when the process was killed,
    // otherwise its exit status.
    juce::String howItEnded (int status)
    {
        if (WIFSIGNALED (status))
            return "the renderer ended on signal " + juce::String (WTERMSIG (status)) + " while drawing it";
        return "the renderer ended with status " + juce::String (WEXITSTATUS (status)) + " while drawing it";
    }

    juce::Image toImage (const logoprotocol::Answer& answer)
    {
        // Not cleared, since every row is overwritten below.
        juce::Image picture (juce::Image::ARGB, (int) answer.width, (int) answer.height, false);
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) answer.width * 4;
        // Copied row by row because the image's line stride may differ from the packed width * 4
        // rows of the answer. readAnswer guarantees width * height * 4 bytes.
        for (int y = 0; y < (int) answer.height; ++y)
            std::memcpy (pixels.getLinePointer (y), answer.pixels.data() + rowBytes * (size_t) y, rowBytes);
        return picture;
    }

    bool anyVisible (const std::vector<uint8_t>& pixels)
    {
        static_assert (sizeof (juce::PixelARGB) == 4);
        // In premultiplied pixels an alpha of 0 means fully transparent. Each pixel is copied out
        // rather than cast, so the byte vector's alignment does not matter. An empty vector gives
        // false.
        for (size_t i = 0; i + 4 <= pixels.size(); i += 4)
        {
            juce::PixelARGB pixel;
            std::memcpy (&pixel, pixels.data() + i, 4);
            if (pixel.getAlpha() != 0)
                return true;
        }
        return false;
    }

    /** The renderer's environment: none of the app's, only a sanitizer's options in a test build. */
    std::vector<std::string> rendererEnvironment()
    {
        std::vector<std::string> kept;
        // Only these sanitizer variables pass through; everything else in the app's environment is
        // dropped.
        for (auto* name : { "TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" })
            if (const char* value = std::getenv (name))
                kept.push_back (std::string (name) + "=" + value);
        return kept;
    }

    std::mutex programLock;
    // Guarded by programLock; an empty File means no override is set.
    juce::File programForTesting;

    struct Refusals
    {
        std::mutex lock;
        std::set<juce::String> hashes;
    };

    Refusals& refusals()
    {
        // Allocated once and never deleted, so calls made while the process exits still find it.
        static auto* kept = new Refusals();
        return *kept;
    }

    void remember (const juce::String& hash)
    {
        auto& kept = refusals();
        const std::lock_guard<std::mutex> scope (kept.lock);
        kept.hashes.insert (hash);
    }
}

Renderer::Renderer (juce::File programToRun, int deadline)
    : program (std::move (programToRun)), deadlineMs (deadline)
{
}

Renderer::~Renderer()
{
    // Taken so that a draw running on another thread finishes before the process is killed.
    const std::lock_guard<std::mutex> scope (lock);
    end();
}

pid_t Renderer::processId()
{
    // Waits while a draw is in progress, since draw holds the lock for the whole exchange.
    const std::lock_guard<std::mutex> scope (lock);
    return process;
}

bool Renderer::start()
{
    int sockets[2];
    // CLOEXEC keeps both ends from leaking into the child beyond the one dup2 places on its
    // standard input and output.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_adddup2 (&files, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&files, sockets[1], STDOUT_FILENO);
    // Nothing else of the app's: no open files, no sockets.
    posix_spawn_file_actions_addclosefrom_np (&files, STDERR_FILENO + 1);

    const auto path = program.getFullPathName().toStdString();
    auto environment = rendererEnvironment();
    // envp points into environment's strings, which must outlive the posix_spawn call.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (entry.data());
    envp.push_back (nullptr);
    char* argv[] = { const_cast<char*> (path.c_str()), nullptr };

    pid_t pid = -1;
    const auto spawned = ::posix_spawn (&pid, path.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&files);
    ::close (sockets[1]);
    if (spawned != 0)
    {
        ::close (sockets[0]);
        return false;
    }

    process = pid;
    channel = sockets[0];

    char greeting[sizeof (logoprotocol::greeting)];
    // Uses the longer start deadline of 10 s, not the per-draw one, while the renderer sets its
    // limits and greets.
    BoundedReader read { channel, Clock::now() + std::chrono::milliseconds (startDeadlineMs) };
    if (read (greeting, sizeof (greeting)) && std::memcmp (greeting, logoprotocol::greeting, sizeof (greeting)) == 0)
        return true;

    // A missing or wrong greeting kills and reaps the process and closes the channel, leaving
    // process at -1.
    end();
    return false;
}

// Must run under lock. Returns the waitpid status, or 0 when no process was running. After it, the
// next draw starts a fresh renderer.
int Renderer::end()
{
    int status = 0;
    if (process > 0)
    {
        // Killed first: a renderer that is stopped or spinning is reaped at once.
        ::kill (process, SIGKILL);
        while (::waitpid (process, &status, 0) < 0 && errno == EINTR) {}
    }
    if (channel >= 0)
        ::close (channel);
    process = -1;
    channel = -1;
    return status;
}

Renderer::Drawn Renderer::draw (const std::string& document, int width, int height)
{
    // Checked before locking, and without remembering the logo, since the size is the caller's
    // choice. For example, 2048 x 4096 is 8,388,608 pixels, above maxPixels, and is refused.
    if (width <= 0 || height <= 0 || ! logoprotocol::sizeAllowed ((uint32_t) width, (uint32_t) height)
        || document.size() > logoprotocol::maxDocumentBytes)
        return { {}, "it is asked for at a size the renderer does not draw" };

    const auto request = logoprotocol::encodeRequest ((uint32_t) width, (uint32_t) height, document.data(), document.size());
    const std::lock_guard<std::mutex> scope (lock);

    // A renderer that ended between requests (it ends itself once it has used much of its CPU
    // time) is no fault of this logo: it is tried once more on a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (process < 0 && ! start())
            return { {}, "the renderer " + program.getFullPathName().quoted() + " could not be started" };

        // One deadline covers sending and reading, and it is renewed for each attempt.
        const auto deadline = Clock::now() + std::chrono::milliseconds (deadlineMs);
        const auto sent = sendAll (channel, request, deadline);
        if (sent == Sent::ended)
        {
            end();
            continue;
        }

        BoundedReader read { channel, deadline };
        if (sent == Sent::all)
        {
            // Runs with the lock held.
            if (whenRequestSent)
                whenRequestSent (process);
            if (auto answer = logoprotocol::readAnswer (std::ref (read), (uint32_t) width, (uint32_t) height))
            {
                if (! answer->drawn)
                    return { {}, "the renderer refused it: " + juce::String::fromUTF8 (answer->reason.data(), (int) answer->reason.size()) };
                if (! anyVisible (answer->pixels))
                    return { {}, "it draws no visible pixel" };
                return { toImage (*answer), {} };
            }
        }

        // A timeout while sending or reading ends the renderer and refuses the logo without a
        // second attempt.
        if (sent == Sent::timedOut || read.timedOut)
        {
            end();
            return { {}, "it was not drawn within " + juce::String (deadlineMs) + " ms" };
        }

        // Reached when the answer was malformed or the stream ended. If the renderer was still
        // alive, end kills it, the status shows SIGKILL, and the logo is refused. Only a clean
        // exit with status 0 on the first attempt tries again.
        const auto status = end();
        if (attempt == 0 && WIFEXITED (status) && WEXITSTATUS (status) == 0)
            continue;
        return { {}, howItEnded (status) };
    }
    // Reached only when the second attempt's send found the renderer already gone.
    return { {}, "the renderer ended before it read it" };
}

juce::File rendererProgram()
{
    {
        const std::lock_guard<std::mutex> scope (programLock);
        if (programForTesting != juce::File())
            return programForTesting;
    }
    // An executable at .../A/B/app gives .../A/Helpers/LogoRenderer.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory().getParentDirectory().getChildFile ("Helpers").getChildFile ("LogoRenderer");
}

void setRendererProgramForTesting (const juce::File& program)
{
    const std::lock_guard<std::mutex> scope (programLock);
    programForTesting = program;
}

Renderer& sharedRenderer()
{
    // The program is resolved once, at the first call; a later setRendererProgramForTesting does
    // not change the shared renderer.
    static auto* renderer = new Renderer (rendererProgram());
    return *renderer;
}

bool refused (const juce::String& sha256)
{
    auto& kept = refusals();
    const std::lock_guard<std::mutex> scope (kept.lock);
    return kept.hashes.count (sha256) > 0;
}

juce::Image draw (const juce::MemoryBlock& bytes, int width, int height, const juce::String& source, Renderer& renderer)
{
    // A bad size is rejected before hashing and is not remembered, since it says nothing about the
    // bytes.
    if (width <= 0 || height <= 0 || ! logoprotocol::sizeAllowed ((uint32_t) width, (uint32_t) height))
        return {};

    // The hash is of the raw bytes, so identical bytes from any source share one verdict.
    const auto hash = juce::SHA256 (bytes).toHexString();
    if (refused (hash))
        return {};

    // The checks are a cheap first filter: what they refuse never costs a renderer's time.
    const auto svg = logos::read (bytes, source);
    if (svg == nullptr)
    {
        // logos::read has already logged its own refusal, so only the hash is remembered here.
        remember (hash);
        return {};
    }

    // In JUCE's default layout: its single-line one writes a null line end after a text.
    auto drawn = renderer.draw (svg->toString().toStdString(), width, height);
    if (drawn.picture.isValid())
        return drawn.picture;

    // Remembered before logging, so later draws of these bytes stop at refused() without reaching
    // the renderer.
    remember (hash);
    outside::logRefusal (source, drawn.refusal);
    return {};
}
}
