// The logo half of the image cache: drawables belong to the interface kit.
#include <juce_gui_basics/juce_gui_basics.h>
#include "backend/S3ImageCache.h"

std::unique_ptr<juce::Drawable> S3ImageCache::getSvgDrawableCache (const juce::String& key, const supabase::Session& session,
                                                                   const supabase::Client& client, const juce::String& bucket,
                                                                   const juce::File& cacheDir)
{
    if (auto svg = getSvgCache (key, session, client, bucket, cacheDir))
        return juce::Drawable::createFromSVG (*svg);
    return {};
}
