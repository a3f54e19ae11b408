// Publishing while the stand-in runs, for the demo and the whole-app tests: a newer version
// of a product, a newer build of the app. Only there when the backend was given a control
// token, and only for requests that carry it: a build published here is installed by a
// helper that runs as root.
#include "Storage.h"

#include <stdexcept>

namespace standin
{
namespace
{
    bool sameText (const std::string& a, const std::string& b)
    {
        // Compared in full whatever the first difference, so the time says nothing about the token.
        unsigned difference = a.size() == b.size() ? 0u : 1u;
        for (size_t i = 0; i < a.size(); ++i)
            difference |= (unsigned) (unsigned char) a[i] ^ (unsigned) (unsigned char) (i < b.size() ? b[i] : 0);
        return difference == 0;
    }

    template <typename Publish>
    Backend::RouteHandler controlled (Backend& backend, Publish publish)
    {
        return [&backend, publish] (const Request& request)
        {
            if (! sameText (request.header ("X-Standin-Control"), backend.options().controlToken))
                return errorResponse (403, "forbidden", "control token missing or wrong");

            const auto body = json::parse (request.body, nullptr, false);
            if (! body.is_object())
                return errorResponse (400, "bad_json", "the body must be a JSON object");
            try
            {
                return Response::json (201, publish (body).dump());
            }
            catch (const std::exception& e)  // a missing field, an unknown product, no bundle
            {
                return errorResponse (400, "not_published", e.what());
            }
        };
    }
}

void registerControlRoutes (Backend& backend)
{
    if (backend.options().controlToken.empty())
        return;

    backend.route ("POST", "/standin/v1/product-versions", controlled (backend, [&backend] (const json& body)
    {
        return publishProductVersion (backend, body.at ("product_id").get<int>(), body.at ("version").get<std::string>());
    }));

    backend.route ("POST", "/standin/v1/app-releases", controlled (backend, [&backend] (const json& body)
    {
        const auto release = publishAppBuild (backend, body.at ("version").get<std::string>(),
                                              body.at ("bundle").get<std::string>());
        return json { { "version", release.version }, { "download_link_mac", release.key }, { "sha256_mac", release.sha256 } };
    }));
}
}
