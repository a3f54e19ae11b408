#pragma once

#include <juce_cryptography/juce_cryptography.h>
#include <juce_graphics/juce_graphics.h>
#include "Supabase.h"


/** Product pictures and SVG logos from the backend's storage, kept on disk so that
    later cards and later runs read them from there. Every call that touches the
    cache folder, its download included, holds one process-wide lock; a cached picture is
    decoded after the lock, so that workers do that side by side. */
class S3ImageCache
{
public:
    static juce::File getDefaultCacheDir();
    static juce::String getFileNameForKey (const juce::String& key, const juce::String& extension);

    /** The picture from the cache, else downloaded and stored as PNG; null when nothing usable was found. */
    static juce::Image getImageCache (const juce::String& key, const supabase::Session& session,
                                      const supabase::Client& client, const juce::String& bucket,
                                      const juce::File& cacheDir);

    /** The logo drawn into a picture of width x height pixels by the logo renderer
        (logos::draw): from the cache, else downloaded. Only a drawn logo is kept: a refused
        one is removed from the cache, and an invalid picture returned. Any thread but the
        message thread. */
    static juce::Image drawLogo (const juce::String& key, const supabase::Session& session,
                                 const supabase::Client& client, const juce::String& bucket,
                                 const juce::File& cacheDir, int width, int height);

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
