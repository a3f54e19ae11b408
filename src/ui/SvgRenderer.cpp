#include "SvgRenderer.h"
#include "backend/OutsideInput.h"

#include <cmath>
#include <limits>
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

namespace
{
    const juce::String dashArray { "stroke-dasharray" };

    /** The value after each "stroke-dasharray:" in a style attribute or a style sheet. */
    void addDashesNamedIn (const juce::String& text, juce::StringArray& patterns)
    {
        for (int at = text.indexOfIgnoreCase (dashArray); at >= 0; at = text.indexOfIgnoreCase (at + 1, dashArray))
        {
            const auto rest = text.substring (at + dashArray.length()).trimStart();
            if (rest.startsWithChar (':'))
                patterns.add (rest.substring (1).initialSectionNotContaining (";}\""));
        }
    }

    /** Every dash pattern the document names, wherever JUCE may find it. */
    void collectDashPatterns (const juce::XmlElement& e, juce::StringArray& patterns)
    {
        if (e.isTextElement())
            return addDashesNamedIn (e.getText(), patterns);

        for (int i = 0; i < e.getNumAttributes(); ++i)
        {
            if (e.getAttributeName (i).equalsIgnoreCase (dashArray))
                patterns.add (e.getAttributeValue (i));
            else
                addDashesNamedIn (e.getAttributeValue (i), patterns);
        }
        for (auto* child : e.getChildIterator())
            collectDashPatterns (*child, patterns);
    }

    /** Dashes per unit of length in the densest pattern, with lengths of zero or less made
        0.001 as JUCE makes them; zero without dashes. */
    double densestDashes (const juce::StringArray& patterns)
    {
        double densest = 0.0;
        for (const auto& pattern : patterns)
        {
            const auto values = juce::StringArray::fromTokens (pattern, " ,\t\r\n", "");
            double period = 0.0;
            int dashes = 0;
            bool anyLength = false;
            for (const auto& value : values)
            {
                if (value.isEmpty())
                    continue;
                const auto length = value.getDoubleValue();
                if (! std::isfinite (length))
                    return std::numeric_limits<double>::infinity();
                anyLength = anyLength || length > 0.0;
                period += length > 0.0 ? length : 0.001;
                ++dashes;
            }
            // A single length of zero or less means no dashes to JUCE.
            if (dashes > 1 || (dashes == 1 && anyLength))
                densest = juce::jmax (densest, dashes / period);
        }
        return densest;
    }

    /** Reaches the clip path JUCE keeps for a drawable: its shapes are made with dashes too. */
    struct ClipPathOf : juce::Drawable
    {
        static const juce::Drawable* of (const juce::Drawable& d) { return (d.*(&ClipPathOf::drawableClipPath)).get(); }
    };

    /** The length of every shape in the drawing, clip paths included. */
    double shapeLength (const juce::Drawable& d)
    {
        double length = 0.0;
        if (auto* shape = dynamic_cast<const juce::DrawablePath*> (&d))
            length += shape->getPath().getLength();
        if (auto* clip = ClipPathOf::of (d))
            length += shapeLength (*clip);
        for (auto* child : d.getChildren())
            if (auto* drawable = dynamic_cast<const juce::Drawable*> (child))
                length += shapeLength (*drawable);
        return length;
    }

    /** A copy of the document whose dash patterns JUCE no longer finds. */
    void forgetDashes (juce::XmlElement& e)
    {
        if (e.isTextElement())
            return e.setText (e.getText().replace (dashArray, "stroke-nodash", true));

        e.removeAttribute (dashArray);
        for (int i = 0; i < e.getNumAttributes(); ++i)
            if (e.getAttributeValue (i).containsIgnoreCase (dashArray))
                e.setAttribute (e.getAttributeName (i), e.getAttributeValue (i).replace (dashArray, "stroke-nodash", true));
        for (auto* child : e.getChildIterator())
            forgetDashes (*child);
    }

    /** A generous count of the dashes JUCE would make: every shape's length in the densest
        pattern. Only a document that names dashes is built a first time without them. */
    double dashesEstimate (const juce::XmlElement& svg)
    {
        juce::StringArray patterns;
        collectDashPatterns (svg, patterns);
        const auto densest = densestDashes (patterns);
        if (densest <= 0.0)
            return 0.0;

        juce::XmlElement withoutDashes (svg);
        forgetDashes (withoutDashes);
        const auto drawing = juce::Drawable::createFromSVG (withoutDashes);
        return drawing != nullptr ? shapeLength (*drawing) * densest : 0.0;
    }
}

juce::Image drawLogo (const juce::XmlElement& svg, juce::Rectangle<float> area, float scale, const juce::String& source)
{
    const int width = juce::roundToInt (area.getWidth() * scale), height = juce::roundToInt (area.getHeight() * scale);
    if (width <= 0 || height <= 0)
        return {};

    if (const auto dashes = dashesEstimate (svg); ! (dashes <= maxLogoDashes))
    {
        outside::logRefusal (source, "its dashed strokes would make more than " + juce::String ((int) maxLogoDashes) + " dashes");
        return {};
    }

    const auto drawing = juce::Drawable::createFromSVG (svg);
    if (drawing == nullptr)
    {
        outside::logRefusal (source, "it gives no drawing");
        return {};
    }

    juce::Image picture (juce::Image::ARGB, width, height, true);
    juce::Graphics g (picture);
    drawing->drawWithin (g, picture.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return picture;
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
