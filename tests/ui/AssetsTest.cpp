/*
 * Checks that each embedded asset loads as stated: every SVG parses at its declared size and draws
 * some pixels, the pictures decode at known sizes, the intro sound has its format and is audible,
 * and each font face is built once and shared. It also bounds the largest-fitting-font search at
 * its edges, and checks how SvgRenderer::loadFromData keeps, replaces or empties its target for
 * bad, new and non-SVG data. The SVG test also draws every icon onto one sheet and saves it as a
 * PNG for review by eye.
 */
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "backend/Pictures.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"
#include "ui/SvgRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    // role names the asset in failure messages; width and height must match the size the SVG
    // declares.
    struct SvgAsset
    {
        const char* role;
        const assets::Embedded& data;
        float width, height;
    };

    // The sizes are whole numbers, so they also serve as pixel sizes for each test image.
    const std::vector<SvgAsset> svgAssets {
        { "wordmarkLogo", assets::wordmarkLogo, 1006, 255 },
        { "wideWordmarkLogo", assets::wideWordmarkLogo, 1216, 255 },
        { "spinnerRing", assets::spinnerRing, 140, 140 },
        { "downloadTabIcon", assets::downloadTabIcon, 20, 21 },
        { "updateTabIcon", assets::updateTabIcon, 20, 21 },
        { "uninstallTabIcon", assets::uninstallTabIcon, 20, 21 },
        { "userIcon", assets::userIcon, 22, 22 },
        { "signOutIcon", assets::signOutIcon, 20, 20 },
        { "editNameIcon", assets::editNameIcon, 13, 13 },
        { "editNameHoverIcon", assets::editNameHoverIcon, 13, 13 },
        { "checkboxTickIcon", assets::checkboxTickIcon, 18, 18 },
        { "mailIcon", assets::mailIcon, 22, 22 },
        { "signInIcon", assets::signInIcon, 22, 22 },
        { "refreshIcon", assets::refreshIcon, 18, 18 },
        { "downloadIcon", assets::downloadIcon, 15, 15 },
        { "globeIcon", assets::globeIcon, 22, 22 },
        { "uninstallIcon", assets::uninstallIcon, 21, 20 },
        { "selectAllIcon", assets::selectAllIcon, 18, 18 },
        { "addedIcon", assets::addedIcon, 14, 14 },
        { "changedIcon", assets::changedIcon, 14, 14 },
        { "fixedIcon", assets::fixedIcon, 14, 14 },
        { "readMoreArrowIcon", assets::readMoreArrowIcon, 12, 13 },
        { "readMoreArrowHoverIcon", assets::readMoreArrowHoverIcon, 12, 13 },
        { "allowIcon", assets::allowIcon, 15, 16 },
        { "changeNameIcon", assets::changeNameIcon, 14, 14 },
        { "errorIcon", assets::errorIcon, 20, 20 },
        { "checkIcon", assets::checkIcon, 20, 20 },
        { "trashIcon", assets::trashIcon, 20, 20 },
    };

    /** Whether anything but transparency was drawn. */
    bool drawsSomething (const juce::Image& image)
    {
        // Returns at the first pixel with any alpha, and false for an empty image.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return true;
        return false;
    }
}

