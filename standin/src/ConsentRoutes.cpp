/*
 * Keeps one consent row per user and serves it two ways: a POST on the maker's API that creates or
 * updates the caller's row, and a REST-style GET that returns it. Both routes share the rows in a
 * ConsentState and take its lock before touching them. When accounts are kept, the rows are read
 * once at registration and the whole set is written back after every change. The POST takes the
 * access token bare and looks it up under the backend's auth lock, while the GET accepts a Bearer
 * token or the anonymous key.
 */
#include "Backend.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace standin
{
namespace
{
    /** One consent row per user, as the maker's API stores it. */
    struct ConsentState
    {
        std::mutex lock;
        // Kept across restarts with the rows, so ids are not reused; the first row gets 1.
        long long nextId = 1;
        // Keyed by user id, so a second answer from the same user updates that row instead of
        // adding one.
        std::map<std::string, json> rowsByUser;
    };

    const char* const keptConsents = "consents.json";

    /** The rows a kept work folder holds from an earlier run; none when it holds none whole. */
    void loadConsents (Backend& backend, ConsentState& state)
    {
        const auto kept = backend.readKept (keptConsents);
        if (kept.is_null())
            return;

        const auto rows = kept.find ("rows");
        const auto nextId = kept.find ("next_id");
        // Any part out of shape discards the whole file and keeps the empty state rather than
        // loading half of it.
        if (! kept.is_object() || rows == kept.end() || ! rows->is_object() || nextId == kept.end()
            || ! nextId->is_number_integer())
        {
            std::cerr << "vk-standin: the kept consent rows could not be read, starting without them\n";
            return;
        }
        // Single rows that are not objects are skipped.
        for (const auto& [userId, row] : rows->items())
            if (row.is_object())
                state.rowsByUser[userId] = row;
        state.nextId = nextId->get<long long>();
    }

    /** Needs the state's lock held, so that the last write holds the latest rows. */
    void saveConsents (const Backend& backend, const ConsentState& state)
    {
        json rows = json::object();
        for (const auto& [userId, row] : state.rowsByUser)
            rows[userId] = row;
        // The whole set is rewritten each time.
        backend.writeKept (keptConsents, json { { "next_id", state.nextId }, { "rows", rows } });
    }

    const std::vector<std::string> consentColumns { "id", "user_id", "categories", "how", "created_at", "updated_at" };

    /** The user behind a bare access token (the maker's API takes no "Bearer " word). */
    std::optional<std::string> userForBareToken (Backend& backend, const std::string& token)
    {
        std::lock_guard<std::mutex> lock (backend.authLock);
        auto found = backend.accessTokens.find (token);
        // A token whose expiry equals the current second already counts as expired.
        if (token.empty() || found == backend.accessTokens.end() || found->second.expiresAt <= Backend::nowSeconds())
            return std::nullopt;
        return found->second.userId;
    }

    bool isJsonContentType (const std::string& value)
    {
        // Matches the prefix only, so "application/json; charset=utf-8" passes; the comparison is
        // case-sensitive.
        return value.compare (0, 16, "application/json") == 0;
    }

    /** The columns named by a PostgREST select ("*" or a comma list); nothing when one is unknown. */
    std::optional<std::vector<std::string>> selectedColumns (const std::string& select)
    {
        if (select.empty() || select == "*")
            return consentColumns;

        std::vector<std::string> columns;
        std::istringstream parts (select);
        std::string column;
        // std::getline yields no empty last item, so "id,how," is accepted, while "id,,how" yields
        // an empty column and is refused.
        while (std::getline (parts, column, ','))
        {
            if (std::find (consentColumns.begin(), consentColumns.end(), column) == consentColumns.end())
                return std::nullopt;
            columns.push_back (column);
        }
        return columns;
    }

    Response postgrestError (int status, const std::string& code, const std::string& message)
    {
        return Response::json (status, json { { "code", code }, { "details", nullptr }, { "hint", nullptr },
                                              { "message", message } }.dump());
    }
}

void registerConsentRoutes (Backend& backend)
{
    // Kept beside the users and sessions: a user who answered the question is not asked again
    // after a restart.
    if (backend.options().keepAccounts)
        loadConsents (backend, backend.extension<ConsentState>());

    // The maker's web API: not behind the backend's gateway, so no apikey header.
    backend.route ("POST", "/api/kelm/consent", [&backend] (const Request& request) {
        // The checks run in this order, so a request failing several gets the first one's status:
        // a wrong content type with a missing token gets 415, not 401.
        if (request.header ("X-VERUROZIZA-API") != "true")
            return Response::json (403, R"({"error":"Forbidden"})");
        if (! isJsonContentType (request.header ("Content-Type")))
            return Response::json (415, R"({"error":"Content-Type must be application/json"})");

        const auto userId = userForBareToken (backend, request.header ("Authorization"));
        if (! userId)
            return Response::json (401, R"({"error":"Unauthorized"})");

        auto body = json::parse (request.body, nullptr, false);
        if (body.is_discarded() || ! body.is_object())
            return Response::json (400, R"({"error":"Body must be a JSON object"})");

        auto categories = body.find ("categories");
        if (categories == body.end() || ! categories->is_object() || ! categories->contains ("analytics")
            || ! (*categories)["analytics"].is_boolean())
            return Response::json (400, R"({"error":"categories.analytics must be a boolean"})");

        auto how = body.find ("how");
        if (how != body.end() && ! how->is_string())
            return Response::json (400, R"({"error":"how must be a string"})");

        auto& state = backend.extension<ConsentState>();
        std::lock_guard<std::mutex> lock (state.lock);
        auto& row = state.rowsByUser[*userId];
        const auto now = Backend::nowIso();
        // A new row takes the next id and keeps its created_at on later answers; categories are
        // replaced whole and how becomes null when left out.
        if (row.is_null())
            row = json { { "id", state.nextId++ }, { "user_id", *userId }, { "created_at", now } };
        row["categories"] = *categories;
        row["how"] = how != body.end() ? *how : json (nullptr);
        row["updated_at"] = now;
        // Written while the lock is still held, so two answers cannot save their files in the
        // wrong order.
        if (backend.options().keepAccounts)
            saveConsents (backend, state);
        return Response::json (200, json { { "success", true } }.dump());
    });

    // The consent rows, as the backend's REST interface serves them: a user sees only
    // their own row; the anonymous key sees none.
    backend.route ("GET", "/rest/v1/consents", [&backend] (const Request& request) {
        // The select is checked before the caller, so an unknown column gives 400 even without a
        // token.
        const auto columns = selectedColumns (request.queryParam ("select"));
        if (! columns)
            return postgrestError (400, "42703", "column consents." + request.queryParam ("select") + " does not exist");

        const auto filter = request.queryParam ("user_id");
        if (! filter.empty() && filter.compare (0, 3, "eq.") != 0)
            return postgrestError (400, "PGRST100", "failed to parse filter (" + filter + ")");

        std::optional<std::string> viewer;
        if (request.header ("Authorization") != "Bearer " + backend.options().anonKey)
        {
            auto user = backend.userForBearer (request);
            if (! user)
                return postgrestError (401, "PGRST301", "JWT expired or invalid");
            viewer = user->id;
        }

        auto rows = json::array();
        auto& state = backend.extension<ConsentState>();
        std::lock_guard<std::mutex> lock (state.lock);
        // The anonymous key has no viewer and so always gets an empty array.
        auto found = viewer ? state.rowsByUser.find (*viewer) : state.rowsByUser.end();
        // "user_id=eq.42" returns the row only when the viewer is 42; another id, or "eq." alone,
        // gives an empty array, not an error.
        if (found != state.rowsByUser.end() && (filter.empty() || filter.substr (3) == *viewer))
        {
            json row = json::object();
            for (auto& column : *columns)
                row[column] = found->second[column];
            rows.push_back (row);
        }
        return Response::json (200, rows.dump());
    });
}
}
