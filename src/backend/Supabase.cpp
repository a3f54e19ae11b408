/*
 * Wraps the backend's auth, REST and storage endpoints in a blocking client. Each request builds
 * its headers from makeAuthHeaders, may add a bearer token or a JSON content type, and goes
 * through send. send runs one http::Stream and reduces the outcome to a status, 0 when the reply
 * did not arrive whole. send also reads the Authorization header and passes it to tellIfRefused,
 * so a refused user token reaches onTokenRefused whichever request carried it. Token replies from
 * a refresh or a code check are parsed with records::parseReply and copied into a Session by
 * takeTokens, which saturates expiry times through wholeSeconds and expiryMillis.
 */
#include "Supabase.h"
#include "HttpStream.h"
#include "Records.h"

#include <cmath>
#include <limits>

namespace supabase
{
namespace
{
    // Ordinary requests give up connecting after 5 s; pingAuth waits up to 150 s, and uses the
    // same figure as its read limit.
    constexpr int requestTimeoutMs = 5000;
    constexpr int healthTimeoutMs = 150000;

    // Strips every trailing '/', so "base//" becomes "base" and a path such as "/auth/v1/health"
    // can be appended without doubling the separator.
    juce::String withoutTrailingSlashes (juce::String url)
    {
        while (url.endsWithChar ('/'))
            url = url.dropLastCharacters (1);
        return url;
    }

    // The latest time in seconds whose milliseconds still fit.
    constexpr auto latestSeconds = std::numeric_limits<juce::int64>::max() / 1000;

