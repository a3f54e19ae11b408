#include "Pictures.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <gif_lib.h>
#include <spng.h>
extern "C"
{
#include <jpeglib.h>
#include <jerror.h>
}

namespace pictures
{
namespace
{
    // Text, colour profiles and other side chunks are kept by libspng as it reads them.
    constexpr size_t maxChunkBytes = 8 * 1024 * 1024;

    juce::Image refused (const juce::String& reason)
    {
        juce::Logger::writeToLog ("Picture not shown: " + reason);
        return {};
    }

    /** How many pixels a decode may give, and whether a picture declared more. */
    struct Limit
    {
        juce::int64 pixels = maxPixels;
        bool exceeded = false, pastPixels = false;  // past any cap; past `pixels` in particular
    };

    bool declaresTooMuch (juce::int64 width, juce::int64 height, juce::int64 pixelLimit = maxPixels)
    {
        return width > maxSide || height > maxSide || width * height > juce::jmin (pixelLimit, maxPixels);
    }

    bool declaresTooMuch (juce::int64 width, juce::int64 height, Limit& limit)
    {
        limit.pastPixels = limit.pastPixels || width * height > limit.pixels;
        limit.exceeded = limit.exceeded || declaresTooMuch (width, height, limit.pixels);
        return limit.exceeded;
    }

    juce::String declared (juce::int64 width, juce::int64 height)
    {
        return "it declares " + juce::String (width) + " x " + juce::String (height) + " pixels";
    }

    /** Rows of 8-bit RGB or RGBA into a new picture; pictures with transparency are premultiplied. */
    template <int channels>
    void copyRows (juce::Image& image, const juce::uint8* source, size_t sourceStride, int firstRow, int rows)
    {
        const juce::Image::BitmapData pixels (image, 0, firstRow, image.getWidth(), rows, juce::Image::BitmapData::writeOnly);
        const bool withAlpha = image.getFormat() == juce::Image::ARGB;
        for (int y = 0; y < rows; ++y)
        {
            const auto* from = source + sourceStride * (size_t) y;
            for (int x = 0; x < image.getWidth(); ++x, from += channels)
            {
                auto* to = pixels.getPixelPointer (x, y);
                if (withAlpha)
                {
                    auto& pixel = *reinterpret_cast<juce::PixelARGB*> (to);
                    pixel.setARGB (channels == 4 ? from[3] : 0xff, from[0], from[1], from[2]);
                    pixel.premultiply();
                }
                else
                {
                    reinterpret_cast<juce::PixelRGB*> (to)->setARGB (0xff, from[0], from[1], from[2]);
                }
            }
        }
    }

    juce::Image decodePng (const void* data, size_t size, Limit& limit)
    {
        const std::unique_ptr<spng_ctx, decltype (&spng_ctx_free)> context (spng_ctx_new (0), spng_ctx_free);
        if (context == nullptr)
            return {};

        auto* png = context.get();
        spng_set_image_limits (png, (uint32_t) maxSide, (uint32_t) maxSide);
        spng_set_chunk_limits (png, maxChunkBytes, maxChunkBytes);
        spng_set_png_buffer (png, data, size);

        spng_ihdr header {};
        if (const auto error = spng_get_ihdr (png, &header))
            return refused (juce::String ("PNG ") + spng_strerror (error));
        if (declaresTooMuch (header.width, header.height, limit))
            return refused (declared (header.width, header.height));

        size_t bytes = 0;
        if (const auto error = spng_decoded_image_size (png, SPNG_FMT_RGBA8, &bytes))
            return refused (juce::String ("PNG ") + spng_strerror (error));

        const std::unique_ptr<juce::uint8[]> decoded (new (std::nothrow) juce::uint8[bytes]);
        if (decoded == nullptr)
            return refused ("no memory for " + declared (header.width, header.height));
        if (const auto error = spng_decode_image (png, decoded.get(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
            return refused (juce::String ("PNG ") + spng_strerror (error));

        spng_trns transparency {};
        const bool hasAlpha = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                           || header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                           || spng_get_trns (png, &transparency) == 0;

        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) header.width, (int) header.height, false);
        copyRows<4> (image, decoded.get(), (size_t) header.width * 4, 0, image.getHeight());
        return image;
    }

    // libjpeg reports a fatal error through a call that must not return: it jumps back to
    // the decode, which then ends without a picture.
    struct JpegErrors : jpeg_error_mgr
    {
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX] {};
    };

