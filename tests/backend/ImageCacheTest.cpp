// The image cache against the in-process stand-in's "kelm-images" bucket.
#include "TestSupport.h"
#include "BadPictures.h"
#include "Catalogue.h"
#include "DemoImages.h"
#include "Storage.h"
#include "backend/Pictures.h"
#include "backend/S3ImageCache.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include <gif_lib.h>
extern "C"
{
#include <jpeglib.h>
}

namespace
{
    const juce::String packKey = "products/aurora-reverb/pack.png";
    const juce::String packHash = "81b6394b58907562c89e35c36f0b76116935d827612189a9290cfa5e8af2c084";

    const std::string logoText = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\" viewBox=\"0 0 40 20\">"
                                 "<rect x=\"0\" y=\"0\" width=\"40\" height=\"20\" fill=\"#ff0000\"/></svg>\n";

    juce::Image picture (int width, int height, juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        image.clear (image.getBounds(), colour);
        return image;
    }

    using vktest::encode;

    bool isPng (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes.getSize() > 8 && memcmp (bytes.getData(), "\x89PNG\r\n\x1a\n", 8) == 0;
    }

    class ImageCacheTest : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            client = supabase::Client (baseUrl(), backend->options().anonKey);
            session.accessToken = backend->signIn ("pictures@example.com").accessToken;
            cacheDir = vktest::processFolder().getChildFile ("cache/image-cache");
        }

        void put (const juce::String& key, const void* data, size_t size, const std::string& type = "image/png",
                  bool announceLength = true)
        {
            const auto file = vktest::processFolder().getChildFile ("objects").getChildFile (juce::String (++objects));
            file.getParentDirectory().createDirectory();
            file.replaceWithData (data, size);
            backend->extension<standin::Storage>().put (standin::imagesBucket, key.toStdString(),
                                                         { file.getFullPathName().toStdString(), type, announceLength });
        }

        void put (const juce::String& key, const juce::MemoryBlock& bytes, bool announceLength = true)
        {
            put (key, bytes.getData(), bytes.getSize(), "image/png", announceLength);
        }
        void put (const juce::String& key, const std::string& text) { put (key, text.data(), text.size(), "image/svg+xml"); }

        size_t storageRequests() const
        {
            size_t count = 0;
            for (auto& r : backend->requests())
                count += juce::String (r.path).startsWith ("/storage/v1/object/authenticated/kelm-images/");
            return count;
        }

        juce::Image image (const juce::String& key)
        {
            return S3ImageCache::getImageCache (key, session, client, "kelm-images", cacheDir);
        }

        /** The logo as the renderer draws it for a card, at the logo's own size by default;
            invalid when it gives none. */
        juce::Image logo (const juce::String& key, int width = 40, int height = 20)
        {
            return S3ImageCache::drawLogo (key, session, client, "kelm-images", cacheDir, width, height);
        }

        juce::File cached (const juce::String& key, const juce::String& extension) const
        {
            return cacheDir.getChildFile (S3ImageCache::getFileNameForKey (key, extension));
        }

        /** Leaves the bytes in the key's picture file, as a damaged disk or an earlier run would. */
        void leaveInCache (const juce::String& key, const juce::MemoryBlock& bytes)
        {
            cacheDir.createDirectory();
            juce::FileOutputStream out (cached (key, ".png"));
            ASSERT_TRUE (out.openedOk());
            out.write (bytes.getData(), bytes.getSize());
        }

        /** Whether the key's picture file holds a picture that decodes. */
        bool cachedPictureDecodes (const juce::String& key) const
        {
            juce::MemoryBlock bytes;
            cached (key, ".png").loadFileAsData (bytes);
            return pictures::decode (bytes.getData(), bytes.getSize()).isValid();
        }

        /** Everything in the cache folder, hidden files included. */
        int filesInCache() const { return cacheDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

        supabase::Client client;
        supabase::Session session;
        juce::File cacheDir;
        int objects = 0;
    };
}

