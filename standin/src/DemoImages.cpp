// The demo catalogue's pictures and logos, drawn when the demo starts: box pictures as PNG,
// plug-in pictures as JPEG, logos as SVG text, all in the product's colour. One product has
// no logo object and one a box picture that is not an image, so the demo shows the cards'
// fallbacks as well.
#include "DemoImages.h"
#include "Catalogue.h"
#include "Storage.h"

#include <juce_graphics/juce_graphics.h>

namespace standin
{
namespace
{
    // Ids given these defects so the demo shows the cards' fallbacks: no logo file, and a box
    // picture that is plain text.
    constexpr int productWithoutLogo = 3;
    constexpr int productWithBrokenPicture = 6;

    juce::Colour colourOf (const json& row)
    {
        // Rows without "color" come out grey; alpha is forced to opaque whatever the text carries.
        return juce::Colour::fromString (juce::String (row.value ("color", "#808080"))).withAlpha (1.0f);
    }

    juce::String titleOf (const json& row)
    {
        // Decoded as UTF-8 so titles outside ASCII keep their characters; a row without a title
        // reads "Demo".
        return juce::String::fromUTF8 (row.value ("title", "Demo").c_str());
    }

    juce::Font boldFont (float height)
    {
        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
    }

    /** A product box standing on a pedestal, on a transparent ground (450 x 646, the card's
        picture area at twice its size). The box darkens downwards, where the card writes its
        logo and slogan over it. */
    juce::Image packPicture (juce::Colour colour, const juce::String& title)
    {
        // Cleared to transparent, so only the pedestal and the box are drawn.
        juce::Image image (juce::Image::ARGB, 450, 646, true);
        juce::Graphics g (image);

        // The pedestal: a dark lower ellipse and a band joining it to the lighter top ellipse at y
        // 470, together a short cylinder.
        g.setColour (juce::Colour (0xff060606));
        g.fillEllipse (0.0f, 520.0f, 450.0f, 108.0f);
        g.fillRect (0.0f, 523.0f, 450.0f, 52.0f);
        g.setColour (juce::Colour (0xff1c1c1c));
        g.fillEllipse (0.0f, 470.0f, 450.0f, 106.0f);

        // The front spans x 60 to 355 and y 46 to 533; the top and right faces are four-cornered
        // shapes reaching 35 pixels right and up to y 18.
        const juce::Rectangle<float> front (60.0f, 46.0f, 295.0f, 487.0f);
        const auto face = [&] (std::initializer_list<juce::Point<float>> corners, juce::Colour fill) {
            juce::Path path;
            path.startNewSubPath (*corners.begin());
            for (auto corner = corners.begin() + 1; corner != corners.end(); ++corner)
                path.lineTo (*corner);
            path.closeSubPath();
            g.setColour (fill);
            g.fillPath (path);
        };
        face ({ { front.getX(), front.getY() }, { front.getX() + 35.0f, 18.0f }, { front.getRight() + 35.0f, 18.0f },
                { front.getRight(), front.getY() } }, colour.brighter (0.5f));
        face ({ { front.getRight(), front.getY() }, { front.getRight() + 35.0f, 18.0f },
                { front.getRight() + 35.0f, front.getBottom() - 28.0f }, { front.getRight(), front.getBottom() } },
              colour.interpolatedWith (juce::Colours::black, 0.75f));

        // Runs from the plain colour at the front's top to 85% black at y 376, 330 pixels down,
        // and stays that dark below.
        g.setGradientFill ({ colour, 0.0f, front.getY(), colour.interpolatedWith (juce::Colours::black, 0.85f), 0.0f,
                             front.getY() + 330.0f, false });
        g.fillRect (front);

        g.setColour (juce::Colours::white.withAlpha (0.35f));
        g.drawEllipse (juce::Rectangle<float> (110.0f, 110.0f).withCentre ({ front.getCentreX(), 150.0f }), 10.0f);
        g.setColour (juce::Colours::white);
        g.setFont (boldFont (30.0f));
        // The upper-cased title, fitted into at most two lines in a band from y 225 to 305, 20
        // pixels in from each side.
        g.drawFittedText (title.toUpperCase(), front.reduced (20.0f, 0.0f).withY (225.0f).withHeight (80.0f).toNearestInt(),
                          juce::Justification::centred, 2);
        return image;
    }

    /** The plug-in's window: a title bar and a row of knobs (416 x 202, opaque). */
    juce::Image pluginPicture (juce::Colour colour, const juce::String& title)
    {
        // RGB with no alpha, since JPEG stores none.
        juce::Image image (juce::Image::RGB, 416, 202, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff1b1b1f));

        g.setColour (colour.darker (0.4f));
        g.fillRect (0, 0, 416, 36);
        g.setColour (juce::Colours::white);
        g.setFont (boldFont (18.0f));
        g.drawText (title, 14, 0, 388, 36, juce::Justification::centredLeft);