    [[noreturn]] void jpegFailed (j_common_ptr info)
    {
        auto& errors = *static_cast<JpegErrors*> (info->err);
        errors.format_message (info, errors.message);
        std::longjmp (errors.jump, 1);
    }

    // Warnings that the scan data is damaged or cut short: libjpeg would go on with grey or
    // smeared rows, and the cache would keep that picture for good.
    void jpegMessage (j_common_ptr info, int level)
    {
        if (level >= 0)
            return;

        switch (info->err->msg_code)
        {
            case JWRN_JPEG_EOF:
            case JWRN_HIT_MARKER:
            case JWRN_HUFF_BAD_CODE:
            case JWRN_ARITH_BAD_CODE:
            case JWRN_MUST_RESYNC:
            case JWRN_NOT_SEQUENTIAL:
            case JWRN_BOGUS_PROGRESSION:
                jpegFailed (info);
            default:
                break;
        }
    }

    void jpegSilent (j_common_ptr) {}

    /** Everything a JPEG decode touches lives here, outside the function that sets the jump
        point: what that function changes before a jump is then still known after it. */
    struct JpegDecode
    {
        jpeg_decompress_struct info {};
        JpegErrors errors {};
        juce::Image image;
        Limit limit;
    };

    /** A row of CMYK ink as RGB. Adobe's programs write the ink inverted (0 is full ink) and
        mark the file with their marker; libjpeg gives YCCK as CMYK of the same kind. */
    void inkToRgb (juce::uint8* row, JDIMENSION width, bool inverted)
    {
        for (JDIMENSION x = 0; x < width; ++x)
        {
            const auto* ink = row + x * 4;
            const auto paper = [inverted, k = ink[3]] (int c) {
                return inverted ? c * k / 255 : (255 - c) * (255 - k) / 255;
            };
            auto* rgb = row + x * 3;  // never ahead of the ink it is made from
            const int r = paper (ink[0]), g = paper (ink[1]), b = paper (ink[2]);
            rgb[0] = (juce::uint8) r;
            rgb[1] = (juce::uint8) g;
            rgb[2] = (juce::uint8) b;
        }
    }

    /** False after a libjpeg error; nothing with a destructor is made in here. */
    bool runJpeg (JpegDecode& decode, const void* data, size_t size)
    {
        auto& info = decode.info;
        if (setjmp (decode.errors.jump) != 0)
            return false;

        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
        jpeg_read_header (&info, TRUE);
        if (declaresTooMuch (info.image_width, info.image_height, decode.limit))
            return false;

        // libjpeg makes no RGB from ink: it gives the ink, and it is converted here.
        const bool ink = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        info.out_color_space = ink ? JCS_CMYK : JCS_RGB;
        jpeg_start_decompress (&info);
        if (info.output_components != (ink ? 4 : 3))
            return false;

        decode.image = juce::Image (juce::Image::RGB, (int) info.output_width, (int) info.output_height, false);
        const auto stride = (size_t) info.output_width * (size_t) info.output_components;
        auto row = (*info.mem->alloc_sarray) ((j_common_ptr) &info, JPOOL_IMAGE, (JDIMENSION) stride, 1);
        while (info.output_scanline < info.output_height)
        {
            const auto y = (int) info.output_scanline;
            if (jpeg_read_scanlines (&info, row, 1) != 1)
                return false;
            if (ink)
                inkToRgb (row[0], info.output_width, info.saw_Adobe_marker);
            copyRows<3> (decode.image, row[0], stride, y, 1);
        }

        // The end marker must be there: a file cut after its last row is cut all the same.
        jpeg_finish_decompress (&info);
        return true;
    }