TEST (ImageCacheFolder, DefaultFolderIsMadeInsideTheUsersLibrary)
{
    const auto library = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library");
    ASSERT_FALSE (library.getChildFile ("Vexley Kelm").exists());

    const auto folder = S3ImageCache::getDefaultCacheDir();
    EXPECT_EQ (folder, library.getChildFile ("Vexley Kelm/image-cache"));
    EXPECT_TRUE (folder.isDirectory());
}

TEST (ImageCacheFolder, FileNamesAreTheKeysSha256)
{
    EXPECT_EQ (S3ImageCache::getFileNameForKey (packKey, ".png"), packHash + ".png");
    EXPECT_EQ (S3ImageCache::getFileNameForKey (packKey, ".svg"), packHash + ".svg");
    // The key is taken as it is, blanks included.
    EXPECT_EQ (S3ImageCache::getFileNameForKey (" " + packKey, ".png"),
               "0151092885c33a7b7a409f8963f2e2c0b6797605f3e240871bcb30bfa5840322.png");
}

TEST_F (ImageCacheTest, DownloadsWithTheExactUrlAndHeadersAndMakesTheFolders)
{
    put (packKey, encode (picture (30, 20, juce::Colours::red), juce::PNGImageFormat()));
    client.projectUrl = baseUrl() + "/";  // one trailing slash is dropped
    ASSERT_FALSE (cacheDir.getParentDirectory().exists());

    const auto result = image (packKey);
    ASSERT_TRUE (result.isValid());
    EXPECT_EQ (result.getBounds(), juce::Rectangle<int> (30, 20));
    EXPECT_TRUE (cached (packKey, ".png").existsAsFile());

    const auto sent = backend->requests();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].target, "/storage/v1/object/authenticated/kelm-images/" + packKey.toStdString());
    std::vector<std::pair<std::string, std::string>> ours;
    for (auto& [name, value] : sent[0].headers)
        if (name == "apikey" || name == "Authorization")
            ours.emplace_back (name, value);
    const std::vector<std::pair<std::string, std::string>> expected { { "apikey", backend->options().anonKey },
                                                                      { "Authorization", "Bearer " + session.accessToken.toStdString() } };
    EXPECT_EQ (ours, expected);
}

// The storage wants each segment of a key percent-encoded: libcurl sends no address with a
// blank in it, so such a picture or logo never arrived.
TEST_F (ImageCacheTest, KeysWithBlanksAndReservedCharactersAreFetched)
{
    const juce::String pictureKey = "products/Deep Blue/pack #1?.png", logoKey = "products/Deep Blue/logo 100%.svg";
    put (pictureKey, encode (picture (8, 6, juce::Colours::red), juce::PNGImageFormat()));
    put (logoKey, logoText);

    EXPECT_TRUE (image (pictureKey).isValid());
    EXPECT_TRUE (logo (logoKey).isValid());

    const auto sent = backend->requests();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].target, "/storage/v1/object/authenticated/kelm-images/products/Deep%20Blue/pack%20%231%3F.png");
    EXPECT_EQ (sent[1].target, "/storage/v1/object/authenticated/kelm-images/products/Deep%20Blue/logo%20100%25.svg");
}

TEST_F (ImageCacheTest, CachedPictureIsReadWithoutAnyRequest)
{
    cacheDir.createDirectory();
    const auto png = encode (picture (12, 7, juce::Colours::blue), juce::PNGImageFormat());
    cached (packKey, ".png").replaceWithData (png.getData(), png.getSize());

    const auto result = image (packKey);
    ASSERT_TRUE (result.isValid());
    EXPECT_EQ (result.getBounds(), juce::Rectangle<int> (12, 7));
    EXPECT_EQ (result.getPixelAt (3, 3), juce::Colours::blue);
    EXPECT_EQ (storageRequests(), 0u);

    // Blank keys never reach the backend either.
    EXPECT_FALSE (image ("   ").isValid());
    EXPECT_FALSE (logo ("").isValid());
    EXPECT_FALSE (logo (" ").isValid());
    EXPECT_EQ (storageRequests(), 0u);
}

