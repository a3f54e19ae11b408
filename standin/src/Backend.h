#pragma once

#include "HttpServer.h"

#include <nlohmann/json.hpp>

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace standin
{
    using json = nlohmann::json;

    /** A fault to inject on one route ("METHOD /path", no query). */
    struct Fault
    {
        int status = 0;          // answer with this status instead of the route's own (0: keep)
        int delayMs = 0;         // wait this long before answering (or dropping)
        bool drop = false;       // close the connection without an answer
        bool notJson = false;    // answer with an HTML page instead of JSON
        int times = -1;          // how many requests it applies to; -1 for all
        bool hold = false;       // keep the request waiting until releaseHeld() (or stop), then go on
        int bytesPerSecond = 0;  // send the route's body no faster than this (0: at once)
        long long stallAfterBytes = -1;  // send nothing after this many body bytes, holding the connection (-1: never)
        std::string retryAfter = {};  // a Retry-After header for the fault's status (empty: none)
        long long fillBytes = -1;       // send this many blanks as the route's body, made as they go (-1: its own body)
        long long declaredLength = -1;  // announce this Content-Length whatever is sent (-1: the true one)
        bool omitLength = false;        // announce no length: the body ends when the connection closes
        std::string chunkSize = {};     // send the body as one chunk announced with this hex size, never ended
    };

    struct User
    {
        std::string id;
        std::string email;
        std::string createdAt;
        json metadata = json::object();
    };

    struct Tokens
    {
        std::string accessToken;
        std::string refreshToken;
        long long expiresIn = 0;
        long long expiresAt = 0;  // seconds
        std::string userId;
    };

    /** The stand-in for the hosted backend: auth, REST, storage, analytics capture and
        the maker's consent endpoint, served on 127.0.0.1. Route groups register
        themselves through registerAllRoutes(); each keeps its own state as an extension. */
    class Backend
    {
    public:
        struct Options
        {
            std::string anonKey;                 // empty: the build's default key
            bool printCodes = false;             // print one-time codes on stdout
            int accessTokenLifetimeSeconds = 3600;
            std::string dataDir;                 // empty: the stand-in's data folder in the source tree
            std::string workDir;                 // empty: a fresh temporary folder, removed at exit
            bool demo = false;                   // seed the demo catalogue and its files
            std::string controlToken;            // non-empty: the publishing routes, for this token only
            bool keepAccounts = false;           // keep users and their tokens in the work folder across restarts
        };

        Backend();
        explicit Backend (Options options);
        ~Backend();

        /** Starts serving on 127.0.0.1:port (0 picks a free port); returns the port or -1. */
        int start (int port = 0);
        void stop();
        int port() const { return server.port(); }
        std::string baseUrl() const;
        const Options& options() const { return opts; }

        //==============================================================================
        // For tests
        /** The latest requests, oldest first: as many as fit in requestLogBytes, each with at most
            the first recordedBodyLimit bytes of its body. */
        std::vector<Request> requests() const;
        static constexpr size_t requestLogBytes = 16 * 1024 * 1024, recordedBodyLimit = 16 * 1024;
        std::vector<Request> requestsTo (const std::string& method, const std::string& path) const;
        void clearRequests();
        void setFault (const std::string& route, Fault fault);
        void clearFaults();
        /** Lets every request a hold fault keeps waiting go on. */
        void releaseHeld();
        /** The last one-time code sent to this address, if any. */
        std::optional<std::string> lastCode (const std::string& email) const;
        /** Signs a user in without the e-mail step (creating the user when needed). */
        Tokens signIn (const std::string& email);
        void setAccessTokenLifetime (int seconds);
        std::optional<User> findUser (const std::string& email) const;

        //==============================================================================
        // For route groups
        using RouteHandler = std::function<Response (const Request&)>;
        void route (const std::string& method, const std::string& path, RouteHandler handler);
        /** Handles every path that starts with the prefix. */
        void routePrefix (const std::string& method, const std::string& prefix, RouteHandler handler);

        /** The user behind a valid, unexpired bearer token; nothing otherwise. */
        std::optional<User> userForBearer (const Request& request) const;
        bool isAnonKey (const std::string& key) const { return key == opts.anonKey; }

        User& userByEmailLocked (const std::string& email);   // creates; needs authLock held
        Tokens issueTokensLocked (const std::string& userId); // needs authLock held
        User* userByIdLocked (const std::string& id);         // needs authLock held
        void revokeUserLocked (const std::string& userId);    // needs authLock held
        mutable std::mutex authLock;

        struct CodeEntry { std::string code; bool used = false; };
        std::map<std::string, CodeEntry> codes;                   // by e-mail, under authLock
        std::map<std::string, std::string> refreshTokens;        // token -> user id
        struct AccessEntry { std::string userId; long long expiresAt; };
        std::map<std::string, AccessEntry> accessTokens;

        /** State of one route group, made on first use and kept for the backend's life. */
        template <typename State>
        State& extension()
        {
            std::lock_guard<std::mutex> lock (extensionsLock);
            auto& slot = extensions[std::type_index (typeid (State))];
            if (slot == nullptr)
                slot = std::shared_ptr<void> (new State(), [] (void* p) { delete static_cast<State*> (p); });
            return *static_cast<State*> (slot.get());
        }

        /** Files this backend generated (packages, pictures) live here. */
        std::string workDir() const { return opts.workDir; }

        /** A state file of the work folder, as written by writeKept; null when there is none
            or it is not JSON. Route groups keep their rows there when accounts are kept. */
        json readKept (const std::string& name) const;
        /** Replaces the state file whole, readable by its owner only; a stop halfway through
            leaves the previous one. */
        void writeKept (const std::string& name, const json& state) const;
        void interruptibleSleep (int ms) { server.interruptibleSleep (ms); }

        static std::string randomHex (size_t bytes);
        static std::string base64Url (const std::string& bytes);
        static std::string nowIso();
        static long long nowSeconds();

    private:
        Response dispatch (const Request& request);
        Response answer (const Request& request);
        void loadAccounts();
        void saveAccounts();

        Options opts;
        HttpServer server;
        bool ownsWorkDir = false;

        mutable std::mutex logLock;
        std::deque<Request> log;
        size_t logBytes = 0;
        std::map<std::string, Fault> faults;

        std::mutex holdLock;
        std::condition_variable holdWake;
        long releases = 0;       // under holdLock; a held request waits for it to change
        bool stopping = false;   // under holdLock

        struct Route { std::string method, path; bool prefix; RouteHandler handler; };
        std::vector<Route> routes;

        std::map<std::string, User> users;  // by e-mail, under authLock

        std::mutex extensionsLock;
        std::unordered_map<std::type_index, std::shared_ptr<void>> extensions;
    };

    /** Registers every route group on the backend (one line per group in Routes.cpp). */
    void registerAllRoutes (Backend& backend);

    /** Common JSON error body of the stand-in. */
    Response errorResponse (int status, const std::string& code, const std::string& message);
}