    juce::Image decodeJpeg (const void* data, size_t size, Limit& limit)
    {
        JpegDecode decode;
        decode.limit = limit;
        decode.info.err = jpeg_std_error (&decode.errors);
        decode.errors.error_exit = jpegFailed;
        decode.errors.emit_message = jpegMessage;
        decode.errors.output_message = jpegSilent;

        const bool decoded = runJpeg (decode, data, size);
        const auto width = (juce::int64) decode.info.image_width, height = (juce::int64) decode.info.image_height;
        jpeg_destroy_decompress (&decode.info);

        limit = decode.limit;
        if (limit.exceeded)
            return refused (declared (width, height));
        if (! decoded)
            return refused ("JPEG " + juce::String (decode.errors.message));
        return decode.image;
    }

    /** The GIF's bytes as giflib reads them. */
    struct GifSource
    {
        const juce::uint8* data;
        size_t size, position = 0;

        static int read (GifFileType* gif, GifByteType* into, int wanted)
        {
            auto& source = *static_cast<GifSource*> (gif->UserData);
            const auto count = juce::jmin ((size_t) juce::jmax (0, wanted), source.size - source.position);
            memcpy (into, source.data + source.position, count);
            source.position += count;
            return (int) count;
        }
    };

    /** The first picture of a GIF, on its screen, with its transparency. The screen and the
        picture are checked against the caps from their declared sizes, before any pixel is
        allocated. */
    juce::Image decodeGif (const void* data, size_t size, Limit& limit)
    {
        GifSource source { static_cast<const juce::uint8*> (data), size };
        int error = 0;
        const std::unique_ptr<GifFileType, void (*) (GifFileType*)> file (DGifOpen (&source, GifSource::read, &error),
                                                                          [] (GifFileType* gif) { DGifCloseFile (gif, nullptr); });
        if (file == nullptr)
            return refused (juce::String ("GIF ") + GifErrorString (error));

        auto* gif = file.get();
        const auto failed = [gif] { return refused (juce::String ("GIF ") + GifErrorString (gif->Error)); };
        if (gif->SWidth <= 0 || gif->SHeight <= 0)
            return refused ("GIF without a size");
        if (declaresTooMuch (gif->SWidth, gif->SHeight, limit))
            return refused (declared (gif->SWidth, gif->SHeight));

        int transparent = NO_TRANSPARENT_COLOR;
        for (;;)
        {
            GifRecordType record {};
            if (DGifGetRecordType (gif, &record) == GIF_ERROR)
                return failed();

            if (record == TERMINATE_RECORD_TYPE)
                return refused ("GIF without a picture");

            if (record == EXTENSION_RECORD_TYPE)
            {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension (gif, &code, &block) == GIF_ERROR)
                    return failed();
                GraphicsControlBlock control {};
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr
                    && DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
                while (block != nullptr)
                    if (DGifGetExtensionNext (gif, &block) == GIF_ERROR)
                        return failed();
                continue;
            }

            if (record != IMAGE_DESC_RECORD_TYPE)
                continue;

            if (DGifGetImageDesc (gif) == GIF_ERROR)
                return failed();

            const auto& frame = gif->Image;
            if (frame.Width <= 0 || frame.Height <= 0)
                return refused ("GIF picture without a size");
            if (declaresTooMuch (frame.Width, frame.Height, limit))
                return refused (declared (frame.Width, frame.Height));
            const auto* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
            if (colours == nullptr)
                return refused ("GIF without colours");

            std::vector<GifPixelType> indices ((size_t) frame.Width * (size_t) frame.Height);
            const auto readRow = [&] (int y) { return DGifGetLine (gif, indices.data() + (size_t) y * (size_t) frame.Width, frame.Width) == GIF_OK; };
            if (frame.Interlace)
            {
                // Interlaced rows come in four passes.
                for (const auto& [first, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
                    for (int y = first; y < frame.Height; y += step)
                        if (! readRow (y))
                            return failed();
            }
            else
            {
                for (int y = 0; y < frame.Height; ++y)
                    if (! readRow (y))
                        return failed();
            }

            // The screen outside the picture shows through.
            juce::Image image (juce::Image::ARGB, gif->SWidth, gif->SHeight, true);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < frame.Height; ++y)
                for (int x = 0; x < frame.Width; ++x)
                {
                    const int index = indices[(size_t) y * (size_t) frame.Width + (size_t) x];
                    const int onScreenX = frame.Left + x, onScreenY = frame.Top + y;
                    if (index == transparent || index >= colours->ColorCount
                        || onScreenX >= image.getWidth() || onScreenY >= image.getHeight())
                        continue;
                    const auto& colour = colours->Colors[index];
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (onScreenX, onScreenY))
                        ->setARGB (0xff, colour.Red, colour.Green, colour.Blue);
                }
            return image;
        }
    }