TEST_F (ImageCacheTest, FailedDownloadsWriteNothing)
{
    put ("text.png", std::string ("not a picture at all"));
    put ("tiny.png", std::string ("\x89PNG"));
    put ("empty.svg", std::string());
    put ("broken.svg", std::string ("<svg><g>"));
    put ("blocked.png", encode (picture (4, 4, juce::Colours::green), juce::PNGImageFormat()));
    backend->setFault ("GET /storage/v1/object/authenticated/kelm-images/blocked.png", { 500 });
    juce::StringArray refused;
    client.onTokenRefused = [&refused] (const juce::String& token) { refused.add (token); };

    for (auto* key : { "missing.png", "text.png", "tiny.png", "blocked.png" })
    {
        EXPECT_FALSE (image (key).isValid()) << key;
        EXPECT_FALSE (cached (key, ".png").exists()) << key;
    }
    for (auto* key : { "missing.svg", "empty.svg", "broken.svg" })
    {
        EXPECT_FALSE (logo (key).isValid()) << key;
        EXPECT_FALSE (cached (key, ".svg").exists()) << key;
    }

    // A session the storage refuses gets nothing either.
    put ("good.png", encode (picture (4, 4, juce::Colours::green), juce::PNGImageFormat()));
    EXPECT_TRUE (refused.isEmpty()) << "no download so far was refused for its token";
    session.accessToken = "expired";
    EXPECT_FALSE (image ("good.png").isValid());
    EXPECT_EQ (cacheDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (refused, juce::StringArray { "expired" }) << "the refusal is reported, as for every request with the token";
}

// A picture that decodes is still refused once its body passes the limit on what is read
// into memory, whether its length is announced or only found while reading; one of exactly
// the limit is taken.
TEST_F (ImageCacheTest, BodiesPastTheSizeLimitAreFailedDownloads)
{
    auto body = encode (picture (4, 4, juce::Colours::green), juce::PNGImageFormat());
    const auto pictureSize = body.getSize();
    body.setSize (S3ImageCache::maxBodyBytes, true);  // trailing zeros after the picture
    put ("limit.png", body);
    body.setSize (S3ImageCache::maxBodyBytes + 1, true);
    put ("over.png", body, false);
    put ("over.svg", body);
    ASSERT_TRUE (pictures::decode (body.getData(), pictureSize).isValid());

    EXPECT_FALSE (image ("over.png").isValid());
    EXPECT_FALSE (cached ("over.png", ".png").exists());
    EXPECT_FALSE (logo ("over.svg").isValid());
    EXPECT_FALSE (cached ("over.svg", ".svg").exists());

    EXPECT_TRUE (image ("limit.png").isValid());
    EXPECT_TRUE (cached ("limit.png", ".png").exists());
}

TEST_F (ImageCacheTest, JpegIsStoredAsPngAndBrokenCacheFilesAreReplaced)
{
    put (packKey, encode (picture (40, 30, juce::Colours::white), juce::JPEGImageFormat()));
    cacheDir.createDirectory();
    cached (packKey, ".png").replaceWithText ("garbage that is no picture");

    const auto first = image (packKey);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (40, 30));
    EXPECT_TRUE (isPng (cached (packKey, ".png")));
    EXPECT_EQ (storageRequests(), 1u);

    // The stored file now answers on its own.
    put (packKey, encode (picture (40, 30, juce::Colours::black), juce::PNGImageFormat()));
    const auto second = image (packKey);
    ASSERT_TRUE (second.isValid());
    EXPECT_EQ (second.getBounds(), first.getBounds());
    EXPECT_GT (second.getPixelAt (20, 15).getBrightness(), 0.95f);
    EXPECT_EQ (storageRequests(), 1u);
}

// The table of bad pictures: whether downloaded or found in the cache, none crashes the
// process, none gives a picture, none is kept; a cache entry holding one is fetched again.
class BadPicture : public ImageCacheTest, public ::testing::WithParamInterface<juce::String>
{
protected:
    const juce::MemoryBlock bytes = vktest::badPicture (GetParam());
};

