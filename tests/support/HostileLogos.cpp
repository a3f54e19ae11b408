/*
 * Builds, on demand, SVG logos meant to stress the logo renderer: each table row pairs a name with
 * a maker that wraps a generated body in the shared 100 x 40 head through logoOf. hostileLogoNames
 * lists the rows in table order and hostileLogo finds a row by name and runs its maker, so every
 * call builds the document anew, some of them megabytes long.
 */
#include "HostileLogos.h"

#include <juce_graphics/juce_graphics.h>
#include <functional>

namespace vktest
{
namespace
{
    // Two rows edit this head by text replacement, one on the opening tag and one on its viewBox,
    // so a change to its spelling makes those replacements match nothing.
    const juce::String svgHead = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                 "width=\"100\" height=\"40\" viewBox=\"0 0 100 40\">";

    // Stroke attributes shared by the dash rows, with a leading space so they can follow another
    // attribute.
    const juce::String stroked = " fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2\"";

    /** A picture that truly holds its pixels, as a PNG inside a logo. */
    juce::String embeddedPng (int width, int height)
    {
        // A single colour compresses well, so even a 6000 x 6000 picture stays small as text while
        // decoding to 36 million pixels.
        juce::Image image (juce::Image::RGB, width, height, false);
        image.clear (image.getBounds(), juce::Colours::teal);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (image, png);
        // Put into xlink:href as a data URI, so the picture travels inside the logo itself.
        return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
    }

    struct HostileRow
    {
        const char* name;
        std::function<std::string()> make;
    };

