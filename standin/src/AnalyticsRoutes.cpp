#include "Backend.h"

namespace standin
{
namespace
{
    bool isNonEmptyString (const json& object, const char* key)
    {
        auto found = object.find (key);
        return found != object.end() && found->is_string() && ! found->get<std::string>().empty();
    }

    Response captureError (int status, const std::string& type, const std::string& code, const std::string& detail)
    {
        return Response::json (status, json { { "type", type }, { "code", code }, { "detail", detail } }.dump());
    }
}

// The analytics service's capture endpoint. Not behind the backend's gateway: it takes
// no apikey header, only the project key inside the payload. Tests read the captured
// payloads from the request log and make it fail or fall silent with route faults.
void registerAnalyticsRoutes (Backend& backend)
{
    backend.route ("POST", "/i/v0/e/", [] (const Request& request) {
        auto body = json::parse (request.body, nullptr, false);
        if (body.is_discarded() || ! body.is_object())
            return captureError (400, "validation_error", "invalid_payload", "Malformed request data");

        if (! isNonEmptyString (body, "api_key"))
            return captureError (401, "authentication_error", "invalid_api_key",
                                 "Project API key invalid. You can find your project API key in your project settings.");

        if (! isNonEmptyString (body, "event") || ! isNonEmptyString (body, "distinct_id"))
            return captureError (400, "validation_error", "invalid_payload", "Events need a name and a distinct_id");

        auto properties = body.find ("properties");
        if (properties != body.end() && ! properties->is_object())
            return captureError (400, "validation_error", "invalid_payload", "properties must be an object");

        return Response::json (200, R"({"status":"Ok"})");
    });
}
}
