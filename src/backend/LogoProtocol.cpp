/*
 * Encodes and decodes the framed messages between the app and the renderer. The app builds
 * requests with encodeRequest and parses replies with readAnswer, and the renderer does the
 * reverse with readRequest, encodePicture and encodeRefusal. Readers pull bytes through the
 * caller's Read function and check every size field against the caps before allocating, so
 * malformed input yields nullopt rather than a large buffer.
 */
#include "LogoProtocol.h"

#include <cstring>

namespace logoprotocol
{
namespace
{
    // Writes the lowest byte first: 0x01020304 becomes the bytes 04 03 02 01, the order read32
    // reassembles.
    void put32 (std::string& out, uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back ((char) ((value >> shift) & 0xff));
    }

    std::optional<uint32_t> read32 (const Read& read)
    {
        uint8_t bytes[4];
        if (! read (bytes, sizeof (bytes)))
            return std::nullopt;
        return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
    }

    bool readMark (const Read& read, const char (&mark)[4])
    {
        char bytes[4];
        return read (bytes, sizeof (bytes)) && std::memcmp (bytes, mark, sizeof (bytes)) == 0;
    }
}

bool sizeAllowed (uint32_t width, uint32_t height)
{
    // The side limits are tested before the area, which is taken in 64 bits; 4096 x 1024 is
    // exactly maxPixels and passes, while 4096 x 1025 fails.
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide && (uint64_t) width * height <= maxPixels;
}

std::string encodeRequest (uint32_t width, uint32_t height, const void* document, size_t size)
{
    std::string out (requestMark, sizeof (requestMark));
    put32 (out, width);
    put32 (out, height);
    // The header is 16 bytes: mark, width, height and count. The caller keeps size within
    // maxDocumentBytes, as Renderer::draw does before encoding.
    put32 (out, (uint32_t) size);
    out.append (static_cast<const char*> (document), size);
    return out;
}

std::optional<Request> readRequest (const Read& read)
{
    if (! readMark (read, requestMark))
        return std::nullopt;
    const auto width = read32 (read), height = read32 (read), size = read32 (read);
    // Width, height and size are all checked before the document buffer is made, so the largest
    // allocation is maxDocumentBytes.
    if (! width || ! height || ! size || ! sizeAllowed (*width, *height) || *size > maxDocumentBytes)
        return std::nullopt;

    Request request { *width, *height, std::string (*size, '\0') };
    if (*size > 0 && ! read (request.document.data(), *size))
        return std::nullopt;
    return request;
}

std::string encodePicture (uint32_t width, uint32_t height, const void* pixels)
{
    std::string out (answerMark, sizeof (answerMark));
    out.push_back (pictureKind);
    put32 (out, width);
    put32 (out, height);
    // The pixels must hold width * height * 4 bytes, in rows with no padding.
    out.append (static_cast<const char*> (pixels), (size_t) width * height * 4);
    return out;
}

std::string encodeRefusal (const std::string& reason)
{
    // Cut to maxReasonBytes so that readAnswer, which rejects any longer reason, accepts it.
    const auto kept = reason.substr (0, maxReasonBytes);
    std::string out (answerMark, sizeof (answerMark));
    out.push_back (refusalKind);
    put32 (out, (uint32_t) kept.size());
    return out + kept;
}

std::optional<Answer> readAnswer (const Read& read, uint32_t width, uint32_t height)
{
    char kind = 0;
    if (! readMark (read, answerMark) || ! read (&kind, 1))
        return std::nullopt;

    Answer answer;
    if (kind == refusalKind)
    {
        const auto size = read32 (read);
        if (! size || *size > maxReasonBytes)
            return std::nullopt;
        answer.reason.resize (*size);
        if (*size > 0 && ! read (answer.reason.data(), *size))
            return std::nullopt;
        return answer;
    }

    const auto gotWidth = read32 (read), gotHeight = read32 (read);
    // A kind that is neither refusal nor picture fails here, after its two size fields have been
    // read. A picture must also match the size that was requested.
    if (kind != pictureKind || ! gotWidth || ! gotHeight || *gotWidth != width || *gotHeight != height || ! sizeAllowed (width, height))
        return std::nullopt;
    answer.drawn = true;
    answer.width = width;
    answer.height = height;
    // At most maxPixels * 4, or 16,777,216 bytes, since sizeAllowed held above.
    answer.pixels.resize ((size_t) width * height * 4);
    if (! read (answer.pixels.data(), answer.pixels.size()))
        return std::nullopt;
    return answer;
}
}