TEST_P (BadPicture, DecodesToNothing)
{
    EXPECT_FALSE (pictures::decode (bytes.getData(), bytes.getSize()).isValid());
}

TEST_P (BadPicture, DownloadedIsAFailedPictureAndNothingIsStored)
{
    put (packKey, bytes);
    EXPECT_FALSE (image (packKey).isValid());
    EXPECT_EQ (storageRequests(), 1u);
    EXPECT_EQ (filesInCache(), 0);
}

TEST_P (BadPicture, InTheCacheIsRemovedAndFetchedAgain)
{
    leaveInCache (packKey, bytes);

    // Nothing to fetch: the entry goes all the same, so the next start does not read it again.
    EXPECT_FALSE (image (packKey).isValid());
    EXPECT_FALSE (cached (packKey, ".png").exists());
    EXPECT_EQ (storageRequests(), 1u);

    put (packKey, encode (picture (30, 20, juce::Colours::red), juce::PNGImageFormat()));
    const auto fetched = image (packKey);
    ASSERT_TRUE (fetched.isValid());
    EXPECT_EQ (fetched.getPixelAt (5, 5), juce::Colours::red);
    EXPECT_EQ (storageRequests(), 2u);
    EXPECT_TRUE (cachedPictureDecodes (packKey));
    EXPECT_EQ (filesInCache(), 1);
}

INSTANTIATE_TEST_SUITE_P (BadBytes, BadPicture, ::testing::ValuesIn (vktest::badPictureNames()),
                          [] (const auto& info) { return info.param.toStdString(); });