TEST (Assets, EverySvgParsesAtItsStatedSizeAndDrawsSomething)
{
    // Eight 64-pixel cells per row, with the row count rounded up: 28 assets give (28 + 7) / 8 = 4
    // rows, a 512 by 256 sheet.
    juce::Image sheet (juce::Image::ARGB, 8 * 64, ((int) svgAssets.size() + 7) / 8 * 64, true);
    juce::Graphics sheetGraphics (sheet);
    // Mid-grey, against which both light and dark ink would show.
    sheetGraphics.fillAll (juce::Colour (0xff808080));

    for (size_t i = 0; i < svgAssets.size(); ++i)
    {
        const auto& asset = svgAssets[i];
        std::unique_ptr<juce::Drawable> drawable;
        // The pointer starts out null, so it stays null if parsing fails.
        SvgRenderer::loadFromData (drawable, asset.data.data, asset.data.size);
        ASSERT_NE (drawable, nullptr) << asset.role;
        // A declared size is a rectangle at the origin with the SVG's width and height.
        EXPECT_EQ (SvgRenderer::getDeclaredSize (*drawable), juce::Rectangle<float> (asset.width, asset.height)) << asset.role;

        juce::Image image (juce::Image::ARGB, (int) asset.width, (int) asset.height, true);
        {
            juce::Graphics g (image);
            // Centred without stretching, at full opacity, so a blank result means the asset
            // itself draws nothing.
            drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        EXPECT_TRUE (drawsSomething (image)) << asset.role;

        // The cell comes from the index: i = 9 gives column 1 and row 1, so (64, 64).
        const juce::Rectangle<float> cell ((float) (i % 8 * 64), (float) (i / 8 * 64), 64.0f, 64.0f);
        // Inset by 8 on each side, every icon is fitted into 48 by 48 whatever its aspect.
        drawable->drawWithin (sheetGraphics, cell.reduced (8.0f), juce::RectanglePlacement::centred, 1.0f);
    }

    vktest::saveImage (sheet, "assets-icons");
}

TEST (Assets, PicturesDecodeAtTheirSizes)
{
    struct Picture { const char* role; const assets::Embedded& data; int width, height; };
    for (const auto& p : { Picture { "packPlaceholderPicture", assets::packPlaceholderPicture, 1441, 2073 },
                           Picture { "packFallbackPicture", assets::packFallbackPicture, 1441, 2073 },
                           Picture { "productFallbackPicture", assets::productFallbackPicture, 416, 202 } })
    {
        // The sizes checked are the decoded image's pixel dimensions.
        const auto image = pictures::decode (p.data.data, (size_t) p.data.size);
        ASSERT_TRUE (image.isValid()) << p.role;
        EXPECT_EQ (image.getWidth(), p.width) << p.role;
        EXPECT_EQ (image.getHeight(), p.height) << p.role;
    }
}

TEST (Assets, IntroSoundIsAbout18SecondsOfStereoAt48k)
{
    juce::WavAudioFormat wav;
    // The stream reads the embedded bytes without copying them. Passing true lets the reader
    // delete the stream, including when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (assets::introSound.data, (size_t) assets::introSound.size, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // The length in seconds is samples over rate; about 864000 samples at 48 kHz is 18 s.
    EXPECT_NEAR ((double) reader->lengthInSamples / reader->sampleRate, 18.0, 0.5);

    juce::AudioBuffer<float> buffer (2, 48000);
    // This reads one second of both channels into the buffer, starting at sample 192000, which is
    // 4 s in.
    reader->read (&buffer, 0, 48000, 48000 * 4, true, true);
    // The magnitude is the peak absolute sample, so at least one sample in that second exceeds
    // 0.05.
    EXPECT_GT (buffer.getMagnitude (0, 0, 48000), 0.05f) << "audible four seconds in";
    EXPECT_GT (buffer.getMagnitude (1, 0, 48000), 0.05f);
}

TEST (Fonts, EachFaceLoadsOnceFromItsEmbeddedFile)
{
    // get returns a reference to one shared font, create builds a new font, and family and style
    // are what the typeface must report.
    struct Face { const juce::Font& (*get)(); juce::Font (*create)(); const char* family; const char* style; };
    for (const auto& face : { Face { Fonts::getVisbyBold, Fonts::createVisbyBold, "Manrope", "Bold" },
                              Face { Fonts::getVisbyRegular, Fonts::createVisbyRegular, "Manrope", "Regular" },
                              Face { Fonts::getClashGrotesk, Fonts::createClashGrotesk, "Inter Display", "Regular" },
                              Face { Fonts::getJetBrainMono, Fonts::createJetBrainMono, "JetBrains Mono", "Regular" } })
    {
        const auto& shared = face.get();
        // Two calls give the same address, so the font is built once.
        EXPECT_EQ (&shared, &face.get()) << "one shared font";
        EXPECT_EQ (shared.getTypefaceName(), face.family);
        EXPECT_EQ (shared.getTypefaceStyle(), face.style);
        EXPECT_EQ (shared.getHeight(), 14.0f);
        // A newly created font uses the same typeface object as the shared one.
        EXPECT_EQ (face.create().getTypefacePtr(), shared.getTypefacePtr()) << "one typeface per face";

        // withPointHeight returns a new font, so the shared font keeps its height of 14.
        const auto sized = shared.withPointHeight (22.0f);
        EXPECT_NEAR (sized.getHeightInPoints(), 22.0f, 1.0e-3f);
        EXPECT_EQ (shared.getHeight(), 14.0f) << "the shared font does not change";
    }
}

TEST (Fonts, LargestFittingFontSearchesDownInHalfPoints)
{
    const auto& base = Fonts::getVisbyBold();
    const juce::Rectangle<float> card (210.0f, 28.0f);
    const auto fit = [&] (const juce::String& text, juce::Rectangle<float> area)
    {
        // The search runs between 0.5 and 32 points: text that fits gets 32, and text that never
        // fits gets 0.5.
        return Fonts::getLargestFittingFont (text, base, area, 0.5f, 32.0f).getHeightInPoints();
    };
    const auto glyphWidthAt = [&] (const juce::String& text, float points)
    {
        juce::GlyphArrangement line;
        // The huge width keeps the line from being cut, so the box measures the whole text.
        line.addCurtailedLineOfText (base.withPointHeight (points), text, 0.0f, 0.0f, 1.0e10f, false);
        return line.getBoundingBox (0, -1, false).getWidth();
    };

    EXPECT_NEAR (fit ({}, card), 32.0f, 1.0e-3f) << "empty text";
    EXPECT_NEAR (fit ("     ", card), 32.0f, 1.0e-3f) << "whitespace has no glyph box";
    EXPECT_NEAR (fit ("Ok", { 210.0f, 100.0f }), 32.0f, 1.0e-3f) << "fits at the largest, never larger";
    // 300 repeats, about 3300 characters, cannot fit even at the smallest size.
    EXPECT_NEAR (fit (juce::String::repeatedString ("Wide title ", 300), card), 0.5f, 1.0e-3f) << "nothing fits";

    // An area exactly as wide as the text at 17.5 pt: 18 does not fit, 17.5 does.
    const juce::String title ("Vexley Kelm Orchestral Strings");
    const juce::Rectangle<float> tight (glyphWidthAt (title, 17.5f), 100.0f);
    // Without this guard the area could hold 18 points as well, and the check below would prove
    // nothing.
    ASSERT_GT (glyphWidthAt (title, 18.0f), tight.getWidth());
    // The result must be exactly the largest half-point size whose width fits.
    EXPECT_NEAR (fit (title, tight), 17.5f, 1.0e-3f);

    // The line's height counts too: in the cards' 28 pixels a short word stops well below 32.
    const auto inCard = fit ("Ok", card);
    EXPECT_LT (inCard, 32.0f);
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (base.withPointHeight (inCard), "Ok", 0.0f, 0.0f, 1.0e10f, false);
    // Both width and height must fit: inCard fits within 28 pixels, and half a point more is
    // already too tall.
    EXPECT_LE (line.getBoundingBox (0, -1, false).getHeight(), 28.0f);
    line.clear();
    line.addCurtailedLineOfText (base.withPointHeight (inCard + 0.5f), "Ok", 0.0f, 0.0f, 1.0e10f, false);
    EXPECT_GT (line.getBoundingBox (0, -1, false).getHeight(), 28.0f);
}

TEST (SvgRenderer, KeepsOnBadDataEmptiesOnAnotherDocument)
{
    const juce::String svg ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>");
    std::unique_ptr<juce::Drawable> target;
    // A valid 10 by 10 document gives the first drawable, whose address later checks compare
    // against.
    SvgRenderer::loadFromData (target, svg.toRawUTF8(), (int) svg.getNumBytesAsUTF8());
    ASSERT_NE (target, nullptr);
    auto* original = target.get();

    // Null data with a nonzero size leaves the existing drawable in place.
    SvgRenderer::loadFromData (target, nullptr, 10);
    EXPECT_EQ (target.get(), original) << "null data";

    const juce::String notXml ("this is <not xml");
    SvgRenderer::loadFromData (target, notXml.toRawUTF8(), (int) notXml.getNumBytesAsUTF8());
    EXPECT_EQ (target.get(), original) << "not XML";

    // UTF-16 with a byte-order mark is read as well.
    juce::MemoryOutputStream utf16;
    // The bytes 0xff 0xfe are the little-endian UTF-16 byte order mark; writeShort also writes
    // little-endian, so the units that follow match it.
    utf16.writeByte ((char) 0xff);
    utf16.writeByte ((char) 0xfe);
    // The document is ASCII, so each character fits in one 16-bit unit.
    for (auto c : svg)
        utf16.writeShort ((short) c);
    SvgRenderer::loadFromData (target, utf16.getData(), (int) utf16.getDataSize());
    ASSERT_NE (target, nullptr);
    // Data that parses gives a new drawable in place of the old one.
    EXPECT_NE (target.get(), original);
    EXPECT_EQ (SvgRenderer::getDeclaredSize (*target), juce::Rectangle<float> (10.0f, 10.0f));

    const juce::String otherXml ("<html><body/></html>");
    // XML that parses but is not SVG empties the target, while unparseable data left it as it was.
    SvgRenderer::loadFromData (target, otherXml.toRawUTF8(), (int) otherXml.getNumBytesAsUTF8());
    EXPECT_EQ (target, nullptr) << "well-formed XML that is not SVG";
}

TEST (SvgRenderer, TheSameTextTwiceGivesTwoDrawablesOfItsOwn)
{
    // A second load of one document is a copy: each owner may change or delete its own.
    const juce::String svg ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"8\"><rect width=\"12\" height=\"8\"/></svg>");
    std::unique_ptr<juce::Drawable> first, second;
    SvgRenderer::loadFromData (first, svg.toRawUTF8(), (int) svg.getNumBytesAsUTF8());
    SvgRenderer::loadFromData (second, svg.toRawUTF8(), (int) svg.getNumBytesAsUTF8());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Two loads of the same text give two separate objects.
    EXPECT_NE (first.get(), second.get());

    first->replaceColour (juce::Colours::black, juce::Colours::red);
    first.reset();
    juce::Image image (juce::Image::ARGB, 12, 8, true);
    juce::Graphics g (image);
    second->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
    // The rect has no fill set and the result is black, so the centre pixel shows that the second
    // drawable kept its own colours after the first was changed and deleted.
    EXPECT_EQ (image.getPixelAt (6, 4), juce::Colour (juce::Colours::black)) << "the first owner's change stays with it";

    // A different text in the same memory is parsed anew.
    juce::MemoryBlock buffer (svg.toRawUTF8(), svg.getNumBytesAsUTF8());
    std::unique_ptr<juce::Drawable> third;
    SvgRenderer::loadFromData (third, buffer.getData(), (int) buffer.getSize());
    const juce::String wider ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"8\"><rect width=\"20\" height=\"8\"/></svg>");
    buffer.replaceAll (wider.toRawUTF8(), wider.getNumBytesAsUTF8());
    // The declared 20 by 8 size shows the new bytes were parsed, not the earlier result reused.
    SvgRenderer::loadFromData (third, buffer.getData(), (int) buffer.getSize());
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (SvgRenderer::getDeclaredSize (*third), juce::Rectangle<float> (20.0f, 8.0f));
}
