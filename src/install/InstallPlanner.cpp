#include "InstallPlanner.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zudivadad
{
namespace
{
    constexpr int downloadTimeoutMs = 600000;
    constexpr int chunkSize = 8192;
    constexpr size_t zipWriteBufferSize = 16384;

    [[noreturn]] void fail (const juce::String& text)
    {
        throw std::runtime_error (text.toStdString());
    }

    juce::String systemError() { return std::strerror (errno); }

    /** The staging root is the user's own, private folder: a shared temporary folder must not
        let anyone else put files where the privileged helper takes them from. */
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

    /** A new folder named by the millisecond counter in hex. A name that is taken (another
        install in the same millisecond, or a folder left from before a restart of the
        counter) moves on to the next number, so a package never lands among old files. */
    juce::File createFreshStagingFolder()
    {
        const auto root = installStagingRoot();
        if (auto made = ensurePrivateFolder (root); made.failed())
            fail ("Can't create staging dir: " + made.getErrorMessage());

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

    std::unique_ptr<juce::InputStream> openPackageStream (const DownloadProductVersion& version,
                                                          const supabase::Client& client,
                                                          const supabase::Session& session)
    {
        auto base = client.projectUrl;
        if (base.endsWithChar ('/'))
            base = base.dropLastCharacters (1);

        const juce::URL url (base + "/storage/v1/object/authenticated/kelm-product-downloads/"
                             + version.downloadLinkMac);

        // Only the user's bearer: the package bucket wants no project key.
        auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                           .withExtraHeaders ("Authorization: Bearer " + session.accessToken)
                           .withConnectionTimeoutMs (downloadTimeoutMs)
                           .withNumRedirectsToFollow (5);
        return url.createInputStream (options);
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

    /** Lowercase hex digest. Read through a large buffer: the hasher asks for 64 bytes at a time. */
    juce::String sha256Of (const juce::File& file)
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return {};
        juce::BufferedInputStream buffered (in, 1 << 20);
        return juce::SHA256 (buffered).toHexString();
    }

    /** An entry name that is absolute or climbs with ".." would land outside "unpacked". */
    bool isSafeEntryName (juce::String name)
    {
        name = name.replaceCharacter ('\\', '/');
        if (name.startsWithChar ('/') || juce::File::isAbsolutePath (name))
            return false;
        return ! juce::StringArray::fromTokens (name, "/", {}).contains ("..");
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
            if (zip.uncompressEntry (i, unpacked, juce::ZipFile::OverwriteFiles::yes,
                                     juce::ZipFile::FollowSymlinks::no).failed())
                fail ("Unzip failed");
    }

    juce::var checkedFiles (const DownloadProductVersion& version)
    {
        if (version.manifestJson.isEmpty())
            fail ("manifest.json missing");
        if (! version.manifest.isObject())
            fail ("manifest.json malformed");

        auto files = version.manifest["files"];
        if (! files.isArray())
            fail ("manifest.json missing \"files\"");
        return files;
    }

    juce::var toVar (const InstallPlanner::Plan& plan)
    {
        juce::Array<juce::var> moves;
        for (auto& op : plan.ops)
        {
            auto* move = new juce::DynamicObject();
            move->setProperty ("stagedFile", op.stagedFile);
            move->setProperty ("destSymbol", op.destSymbol);
            move->setProperty ("destSubPath", op.destSubPath);
            moves.add (juce::var (move));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("stagingDir", plan.stagingDir);
        object->setProperty ("moves", moves);
        return juce::var (object);
    }
}

juce::File installStagingRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ZudivaDadStaging");
}

bool InstallPlanner::shouldIncludeFile (const juce::String& src, const FormatSelection& selection)
{
    const auto lower = src.toLowerCase();
    if (lower.endsWith (".vst3"))
        return selection.vst3;
    if (lower.endsWith (".component"))
        return selection.au;
    if (lower.endsWith (".aaxplugin"))
        return selection.aax;
    return true;
}

juce::File InstallPlanner::writePlanJson (const DownloadProductVersion& version,
                                          const supabase::Client& client,
                                          const supabase::Session& session,
                                          std::function<void (int)> onProgress,
                                          std::function<void (const juce::String&)> onStatus,
                                          const FormatSelection& selection)
{
    onStatus ("Downloading");
    onProgress (0);

    if (version.downloadLinkMac.isEmpty())
        fail ("No download URL for this platform");

    const auto stagingFolder = createFreshStagingFolder();

    auto stream = openPackageStream (version, client, session);
    if (stream == nullptr)
        fail ("Download failed");

    const auto package = stagingFolder.getChildFile ("package.zip");
    download (*stream, package, onProgress);
    stream.reset();
    onProgress (100);

    onStatus ("Verifying...");
    if (version.sha256Mac.isNotEmpty() && ! sha256Of (package).equalsIgnoreCase (version.sha256Mac))
        fail ("SHA-256 mismatch");

    const auto unpacked = stagingFolder.getChildFile ("unpacked");
    unpack (package, unpacked);

    Plan plan { version, stagingFolder.getFullPathName(), {} };
    for (auto& entry : PluginInstallChecker::usableEntries (checkedFiles (version)))
    {
        if (! shouldIncludeFile (entry.src, selection))
            continue;

        const auto staged = unpacked.getChildFile (entry.src);
        plan.ops.add ({ staged.getFullPathName(), entry.dest, staged.getFileName() });
    }

    onStatus ("Installing...");

    const auto planFile = unpacked.getChildFile ("plan.json");
    planFile.replaceWithText (juce::JSON::toString (toVar (plan), true), false, false, nullptr);

    onProgress (100);
    return planFile;
}
}