// A sound picture still decodes as it did: JPEG as RGB, PNG with transparency as premultiplied ARGB.
TEST (Pictures, SoundPicturesDecodeWithTheirColoursAndTransparency)
{
    juce::Image translucent (juce::Image::ARGB, 6, 4, true);
    translucent.setPixelAt (1, 1, juce::Colour (0x80ff0000));
    translucent.setPixelAt (2, 1, juce::Colours::blue);
    const auto png = encode (translucent, juce::PNGImageFormat());
    const auto fromPng = pictures::decode (png.getData(), png.getSize());
    ASSERT_EQ (fromPng.getBounds(), juce::Rectangle<int> (6, 4));
    EXPECT_EQ (fromPng.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (fromPng.getPixelAt (2, 1), juce::Colours::blue);
    EXPECT_EQ (fromPng.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_NEAR (fromPng.getPixelAt (1, 1).getAlpha(), 0x80, 1);
    EXPECT_NEAR (fromPng.getPixelAt (1, 1).getRed(), 0xff, 6);

    const auto jpeg = encode (picture (40, 30, juce::Colours::white), juce::JPEGImageFormat());
    const auto fromJpeg = pictures::decode (jpeg.getData(), jpeg.getSize());
    ASSERT_EQ (fromJpeg.getBounds(), juce::Rectangle<int> (40, 30));
    EXPECT_EQ (fromJpeg.getFormat(), juce::Image::RGB);
    EXPECT_GT (fromJpeg.getPixelAt (20, 15).getBrightness(), 0.95f);

    // The largest pictures allowed still decode.
    const auto wide = encode (picture (pictures::maxSide, 2, juce::Colours::green), juce::PNGImageFormat());
    EXPECT_EQ (pictures::decode (wide.getData(), wide.getSize()).getWidth(), pictures::maxSide);
}

namespace
{
    /** A GIF of one or more pictures on a screen of their size, made by giflib; the first
        colour of the palette marks transparency when asked. */
    juce::MemoryBlock gifOf (int width, int height, const std::vector<std::vector<GifByteType>>& frames, bool transparentFirst)
    {
        juce::MemoryBlock out;
        int error = 0;
        auto* gif = EGifOpen (&out, [] (GifFileType* file, const GifByteType* data, int size) {
            static_cast<juce::MemoryBlock*> (file->UserData)->append (data, (size_t) size);
            return size;
        }, &error);
        const GifColorType palette[] { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } };
        auto* colours = GifMakeMapObject (4, palette);
        EGifSetGifVersion (gif, true);
        EGifPutScreenDesc (gif, width, height, 2, 0, colours);
        for (auto& indices : frames)
        {
            GraphicsControlBlock control {};
            control.TransparentColor = transparentFirst ? 0 : NO_TRANSPARENT_COLOR;
            GifByteType extension[4];
            EGifGCBToExtension (&control, extension);
            EGifPutExtension (gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
            EGifPutImageDesc (gif, 0, 0, width, height, false, nullptr);
            for (int y = 0; y < height; ++y)
                EGifPutLine (gif, const_cast<GifByteType*> (indices.data()) + y * width, width);
        }
        EGifCloseFile (gif, &error);
        GifFreeMapObject (colours);
        return out;
    }

    /** A GIF declaring a screen and a picture of these sizes, with a few bytes of picture. */
    juce::MemoryBlock gifDeclaring (int screenWidth, int screenHeight, int width, int height)
    {
        juce::MemoryOutputStream out;
        out.write ("GIF89a", 6);
        out.writeShort ((short) screenWidth);
        out.writeShort ((short) screenHeight);
        const unsigned char screen[] { 0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0 };
        out.write (screen, sizeof (screen));
        out.writeShort ((short) width);
        out.writeShort ((short) height);
        const unsigned char picture[] { 0, 2, 2, 0x4c, 0x01, 0, ';' };
        out.write (picture, sizeof (picture));
        return out.getMemoryBlock();
    }

    /** A 16 x 16 JPEG of one ink, stored as CMYK or YCCK, with Adobe's marker or without. */
    juce::MemoryBlock inkJpeg (J_COLOR_SPACE stored, bool adobeMarker, std::array<JSAMPLE, 4> ink)
    {
        jpeg_compress_struct info {};
        jpeg_error_mgr errors {};
        info.err = jpeg_std_error (&errors);
        jpeg_create_compress (&info);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest (&info, &buffer, &size);
        info.image_width = 16;
        info.image_height = 16;
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
        jpeg_set_defaults (&info);
        jpeg_set_colorspace (&info, stored);
        info.write_Adobe_marker = adobeMarker;
        jpeg_set_quality (&info, 100, TRUE);
        jpeg_start_compress (&info, TRUE);
        std::vector<JSAMPLE> row;
        for (int x = 0; x < 16; ++x)
            row.insert (row.end(), ink.begin(), ink.end());
        while (info.next_scanline < info.image_height)
        {
            JSAMPROW rows[] { row.data() };
            jpeg_write_scanlines (&info, rows, 1);
        }
        jpeg_finish_compress (&info);
        juce::MemoryBlock bytes (buffer, size);
        free (buffer);
        jpeg_destroy_compress (&info);
        return bytes;
    }
}

// A GIF shows its first picture with its transparency; the pictures after it are left out.
TEST (Pictures, GifsShowTheirFirstPicture)
{
    const auto gif = gifOf (3, 2, { { 1, 2, 3, 0, 1, 2 }, { 3, 3, 3, 3, 3, 3 } }, true);
    const auto shown = pictures::decode (gif.getData(), gif.getSize());
    ASSERT_EQ (shown.getBounds(), juce::Rectangle<int> (3, 2));
    EXPECT_EQ (shown.getPixelAt (0, 0), juce::Colour (0xffff0000));
    EXPECT_EQ (shown.getPixelAt (1, 0), juce::Colour (0xff00ff00));
    EXPECT_EQ (shown.getPixelAt (2, 0), juce::Colour (0xff0000ff));
    EXPECT_EQ (shown.getPixelAt (0, 1).getAlpha(), 0) << "transparent";
    EXPECT_EQ (shown.getPixelAt (1, 1), juce::Colour (0xffff0000));

    const auto opaque = gifOf (2, 1, { { 0, 3 } }, false);
    EXPECT_EQ (pictures::decode (opaque.getData(), opaque.getSize()).getPixelAt (0, 0), juce::Colour (0xff000000));
}

// A GIF declaring 60,000 x 60,000 pixels, on its screen or on its picture, is refused from
// what it declares, before anything of that size is allocated.
TEST (Pictures, GifsAreRefusedByTheSizeTheyDeclare)
{
    for (const auto& [screen, picture] : { std::pair { 60000, 10 }, { 10, 60000 } })
    {
        vktest::LogRecorder log;
        const auto gif = gifDeclaring (screen, screen, picture, picture);
        EXPECT_FALSE (pictures::decode (gif.getData(), gif.getSize()).isValid());
        EXPECT_EQ (log.take ("it declares 60000 x 60000 pixels").size(), 1) << screen << " " << picture;
    }
}

// Pictures in ink show in their colours: plain CMYK, Adobe's inverted CMYK, and YCCK.
TEST (Pictures, InkJpegsShowInTheirColours)
{
    const juce::Colour expected (200, 100, 50);
    const struct
    {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;
        std::array<JSAMPLE, 4> ink;
    } cases[] {
        { "CMYK", JCS_CMYK, false, { 5, 130, 192, 51 } },
        { "Adobe CMYK", JCS_CMYK, true, { 250, 125, 63, 204 } },
        { "YCCK", JCS_YCCK, true, { 250, 125, 63, 204 } },
    };
    for (const auto& c : cases)
    {
        const auto jpeg = inkJpeg (c.stored, c.adobe, c.ink);
        const auto shown = pictures::decode (jpeg.getData(), jpeg.getSize());
        ASSERT_EQ (shown.getBounds(), juce::Rectangle<int> (16, 16)) << c.name;
        const auto pixel = shown.getPixelAt (8, 8);
        const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 6; };
        EXPECT_TRUE (near (pixel.getRed(), expected.getRed()) && near (pixel.getGreen(), expected.getGreen())
                     && near (pixel.getBlue(), expected.getBlue()))
            << c.name << ": " << pixel.toString();
    }
}

// The disk fills while a picture is stored: the picture is still shown, and no half-written
// file is left to be read at the next start.
TEST_F (ImageCacheTest, APictureTheDiskCannotHoldLeavesNoFile)
{
    put (packKey, encode (vktest::noisePicture (64, 64), juce::PNGImageFormat()));

    // Files of this process may not grow past 4 KB for a moment, as on a full disk.
    rlimit before {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    ::signal (SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = 4096;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &full), 0);
    const auto shown = image (packKey);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &before), 0);

    EXPECT_TRUE (shown.isValid());
    EXPECT_EQ (filesInCache(), 0);

    // With room again, the next use fetches it and stores it whole.
    EXPECT_TRUE (image (packKey).isValid());
    EXPECT_EQ (storageRequests(), 2u);
    EXPECT_TRUE (cachedPictureDecodes (packKey));
}

