#include "S3ImageCache.h"
#include "HttpStream.h"
#include "LogoRenderer.h"
#include "Pictures.h"
#include "OutsideInput.h"
#include "platform/SystemRoot.h"

juce::CriticalSection S3ImageCache::lock;

namespace
{
    constexpr int downloadTimeoutMs = 10000;

    // The longest one picture or logo may take to come, however steadily it comes.
    constexpr int downloadDeadlineMs = 30000;
}

juce::File S3ImageCache::getDefaultCacheDir()
{
    auto folder = platform::userLibraryFolder().getChildFile ("Vexley Kelm").getChildFile ("image-cache");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::String S3ImageCache::getFileNameForKey (const juce::String& key, const juce::String& extension)
{
    const auto utf8 = key.toUTF8();
    return juce::SHA256 (utf8.getAddress(), utf8.sizeInBytes() - 1).toHexString() + extension;
}

juce::MemoryBlock S3ImageCache::readCached (const juce::File& cacheDir, const juce::String& key, const juce::String& extension)
{
    const juce::ScopedLock scope (lock);
    return outside::readFile (cacheDir.getChildFile (getFileNameForKey (key, extension)), maxBodyBytes).value_or (juce::MemoryBlock());
}

juce::File S3ImageCache::cacheFile (const juce::File& cacheDir, const juce::String& key, const juce::String& extension)
{
    if (! cacheDir.isDirectory())
        cacheDir.createDirectory();
    return cacheDir.getChildFile (getFileNameForKey (key, extension));
}

juce::MemoryBlock S3ImageCache::download (const juce::String& key, const supabase::Session& session,
                                          const supabase::Client& client, const juce::String& bucket)
{
    juce::StringPairArray headers;
    headers.set ("apikey", client.anonKey);
    headers.addArray (supabase::Client::bearer (session.accessToken));

    int status = 0;
    auto stream = http::openStream (client.storageObjectUrl ("authenticated", bucket, key),
                                    juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                        .withExtraHeaders (supabase::Client::toHeaderString (headers))
                                        .withConnectionTimeoutMs (downloadTimeoutMs)
                                        .withStatusCode (&status),
                                    { (juce::int64) maxBodyBytes, downloadDeadlineMs });
    client.tellIfRefused (status, session.accessToken);
    juce::MemoryBlock body;
    if (stream == nullptr || status != 200)
        return body;

    // A body cut off (past the limit or the deadline, or by the link) counts as nothing, like a
    // failed download.
    stream->readIntoMemoryBlock (body);
    if (stream->isError())
        body.reset();
    return body;
}

bool S3ImageCache::store (const juce::File& file, const void* data, size_t size)
{
    // Written beside its place and renamed into it: a crash or a full disk never leaves half
    // a file there to be read at the next start. A temporary file left behind is removed.
    // Unbuffered, so that a short write is reported by the write itself: JUCE's flush drops
    // the result of writing out its buffer.
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile(), 0);
        if (! out.openedOk() || ! out.write (data, size))
            return false;
        out.flush();
        if (! out.getStatus().wasOk())
            return false;
    }
    return temporary.getFile().replaceFileIn (file);
}

juce::Image S3ImageCache::getImageCache (const juce::String& key, const supabase::Session& session,
                                         const supabase::Client& client, const juce::String& bucket,
                                         const juce::File& cacheDir)
{
    if (key.trim().isEmpty())
        return {};

    // A cached picture is read under the lock and decoded after it, so that workers decode
    // pictures side by side.
    if (const auto cachedBytes = readCached (cacheDir, key, ".png"); ! cachedBytes.isEmpty())
        if (auto cached = pictures::decode (cachedBytes.getData(), cachedBytes.getSize()); cached.isValid())
            return cached;

    const juce::ScopedLock scope (lock);
    const auto file = cacheFile (cacheDir, key, ".png");

    // Another worker may have stored it meanwhile. A file that does not decode is removed, so
    // that a damaged entry is fetched again rather than read at every start.
    if (file.existsAsFile())
    {
        const auto bytes = outside::readFile (file, maxBodyBytes).value_or (juce::MemoryBlock());
        if (auto cached = pictures::decode (bytes.getData(), bytes.getSize()); cached.isValid())
            return cached;
        file.deleteFile();
    }

    const auto body = download (key, session, client, bucket);
    if (body.getSize() <= 4)
        return {};

    auto image = pictures::decode (body.getData(), body.getSize());
    if (! image.isValid())
        return {};

    juce::MemoryOutputStream png;
    if (juce::PNGImageFormat().writeImageToStream (image, png))
        store (file, png.getData(), png.getDataSize());
    return image;
}

juce::Image S3ImageCache::drawLogo (const juce::String& key, const supabase::Session& session,
                                    const supabase::Client& client, const juce::String& bucket,
                                    const juce::File& cacheDir, int width, int height)
{
    if (key.trim().isEmpty())
        return {};

    const auto file = [&] {
        const juce::ScopedLock scope (lock);
        return cacheFile (cacheDir, key, ".svg");
    }();
    const auto source = "The logo " + key.quoted();

    // A cached logo that is refused goes, so that the next start fetches it again rather than
    // read it: the verdict itself is never kept on disk, where another instance would read it.
    if (const auto cachedBytes = readCached (cacheDir, key, ".svg"); ! cachedBytes.isEmpty())
    {
        if (auto picture = logos::draw (cachedBytes, width, height, source); picture.isValid())
            return picture;
        const juce::ScopedLock scope (lock);
        file.deleteFile();
    }

    const auto body = [&] {
        const juce::ScopedLock scope (lock);
        return download (key, session, client, bucket);
    }();
    if (body.isEmpty())
        return {};

    auto picture = logos::draw (body, width, height, source);
    if (picture.isValid())
    {
        const juce::ScopedLock scope (lock);
        store (file, body.getData(), body.getSize());
    }
    return picture;
}
