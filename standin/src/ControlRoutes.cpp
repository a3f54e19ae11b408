// Publishing while the stand-in runs, for the demo and the whole-app tests: a newer version
// of a product, a newer build of the app (and withdrawing the app's releases again), and the
// log of requests received so far. Only there when the backend was given a control token, and
// only for requests that carry it: a build published here is installed by a helper that runs
// as root.
#include "Catalogue.h"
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

    Backend::RouteHandler withToken (Backend& backend, Backend::RouteHandler handler)
    {
        return [&backend, handler] (const Request& request)
        {
            if (! sameText (request.header ("X-Standin-Control"), backend.options().controlToken))
                return errorResponse (403, "forbidden", "control token missing or wrong");
            return handler (request);
        };
    }

    template <typename Publish>
    Backend::RouteHandler publishing (Backend& backend, Publish publish)
    {
        return withToken (backend, [publish] (const Request& request)
        {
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
        });
    }
}

void registerControlRoutes (Backend& backend)
{
    if (backend.options().controlToken.empty())
        return;

    backend.route ("POST", "/standin/v1/product-versions", publishing (backend, [&backend] (const json& body)
    {
        return publishProductVersion (backend, body.at ("product_id").get<int>(), body.at ("version").get<std::string>());
    }));

    backend.route ("POST", "/standin/v1/app-releases", publishing (backend, [&backend] (const json& body)
    {
        const auto release = publishAppBuild (backend, body.at ("version").get<std::string>(),
                                              body.at ("bundle").get<std::string>());
        return json { { "version", release.version }, { "download_link_mac", release.key }, { "sha256_mac", release.sha256 } };
    }));

    // Withdrawn, a release is no longer offered to update checks; its build stays downloadable.
    backend.route ("DELETE", "/standin/v1/app-releases", withToken (backend, [&backend] (const Request&)
    {
        Catalogue::of (backend).update ([] (CatalogueTables& tables) { tables.appVersions = json::array(); });
        return Response::json (200, "{}");
    }));

    // What was asked so far, in order, without headers or bodies: those carry tokens.
    backend.route ("GET", "/standin/v1/requests", withToken (backend, [&backend] (const Request&)
    {
        auto list = json::array();
        for (const auto& request : backend.requests())
            list.push_back ({ { "method", request.method }, { "path", request.path }, { "query", request.query } });
        return Response::json (200, list.dump());
    }));
}
}