// A logo may hold pictures of its own, which JUCE's drawables would load with JUCE's loaders:
// one given in the logo is decoded safely and kept; a damaged one, a link to a file, or one
// to be scaled past the size a picture may have is dropped.
TEST_F (ImageCacheTest, PicturesInsideALogoAreDecodedSafelyOrDropped)
{
    const auto link = [] (const juce::MemoryBlock& bytes) {
        return "data:image/png;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    };
    const auto imageElement = [] (int x, const juce::String& href, int side = 10) {
        return "<image x=\"" + juce::String (x) + "\" y=\"0\" width=\"" + juce::String (side) + "\" height=\"" + juce::String (side)
             + "\" xlink:href=\"" + href + "\"/>";
    };
    const auto green = link (encode (picture (10, 10, juce::Colours::green), juce::PNGImageFormat()));
    const auto localFile = vktest::processFolder().getChildFile ("local.png");
    const auto local = encode (picture (10, 10, juce::Colours::blue), juce::PNGImageFormat());
    localFile.replaceWithData (local.getData(), local.getSize());

    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" height=\"10\">"
                     + imageElement (0, green)
                     + imageElement (0, green, 100000)  // scaled to 10^10 pixels
                     + "<g>" + imageElement (10, link (vktest::badPicture ("PngWithAFlippedByteInIdat"))) + "</g>"
                     + imageElement (20, link (vktest::badPicture ("PngWithACrcError")))
                     + imageElement (30, localFile.getFullPathName())
                     + "</svg>";
    put ("pictures.svg", svg.toStdString());

    // Only the first picture is drawn: the drawing's content is that one picture alone, which
    // the renderer centres in the logo's area, as drawWithin places a drawing.
    const auto onlyTheFirstPicture = [] (const juce::Image& drawn) {
        return drawn.getPixelAt (20, 5) == juce::Colours::green && drawn.getPixelAt (5, 5).getAlpha() == 0
            && drawn.getPixelAt (35, 5).getAlpha() == 0;
    };
    const auto drawn = logo ("pictures.svg", 40, 10);
    ASSERT_TRUE (drawn.isValid());
    EXPECT_TRUE (onlyTheFirstPicture (drawn));

    // Read back from the cache, the same.
    const auto again = logo ("pictures.svg", 40, 10);
    ASSERT_TRUE (again.isValid());
    EXPECT_TRUE (onlyTheFirstPicture (again));
    EXPECT_EQ (storageRequests(), 1u);
}

TEST_F (ImageCacheTest, LogosAreStoredAsTheyCameOnceDrawn)
{
    put ("logo.svg", logoText);

    ASSERT_TRUE (logo ("logo.svg").isValid());
    EXPECT_EQ (cached ("logo.svg", ".svg").loadFileAsString().toStdString(), logoText);
    ASSERT_TRUE (logo ("logo.svg").isValid());
    EXPECT_EQ (storageRequests(), 1u) << "the second is read from the cache";

    // A broken file is removed and the logo downloaded again.
    cached ("logo.svg", ".svg").replaceWithText ("<svg broken");
    ASSERT_TRUE (logo ("logo.svg").isValid());
    EXPECT_EQ (storageRequests(), 2u);
    EXPECT_EQ (cached ("logo.svg", ".svg").loadFileAsString().toStdString(), logoText);

    // Whatever is not a logo is not kept.
    put ("odd.svg", std::string ("plain text"));
    EXPECT_FALSE (logo ("odd.svg").isValid());
    EXPECT_FALSE (cached ("odd.svg", ".svg").exists());
}

// A logo is kept only once it has been drawn: one the renderer refuses (here one that draws
// no visible pixel) is removed from the cache and not stored again.
TEST_F (ImageCacheTest, ALogoIsKeptOnlyOnceDrawn)
{
    const std::string blank = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\"><rect width=\"40\" height=\"20\" fill=\"none\"/></svg>";
    put ("blank.svg", blank);
    EXPECT_FALSE (logo ("blank.svg").isValid());
    EXPECT_FALSE (cached ("blank.svg", ".svg").exists());

    put ("logo.svg", logoText);
    const auto drawn = logo ("logo.svg");
    ASSERT_TRUE (drawn.isValid());
    EXPECT_EQ (drawn.getPixelAt (20, 10), juce::Colour (0xffff0000));
    EXPECT_TRUE (cached ("logo.svg", ".svg").existsAsFile());

    // From the cache, refused: removed, downloaded again, drawn and kept.
    ASSERT_TRUE (cached ("logo.svg", ".svg").replaceWithText (blank));
    EXPECT_TRUE (logo ("logo.svg").isValid());
    EXPECT_EQ (cached ("logo.svg", ".svg").loadFileAsString().toStdString(), logoText);
    EXPECT_EQ (storageRequests(), 3u);
}

// Drawing a logo leaves nothing beside its entry that another instance of the app, sharing the
// cache, would read as a verdict on those bytes.
TEST_F (ImageCacheTest, DrawingALogoLeavesNothingButItsEntry)
{
    put ("logo.svg", logoText);
    ASSERT_TRUE (logo ("logo.svg").isValid());
    ASSERT_TRUE (logo ("logo.svg").isValid());
    const auto files = cacheDir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0], cached ("logo.svg", ".svg"));
}

