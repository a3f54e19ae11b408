#include "SvgRenderer.h"

#include <map>
#include <string>

namespace SvgRenderer
{
namespace
{
    /** A document as parsed once: whether it was well-formed XML, and its drawable. */
    struct Parsed
    {
        bool wellFormed = false;
        std::unique_ptr<juce::Drawable> drawable;
    };

    Parsed parse (const void* data, int size)
    {
        Parsed parsed;
        if (auto svg = juce::XmlDocument (juce::String::createStringFromData (data, size)).getDocumentElement())
        {
            parsed.wellFormed = true;
            parsed.drawable = juce::Drawable::createFromSVG (*svg);
        }
        return parsed;
    }

    /** Documents by their text. The same few icons are shown by every card and button, and
        copying a parsed drawable costs a small part of parsing its text again. */
    class ParsedDocuments
    {
    public:
        void load (std::unique_ptr<juce::Drawable>& target, const void* data, int size)
        {
            std::string text (static_cast<const char*> (data), (size_t) juce::jmax (0, size));
            auto found = documents.find (text);
            if (found == documents.end())
            {
                if (documents.size() >= maxDocuments)
                    documents.clear();
                found = documents.emplace (std::move (text), parse (data, size)).first;
            }

            const auto& parsed = found->second;
            if (parsed.wellFormed)
                target = parsed.drawable != nullptr ? parsed.drawable->createCopy() : nullptr;
        }

    private:
        static constexpr size_t maxDocuments = 64;
        std::map<std::string, Parsed> documents;
    };
}

void loadFromData (std::unique_ptr<juce::Drawable>& target, const void* data, int size)
{
    if (data == nullptr)
        return;

    JUCE_ASSERT_MESSAGE_THREAD
    static ParsedDocuments documents;
    documents.load (target, data, size);
}

juce::Rectangle<float> getDeclaredSize (const juce::Drawable& drawable)
{
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawable))
        return composite->getContentArea();

    return drawable.getDrawableBounds();
}
}
