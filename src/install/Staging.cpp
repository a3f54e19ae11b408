#include "Staging.h"
#include "platform/UsersOwnFolder.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemRoot.h"
#include "platform/WholeTransfer.h"

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zudivadad::staging
{
namespace
{
    // Large blocks: a package of hundreds of megabytes costs few system calls and progress
    // reports, and memory stays flat.
    constexpr int blockSize = 1 << 18;

    // The longest a slow link keeps what has come from the file, the hash and the bar.
    constexpr double handOnMs = 250;

    constexpr int downloadTimeoutMs = 600000;
    constexpr int maximumRedirects = 5;

    std::atomic<int> stallLimitForTesting { 0 };
    std::atomic<juce::int64> maxBytesForTesting { 0 };
    std::atomic<int> deadlineForTesting { 0 };

    [[noreturn]] void fail (const juce::String& text)
    {
        throw std::runtime_error (text.toStdString());
    }

    juce::String systemError() { return std::strerror (errno); }

    /** The run folders this process stages in, each with the descriptor that holds its lock
        while the run lasts: a start of the app removes only the runs nobody holds. The lock
        goes with the process, so a run cut off by a crash or a kill is free to remove. */
    std::mutex runLocksGuard;
    std::map<juce::String, int> runLocks;

    /** The folder itself, never a link, locked without waiting; -1 (errno set) when it is
        gone, not a folder, or locked by someone. */
    int lockFolder (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            const auto error = errno;
            ::close (fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    /** Whether the locked descriptor is still the folder at that path: the folder may have
        been removed by a sweep between its opening and its lock. */
    bool isStillAt (int fd, const juce::File& folder)
    {
        struct stat opened {}, named {};
        return ::fstat (fd, &opened) == 0 && ::lstat (folder.getFullPathName().toRawUTF8(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    }

    /** Removes one of this process's run folders, then lets its lock go. */
    void removeRun (const juce::File& folder)
    {
        folder.deleteRecursively();
        const std::lock_guard<std::mutex> scope (runLocksGuard);
        if (const auto held = runLocks.find (folder.getFullPathName()); held != runLocks.end())
        {
            ::close (held->second);
            runLocks.erase (held);
        }
    }

    /** An entry name that is absolute or climbs with ".." would land outside "unpacked". */
    bool isSafeEntryName (juce::String name)
    {
        name = name.replaceCharacter ('\\', '/');
        if (name.startsWithChar ('/') || juce::File::isAbsolutePath (name))
            return false;
        return ! juce::StringArray::fromTokens (name, "/", {}).contains ("..");
    }

    /** Zip tools on Unix keep the file mode in the high half of the external attributes. */
    bool isMarkedExecutable (const juce::ZipFile::ZipEntry& entry)
    {
        const auto mode = entry.externalFileAttributes >> 16;
        return ! entry.isSymbolicLink && (mode & S_IFMT) == S_IFREG && (mode & 0111) != 0;
    }

    /** libcrypto, opened at the first hash rather than at launch, where its loading was a
        noticeable part of the start; never closed. */
    struct Crypto
    {
        decltype (&EVP_MD_CTX_new) newContext = nullptr;
        decltype (&EVP_MD_CTX_free) freeContext = nullptr;
        decltype (&EVP_sha256) sha256 = nullptr;
        decltype (&EVP_DigestInit_ex) init = nullptr;
        decltype (&EVP_DigestUpdate) update = nullptr;
        decltype (&EVP_DigestFinal_ex) final = nullptr;

        /** The library's functions; nullptr when it cannot be opened. */
        static const Crypto* get() { return platform::loadedOnce<Crypto>(); }

        bool load()
        {
            const platform::SharedLibrary library ("libcrypto.so.3");
            return library.find (newContext, "EVP_MD_CTX_new") && library.find (freeContext, "EVP_MD_CTX_free")
                && library.find (sha256, "EVP_sha256") && library.find (init, "EVP_DigestInit_ex")
                && library.find (update, "EVP_DigestUpdate") && library.find (final, "EVP_DigestFinal_ex");
        }
    };

    /** SHA-256 through libcrypto, which uses the processor's hashing instructions. */
    class Sha256
    {
    public:
        Sha256() : crypto (Crypto::get())
        {
            if (crypto != nullptr)
                context = crypto->newContext();
            if (context == nullptr || crypto->init (context, crypto->sha256(), nullptr) != 1)
                fail ("SHA-256 unavailable");
        }

        ~Sha256()
        {
            if (context != nullptr)
                crypto->freeContext (context);
        }

        Sha256 (const Sha256&) = delete;
        Sha256& operator= (const Sha256&) = delete;

        void add (const void* data, size_t size) { crypto->update (context, data, size); }

        juce::String toHexString()
        {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            crypto->final (context, digest, &length);
            return juce::String::toHexString (digest, (int) length, 0);
        }

    private:
        const Crypto* crypto;
        EVP_MD_CTX* context = nullptr;
    };

    /** The file is only read back by this process right after: written straight to the page
        cache, without the framework's sync to disk on every flush. */
    class PlainFile
    {
    public:
        explicit PlainFile (const juce::File& file, mode_t mode = 0644)
            : fd (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode)) {}
        ~PlainFile() { close(); }

        bool isOpen() const { return fd >= 0; }

        bool write (const char* data, size_t size)
        {
            return platform::transferWhole (data, size, [this] (const char* at, size_t left) { return ::write (fd, at, left); });
        }

        bool close()
        {
            const auto closed = fd < 0 || ::close (fd) == 0;
            fd = -1;
            return closed;
        }

    private:
        int fd;
    };

    /** Whether the way from `root` down to `path` passes through a link an earlier entry made. */
    bool passesThroughLink (const juce::File& root, const juce::File& path)
    {
        for (auto part = path; part != root; part = part.getParentDirectory())
            if (part.isSymbolicLink())
                return true;
        return false;
    }

    /** Hands the entry's bytes on block by block, counting them itself: the framework's
        inflater goes on past the size an entry declares. False when the entry gives more or
        fewer bytes than it declared, or when `write` fails. */
    bool readExactly (juce::InputStream& in, juce::int64 declared, juce::HeapBlock<char>& buffer,
                      const std::function<bool (const char*, size_t)>& write)
    {
        for (auto left = declared;;)
        {
            // One byte more than is left, to see an entry that goes on.
            const auto got = in.read (buffer, (int) juce::jmin<juce::int64> (blockSize, left + 1));
            if (got <= 0)
                return left == 0;
            if (got > left || ! write (buffer, (size_t) got))
                return false;
            left -= got;
        }
    }

    /** Writes one entry below `unpacked`; false when it cannot, or when it is not what it declares. */
    bool extract (juce::ZipFile& zip, int index, const juce::File& unpacked, juce::HeapBlock<char>& buffer)
    {
        const auto& entry = *zip.getEntry (index);
        const auto name = entry.filename.replaceCharacter ('\\', '/');
        if (name.isEmpty())
            return true;

        const auto target = unpacked.getChildFile (name);
        if (name.endsWithChar ('/'))
            return target == unpacked
                || (target.isAChildOf (unpacked) && ! passesThroughLink (unpacked, target) && target.createDirectory());

        if (! target.isAChildOf (unpacked) || passesThroughLink (unpacked, target.getParentDirectory())
            || ! target.getParentDirectory().createDirectory() || ((target.exists() || target.isSymbolicLink()) && ! target.deleteFile()))
            return false;

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        if (in == nullptr)
            return false;

        if (entry.isSymbolicLink)
        {
            juce::MemoryOutputStream linkTarget;
            return entry.uncompressedSize <= PATH_MAX
                && readExactly (*in, entry.uncompressedSize, buffer,
                                [&] (const char* data, size_t size) { return linkTarget.write (data, size); })
                && juce::File::createSymbolicLink (target, linkTarget.toUTF8(), true);
        }

        // Programs stay runnable; the framework would drop every file's mode.
        PlainFile out (target, isMarkedExecutable (entry) ? 0755 : 0644);
        const auto written = out.isOpen()
                          && readExactly (*in, entry.uncompressedSize, buffer,
                                          [&] (const char* data, size_t size) { return out.write (data, size); })
                          && out.close();
        return written && (target.setLastModificationTime (entry.fileTime), true);
    }
}

juce::File createFreshFolder (const juce::File& root)
{
    if (root == juce::File())
        fail ("Can't create staging dir: this user has no home folder");

    // A shared temporary folder must not let anyone else put files where a privileged helper
    // takes them from.
    for (auto& folder : { root.getParentDirectory(), root })
        if (auto made = platform::ensureUsersOwnFolder (folder); made.failed())
            fail ("Can't create staging dir: " + made.getErrorMessage());

    // A name that is taken (another run in the same millisecond, or a folder left from before
    // a restart of the counter) moves on to the next number, so nothing lands among old files.
    // So does a new folder that a sweep of another start locked (and removes) before this run
    // could lock it.
    auto counter = (juce::int64) juce::Time::getMillisecondCounterHiRes();
    for (;; ++counter)
    {
        const auto folder = root.getChildFile (juce::String::toHexString (counter));
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0755) != 0)
        {
            if (errno != EEXIST)
                fail ("Can't create staging dir: " + systemError());
            continue;
        }

        const auto fd = lockFolder (folder);
        if (fd < 0 && errno != ENOENT && errno != EWOULDBLOCK)
            fail ("Can't create staging dir: " + systemError());
        if (fd >= 0 && isStillAt (fd, folder))
        {
            const std::lock_guard<std::mutex> scope (runLocksGuard);
            runLocks[folder.getFullPathName()] = fd;
            return folder;
        }
        if (fd >= 0)
            ::close (fd);
    }
}

juce::File inFreshFolder (const juce::File& root, const std::function<juce::File (const juce::File& folder)>& stage)
{
    const auto folder = createFreshFolder (root);
    try
    {
        return stage (folder);
    }
    catch (...)
    {
        removeRun (folder);
        throw;
    }
}

void removeRunOf (const juce::File& staged)
{
    const auto unpacked = staged.getParentDirectory();
    if (unpacked.getFileName() == "unpacked")
        removeRun (unpacked.getParentDirectory());
}

void removeAbandonedRuns (const juce::File& root)
{
    for (const auto& run : root.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        // Held: a run of a live process (this one included), which may still be downloading
        // or have a helper copying from it.
        const auto fd = lockFolder (run);
        if (fd < 0)
            continue;
        if (isStillAt (fd, run))
            run.deleteRecursively();
        ::close (fd);
    }
}

void setStallLimitForTesting (int milliseconds)
{
    stallLimitForTesting = milliseconds;
}

void setDownloadLimitsForTesting (http::Limits limits)
{
    maxBytesForTesting = limits.maxBodyBytes > 0 ? limits.maxBodyBytes : 0;
    deadlineForTesting = limits.deadlineMs;
}

std::unique_ptr<http::Stream> openDownload (const juce::URL& url, const juce::String& headers)
{
    auto stream = std::make_unique<http::Stream> (url, juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                           .withExtraHeaders (headers)
                                                           .withConnectionTimeoutMs (downloadTimeoutMs)
                                                           .withNumRedirectsToFollow (maximumRedirects));
    const auto testing = stallLimitForTesting.load();
    stream->setStallLimit (testing > 0 ? testing : stallLimitMs);
    const auto maxBytes = maxBytesForTesting.load();
    const auto deadline = deadlineForTesting.load();
    stream->setLimits ({ maxBytes > 0 ? maxBytes : downloadLimits.maxBodyBytes,
                         deadline > 0 ? deadline : downloadLimits.deadlineMs });
    if (! stream->connect())
        return nullptr;
    return stream;
}

juce::String download (http::Stream& stream, const juce::File& target, const std::function<void (int)>& onProgress)
{
    PlainFile out (target);
    if (! out.isOpen())
        fail ("Can't write temp zip");

    // What is hashed must be exactly what lies in the file: a failed write fails the download.
    Sha256 hash;
    const auto total = stream.getTotalLength();
    juce::int64 written = 0;
    juce::HeapBlock<char> buffer (blockSize);

    for (bool ended = false; ! ended;)
    {
        // Full blocks on a fast link; on a slow one what has come, so the bar moves with it.
        int got = 0;
        const auto handOnAt = juce::Time::getMillisecondCounterHiRes() + handOnMs;
        while (got < blockSize && ! ended)
        {
            const auto piece = stream.readSome (buffer + got, blockSize - got);
            ended = piece <= 0;
            got += juce::jmax (0, piece);
            if (juce::Time::getMillisecondCounterHiRes() >= handOnAt)
                break;
        }
        if (got == 0)
            break;

        if (! out.write (buffer, (size_t) got))
            fail ("Can't write temp zip");
        hash.add (buffer, (size_t) got);

        if (total > 0)
        {
            written += got;
            onProgress ((int) (written * 100 / total));
        }
    }
    if (! out.close())
        fail ("Can't write temp zip");
    return hash.toHexString();
}

void unpack (const juce::File& package, const juce::File& unpacked, juce::int64 maxBytes)
{
    unpacked.createDirectory();

    juce::ZipFile zip (package);
    if (zip.getNumEntries() == 0)
        fail ("Zip is empty");

    // Names and sizes are checked before anything is written. Each entry is then held to its
    // declared size, so the total written stays within the limit too.
    juce::int64 declared = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto& entry = *zip.getEntry (i);
        declared += entry.uncompressedSize;
        if (! isSafeEntryName (entry.filename) || entry.uncompressedSize < 0 || declared > maxBytes)
            fail ("Unzip failed");
    }

    // Entries are written one by one; none may pass through a link an earlier entry made.
    juce::HeapBlock<char> buffer (blockSize);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (! extract (zip, i, unpacked, buffer))
        {
            // Nothing half unpacked stays behind for a later step to pick up.
            for (const auto& child : unpacked.findChildFiles (juce::File::findFilesAndDirectories, false))
                child.deleteRecursively();
            fail ("Unzip failed");
        }
    }
}
}
