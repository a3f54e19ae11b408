// The catalogue tables under /rest/v1, answered the way the hosted REST gateway does
// for the queries the app sends: a select of columns with an optional embedded
// "bundle_products" join, an order and a limit. Catalogue rows go only to signed-in users;
// the application's releases also to the anonymous key, since the update check runs
// before anyone signs in.
#include "Catalogue.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace standin
{
namespace
{
    // Builds the error body the REST routes send: code and message filled in, details and hint
    // always null.
    Response restError (int status, const std::string& code, const std::string& message)
    {
        return Response::json (status, json { { "code", code }, { "details", nullptr }, { "hint", nullptr },
                                              { "message", message } }.dump());
    }

    // Thrown by the query parsing below with a gateway error code beside the message; the route
    // turns it into a 400 reply carrying that code, so a malformed select, order or limit never
    // escapes as a server fault.
    struct BadQuery : std::runtime_error
    {
        BadQuery (std::string c, const std::string& message) : std::runtime_error (message), code (std::move (c)) {}
        std::string code;
    };

    // Splits at commas outside parentheses, so "*,bundle_products!left(bundle_id,product_id)"
    // gives two items, not three. A ")" before its "(" or a "(" left open is refused. Empty text
    // gives one empty item, and "a," gives "a" and an empty item.
    std::vector<std::string> splitTopLevel (const std::string& text)
    {
        std::vector<std::string> items;
        std::string item;
        int depth = 0;
        for (char c : text)
        {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (depth < 0)
                throw BadQuery ("PGRST100", "unbalanced parentheses in \"" + text + "\"");
            if (c == ',' && depth == 0)
            {
                items.push_back (item);
                item.clear();
            }
            else
                item += c;
        }
        if (depth != 0)
            throw BadQuery ("PGRST100", "unbalanced parentheses in \"" + text + "\"");
        items.push_back (item);
        return items;
    }

    /** A select such as "*,bundle_products!left(bundle_id)". */
    struct Select
    {
        std::vector<std::string> columns;  // "*" for all
        bool embedsJoin = false;
        // Set only by an "!inner" hint; "!left" or no hint keeps rows that have no links.
        bool innerJoin = false;
        std::vector<std::string> joinColumns;
    };

    // No select, or an empty one, means "*". An item without parentheses is a column. One with
    // them must name bundle_products, with an optional "!left" or "!inner" hint, and only tables
    // with a join key accept it; a later join item replaces an earlier one.
    Select parseSelect (const std::string& text, bool tableHasJoin, const std::string& table)
    {
        Select select;
        for (auto& item : splitTopLevel (text.empty() ? "*" : text))
        {
            const auto open = item.find ('(');
            if (open == std::string::npos)
            {
                // Raised by doubled commas, as in "id,,title".
                if (item.empty())
                    throw BadQuery ("PGRST100", "empty column in select");
                select.columns.push_back (item);
                continue;
            }

            auto relation = item.substr (0, open);
            std::string hint;
            if (auto bang = relation.find ('!'); bang != std::string::npos)
            {
                hint = relation.substr (bang + 1);
                relation = relation.substr (0, bang);
            }
            if (relation != "bundle_products" || ! tableHasJoin || item.back() != ')')
                throw BadQuery ("PGRST200", "Could not find a relationship between '" + table + "' and '"
                                                + relation + "' in the schema cache");
            if (! hint.empty() && hint != "left" && hint != "inner")
                throw BadQuery ("PGRST200", "unknown join hint '" + hint + "'");

            select.embedsJoin = true;
            select.innerJoin = hint == "inner";
            // Strips the relation and both parentheses: for "bundle_products!left(bundle_id)" open
            // is 20 and size is 31, so the 9 characters from 21 give "bundle_id".
            select.joinColumns = splitTopLevel (item.substr (open + 1, item.size() - open - 2));
        }
        return select;
    }

    // A "*" anywhere keeps the whole row. Otherwise only the named columns the row has are copied;
    // names it lacks are left out, not set to null.
    json project (const json& row, const std::vector<std::string>& columns)
    {
        if (std::find (columns.begin(), columns.end(), "*") != columns.end())
            return row;
        json out = json::object();
        for (auto& column : columns)
            if (auto found = row.find (column); found != row.end())
                out[column] = *found;
        return out;
    }

    // A column passes if any row has it, since seeded rows need not share keys. On an empty table
    // nothing can be checked, so any column passes and the result is simply empty.
    void checkColumnsExist (const json& rows, const std::vector<std::string>& columns, const std::string& table)
    {
        if (rows.empty())
            return;
        for (auto& column : columns)
        {
            if (column == "*")
                continue;
            const bool known = std::any_of (rows.begin(), rows.end(), [&] (const json& r) { return r.contains (column); });
            if (! known)
                throw BadQuery ("42703", "column " + table + "." + column + " does not exist");
        }
    }

    /** Orders by an "order" value such as "id" or "version.desc,id", as the database would:
        numbers by value, texts by their bytes, nulls last ascending and first descending. */
    void applyOrder (json& rows, const std::string& order)
    {
        struct Key { std::string column; bool descending = false; };
        std::vector<Key> keys;
        // Each item is "column", "column.asc" or "column.desc"; any other suffix, or an empty
        // column as in ".desc" or "a,,b", is refused.
        for (auto& item : splitTopLevel (order))
        {
            Key key;
            const auto dot = item.find ('.');
            key.column = item.substr (0, dot);
            const auto rest = dot == std::string::npos ? std::string() : item.substr (dot + 1);
            if (rest == "desc")
                key.descending = true;
            else if (! rest.empty() && rest != "asc")
                throw BadQuery ("PGRST100", "\"failed to parse order (" + order + ")\"");
            if (key.column.empty())
                throw BadQuery ("PGRST100", "\"failed to parse order (" + order + ")\"");
            keys.push_back (key);
        }

        // Returns -1, 0 or 1. A null counts as greater than anything, which gives nulls last
        // ascending and first once reversed. Two numbers compare as doubles, so 2 sorts before 10;
        // all else compares as text, non-strings by their JSON form.
        auto compare = [] (const json& a, const json& b) -> int {
            const bool aNull = a.is_null(), bNull = b.is_null();
            if (aNull || bNull)
                return aNull == bNull ? 0 : (aNull ? 1 : -1);
            if (a.is_number() && b.is_number())
                return a.get<double>() < b.get<double>() ? -1 : (b.get<double>() < a.get<double>() ? 1 : 0);
            const auto at = a.is_string() ? a.get<std::string>() : a.dump();
            const auto bt = b.is_string() ? b.get<std::string>() : b.dump();
            return at.compare (bt) < 0 ? -1 : (at == bt ? 0 : 1);
        };

        // A key falls through to the next only on a tie, and stable_sort keeps the table's own
        // order among rows equal on every key. A non-object row, or one lacking the column, sorts
        // as null.
        std::stable_sort (rows.begin(), rows.end(), [&] (const json& a, const json& b) {
            for (auto& key : keys)
            {
                const auto av = a.is_object() ? a.value (key.column, json()) : json();
                const auto bv = b.is_object() ? b.value (key.column, json()) : json();
                if (int c = compare (av, bv); c != 0)
                    return key.descending ? c > 0 : c < 0;
            }
            return false;
        });
    }

    struct Table
    {
        const char* name;
        json CatalogueTables::*rows;
        const char* joinKey;   // the join table's column naming this table's row; null without a join
        bool anonymousRead;    // the anonymous key may read it too
    };

    // Nine digits at most, so std::stoul cannot overflow even with a 32-bit unsigned long; a sign,
    // space or empty value is refused. "0" passes and gives an empty result.
    std::size_t parseLimit (const std::string& text)
    {
        if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
            throw BadQuery ("PGRST100", "\"failed to parse limit (" + text + ")\"");
        return (std::size_t) std::stoul (text);
    }

    // The last of a repeated parameter wins and any filter is refused. Ordering runs before the
    // limit, so "order=version.desc&limit=1" returns the highest version.
    json queryTable (const CatalogueTables& tables, const Table& table, const Request& request)
    {
        Select select;
        std::string order;
        std::optional<std::size_t> limit;
        for (auto& [name, value] : request.queryParams())
        {
            if (name == "select")
                select = parseSelect (value, table.joinKey != nullptr, table.name);
            else if (name == "order")
                order = value;
            else if (name == "limit")
                limit = parseLimit (value);
            else
                throw BadQuery ("PGRST100", "the stand-in does not filter on \"" + name + "\"");
        }
        // Only a missing select arrives here empty. A select of just the join keeps the columns
        // empty, so each row comes out holding nothing but its "bundle_products".
        if (select.columns.empty() && ! select.embedsJoin)
            select.columns.push_back ("*");

        const auto& rows = tables.*table.rows;
        checkColumnsExist (rows, select.columns, table.name);

        if (select.embedsJoin)
            checkColumnsExist (tables.bundleProducts, select.joinColumns, "bundle_products");

        json ordered = rows;
        if (! order.empty())
            applyOrder (ordered, order);

        json result = json::array();
        for (auto& row : ordered)
        {
            // The limit counts rows actually returned: rows dropped by an inner join do not use it
            // up, rows that are not objects do.
            if (limit && result.size() >= *limit)
                break;
            // A seeded row that is not an object goes out as it is, as a broken backend would send it.
            if (! row.is_object())
            {
                result.push_back (row);
                continue;
            }
            auto out = project (row, select.columns);
            if (select.embedsJoin)
            {
                json links = json::array();
                // A link matches when its join-key column equals this row's "id"; a row without
                // "id" gets an empty list.
                for (auto& link : tables.bundleProducts)
                    if (link.is_object() && row.contains ("id") && link.value (table.joinKey, json()) == row.at ("id"))
                        links.push_back (project (link, select.joinColumns));
                if (select.innerJoin && links.empty())
                    continue;
                out["bundle_products"] = links;
            }
            result.push_back (out);
        }
        return result;
    }

    void requireArray (const json& file, const char* key, json& into)
    {
        auto found = file.find (key);
        if (found == file.end() || ! found->is_array())
            throw std::runtime_error (std::string ("catalogue file: \"") + key + "\" must be an array");
        into = *found;
    }
}

Catalogue& Catalogue::of (Backend& backend) { return backend.extension<Catalogue>(); }

// Hands out a copy taken under the lock, so a reader never sees tables half replaced by a test.
CatalogueTables Catalogue::tables() const
{
    std::lock_guard<std::mutex> guard (lock);
    return current;
}

void Catalogue::setTables (CatalogueTables newTables)
{
    std::lock_guard<std::mutex> guard (lock);
    current = std::move (newTables);
}

// The change runs with the lock held, so it must not call tables, setTables or update: std::mutex
// is not recursive and would deadlock.
void Catalogue::update (const std::function<void (CatalogueTables&)>& change)
{
    std::lock_guard<std::mutex> guard (lock);
    change (current);
}

CatalogueTables Catalogue::loadFile (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        throw std::runtime_error ("cannot read the catalogue file " + path);

    // Parsed without exceptions; invalid JSON comes back discarded and is reported with the path
    // like any other shape error.
    const auto file = json::parse (in, nullptr, false);
    if (file.is_discarded() || ! file.is_object())
        throw std::runtime_error ("the catalogue file " + path + " is not a JSON object");

    CatalogueTables tables;
    requireArray (file, "products", tables.products);
    requireArray (file, "bundles", tables.bundles);
    requireArray (file, "bundle_products", tables.bundleProducts);
    requireArray (file, "product_versions", tables.productVersions);
    if (file.contains ("kelm_app_versions"))
        requireArray (file, "kelm_app_versions", tables.appVersions);
    return tables;
}

std::string Catalogue::demoFile (const Backend& backend)
{
    return backend.options().dataDir + "/catalogue.json";
}

void registerCatalogueRoutes (Backend& backend)
{
    // In demo mode the file is loaded once, here; a missing or malformed file throws out of
    // registration.
    if (backend.options().demo)
        Catalogue::of (backend).setTables (Catalogue::loadFile (Catalogue::demoFile (backend)));

    const Table tables[] {
        { "products", &CatalogueTables::products, "product_id", false },
        { "bundles", &CatalogueTables::bundles, "bundle_id", false },
        { "product_versions", &CatalogueTables::productVersions, nullptr, false },
        { "kelm_app_versions", &CatalogueTables::appVersions, nullptr, true },
    };

    for (const auto& table : tables)
    {
        // table is captured by value because the array is local and gone once registration
        // returns; its names are string literals and outlive it.
        backend.route ("GET", std::string ("/rest/v1/") + table.name, [&backend, table] (const Request& request) {
            // Only the exact "Bearer <anonKey>" header counts as anonymous, and it opens only
            // tables marked anonymousRead; all others need a signed-in user's token.
            const bool anonymous = request.header ("Authorization") == "Bearer " + backend.options().anonKey;
            if (! (table.anonymousRead && anonymous) && ! backend.userForBearer (request))
                return restError (401, "PGRST301", "JWT expired or not a user's token");

            try
            {
                // The query runs on a snapshot, so the catalogue's lock is not held while rows are
                // ordered and serialised.
                const auto rows = queryTable (Catalogue::of (backend).tables(), table, request);
                auto response = Response::json (200, rows.dump());
                response.headers.emplace_back ("Content-Range",
                                               rows.empty() ? "*/*" : "0-" + std::to_string (rows.size() - 1) + "/*");
                return response;
            }
            catch (const BadQuery& bad)
            {
                return restError (400, bad.code, bad.what());
            }
        });
    }
}
}
