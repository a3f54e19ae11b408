/*
 * Implements the Backend. Each request the HttpServer receives goes through dispatch, which
 * records it in a size-bounded log and applies any fault set for its method and path. Otherwise
 * dispatch hands it to answer, which checks the project key and runs the first route whose path
 * matches. Users and tokens live in maps guarded by authLock. With keepAccounts they are loaded
 * from accounts.json in the work folder at construction and written back after every non-GET auth
 * request. Faults and the log share logLock, while held requests wait on holdLock.
 */
#include "Backend.h"
#include "BuildConfig.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <iostream>
#include <random>

namespace standin
{
namespace fs = std::filesystem;

namespace
{
    std::mt19937_64& randomEngine()
    {
        // One engine per thread, seeded once from random_device, so threads never share generator
        // state.
        static thread_local std::mt19937_64 engine { std::random_device{}() };
        return engine;
    }

    bool startsWith (const std::string& s, const std::string& prefix)
    {
        return s.compare (0, prefix.size(), prefix) == 0;
    }

    /** What a request kept in the log takes, roughly, in memory. */
    size_t recordedBytes (const Request& r)
    {
        // Counts fixed object sizes plus string lengths. It is an estimate used only to bound the
        // log, not an exact allocation size.
        auto bytes = sizeof (Request) + r.method.size() + r.target.size() + r.path.size() + r.query.size() + r.body.size();
        for (const auto& [name, value] : r.headers)
            bytes += sizeof (HeaderList::value_type) + name.size() + value.size();
        return bytes;
    }

