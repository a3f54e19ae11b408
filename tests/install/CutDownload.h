#pragma once

#include "HttpServer.h"

#include <atomic>
#include <string>

/** A server that passes every GET on to the backend and answers with only the first half of
    its body: either announced as that half (a truncated object the client cannot tell from a
    whole one) or announced whole with the connection closed halfway (a dropped download). */
namespace vktest
{
    class CutDownload
    {
    public:
        enum class Cut { truncated, dropped };

        CutDownload (const std::string& backendUrl, Cut cut);

        std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string (server.port()); }

        /** Bytes sent in the last answer. */
        size_t bytesSent() const { return sent; }

    private:
        standin::Response answer (const standin::Request& request) const;

        const std::string backendUrl;
        const Cut cut;
        mutable std::atomic<size_t> sent { 0 };
        standin::HttpServer server { [this] (const standin::Request& request) { return answer (request); } };
    };
}