    const HostileRow hostileRows[] {
        { "TenMegabytePath", [] { return logoOf ("<path d=\"M0 0" + juce::String::repeatedString (" L1 2 L3 4", 1'000'000) + "\"/>"); } },
        { "TwoHundredThousandElements", [] { return logoOf (juce::String::repeatedString ("<rect width=\"1\" height=\"1\"/>", 200'000)); } },
        { "TenLargeEmbeddedPictures", [] {
              // Built once and repeated ten times, instead of being encoded again for each image.
              const auto picture = embeddedPng (6000, 6000);
              return logoOf (juce::String::repeatedString ("<image width=\"100\" height=\"40\" xlink:href=\"" + picture + "\"/>", 10));
          } },
        { "HundredThousandNestedGroups", [] {
              // 100,000 groups opened and then closed give a nesting depth of 100,000.
              return logoOf (juce::String::repeatedString ("<g>", 100'000) + juce::String::repeatedString ("</g>", 100'000));
          } },
        { "UseOfItself", [] { return logoOf ("<use id=\"u\" xlink:href=\"#u\"/>"); } },
        { "UsesOfEachOther", [] { return logoOf ("<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>"); } },
        { "UseOfAPicture", [] {
              return logoOf ("<image id=\"p\" width=\"4\" height=\"4\" xlink:href=\"" + embeddedPng (4, 4) + "\"/><use xlink:href=\"#p\"/>");
          } },
        { "ClipPathInsideItself", [] {
              return logoOf ("<clipPath id=\"c\"><g clip-path=\"url(#c)\"><rect width=\"5\" height=\"5\"/></g></clipPath>"
                             "<rect width=\"10\" height=\"10\" clip-path=\"url(#c)\"/>");
          } },
        { "APathDrawnAgainThroughUse", [] {
              // A 5,000-segment path kept in defs and drawn by ten uses.
              return logoOf ("<defs><path id=\"p\" d=\"M0 0" + juce::String::repeatedString (" L1 2", 5000) + "\"/></defs>"
                             + juce::String::repeatedString ("<use xlink:href=\"#p\"/>", 10));
          } },
        { "HundredThousandDashes", [] { return logoOf ("<path d=\"M0 20 H100000\"" + stroked + " stroke-dasharray=\"1\"/>"); } },
        { "TinyDashesInAStyle", [] { return logoOf ("<path d=\"M0 20 H100\" style=\"stroke:#fff;stroke-dasharray:0.001\"/>"); } },
        { "ZeroDashes", [] { return logoOf ("<path d=\"M0 20 H100\"" + stroked + " stroke-dasharray=\"0 0\"/>"); } },
        { "DashesFromAStyleSheet", [] {
              return logoOf ("<style>.d { stroke-dasharray: 0.002 }</style><path class=\"d\" d=\"M0 20 H100\"" + stroked + "/>");
          } },
        { "DashesScaledByATransform", [] {
              // The dash length of 1 is in the path's own units, under a scale of 1000.
              return logoOf ("<path transform=\"scale(1000)\" d=\"M0 0 H100\"" + stroked + " stroke-dasharray=\"1\"/>");
          } },
        { "DashesInAClipPath", [] {
              return logoOf ("<clipPath id=\"c\"><path d=\"M0 0 H100000\"" + stroked + " stroke-dasharray=\"1\"/></clipPath>"
                             "<rect width=\"10\" height=\"10\" clip-path=\"url(#c)\"/>");
          } },
        { "DashesOnManyShapes", [] {
              // 500 paths, each 100 long with dashes of 0.5, so about 200 dash intervals per path.
              return logoOf (juce::String::repeatedString ("<path d=\"M0 20 H100\"" + stroked + " stroke-dasharray=\"0.5\"/>", 500));
          } },
        { "StyleSheetReadAtEveryLevel", [] {
              // 2,500 style rules above 9,000 rectangles inside 60 nested groups.
              return logoOf ("<style>" + juce::String::repeatedString (".x { fill: #123456 } ", 2500) + "</style>"
                             + juce::String::repeatedString ("<g>", 60) + juce::String::repeatedString ("<rect width=\"1\" height=\"1\"/>", 9000)
                             + juce::String::repeatedString ("</g>", 60));
          } },
        { "MegabyteTransformList", [] {
              // 70,000 copies of a 15-character translate make a list of about a megabyte.
              return logoOf ("<rect width=\"10\" height=\"10\" transform=\"" + juce::String::repeatedString ("translate(1,1) ", 70'000) + "\"/>");
          } },
        { "MegabyteGradientTransformList", [] {
              return logoOf ("<defs><linearGradient id=\"g\" gradientTransform=\"" + juce::String::repeatedString ("rotate(1) ", 100'000)
                             + "\"><stop offset=\"0\" stop-color=\"#fff\"/></linearGradient></defs>"
                             "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>");
          } },
        { "RootIdUsedByItsOwnUse", [] {
              // The root svg and the use inside it both get the id the use points at.
              return (svgHead.replace ("<svg ", "<svg id=\"u\" ") + "<use id=\"u\" xlink:href=\"#u\"/></svg>").toStdString();
          } },
        { "DefsDecoyUsedByItsOwnUse", [] { return logoOf ("<defs id=\"u\"/><use id=\"u\" xlink:href=\"#u\"/>"); } },
        { "ClipPathAppliedByManyEmptyGroups", [] {
              // 4,500 empty groups each refer to one clip path of 13,000 segments.
              return logoOf ("<clipPath id=\"c\"><path d=\"M0 0" + juce::String::repeatedString (" L1 2", 13'000) + "\"/></clipPath>"
                             + juce::String::repeatedString ("<g clip-path=\"url(#c)\"/>", 4500));
          } },
        { "PathBehindADefsDecoyDrawnThroughManyUses", [] {
              // A defs element and a 13,000-segment path share the id that 4,000 uses point at.
              return logoOf ("<defs id=\"p\"/><path id=\"p\" d=\"M0 0" + juce::String::repeatedString (" L1 2", 13'000) + "\"/>"
                             + juce::String::repeatedString ("<use xlink:href=\"#p\"/>", 4000));
          } },
        { "ViewBoxOf1e30Units", [] {
              return (svgHead.replace ("viewBox=\"0 0 100 40\"", "viewBox=\"0 0 1e30 1e30\"")
                      + "<rect width=\"100\" height=\"40\" fill=\"#ffffff\"/></svg>").toStdString();
          } },
        { "StrokeOf1e30Wide", [] { return logoOf ("<path d=\"M0 20 H100\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1e30\"/>"); } },
        { "HundredThousandCharactersOfText", [] {
              // 20,000 copies of a five-character word: 100,000 characters in one text element.
              return logoOf ("<text x=\"0\" y=\"20\">" + juce::String::repeatedString ("Kelm ", 20'000) + "</text>");
          } },
    };
}

std::string logoOf (const juce::String& body)
{
    // The body goes in as given, with no escaping.
    return (svgHead + body + "</svg>").toStdString();
}

std::vector<juce::String> hostileLogoNames()
{
    std::vector<juce::String> names;
    for (auto& row : hostileRows)
        names.push_back (row.name);
    return names;
}

std::string hostileLogo (const juce::String& name)
{
    for (auto& row : hostileRows)
        if (name == row.name)
            return row.make();
    // A name not in the table gives an empty document.
    return {};
}
}
