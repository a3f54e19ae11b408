#include "SvgRenderer.h"

namespace SvgRenderer
{
void loadFromData (std::unique_ptr<juce::Drawable>& target, const void* data, int size)
{
    if (data == nullptr)
        return;

    const auto text = juce::String::createStringFromData (data, size);

    if (auto svg = juce::XmlDocument (text).getDocumentElement())
        target = juce::Drawable::createFromSVG (*svg);
}

juce::Rectangle<float> getDeclaredSize (const juce::Drawable& drawable)
{
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawable))
        return composite->getContentArea();

    return drawable.getDrawableBounds();
}
}
