#include "Staging.h"
#include "backend/Records.h"
#include "platform/SystemRoot.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zudivadad::staging
{
namespace
{
    constexpr int chunkSize = 8192;
    constexpr size_t zipWriteBufferSize = 16384;

    [[noreturn]] void fail (const juce::String& text)
    {
        throw std::runtime_error (text.toStdString());
    }

    juce::String systemError() { return std::strerror (errno); }

    /** The staging root is the user's own, private folder: a shared temporary folder must not
        let anyone else put files where a privileged helper takes them from. */
    juce::Result ensurePrivateFolder (const juce::File& folder)
    {
        const auto path = folder.getFullPathName();
        if (! folder.getParentDirectory().createDirectory())
            return juce::Result::fail ("cannot create " + folder.getParentDirectory().getFullPathName());

        if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return juce::Result::fail (systemError());

        struct stat info {};
        if (::lstat (path.toRawUTF8(), &info) != 0)
            return juce::Result::fail (systemError());
        if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
            return juce::Result::fail (path + " is not a folder of this user");
        if ((info.st_mode & 0077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
            return juce::Result::fail (systemError());
        return juce::Result::ok();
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
}

juce::File stagingRoot (const char* name, unsigned user)
{
    std::vector<char> buffer (1 << 14);
    passwd account {};
    passwd* found = nullptr;
    if (::getpwuid_r ((uid_t) user, &account, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};

    const auto* home = reinterpret_cast<const juce::uint8*> (found->pw_dir);
    if (! records::isWellFormedUtf8 (home, std::strlen (found->pw_dir)))
        return {};
    return platform::systemPath (juce::String::fromUTF8 (found->pw_dir)).getChildFile (".cache/vexley-kelm").getChildFile (name);
}

juce::File createFreshFolder (const juce::File& root)
{
    if (root == juce::File())
        fail ("Can't create staging dir: this user has no home folder");

    for (auto& folder : { root.getParentDirectory(), root })
        if (auto made = ensurePrivateFolder (folder); made.failed())
            fail ("Can't create staging dir: " + made.getErrorMessage());

    // A name that is taken (another run in the same millisecond, or a folder left from before
    // a restart of the counter) moves on to the next number, so nothing lands among old files.
    auto counter = (juce::int64) juce::Time::getMillisecondCounterHiRes();
    for (;; ++counter)
    {
        const auto folder = root.getChildFile (juce::String::toHexString (counter));
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0755) == 0)
            return folder;
        if (errno != EEXIST)
            fail ("Can't create staging dir: " + systemError());
    }
}

void download (juce::InputStream& stream, const juce::File& target, const std::function<void (int)>& onProgress)
{
    juce::FileOutputStream out (target, zipWriteBufferSize);
    if (out.failedToOpen())
        fail ("Can't write temp zip");

    const auto total = stream.getTotalLength();
    juce::int64 written = 0;
    juce::HeapBlock<char> buffer (chunkSize);

    while (! stream.isExhausted())
    {
        const auto got = stream.read (buffer, chunkSize);
        if (got <= 0)
            break;

        out.write (buffer, (size_t) got);
        if (total > 0)
        {
            written += got;
            onProgress ((int) (written * 100 / total));
        }
    }
    out.flush();
}

juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};
    // Read through a large buffer: the hasher asks for 64 bytes at a time.
    juce::BufferedInputStream buffered (in, 1 << 20);
    return juce::SHA256 (buffered).toHexString();
}

void unpack (const juce::File& package, const juce::File& unpacked)
{
    unpacked.createDirectory();

    juce::ZipFile zip (package);
    if (zip.getNumEntries() == 0)
        fail ("Zip is empty");

    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (! isSafeEntryName (zip.getEntry (i)->filename))
            fail ("Unzip failed");

    // Entries are written one by one; none may pass through a link an earlier entry made.
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto& entry = *zip.getEntry (i);
        if (zip.uncompressEntry (i, unpacked, juce::ZipFile::OverwriteFiles::yes,
                                 juce::ZipFile::FollowSymlinks::no).failed())
            fail ("Unzip failed");

        // The framework writes every file without its mode; a program must stay runnable.
        if (isMarkedExecutable (entry))
            unpacked.getChildFile (entry.filename).setExecutePermission (true);
    }
}
}
