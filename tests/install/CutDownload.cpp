/*
 * Serves each request by fetching the same target from the backend, passing on only the caller's
 * Authorization and apikey headers, then answering with the first half of the body. For a dropped
 * cut it announces the full length, so the connection ends short. Any status other than 200 from
 * the backend, or a failed fetch, is answered with 502 and an empty JSON object.
 */
#include "CutDownload.h"

#include <juce_core/juce_core.h>

namespace vktest
{
CutDownload::CutDownload (const std::string& url, Cut c) : backendUrl (url), cut (c)
{
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    server.start (0);
}

standin::Response CutDownload::answer (const standin::Request& request) const
{
    juce::StringArray headers;
    for (const auto* name : { "Authorization", "apikey" })
        if (request.hasHeader (name))
            headers.add (juce::String (name) + ": " + request.header (name));

    int status = 0;
    juce::MemoryBlock whole;
    if (auto in = juce::URL (backendUrl + request.target)
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                              .withExtraHeaders (headers.joinIntoString ("\r\n"))
                                              .withStatusCode (&status)))
        in->readIntoMemoryBlock (whole);
    // A fetch that never connects leaves status at 0, which also gives 502.
    if (status != 200)
        return standin::Response::json (502, "{}");

    standin::Response response;
    // Integer halving: a 7-byte body sends 3 bytes.
    response.body.assign ((const char*) whole.getData(), whole.getSize() / 2);
    sent = response.body.size();
    if (cut == Cut::dropped)
    {
        // The whole length is announced; the connection closes after the half.
        response.omitContentLength = true;
        // The server's own length header is left out, so this one announces the full size while
        // only half the body follows.
        response.headers.emplace_back ("Content-Length", std::to_string (whole.getSize()));
    }
    return response;
}
}
