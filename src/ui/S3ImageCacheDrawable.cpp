// The logo half of the image cache: drawables belong to the interface kit.
#include <juce_gui_basics/juce_gui_basics.h>
#include "backend/S3ImageCache.h"

namespace
{
    std::unique_ptr<juce::Drawable> drawableFromText (const juce::String& text)
    {
        if (auto svg = juce::XmlDocument::parse (text))
            return juce::Drawable::createFromSVG (*svg);
        return {};
    }
}

std::unique_ptr<juce::Drawable> S3ImageCache::getSvgDrawableCache (const juce::String& key, const supabase::Session& session,
                                                                   const supabase::Client& client, const juce::String& bucket,
                                                                   const juce::File& cacheDir)
{
    if (key.trim().isEmpty())
        return {};

    const juce::ScopedLock scope (lock);
    const auto file = cacheFile (cacheDir, key, ".svg");

    if (file.existsAsFile())
        if (auto cached = drawableFromText (file.loadFileAsString()))
            return cached;

    const auto body = download (key, session, client, bucket);
    auto drawable = drawableFromText (juce::String::createStringFromData (body.getData(), (int) body.getSize()));
    if (drawable != nullptr)
        store (file, body.getData(), body.getSize());
    return drawable;
}
