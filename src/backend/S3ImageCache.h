#pragma once

#include <juce_cryptography/juce_cryptography.h>
#include <juce_graphics/juce_graphics.h>
#include "Supabase.h"

namespace juce { class Drawable; }

/** Product pictures and SVG logos from the backend's storage, kept on disk so that
    later cards and later runs read them from there. Every call that touches the
    cache folder, its download included, holds one process-wide lock; a cached file is
    decoded or parsed after the lock, so that workers do that side by side. */
class S3ImageCache
{
public:
    static juce::File getDefaultCacheDir();
    static juce::String getFileNameForKey (const juce::String& key, const juce::String& extension);

    /** The picture from the cache, else downloaded and stored as PNG; null when nothing usable was found. */
    static juce::Image getImageCache (const juce::String& key, const supabase::Session& session,
                                      const supabase::Client& client, const juce::String& bucket,
                                      const juce::File& cacheDir);

    /** The logo's SVG document from the cache, else downloaded and stored as it came; null when
        nothing usable was found (text that is not an SVG document). Safe on any thread, so a
        worker can parse the logo and leave only the drawable to the message thread. */
    static std::unique_ptr<juce::XmlElement> getSvgCache (const juce::String& key, const supabase::Session& session,
                                                          const supabase::Client& client, const juce::String& bucket,
                                                          const juce::File& cacheDir);

    /** The logo from the cache, else downloaded and stored as it came; null when nothing usable
        was found. Defined with the interface kit, which owns drawables. */
    static std::unique_ptr<juce::Drawable> getSvgDrawableCache (const juce::String& key, const supabase::Session& session,
                                                                const supabase::Client& client, const juce::String& bucket,
                                                                const juce::File& cacheDir);

    /** Stores the logo's bytes unchecked unless a file for the key is already there. */
    static void downloadSvgToCache (const juce::String& key, const supabase::Session& session,
                                    const supabase::Client& client, const juce::String& bucket,
                                    const juce::File& cacheDir);

    static juce::CriticalSection lock;

    /** The largest picture or logo body read into memory: far above any card's picture. */
    static constexpr size_t maxBodyBytes = 16 * 1024 * 1024;

    /** The object's bytes when the storage answered 200 with a body of at most maxBodyBytes;
        empty otherwise. */
    static juce::MemoryBlock download (const juce::String& key, const supabase::Session& session,
                                       const supabase::Client& client, const juce::String& bucket);

    /** Replaces the file with one holding the bytes, whole or not at all; false when it
        cannot be written. */
    static bool store (const juce::File& file, const void* data, size_t size);

    /** The bytes of the key's cache file, read under the lock; empty when there is none. */
    static juce::MemoryBlock readCached (const juce::File& cacheDir, const juce::String& key, const juce::String& extension);

    /** The cache file for a key, with the folder made when it is missing. */
    static juce::File cacheFile (const juce::File& cacheDir, const juce::String& key, const juce::String& extension);
};
