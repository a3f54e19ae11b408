/*
 * Registers the sign-in routes under /auth/v1. A caller asks /otp for an e-mail one-time code and
 * exchanges it once at /verify for an access and refresh token pair. /token renews the pair and
 * retires the refresh token it was given. The user and logout routes find the caller from the
 * bearer access token through userForBearer. All code, token and user state lives on the Backend
 * and is read or changed under its authLock, and the helpers ending in Locked are called here only
 * while that lock is held.
 */
#include "Backend.h"

#include <cstdio>
#include <iostream>
#include <random>

namespace standin
{
namespace
{
    // The user's createdAt stands in for the confirmation and update times too, and the metadata
    // goes out under both metadata keys.
    json userJson (const User& user)
    {
        return json {
            { "id", user.id },
            { "aud", "authenticated" },
            { "role", "authenticated" },
            { "email", user.email },
            { "email_confirmed_at", user.createdAt },
            { "created_at", user.createdAt },
            { "updated_at", user.createdAt },
            { "app_metadata", { { "provider", "email" }, { "providers", { "email" } } } },
            { "user_metadata", user.metadata },
            { "raw_user_meta_data", user.metadata },
        };
    }

    // Builds the sign-in answer: the token pair with its lifetime in seconds and absolute expiry,
    // plus the user object.
    json tokensJson (const Tokens& t, const User& user)
    {
        return json { { "access_token", t.accessToken }, { "token_type", "bearer" },
                      { "expires_in", t.expiresIn },     { "expires_at", t.expiresAt },
                      { "refresh_token", t.refreshToken }, { "user", userJson (user) } };
    }

    /** The body as a JSON object, or nothing when it is not one. */
    std::optional<json> objectBody (const Request& request)
    {
        // Parsing with exceptions off gives a discarded value on malformed JSON, so bad input
        // becomes nullopt instead of throwing.
        auto body = json::parse (request.body, nullptr, false);
        if (body.is_discarded() || ! body.is_object())
            return std::nullopt;
        return body;
    }

    // A missing key and a non-string value both give an empty string, so callers treat empty as
    // absent.
    std::string stringField (const json& object, const char* key)
    {
        auto found = object.find (key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    // Uses one generator per thread, so concurrent requests share no engine. The zero padding
    // keeps leading zeros: a draw of 4821 becomes "004821", six digits plus the terminator within
    // the 8-byte buffer.
    std::string sixDigitCode()
    {
        static thread_local std::mt19937 engine { std::random_device{}() };
        char text[8];
        std::snprintf (text, sizeof (text), "%06u", (unsigned) (engine() % 1000000));
        return text;
    }
}

void registerAuthRoutes (Backend& backend)
{
    // Like every /auth/v1 path, this fixed answer is reached only with the project key, because
    // answer() checks it before any route runs.
    backend.route ("GET", "/auth/v1/health", [] (const Request&) {
        return Response::json (200, R"({"version":"v2.151.0","name":"GoTrue","description":"Vexley Kelm stand-in auth"})");
    });

    backend.route ("POST", "/auth/v1/otp", [&backend] (const Request& request) {
        auto body = objectBody (request);
        const auto email = body ? stringField (*body, "email") : std::string();
        // The only address check is the presence of an '@'.
        if (email.empty() || email.find ('@') == std::string::npos)
            return errorResponse (400, "validation_failed", "An email address is required");

        const auto code = sixDigitCode();
        {
            std::lock_guard<std::mutex> lock (backend.authLock);
            // Replaces any earlier code for this address and clears its used flag, so only the
            // latest code can verify.
            backend.codes[email] = { code, false };
        }
        if (backend.options().printCodes)
            std::cout << "\n  One-time code for " << email << ":  " << code << "\n" << std::endl;
        return Response::json (200, "{}");
    });

    // Checking the code, marking it used and issuing tokens all happen under one hold of authLock.
    // Two requests with the same code therefore cannot both succeed.
    backend.route ("POST", "/auth/v1/verify", [&backend] (const Request& request) {
        auto body = objectBody (request);
        if (! body)
            return errorResponse (400, "bad_json", "Could not parse request body as JSON");

        const auto email = stringField (*body, "email");
        const auto token = stringField (*body, "token");
        if (email.empty() || token.empty())
            return errorResponse (400, "validation_failed", "Email and token are required");

        std::lock_guard<std::mutex> lock (backend.authLock);
        auto found = backend.codes.find (email);
        if (found == backend.codes.end() || found->second.used || found->second.code != token)
            return errorResponse (403, "otp_expired", "Token has expired or is invalid");

        found->second.used = true;
        // The first successful verify for an address creates its user.
        auto& user = backend.userByEmailLocked (email);
        return Response::json (200, tokensJson (backend.issueTokensLocked (user.id), user).dump());
    });

    backend.route ("POST", "/auth/v1/token", [&backend] (const Request& request) {
        // The grant type is read from the query string, not the body.
        if (request.queryParam ("grant_type") != "refresh_token")
            return errorResponse (400, "unsupported_grant_type", "Only refresh_token is supported");

        auto body = objectBody (request);
        const auto refreshToken = body ? stringField (*body, "refresh_token") : std::string();

        std::lock_guard<std::mutex> lock (backend.authLock);
        auto found = backend.refreshTokens.find (refreshToken);
        if (refreshToken.empty() || found == backend.refreshTokens.end())
            return errorResponse (400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");

        const auto userId = found->second;
        // The token is erased before the user lookup, so it is consumed even when that lookup
        // fails.
        backend.refreshTokens.erase (found);  // rotation: a refresh token works once
        auto* user = backend.userByIdLocked (userId);
        if (user == nullptr)
            return errorResponse (400, "user_not_found", "User not found");
        return Response::json (200, tokensJson (backend.issueTokensLocked (userId), *user).dump());
    });

    backend.route ("GET", "/auth/v1/user", [&backend] (const Request& request) {
        auto user = backend.userForBearer (request);
        if (! user)
            return errorResponse (401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
        return Response::json (200, userJson (*user).dump());
    });

    // userForBearer returns a copy, so the stored user is looked up again under the lock before
    // its metadata is changed.
    backend.route ("PUT", "/auth/v1/user", [&backend] (const Request& request) {
        auto user = backend.userForBearer (request);
        if (! user)
            return errorResponse (401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");

        auto body = objectBody (request);
        if (! body)
            return errorResponse (400, "bad_json", "Could not parse request body as JSON");

        std::lock_guard<std::mutex> lock (backend.authLock);
        auto* stored = backend.userByIdLocked (user->id);
        if (stored == nullptr)
            return errorResponse (404, "user_not_found", "User not found");

        auto data = body->find ("data");
        // update() merges at the top level: keys in data replace or add keys, and other keys are
        // kept. A missing or non-object data leaves the metadata as it was.
        if (data != body->end() && data->is_object())
            stored->metadata.update (*data);
        return Response::json (200, userJson (*stored).dump());
    });

    backend.route ("POST", "/auth/v1/logout", [&backend] (const Request& request) {
        auto user = backend.userForBearer (request);
        if (! user)
            return errorResponse (401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");

        std::lock_guard<std::mutex> lock (backend.authLock);
        // Drops every refresh and access token of this user, so every session of the user ends,
        // not only the one that called.
        backend.revokeUserLocked (user->id);
        Response done;
        done.status = 204;
        return done;
    });
}
}