    std::string makeUuid()
    {
        // Sixteen bytes give 32 hex digits, split 8-4-4-4-12. Setting the digit at index 12 to '4'
        // makes the third group start with 4, as in version-4 ids.
        auto hex = Backend::randomHex (16);
        hex[12] = '4';
        return hex.substr (0, 8) + "-" + hex.substr (8, 4) + "-" + hex.substr (12, 4) + "-"
             + hex.substr (16, 4) + "-" + hex.substr (20, 12);
    }
}

// The body carries the status number as "code" and the short error name as "error_code".
Response errorResponse (int status, const std::string& code, const std::string& message)
{
    return Response::json (status, json { { "code", status }, { "error_code", code }, { "msg", message } }.dump());
}

Backend::Backend() : Backend (Options {}) {}

// The server's handler captures this, so every request the server receives is routed into
// dispatch.
Backend::Backend (Options o)
    : opts (std::move (o)), server ([this] (const Request& r) { return dispatch (r); })
{
    if (opts.anonKey.empty())
        opts.anonKey = VK_DEFAULT_SUPABASE_ANON_KEY;
    if (opts.dataDir.empty())
        opts.dataDir = VK_STANDIN_DATA_DIR;
    if (opts.workDir.empty())
    {
        // Six random bytes give a folder named vk-standin- followed by 12 hex digits. ownsWorkDir
        // marks it for removal in the destructor.
        opts.workDir = (fs::temp_directory_path() / ("vk-standin-" + randomHex (6))).string();
        ownsWorkDir = true;
    }
    // The folder must exist before loadAccounts reads from it and before any route writes there.
    fs::create_directories (opts.workDir);
    if (opts.keepAccounts)
        loadAccounts();

    // Routes are registered last, after the options are settled.
    registerAllRoutes (*this);
}

Backend::~Backend()
{
    // Stopping first ensures no handler is still using the work folder when it is removed.
    stop();
    if (ownsWorkDir)
    {
        std::error_code ignored;
        fs::remove_all (opts.workDir, ignored);
    }
}

int Backend::start (int port)
{
    {
        std::lock_guard<std::mutex> lock (holdLock);
        // Clears the flag a previous stop set, so hold faults block again after a restart.
        stopping = false;
    }
    return server.start (port);
}

void Backend::stop()
{
    // Held requests go on first: stopping waits for every connection to end.
    {
        std::lock_guard<std::mutex> lock (holdLock);
        stopping = true;
    }
    holdWake.notify_all();
    // The server stop comes after the wakeup, because it waits for connections that held requests
    // would otherwise keep open forever.
    server.stop();
}

std::string Backend::baseUrl() const { return "http://127.0.0.1:" + std::to_string (server.port()); }

std::vector<Request> Backend::requests() const
{
    std::lock_guard<std::mutex> lock (logLock);
    // Returns a copy taken under the lock, so callers can read it while new requests keep
    // arriving.
    return { log.begin(), log.end() };
}

std::vector<Request> Backend::requestsTo (const std::string& method, const std::string& path) const
{
    std::vector<Request> matching;
    // Matches on path, which excludes the query string, so requests differing only in query all
    // match.
    for (auto& r : requests())
        if (r.method == method && r.path == path)
            matching.push_back (r);
    return matching;
}

void Backend::clearRequests()
{
    std::lock_guard<std::mutex> lock (logLock);
    log.clear();
    logBytes = 0;
}

void Backend::setFault (const std::string& route, Fault fault)
{
    std::lock_guard<std::mutex> lock (logLock);
    // Uses logLock because dispatch reads and decrements faults under that same lock. The key is
    // "METHOD /path", and setting it again replaces the fault.
    faults[route] = fault;
}

void Backend::clearFaults()
{
    std::lock_guard<std::mutex> lock (logLock);
    faults.clear();
}

void Backend::releaseHeld()
{
    {
        std::lock_guard<std::mutex> lock (holdLock);
        // A counter, not a flag. Each held request remembers the value it saw on arrival, so a
        // release frees only requests already waiting, and later ones wait for the next release.
        ++releases;
    }
    holdWake.notify_all();
}

// Returns the code even after it has been used.
std::optional<std::string> Backend::lastCode (const std::string& email) const
{
    std::lock_guard<std::mutex> lock (authLock);
    auto found = codes.find (email);
    if (found == codes.end())
        return std::nullopt;
    return found->second.code;
}

Tokens Backend::signIn (const std::string& email)
{
    std::lock_guard<std::mutex> lock (authLock);
    return issueTokensLocked (userByEmailLocked (email).id);
}

void Backend::setAccessTokenLifetime (int seconds)
{
    std::lock_guard<std::mutex> lock (authLock);
    // Taken under authLock because issueTokensLocked reads this lifetime under that lock. Tokens
    // already issued keep their expiry.
    opts.accessTokenLifetimeSeconds = seconds;
}

std::optional<User> Backend::findUser (const std::string& email) const
{
    std::lock_guard<std::mutex> lock (authLock);
    auto found = users.find (email);
    if (found == users.end())
        return std::nullopt;
    return found->second;
}

void Backend::route (const std::string& method, const std::string& path, RouteHandler handler)
{
    // Routes are tried in the order added, so an earlier route or prefix wins over a later one
    // that also matches.
    routes.push_back ({ method, path, false, std::move (handler) });
}

void Backend::routePrefix (const std::string& method, const std::string& prefix, RouteHandler handler)
{
    routes.push_back ({ method, prefix, true, std::move (handler) });
}

std::optional<User> Backend::userForBearer (const Request& request) const
{
    const auto authorization = request.header ("Authorization");
    if (! startsWith (authorization, "Bearer "))
        return std::nullopt;

    std::lock_guard<std::mutex> lock (authLock);
    // Skips the 7 characters of "Bearer ". A token counts as expired once its expiry second has
    // been reached.
    auto found = accessTokens.find (authorization.substr (7));
    if (found == accessTokens.end() || found->second.expiresAt <= nowSeconds())
        return std::nullopt;

    // Users are keyed by e-mail, so finding one by id scans them all.
    for (auto& [email, user] : users)
        if (user.id == found->second.userId)
            return user;
    return std::nullopt;
}

User& Backend::userByEmailLocked (const std::string& email)
{
    auto found = users.find (email);
    if (found != users.end())
        return found->second;

    User user;
    user.id = makeUuid();
    user.email = email;
    user.createdAt = nowIso();
    // A std::map keeps references valid across later inserts, so the returned reference stays
    // usable while the lock is held and the user is not erased.
    return users.emplace (email, user).first->second;
}

User* Backend::userByIdLocked (const std::string& id)
{
    for (auto& [email, user] : users)
        if (user.id == id)
            return &user;
    // Null when no user has this id, for example after a kept token outlives its user.
    return nullptr;
}

Tokens Backend::issueTokensLocked (const std::string& userId)
{
    Tokens t;
    t.userId = userId;
    t.expiresIn = opts.accessTokenLifetimeSeconds;
    t.expiresAt = nowSeconds() + t.expiresIn;

    const json header { { "alg", "HS256" }, { "typ", "JWT" } };
    const json payload { { "sub", userId }, { "role", "authenticated" }, { "exp", t.expiresAt },
                         { "iat", nowSeconds() }, { "jti", randomHex (8) } };
    // The token has the three-part shape of a JWT, but its third part is random hex, not computed
    // from the other two. Tokens are recognised only by lookup in accessTokens.
    t.accessToken = base64Url (header.dump()) + "." + base64Url (payload.dump()) + "." + base64Url (randomHex (32));
    t.refreshToken = randomHex (16);

    accessTokens[t.accessToken] = { userId, t.expiresAt };
    refreshTokens[t.refreshToken] = userId;
    return t;
}

void Backend::revokeUserLocked (const std::string& userId)
{
    for (auto it = refreshTokens.begin(); it != refreshTokens.end();)
        it = it->second == userId ? refreshTokens.erase (it) : std::next (it);
    for (auto it = accessTokens.begin(); it != accessTokens.end();)
        it = it->second.userId == userId ? accessTokens.erase (it) : std::next (it);
}

Response Backend::dispatch (const Request& request)
{
    std::optional<Fault> fault;
    {
        // The log is for tests and the request listing: a stand-in that runs for days, or is
        // sent large bodies, must not grow without end.
        Request recorded { request.method, request.target, request.path, request.query, request.headers,
                           request.body.substr (0, recordedBodyLimit) };

        std::lock_guard<std::mutex> lock (logLock);
        logBytes += recordedBytes (recorded);
        log.push_back (std::move (recorded));
        // Evicts the oldest entries until the estimated total is back under requestLogBytes.
        while (logBytes > requestLogBytes)
        {
            logBytes -= recordedBytes (log.front());
            log.pop_front();
        }

        auto found = faults.find (request.method + " " + request.path);
        // A fault with times 0 is spent and stays in the map without effect. A fault with times -1
        // is never decremented, so it applies to every request. With times 2, the first two
        // requests get the fault and later ones do not.
        if (found != faults.end() && found->second.times != 0)
        {
            // Copied so the fault is applied after logLock is released. A slow or held request
            // then does not block other requests or setFault.
            fault = found->second;
            if (found->second.times > 0)
                --found->second.times;
        }
    }

    if (fault)
    {
        if (fault->hold)
        {
            std::unique_lock<std::mutex> lock (holdLock);
            const auto arrivedBefore = releases;
            // Waits until releases moves past the value seen on arrival, or until stop is called.
            holdWake.wait (lock, [&] { return releases != arrivedBefore || stopping; });
        }

        // After a hold comes the delay, then at most one of drop, HTML page or status answer. If
        // none of those is set, the route runs normally.
        if (fault->delayMs > 0)
            server.interruptibleSleep (fault->delayMs);

        if (fault->drop)
        {
            Response dropped;
            dropped.dropConnection = true;
            return dropped;
        }

        if (fault->notJson)
        {
            Response page;
            // An HTML fault without a status answers 200, which tests an error page behind a
            // success code.
            page.status = fault->status != 0 ? fault->status : 200;
            page.headers.emplace_back ("Content-Type", "text/html");
            page.body = "<html><body><h1>Upstream error</h1></body></html>";
            return page;
        }

        if (fault->status != 0)
        {
            auto failed = errorResponse (fault->status, "injected_fault", "Injected fault");
            if (! fault->retryAfter.empty())
                failed.headers.emplace_back ("Retry-After", fault->retryAfter);
            return failed;
        }
    }

    // The route's own answer can still be shaped in transfer by the fault. A fault that sets only
    // a delay still copies these fields, whose defaults mean no shaping.
    auto response = answer (request);
    if (fault)
    {
        response.bytesPerSecond = fault->bytesPerSecond;
        response.stallAfterBytes = fault->stallAfterBytes;
        response.fillBytes = fault->fillBytes;
        response.declaredLength = fault->declaredLength;
        // ORed so a route that already omits its length keeps doing so.
        response.omitContentLength = response.omitContentLength || fault->omitLength;
        response.chunkSize = fault->chunkSize;
    }
    return response;
}

Response Backend::answer (const Request& request)
{
    // The gateway in front of auth, REST and authenticated storage wants the project's key;
    // package downloads carry only the user's bearer, which the storage route checks.
    // The same objects are reached with or without "authenticated/" in the path.
    const std::string objectRoot = "/storage/v1/object/", authenticatedPart = "authenticated/";
    // Takes, for example, /storage/v1/object/authenticated/kelm-product-downloads/a, strips the
    // root and then authenticated/, and leaves kelm-product-downloads/a. That path is an
    // authenticated object and a package download, so it needs no key.
    auto objectPath = startsWith (request.path, objectRoot) ? request.path.substr (objectRoot.size()) : std::string();
    if (startsWith (objectPath, authenticatedPart))
        objectPath = objectPath.substr (authenticatedPart.size());
    // Paths outside the object root leave objectPath empty, so they are not authenticated objects.
    // Public objects are also excluded.
    const bool authenticatedObject = ! objectPath.empty() && ! startsWith (objectPath, "public/");
    const bool packageDownload = startsWith (objectPath, "kelm-product-downloads/");
    const bool needsKey = startsWith (request.path, "/auth/v1/") || startsWith (request.path, "/rest/v1/")
                       || (authenticatedObject && ! packageDownload);
    if (needsKey && request.header ("apikey") != opts.anonKey)
        return Response::json (401, R"({"message":"Invalid API key"})");

    bool pathMatched = false;
    for (auto& r : routes)
    {
        const bool matches = r.prefix ? startsWith (request.path, r.path) : request.path == r.path;
        if (! matches)
            continue;
        // Records that some route owns this path, which turns a method mismatch into a 405 instead
        // of a 404.
        pathMatched = true;
        if (r.method != request.method)
            continue;

        auto response = r.handler (request);
        if (opts.keepAccounts && request.method != "GET" && startsWith (request.path, "/auth/v1/"))
            saveAccounts();
        return response;
    }

    if (pathMatched)
        return errorResponse (405, "method_not_allowed", "Method not allowed");
    return Response::json (404, R"({"message":"no Route matched with those values"})");
}

// The demo's users and sessions outlive a restart of the stand-in, so that an app that kept
// its session finds it valid at its next start.
void Backend::loadAccounts()
{
    const auto state = readKept ("accounts.json");
    // readKept gives null for a missing or unparsable file, and that starts the backend with no
    // accounts.
    if (! state.is_object())
        return;

    // at() throws json::exception for a missing key or a wrong type. One-time codes are not kept.
    try
    {
        std::lock_guard<std::mutex> lock (authLock);
        for (const auto& u : state.at ("users"))
            users[u.at ("email").get<std::string>()] = { u.at ("id"), u.at ("email"), u.at ("created_at"), u.at ("metadata") };
        for (const auto& [token, userId] : state.at ("refresh_tokens").items())
            refreshTokens[token] = userId.get<std::string>();
        for (const auto& [token, entry] : state.at ("access_tokens").items())
            accessTokens[token] = { entry.at ("user_id"), entry.at ("expires_at") };
    }
    catch (const json::exception& e)
    {
        std::cerr << "vk-standin: the kept accounts could not be read, starting without them: " << e.what() << "\n";
        // The guard in the try block was released during unwinding, so locking again here does not
        // deadlock. Clearing drops whatever part of the state was loaded before the error.
        std::lock_guard<std::mutex> lock (authLock);
        users.clear();
        refreshTokens.clear();
        accessTokens.clear();
    }
}

void Backend::saveAccounts()
{
    // One writer at a time, each writing the state as it found it, so the last write is the latest state.
    static std::mutex writeLock;
    std::lock_guard<std::mutex> writing (writeLock);

    auto state = json { { "users", json::array() }, { "refresh_tokens", json::object() }, { "access_tokens", json::object() } };
    {
        std::lock_guard<std::mutex> lock (authLock);
        for (const auto& [email, user] : users)
            state["users"].push_back ({ { "id", user.id }, { "email", user.email }, { "created_at", user.createdAt },
                                        { "metadata", user.metadata } });
        for (const auto& [token, userId] : refreshTokens)
            state["refresh_tokens"][token] = userId;
        for (const auto& [token, entry] : accessTokens)
            state["access_tokens"][token] = { { "user_id", entry.userId }, { "expires_at", entry.expiresAt } };
    }

    writeKept ("accounts.json", state);
}

json Backend::readKept (const std::string& name) const
{
    std::ifstream file (fs::path (opts.workDir) / name);
    auto state = json::parse (file, nullptr, false);
    // A file that cannot be opened also fails to parse, so both cases give null.
    return state.is_discarded() ? json() : state;
}

void Backend::writeKept (const std::string& name, const json& state) const
{
    // Written aside and renamed, so that a stop halfway leaves the previous state whole.
    const auto path = fs::path (opts.workDir) / name;
    const auto temporary = path.string() + ".new";
    const auto text = state.dump();
    // Readable by its owner only: it may hold the sessions' tokens.
    const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    ::close (fd);
    // On a short write the .new file is left behind, and the previous state file stays as it was.
    if (! written)
        return;
    std::error_code ignored;
    // A rename replaces the target in one step within one file system. Failures are ignored, which
    // leaves the previous file.
    fs::rename (temporary, path, ignored);
}

std::string Backend::randomHex (size_t bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i)
    {
        // Keeps the low 8 bits of each 64-bit draw and writes two digits per byte, so the result
        // has twice as many characters as bytes. For example, 0xa7 becomes "a7".
        const auto b = (unsigned) (randomEngine()() & 0xff);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Backend::base64Url (const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Each full 3-byte group becomes 4 characters. The loop stops before a trailing 1 or 2 bytes.
    for (; i + 2 < bytes.size(); i += 3)
    {
        const unsigned v = ((unsigned char) bytes[i] << 16) | ((unsigned char) bytes[i + 1] << 8) | (unsigned char) bytes[i + 2];
        out += alphabet[(v >> 18) & 63]; out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];  out += alphabet[v & 63];
    }
    // No '=' padding is added: 1 leftover byte gives 2 characters and 2 give 3. For example, "ab"
    // (0x61, 0x62) makes v = 0x616200, whose 6-bit groups 24, 22 and 8 give "YWI".
    if (i + 1 == bytes.size())
    {
        const unsigned v = (unsigned char) bytes[i] << 16;
        out += alphabet[(v >> 18) & 63]; out += alphabet[(v >> 12) & 63];
    }
    else if (i + 2 == bytes.size())
    {
        const unsigned v = ((unsigned char) bytes[i] << 16) | ((unsigned char) bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63]; out += alphabet[(v >> 12) & 63]; out += alphabet[(v >> 6) & 63];
    }
    return out;
}

long long Backend::nowSeconds()
{
    // Whole seconds since the Unix epoch, the unit of token expiry times.
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Backend::nowIso()
{
    const auto now = std::chrono::system_clock::now();
    // Only the sub-second part is kept, because the seconds come from the broken-down time. 42
    // microseconds print as .000042.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (now.time_since_epoch()).count() % 1000000;
    const std::time_t t = std::chrono::system_clock::to_time_t (now);
    std::tm utc {};
    // gmtime_r fills the caller's struct, so concurrent calls share no static buffer. The result
    // is UTC, as marked by the trailing Z.
    gmtime_r (&t, &utc);
    char text[64];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (long long) micros);
    return text;
}
}
