#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/** What the app and the logo renderer say to each other over the renderer's standard input
    and output, one request and one answer at a time. Every number is 32 bits, little-endian.
    The renderer greets once, when its limits hold:  "VKRD".
    A request:  "VKLQ", width, height (pixels), byte count, then the SVG bytes.
    An answer:  "VKLA", then 'P', width, height and width * height premultiplied ARGB pixels
    (JUCE's own layout, row by row), or 'R', a byte count and the reason in UTF-8.
    Both sides read the other's bytes as outside input: every size is checked before anything
    of that size is read or made. */
namespace logoprotocol
{
    constexpr char greeting[4] { 'V', 'K', 'R', 'D' };
    constexpr char requestMark[4] { 'V', 'K', 'L', 'Q' };
    constexpr char answerMark[4] { 'V', 'K', 'L', 'A' };
    constexpr char pictureKind = 'P';
    constexpr char refusalKind = 'R';

    /** A logo's document: far above any logo a card shows, and the image cache's own cap. */
    constexpr uint32_t maxDocumentBytes = 16 * 1024 * 1024;
    /** The largest picture side and area asked for: a card's logo area at a high display scale. */
    constexpr uint32_t maxSide = 4096;
    constexpr uint32_t maxPixels = 4 * 1024 * 1024;
    constexpr uint32_t maxReasonBytes = 512;

    /** Reads exactly that many bytes into dest; false when they do not all come. */
    using Read = std::function<bool (void* dest, size_t bytes)>;

    struct Request
    {
        uint32_t width = 0, height = 0;
        std::string document;
    };

    struct Answer
    {
        bool drawn = false;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> pixels;  // width * height * 4 when drawn
        std::string reason;           // when refused
    };

    bool sizeAllowed (uint32_t width, uint32_t height);

    std::string encodeRequest (uint32_t width, uint32_t height, const void* document, size_t size);

    /** The next request; nullopt when the bytes end or are no request within the caps. */
    std::optional<Request> readRequest (const Read& read);

    std::string encodePicture (uint32_t width, uint32_t height, const void* pixels);
    std::string encodeRefusal (const std::string& reason);

    /** The answer to a request for a picture of that size; nullopt when the bytes end, are
        no answer, or a picture of another size. */
    std::optional<Answer> readAnswer (const Read& read, uint32_t width, uint32_t height);
}
