#include "Pictures.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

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

    bool declaresTooMuch (juce::int64 width, juce::int64 height)
    {
        return width > maxSide || height > maxSide || width * height > maxPixels;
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

    juce::Image decodePng (const void* data, size_t size)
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
        if (declaresTooMuch (header.width, header.height))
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
        bool declaredTooMuch = false;
    };

    /** False after a libjpeg error; nothing with a destructor is made in here. */
    bool runJpeg (JpegDecode& decode, const void* data, size_t size)
    {
        auto& info = decode.info;
        if (setjmp (decode.errors.jump) != 0)
            return false;

        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
        jpeg_read_header (&info, TRUE);
        if (declaresTooMuch (info.image_width, info.image_height))
        {
            decode.declaredTooMuch = true;
            return false;
        }

        info.out_color_space = JCS_RGB;
        jpeg_start_decompress (&info);
        if (info.output_components != 3)
            return false;

        decode.image = juce::Image (juce::Image::RGB, (int) info.output_width, (int) info.output_height, false);
        const auto stride = (size_t) info.output_width * 3;
        auto row = (*info.mem->alloc_sarray) ((j_common_ptr) &info, JPOOL_IMAGE, (JDIMENSION) stride, 1);
        while (info.output_scanline < info.output_height)
        {
            const auto y = (int) info.output_scanline;
            if (jpeg_read_scanlines (&info, row, 1) != 1)
                return false;
            copyRows<3> (decode.image, row[0], stride, y, 1);
        }

        // The end marker must be there: a file cut after its last row is cut all the same.
        jpeg_finish_decompress (&info);
        return true;
    }

    juce::Image decodeJpeg (const void* data, size_t size)
    {
        JpegDecode decode;
        decode.info.err = jpeg_std_error (&decode.errors);
        decode.errors.error_exit = jpegFailed;
        decode.errors.emit_message = jpegMessage;
        decode.errors.output_message = jpegSilent;

        const bool decoded = runJpeg (decode, data, size);
        const auto width = (juce::int64) decode.info.image_width, height = (juce::int64) decode.info.image_height;
        jpeg_destroy_decompress (&decode.info);

        if (decode.declaredTooMuch)
            return refused (declared (width, height));
        if (! decoded)
            return refused ("JPEG " + juce::String (decode.errors.message));
        return decode.image;
    }

    bool startsWith (const void* data, size_t size, const char* signature, size_t length)
    {
        return size >= length && memcmp (data, signature, length) == 0;
    }
}

juce::Image decode (const void* data, size_t size)
{
    if (data == nullptr)
        return {};
    if (startsWith (data, size, "\x89PNG\r\n\x1a\n", 8))
        return decodePng (data, size);
    if (startsWith (data, size, "\xff\xd8\xff", 3))
        return decodeJpeg (data, size);
    return {};
}

namespace
{
    /** Writes the picture of an <image> back as a PNG made by the app; false when it gives
        none. Only a picture inside the document counts, never a file it names; and as JUCE
        scales the picture to the element's width and height pixel for pixel, those must stay
        within the sizes a picture may have. */
    bool makePictureSafe (juce::XmlElement& image)
    {
        const auto link = image.getStringAttribute ("xlink:href");
        const auto kind = link.upToFirstOccurrenceOf (",", false, false);
        if (! link.startsWith ("data:") || ! kind.endsWithIgnoreCase (";base64"))
            return false;

        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, link.fromFirstOccurrenceOf (",", false, false).removeCharacters ("\t\n\r ")))
            return false;
        const auto picture = decode (bytes.getData(), bytes.getDataSize());
        if (! picture.isValid())
            return false;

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

void makeSvgPicturesSafe (juce::XmlElement& svg)
{
    for (auto* child = svg.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->hasTagNameIgnoringNamespace ("image"))
        {
            if (! makePictureSafe (*child))
                svg.removeChildElement (child, true);
        }
        else
        {
            makeSvgPicturesSafe (*child);
        }
        child = next;
    }
}
}