        for (int knob = 0; knob < 5; ++knob)
        {
            // Centres at x 48, 128, 208, 288 and 368.
            const auto centre = juce::Point<float> (48.0f + 80.0f * (float) knob, 112.0f);
            g.setColour (juce::Colour (0xff303036));
            g.fillEllipse (juce::Rectangle<float> (56.0f, 56.0f).withCentre (centre));

            juce::Path arc;
            // Each arc starts at -2.4 radians and runs 0.9 further per knob: the first ends at
            // -1.5, the fifth at 2.1, so the knobs read as turned up step by step.
            const float end = -2.4f + 0.9f * (float) (knob + 1);
            arc.addCentredArc (centre.x, centre.y, 32.0f, 32.0f, 0.0f, -2.4f, end, true);
            g.setColour (colour.brighter (0.3f));
            g.strokePath (arc, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.setFont (12.0f);
        // Each 80-pixel label box starts 40 left of its knob's centre, so every label sits centred
        // under its knob.
        for (int knob = 0; knob < 5; ++knob)
            g.drawText (juce::StringArray { "INPUT", "DRIVE", "TONE", "MIX", "OUTPUT" }[knob],
                        8 + 80 * knob, 156, 80, 20, juce::Justification::centred);
        return image;
    }

    /** A round emblem and the product's name in white, on a 40-pixel-high canvas. */
    std::string logoSvg (juce::Colour colour, const juce::String& title)
    {
        // Room for the emblem plus 12 pixels per character: a five-letter title gives 108.
        const int width = 48 + 12 * title.length();
        juce::String svg;
        // "&" is escaped first, so the "&" of the later entities is not escaped again; the colour
        // goes in as six hex digits without alpha.
        svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"40\" viewBox=\"0 0 "
            << width << " 40\">\n"
            << "  <circle cx=\"20\" cy=\"20\" r=\"14\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"4\"/>\n"
            << "  <circle cx=\"20\" cy=\"20\" r=\"6\" fill=\"#" << colour.toDisplayString (false) << "\"/>\n"
            << "  <text x=\"44\" y=\"27\" font-family=\"sans-serif\" font-weight=\"bold\" font-size=\"19\" fill=\"#ffffff\">"
            << title.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;") << "</text>\n"
            << "</svg>\n";
        return svg.toStdString();
    }

    void write (const juce::File& file, const void* data, size_t size)
    {
        // The folder is made first so the write has somewhere to go.
        file.getParentDirectory().createDirectory();
        file.replaceWithData (data, size);
    }

    void writeImage (const juce::File& file, const juce::Image& image, juce::ImageFileFormat& format)
    {
        // Encoded into memory, then written in one go.
        juce::MemoryOutputStream encoded;
        format.writeImageToStream (image, encoded);
        write (file, encoded.getData(), encoded.getDataSize());
    }
}

void publishDemoImages (Backend& backend)
{
    auto& storage = backend.extension<Storage>();
    const juce::File folder (backend.workDir() + "/images");
    // A copy taken once; products added to the catalogue later get no pictures.
    const auto products = Catalogue::of (backend).tables().products;

    const auto publish = [&] (const std::string& key, const std::string& contentType, auto&& writeTo) {
        // A row without this link gets no file and no storage entry.
        if (key.empty())
            return;
        // Slashes become underscores, so every key is one flat file in the images folder:
        // "packs/3.png" is written as "packs_3.png".
        const auto file = folder.getChildFile (juce::String (key).replaceCharacter ('/', '_'));
        writeTo (file);
        storage.put (imagesBucket, key, { file.getFullPathName().toStdString(), contentType, true });
    };

    for (const auto& row : products)
    {
        const int id = row.value ("id", 0);
        const auto colour = colourOf (row);
        const auto title = titleOf (row);

        publish (row.value ("pack_image_link", ""), "image/png", [&] (const juce::File& file) {
            // Still stored as image/png, so the link works but its bytes are not a picture.
            if (id == productWithBrokenPicture)
            {
                const std::string text = "This picture is still being drawn.\n";
                write (file, text.data(), text.size());
                return;
            }
            juce::PNGImageFormat png;
            writeImage (file, packPicture (colour, title), png);
        });

        publish (row.value ("plugin_image_link", ""), "image/jpeg", [&] (const juce::File& file) {
            juce::JPEGImageFormat jpeg;
            jpeg.setQuality (0.85f);
            writeImage (file, pluginPicture (colour, title), jpeg);
        });

        // This product's logo link, if it has one, names no stored object.
        if (id != productWithoutLogo)
            publish (row.value ("logo_svg_link", ""), "image/svg+xml", [&] (const juce::File& file) {
                const auto svg = logoSvg (colour, title);
                write (file, svg.data(), svg.size());
            });
    }
}
}