// Another instance of the app, for the same user, draws the same logo at the same moment: what
// it may leave beside the entry meanwhile is no verdict here, and the logo is drawn and kept.
TEST_F (ImageCacheTest, AnotherInstanceDrawingTheSameLogoRefusesNothingHere)
{
    put ("logo.svg", logoText);
    ASSERT_TRUE (logo ("logo.svg").isValid());
    const auto entry = cached ("logo.svg", ".svg");
    const auto hash = juce::SHA256 (logoText.data(), logoText.size()).toHexString();
    ASSERT_TRUE (entry.getSiblingFile (entry.getFileName() + ".unfinished").replaceWithText (hash));

    EXPECT_TRUE (logo ("logo.svg").isValid());
    EXPECT_EQ (entry.loadFileAsString().toStdString(), logoText);
    EXPECT_EQ (storageRequests(), 1u);
}

TEST_F (ImageCacheTest, LogosNestedTooDeepAreRefusedWithoutCrashing)
{
    const auto deep = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + juce::String::repeatedString ("<g>", 50000)
                    + juce::String::repeatedString ("</g>", 50000) + "</svg>";
    vktest::LogRecorder log;

    // A cached one is fetched again and the file repaired.
    put ("logo.svg", logoText);
    cached ("logo.svg", ".svg").getParentDirectory().createDirectory();
    ASSERT_TRUE (cached ("logo.svg", ".svg").replaceWithText (deep));
    ASSERT_TRUE (logo ("logo.svg").isValid());
    EXPECT_EQ (storageRequests(), 1u);
    EXPECT_EQ (cached ("logo.svg", ".svg").loadFileAsString().toStdString(), logoText);
    EXPECT_FALSE (log.take ("logo").isEmpty());

    // A downloaded one is no logo and is not kept.
    put ("deep.svg", deep.toStdString());
    EXPECT_FALSE (logo ("deep.svg").isValid());
    EXPECT_FALSE (cached ("deep.svg", ".svg").exists());
}

