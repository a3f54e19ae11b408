#pragma once

#include "HttpStream.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace supabase
{
    /** The tokens of one signed-in user. */
    struct Session
    {
        juce::String accessToken;
        juce::String refreshToken;
        juce::int64 expiresIn = 0;  // seconds
        juce::int64 expiresAt = 0;  // milliseconds since 1970-01-01 UTC
    };

    /** A time given in seconds since 1970, read from outside (a number of any size, or not a
        number at all), as milliseconds with `fromMillis` added. One out of range saturates
        instead of overflowing; one before 1970 is as expired as 1970 itself. */
    juce::int64 expiryMillis (const juce::var& seconds, juce::int64 fromMillis = 0);

    /** Takes the tokens of a token reply (a sign-in or a refresh) into the session: the access
        and refresh tokens, "expires_in", and "expires_at" in seconds or else now plus
        "expires_in". False, with the session untouched, unless the reply is a JSON object
        with an "access_token". */
    bool takeTokens (const juce::var& reply, Session& session);

    /** How the check of a one-time code ended. */
    enum class CodeCheck { signedIn, refused, noConnection, tooManyAttempts };

    /** The signed-in session of the process; null means signed out. Message thread only. */
    inline std::unique_ptr<Session> currentSession;

    /** Blocking client for the backend's auth, REST and storage endpoints.
        A status of 0 means that no whole HTTP answer arrived. */
    class Client
    {
    public:
        Client() = default;
        Client (const juce::String& url, const juce::String& key);

        juce::StringPairArray makeAuthHeaders() const;

        /** The header that carries an access token (the user's, or the anonymous key); a request
            sent with the user's token reports a refusal through tellIfRefused. */
        static juce::StringPairArray bearer (const juce::String& accessToken);
        static juce::String toHeaderString (const juce::StringPairArray& headers);

        /** A reply of the auth service (tokens, a user) or of a row or two: far below this. */
        static constexpr juce::int64 maxShortReplyBytes = 1 << 20;

        /** The limits of the auth service's replies: a sign-in, a refresh, a user, a code sent. */
        static constexpr http::Limits authReply { maxShortReplyBytes, 15000 };

        /** A reply past `limits` (see http::Limits) is refused, with a line in the log, and
            reads as no answer (status 0). */
        int httpGet (const juce::String& path, const juce::StringPairArray& extraHeaders,
                     juce::MemoryBlock* responseBody, const http::Limits& limits,
                     juce::StringPairArray* responseHeaders = nullptr) const;
        /** The status only; the request ends after timeoutMs whatever it has got by then. */
        int httpGet (const juce::String& path, const juce::StringPairArray& extraHeaders,
                     int timeoutMs) const;
        int httpPost (const juce::String& path, const juce::String& body,
                      juce::MemoryBlock* responseBody) const;

        /** The address of an object in the backend's storage: the project URL (one trailing "/"
            dropped), "/storage/v1/object/", `access` ("authenticated", "public"), the bucket and
            the key with each of its path segments percent-encoded, "/" kept, as the storage
            expects: libcurl sends no address with a blank in it. */
        juce::URL storageObjectUrl (const juce::String& access, const juce::String& bucket, const juce::String& key) const;

        bool pingAuth() const;
        bool refreshSession (Session& session) const;

        /** Calls onTokenRefused when the status (401 or 403) refuses a user's access token. */
        void tellIfRefused (int status, const juce::String& accessToken) const;

        /** The time a code check may take: the backend takes a code once, so a check given up
            on while the backend still works on it costs the user the code. Time in which the
            process did not run does not count (see http::Stream). */
        static constexpr int verifyTimeoutMs = 30000;

        /** Exchanges the e-mail's one-time code for a session (POST "/auth/v1/verify"):
            signedIn, with `session` filled, when the backend answers 200 or 201 with an
            "access_token"; tooManyAttempts on 429, where the code was not looked at; refused on
            any other answer; noConnection when no whole answer arrived within the time-out (no
            connection, a time-out, a connection lost). */
        CodeCheck verifyCode (const juce::String& email, const juce::String& code, Session& session,
                              int timeoutMs = verifyTimeoutMs) const;

        juce::String projectUrl;
        juce::String anonKey;

        /** Told, on the thread that made the request, when the backend refused a user's access
            token (never the anonymous key); copies of the client tell it too. */
        std::function<void (const juce::String& accessToken)> onTokenRefused;

    private:
        int post (const juce::String& path, const juce::String& body, int timeoutMs, const http::Limits& limits,
                  juce::MemoryBlock* responseBody) const;
        int send (const juce::String& path, const juce::String& command, const juce::String* postBody,
                  const juce::StringPairArray& headers, int timeoutMs, const http::Limits& limits,
                  juce::MemoryBlock* responseBody, juce::StringPairArray* responseHeaders = nullptr) const;
    };

    /** Handle handed to pages and cards beside the client. */
    struct Database
    {
        explicit Database (Client& c) : client (c) {}

        /** A backend timestamp ("2024-05-01 10:20:30.123456+00" and kin) as a time; 0 when unreadable. */
        static juce::Time toJuceTime (juce::String text);

        Client& client;
    };
}
