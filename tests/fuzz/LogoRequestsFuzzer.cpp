// Any bytes on the logo renderer's standard input: read as requests one after another, as the
// renderer reads them; each one read is written again to the same bytes.
#include "backend/LogoProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    size_t at = 0;
    const logoprotocol::Read read = [&] (void* dest, size_t n) {
        if (size - at < n)
            return false;
        std::memcpy (dest, data + at, n);
        at += n;
        return true;
    };

    for (;;)
    {
        const auto start = at;
        const auto request = logoprotocol::readRequest (read);
        if (! request)
            break;
        if (! logoprotocol::sizeAllowed (request->width, request->height) || request->document.size() > logoprotocol::maxDocumentBytes)
            __builtin_trap();
        const auto again = logoprotocol::encodeRequest (request->width, request->height, request->document.data(), request->document.size());
        if (again.size() != at - start || std::memcmp (again.data(), data + start, again.size()) != 0)
            __builtin_trap();
    }
    return 0;
}
