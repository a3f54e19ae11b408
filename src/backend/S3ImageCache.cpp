#include "S3ImageCache.h"
#include "HttpStream.h"
#include "OutsideInput.h"
#include "platform/SystemRoot.h"

juce::CriticalSection S3ImageCache::lock;

namespace
{
    constexpr int downloadTimeoutMs = 10000;

    juce::Image decodeFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            return {};

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return {};

        const auto bufferSize = (int) juce::jlimit<juce::int64> (32, 8192, file.getSize());
        juce::BufferedInputStream buffered (in, bufferSize);
        return juce::ImageFileFormat::loadFrom (buffered);
    }

    /** The SVG document in the bytes; null unless it is one that gives a drawable (an "svg" root). */
    std::unique_ptr<juce::XmlElement> svgFromBytes (const juce::MemoryBlock& bytes, const juce::String& key)
    {
        if (bytes.isEmpty())  // nothing cached, or a failed download
            return {};

        auto svg = outside::parseXml (bytes, "The logo " + key.quoted(), outside::DocumentType::withoutDeclarations);
        if (svg != nullptr && ! svg->hasTagNameIgnoringNamespace ("svg"))
            svg.reset();
        return svg;
    }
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
    auto base = client.projectUrl;
    if (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    const auto headers = "apikey: " + client.anonKey + "\r\n"
                       + "Authorization: Bearer " + session.accessToken + "\r\n";

    int status = 0;
    auto stream = http::openStream (juce::URL (base + "/storage/v1/object/authenticated/" + bucket + "/" + key),
                                    juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                        .withExtraHeaders (headers)
                                        .withConnectionTimeoutMs (downloadTimeoutMs)
                                        .withStatusCode (&status));
    juce::MemoryBlock body;
    if (stream == nullptr || status != 200 || stream->getTotalLength() > (juce::int64) maxBodyBytes)
        return body;

    // A body past the limit counts as nothing, like a failed download: one byte more is read
    // to tell a body of exactly the limit from a longer one.
    stream->readIntoMemoryBlock (body, (ssize_t) maxBodyBytes + 1);
    if (body.getSize() > maxBodyBytes)
        body.reset();
    return body;
}

bool S3ImageCache::store (const juce::File& file, const void* data, size_t size)
{
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return false;
    out.setPosition (0);
    out.truncate();
    return out.write (data, size) && (out.flush(), out.getStatus().wasOk());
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
        if (auto cached = juce::ImageFileFormat::loadFrom (cachedBytes.getData(), cachedBytes.getSize()); cached.isValid())
            return cached;

    const juce::ScopedLock scope (lock);
    const auto file = cacheFile (cacheDir, key, ".png");

    // Another worker may have stored it meanwhile.
    if (auto cached = decodeFile (file); cached.isValid())
        return cached;

    const auto body = download (key, session, client, bucket);
    if (body.getSize() <= 4)
        return {};

    auto image = juce::ImageFileFormat::loadFrom (body.getData(), body.getSize());
    if (! image.isValid())
        return {};

    juce::MemoryOutputStream png;
    if (juce::PNGImageFormat().writeImageToStream (image, png))
        store (file, png.getData(), png.getDataSize());
    return image;
}

std::unique_ptr<juce::XmlElement> S3ImageCache::getSvgCache (const juce::String& key, const supabase::Session& session,
                                                             const supabase::Client& client, const juce::String& bucket,
                                                             const juce::File& cacheDir)
{
    if (key.trim().isEmpty())
        return {};

    // Parsed after the lock, as a picture is decoded.
    if (const auto cachedBytes = readCached (cacheDir, key, ".svg"); ! cachedBytes.isEmpty())
        if (auto cached = svgFromBytes (cachedBytes, key))
            return cached;

    const juce::ScopedLock scope (lock);
    const auto file = cacheFile (cacheDir, key, ".svg");

    if (const auto cachedBytes = outside::readFile (file, maxBodyBytes))
        if (auto cached = svgFromBytes (*cachedBytes, key))
            return cached;

    const auto body = download (key, session, client, bucket);
    auto svg = svgFromBytes (body, key);
    if (svg != nullptr)
        store (file, body.getData(), body.getSize());
    return svg;
}

void S3ImageCache::downloadSvgToCache (const juce::String& key, const supabase::Session& session,
                                       const supabase::Client& client, const juce::String& bucket,
                                       const juce::File& cacheDir)
{
    if (key.trim().isEmpty())
        return;

    const juce::ScopedLock scope (lock);
    const auto file = cacheFile (cacheDir, key, ".svg");
    if (file.exists())
        return;

    const auto body = download (key, session, client, bucket);
    if (body.getSize() > 0)
        store (file, body.getData(), body.getSize());
}