    bool startsWith (const void* data, size_t size, const char* signature, size_t length)
    {
        return size >= length && memcmp (data, signature, length) == 0;
    }
}

namespace
{
    juce::Image decodeWithin (const void* data, size_t size, Limit& limit)
    {
        if (data == nullptr)
            return {};
        if (startsWith (data, size, "\x89PNG\r\n\x1a\n", 8))
            return decodePng (data, size, limit);
        if (startsWith (data, size, "\xff\xd8\xff", 3))
            return decodeJpeg (data, size, limit);
        if (startsWith (data, size, "GIF87a", 6) || startsWith (data, size, "GIF89a", 6))
            return decodeGif (data, size, limit);
        return {};
    }
}

juce::Image decode (const void* data, size_t size, juce::int64 pixelLimit)
{
    Limit limit { pixelLimit };
    return decodeWithin (data, size, limit);
}

namespace
{
    /** Writes the picture of an <image> back as a PNG made by the app; false when it gives
        none. Only a picture inside the document counts, never a file it names; and as JUCE
        scales the picture to the element's width and height pixel for pixel, those must stay
        within the sizes a picture may have. */
    bool makePictureSafe (juce::XmlElement& image, juce::int64& pixelsLeft, bool& overBudget)
    {
        const auto link = image.getStringAttribute ("xlink:href");
        const auto kind = link.upToFirstOccurrenceOf (",", false, false);
        if (! link.startsWith ("data:") || ! kind.endsWithIgnoreCase (";base64"))
            return false;

        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, link.fromFirstOccurrenceOf (",", false, false).removeCharacters ("\t\n\r ")))
            return false;
        // A picture past what is left of the logo's pixels is refused from its declared size.
        Limit limit { pixelsLeft };
        const auto picture = decodeWithin (bytes.getData(), bytes.getDataSize(), limit);
        overBudget = limit.pastPixels;
        if (! picture.isValid())
            return false;
        pixelsLeft -= (juce::int64) picture.getWidth() * picture.getHeight();

        const auto side = [&image] (const char* name, int ownSize) -> std::optional<juce::int64> {
            if (! image.hasAttribute (name))
                return ownSize;
            const auto value = image.getStringAttribute (name).getFloatValue();
            if (! std::isfinite (value) || value < 0.0f || value > (float) maxSide)
                return std::nullopt;
            return (juce::int64) value;
        };
        const auto width = side ("width", picture.getWidth()), height = side ("height", picture.getHeight());
        if (! width || ! height || declaresTooMuch (*width, *height))
            return false;

        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (picture, png))
            return false;
        image.setAttribute ("xlink:href", "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
        return true;
    }
}

namespace
{
    void makePicturesSafeWithin (juce::XmlElement& parent, juce::int64& pixelsLeft, bool& overBudget)
    {
        for (auto* child = parent.getFirstChildElement(); child != nullptr && ! overBudget;)
        {
            auto* next = child->getNextElement();
            if (child->hasTagNameIgnoringNamespace ("image"))
            {
                if (! makePictureSafe (*child, pixelsLeft, overBudget))
                    parent.removeChildElement (child, true);
            }
            else
            {
                makePicturesSafeWithin (*child, pixelsLeft, overBudget);
            }
            child = next;
        }
    }
}

bool makeSvgPicturesSafe (juce::XmlElement& svg, juce::int64 maxTotalPixels)
{
    bool overBudget = false;
    makePicturesSafeWithin (svg, maxTotalPixels, overBudget);
    return ! overBudget;
}
}