TEST (DemoImages, EveryProductHasItsPicturesAndAllButOneALogo)
{
    standin::Backend::Options options;
    options.demo = true;
    standin::Backend demo (options);
    auto& storage = demo.extension<standin::Storage>();

    int logos = 0, brokenPictures = 0;
    for (auto& row : standin::Catalogue::of (demo).tables().products)
    {
        SCOPED_TRACE (row.value ("title", ""));
        const auto pack = storage.find (standin::imagesBucket, row.value ("pack_image_link", ""));
        const auto plugin = storage.find (standin::imagesBucket, row.value ("plugin_image_link", ""));
        ASSERT_TRUE (pack && plugin);

        const auto decode = [] (const std::string& path) {
            juce::MemoryBlock bytes;
            juce::File (path).loadFileAsData (bytes);
            return pictures::decode (bytes.getData(), bytes.getSize());
        };
        const auto packImage = decode (pack->filePath);
        brokenPictures += ! packImage.isValid();
        if (packImage.isValid())
        {
            EXPECT_EQ (packImage.getBounds(), juce::Rectangle<int> (450, 646));
        }
        juce::FileInputStream pluginBytes ((juce::File (plugin->filePath)));
        EXPECT_TRUE (juce::JPEGImageFormat().canUnderstand (pluginBytes));
        EXPECT_EQ (decode (plugin->filePath).getBounds(), juce::Rectangle<int> (416, 202));

        if (const auto logoObject = storage.find (standin::imagesBucket, row.value ("logo_svg_link", "")))
        {
            ++logos;
            const auto svg = juce::XmlDocument::parse (juce::File (logoObject->filePath));
            ASSERT_NE (svg, nullptr);
            EXPECT_NE (juce::Drawable::createFromSVG (*svg), nullptr);
        }
    }
    const auto products = (int) standin::Catalogue::of (demo).tables().products.size();
    EXPECT_EQ (logos, products - 1);
    EXPECT_EQ (brokenPictures, 1);
}
