#include "Drawing.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace juce
{
    // The hook through which JUCE asks for a font's typeface (a look-and-feel sets it). A
    // look-and-feel would bring up the desktop and its display connection, which the renderer
    // neither has nor needs.
    using GetTypefaceForFont = Typeface::Ptr (*) (const Font&);
    extern GetTypefaceForFont juce_getTypefaceForFont;
}

namespace logorenderer
{
namespace
{
    /** A logo whose dashed strokes would make more dashes than this is refused: JUCE makes
        each dash as it builds the drawing, however small, and a deadline would end the
        renderer on it only after seconds. */
    constexpr double maxDashes = 10'000;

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

    const juce::StringArray styles { "Regular", "Bold", "Italic", "Bold Italic" };

    /** Faces by family and style, loaded before the limits. */
    std::map<std::pair<juce::String, juce::String>, juce::Typeface::Ptr>& faces()
    {
        static std::map<std::pair<juce::String, juce::String>, juce::Typeface::Ptr> loaded;
        return loaded;
    }

    juce::Typeface::Ptr find (const juce::String& family, const juce::String& style)
    {
        const auto found = faces().find ({ family.toLowerCase(), style });
        return found != faces().end() ? found->second : nullptr;
    }

    /** The family's face in the style, else its regular one; a family that was not loaded
        draws in the default sans-serif face. */
    juce::Typeface::Ptr typefaceFor (const juce::Font& font)
    {
        for (const auto& family : { font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName() })
            for (const auto& style : { font.getTypefaceStyle(), juce::String ("Regular") })
                if (auto face = find (family, style))
                    return face;
        return faces().begin()->second;
    }
}

void prepareTypefaces()
{
    for (const auto& family : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(),
                                juce::Font::getDefaultMonospacedFontName() })
        for (const auto& style : styles)
            if (auto face = juce::Font::getDefaultTypefaceForFont (juce::Font (family, style, 12.0f)))
            {
                faces().emplace (std::make_pair (family.toLowerCase(), style), face);
                faces().emplace (std::make_pair (face->getName().toLowerCase(), style), face);
            }

    if (! faces().empty())
        juce::juce_getTypefaceForFont = typefaceFor;
}

std::string draw (const logoprotocol::Request& request)
{
    const auto svg = juce::parseXML (juce::String::createStringFromData (request.document.data(), (int) request.document.size()));
    if (svg == nullptr)
        return logoprotocol::encodeRefusal ("it is not well-formed XML");

    if (const auto dashes = dashesEstimate (*svg); ! (dashes <= maxDashes))
        return logoprotocol::encodeRefusal ("its dashed strokes would make more than " + std::to_string ((int) maxDashes) + " dashes");

    const auto drawing = juce::Drawable::createFromSVG (*svg);
    if (drawing == nullptr)
        return logoprotocol::encodeRefusal ("it gives no drawing");

    juce::Image picture (juce::Image::ARGB, (int) request.width, (int) request.height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (picture);
        drawing->drawWithin (g, picture.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }

    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    std::string rows;
    rows.reserve ((size_t) request.width * request.height * 4);
    for (int y = 0; y < picture.getHeight(); ++y)
        rows.append (reinterpret_cast<const char*> (pixels.getLinePointer (y)), (size_t) request.width * 4);
    return logoprotocol::encodePicture (request.width, request.height, rows.data());
}
}