    /** Whole seconds within +-latestSeconds: a double outside the range of an integer never
        reaches the conversion, and NaN reads as 0. */
    juce::int64 wholeSeconds (const juce::var& seconds)
    {
        // A double is clamped while it is still a double, because casting a double beyond the
        // int64 range is undefined. Other kinds go through var's own int64 conversion and are
        // clamped afterwards.
        if (seconds.isDouble())
        {
            const auto value = (double) seconds;
            // The limit as a double rounds up: limited again below.
            const auto whole = (juce::int64) juce::jlimit (-(double) latestSeconds, (double) latestSeconds,
                                                           std::isnan (value) ? 0.0 : value);
            return juce::jlimit (-latestSeconds, latestSeconds, whole);
        }
        return juce::jlimit (-latestSeconds, latestSeconds, (juce::int64) seconds);
    }
}

// fromMillis is first clamped to [0, latest], and the sum is compared against latest - from before
// adding, so the addition can never overflow.
juce::int64 expiryMillis (const juce::var& seconds, juce::int64 fromMillis)
{
    constexpr auto latest = latestSeconds * 1000;
    const auto from = juce::jlimit ((juce::int64) 0, latest, fromMillis);
    const auto millis = wholeSeconds (seconds) * 1000;
    // With seconds 3600 and from 1,000,000 ms the result is 1,000,000 + 3,600,000 = 4,600,000.
    // With seconds -10 and from 5,000 it is max(0, 5,000 - 10,000) = 0. A huge double saturates at
    // latest.
    return millis > latest - from ? latest : juce::jmax ((juce::int64) 0, from + millis);
}

// The URL is stored without trailing slashes, so every path handed to send must begin with '/'.
Client::Client (const juce::String& url, const juce::String& key)
    : projectUrl (withoutTrailingSlashes (url)), anonKey (key)
{
}

// Every request carries the anonymous key both as "apikey" and as a bearer token. Callers acting
// for a user add bearer(accessToken) afterwards, which replaces the Authorization value because
// StringPairArray::set overwrites a key that compares equal ignoring case.
juce::StringPairArray Client::makeAuthHeaders() const
{
    juce::StringPairArray headers;  // keys compare ignoring case
    headers.set ("apikey", anonKey);
    headers.addArray (bearer (anonKey));
    return headers;
}

juce::StringPairArray Client::bearer (const juce::String& accessToken)
{
    juce::StringPairArray headers;
    headers.set ("Authorization", "Bearer " + accessToken);
    return headers;
}

// Joins the pairs as "Key: value" lines separated by CRLF, the form juce::URL's extra-headers
// option takes; no trailing CRLF is added.
juce::String Client::toHeaderString (const juce::StringPairArray& headers)
{
    juce::StringArray lines;
    for (int i = 0; i < headers.size(); ++i)
        lines.add (headers.getAllKeys()[i] + ": " + headers.getAllValues()[i]);
    return lines.joinIntoString ("\r\n");
}

// Runs one request synchronously. command sets the verb, a non-null postBody is attached as the
// body, and limits caps what http::Stream accepts. The body is read only when the stream connected
// and a buffer was supplied.
int Client::send (const juce::String& path, const juce::String& command, const juce::String* postBody,
                  const juce::StringPairArray& headers, int timeoutMs, const http::Limits& limits,
                  juce::MemoryBlock* responseBody, juce::StringPairArray* responseHeaders) const
{
    auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                       .withExtraHeaders (toHeaderString (headers))
                       .withConnectionTimeoutMs (timeoutMs)
                       .withHttpRequestCmd (command)
                       .withResponseHeaders (responseHeaders);

    // projectUrl has no trailing slash and paths start with '/', so plain concatenation yields
    // exactly one separator.
    juce::URL url (projectUrl + path);
    if (postBody != nullptr)
        url = url.withPOSTData (*postBody);

    http::Stream stream (url, options);
    stream.setLimits (limits);
    if (stream.connect() && responseBody != nullptr)
        stream.readIntoMemoryBlock (*responseBody);

    // A reply cut off on its way (a lost connection, a stall, a limit) is no answer either.
    const auto status = stream.isError() ? 0 : stream.getStatusCode();

    // Every bearer-authorized request is checked for refusal; substring(7) drops the seven
    // characters of "Bearer ". Requests that carry only the anonymous key are filtered out inside
    // tellIfRefused.
    const auto authorization = headers["Authorization"];
    if (authorization.startsWith ("Bearer "))
        tellIfRefused (status, authorization.substring (7));

    return status;
}

void Client::tellIfRefused (int status, const juce::String& accessToken) const
{
    // Only 401 and 403 count, and only for a non-empty token that differs from anonKey, so a
    // refused anonymous key never fires the callback.
    if ((status == 401 || status == 403) && onTokenRefused && accessToken.isNotEmpty() && accessToken != anonKey)
        onTokenRefused (accessToken);
}

// The caller's headers are added after the defaults, so an extra "Authorization" replaces the
// anonymous bearer and becomes the token send checks for refusal.
int Client::httpGet (const juce::String& path, const juce::StringPairArray& extraHeaders,
                     juce::MemoryBlock* responseBody, const http::Limits& limits,
                     juce::StringPairArray* responseHeaders) const
{
    auto headers = makeAuthHeaders();
    headers.addArray (extraHeaders);
    return send (path, "GET", nullptr, headers, requestTimeoutMs, limits, responseBody, responseHeaders);
}

// The connection timeout and the read limit share timeoutMs. The size limit of -1 is passed to
// http::Limits as it is, and no body is kept.
int Client::httpGet (const juce::String& path, const juce::StringPairArray& extraHeaders, int timeoutMs) const
{
    auto headers = makeAuthHeaders();
    headers.addArray (extraHeaders);
    return send (path, "GET", nullptr, headers, timeoutMs, { -1, timeoutMs }, nullptr);
}

// The reply is held to authReply's size and time limits.
int Client::httpPost (const juce::String& path, const juce::String& body, juce::MemoryBlock* responseBody) const
{
    return post (path, body, requestTimeoutMs, authReply, responseBody);
}

int Client::post (const juce::String& path, const juce::String& body, int timeoutMs, const http::Limits& limits,
                  juce::MemoryBlock* responseBody) const
{
    auto headers = makeAuthHeaders();
    headers.set ("Content-Type", "application/json");
    return send (path, "POST", &body, headers, timeoutMs, limits, responseBody);
}

juce::URL Client::storageObjectUrl (const juce::String& access, const juce::String& bucket, const juce::String& key) const
{
    auto base = projectUrl;
    if (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    // Each segment of the key is escaped on its own, so the '/' separators between segments
    // survive unescaped.
    auto segments = juce::StringArray::fromTokens (key, "/", "");
    for (auto& segment : segments)
        segment = juce::URL::addEscapeChars (segment, true);

    return juce::URL (base + "/storage/v1/object/" + access + "/" + bucket + "/" + segments.joinIntoString ("/"));
}

// Only status 200 counts as healthy; any other answer, including 0 for an incomplete one, reads as
// down.
bool Client::pingAuth() const
{
    return httpGet ("/auth/v1/health", {}, healthTimeoutMs) == 200;
}

// Posts the refresh token as JSON with the current access token as bearer, so a 401 or 403 here
// also reaches onTokenRefused. The var takes ownership of the reference-counted DynamicObject. On
// any status other than 200 or 201, or on a reply without "access_token", the session is left as
// it was and false is returned.
bool Client::refreshSession (Session& session) const
{
    auto* request = new juce::DynamicObject();
    request->setProperty ("refresh_token", session.refreshToken);
    const auto body = juce::JSON::toString (juce::var (request));

    auto headers = makeAuthHeaders();
    headers.addArray (bearer (session.accessToken));
    headers.set ("Content-Type", "application/json");

    juce::MemoryBlock reply;
    const auto status = send ("/auth/v1/token?grant_type=refresh_token", "POST", &body, headers,
                              requestTimeoutMs, authReply, &reply);
    if (status != 200 && status != 201)
        return false;

    return takeTokens (records::parseReply (reply), session);
}

CodeCheck Client::verifyCode (const juce::String& email, const juce::String& code, Session& session, int timeoutMs) const
{
    auto* request = new juce::DynamicObject();
    request->setProperty ("email", email);
    request->setProperty ("token", code);
    request->setProperty ("type", "email");

    juce::MemoryBlock reply;
    const auto status = post ("/auth/v1/verify", juce::JSON::toString (juce::var (request)), timeoutMs,
                              { maxShortReplyBytes, timeoutMs }, &reply);
    // Status 0 is tested first: a lost or partial reply says nothing about the code.
    if (status == 0)
        return CodeCheck::noConnection;
    // A rate limit says nothing of the code: it may still sign in.
    if (status == 429)
        return CodeCheck::tooManyAttempts;
    return (status == 200 || status == 201) && takeTokens (records::parseReply (reply), session) ? CodeCheck::signedIn
                                                                                               : CodeCheck::refused;
}

// The session is written only after the "access_token" check has passed. A missing "refresh_token"
// or "expires_in" reads as an empty string or 0 through var's conversions.
bool takeTokens (const juce::var& reply, Session& session)
{
    auto* object = reply.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("access_token"))
        return false;

    session.accessToken = object->getProperty ("access_token").toString();
    session.refreshToken = object->getProperty ("refresh_token").toString();
    const auto lifetime = object->getProperty ("expires_in");
    session.expiresIn = wholeSeconds (lifetime);
    // "expires_at" gives absolute seconds and is used on its own. Otherwise "expires_in" is added
    // to the current time: 3600 at 1,000,000 ms gives 4,600,000 ms.
    session.expiresAt = object->hasProperty ("expires_at") ? expiryMillis (object->getProperty ("expires_at"))
                                                           : expiryMillis (lifetime, juce::Time::currentTimeMillis());

    return true;
}
}
