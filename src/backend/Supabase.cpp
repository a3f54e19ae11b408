#include "Supabase.h"
#include "HttpStream.h"
#include "Records.h"

namespace supabase
{
namespace
{
    constexpr int requestTimeoutMs = 5000;
    constexpr int healthTimeoutMs = 150000;

    juce::String withoutTrailingSlashes (juce::String url)
    {
        while (url.endsWithChar ('/'))
            url = url.dropLastCharacters (1);
        return url;
    }

    void setOver (juce::StringPairArray& headers, const juce::StringPairArray& extra)
    {
        for (int i = 0; i < extra.size(); ++i)
            headers.set (extra.getAllKeys()[i], extra.getAllValues()[i]);
    }
}

Client::Client (const juce::String& url, const juce::String& key)
    : projectUrl (withoutTrailingSlashes (url)), anonKey (key)
{
}

juce::StringPairArray Client::makeAuthHeaders() const
{
    juce::StringPairArray headers;  // keys compare ignoring case
    headers.set ("apikey", anonKey);
    headers.set ("Authorization", "Bearer " + anonKey);
    return headers;
}

juce::String Client::toHeaderString (const juce::StringPairArray& headers)
{
    juce::StringArray lines;
    for (int i = 0; i < headers.size(); ++i)
        lines.add (headers.getAllKeys()[i] + ": " + headers.getAllValues()[i]);
    return lines.joinIntoString ("\r\n");
}

int Client::send (const juce::String& path, const juce::String& command, const juce::String* postBody,
                  const juce::StringPairArray& headers, int timeoutMs, juce::MemoryBlock* responseBody) const
{
    auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                       .withExtraHeaders (toHeaderString (headers))
                       .withConnectionTimeoutMs (timeoutMs)
                       .withHttpRequestCmd (command);

    juce::URL url (projectUrl + path);
    if (postBody != nullptr)
        url = url.withPOSTData (*postBody);

    http::Stream stream (url, options);
    if (stream.connect() && responseBody != nullptr)
        stream.readIntoMemoryBlock (*responseBody);

    // A reply cut off on its way (a lost connection, a stall) is no answer either.
    const auto status = stream.isError() ? 0 : stream.getStatusCode();

    const auto authorization = headers["Authorization"];
    if (authorization.startsWith ("Bearer "))
        tellIfRefused (status, authorization.substring (7));

    return status;
}

void Client::tellIfRefused (int status, const juce::String& accessToken) const
{
    if ((status == 401 || status == 403) && onTokenRefused && accessToken.isNotEmpty() && accessToken != anonKey)
        onTokenRefused (accessToken);
}

int Client::httpGet (const juce::String& path, const juce::StringPairArray& extraHeaders,
                     juce::MemoryBlock* responseBody) const
{
    auto headers = makeAuthHeaders();
    setOver (headers, extraHeaders);
    return send (path, "GET", nullptr, headers, requestTimeoutMs, responseBody);
}

int Client::httpGet (const juce::String& path, const juce::StringPairArray& extraHeaders, int timeoutMs) const
{
    auto headers = makeAuthHeaders();
    setOver (headers, extraHeaders);
    return send (path, "GET", nullptr, headers, timeoutMs, nullptr);
}

int Client::httpPost (const juce::String& path, const juce::String& body, juce::MemoryBlock* responseBody) const
{
    return post (path, body, requestTimeoutMs, responseBody);
}

int Client::post (const juce::String& path, const juce::String& body, int timeoutMs, juce::MemoryBlock* responseBody) const
{
    auto headers = makeAuthHeaders();
    headers.set ("Content-Type", "application/json");
    return send (path, "POST", &body, headers, timeoutMs, responseBody);
}

juce::URL Client::storageObjectUrl (const juce::String& access, const juce::String& bucket, const juce::String& key) const
{
    auto base = projectUrl;
    if (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    auto segments = juce::StringArray::fromTokens (key, "/", "");
    for (auto& segment : segments)
        segment = juce::URL::addEscapeChars (segment, true);

    return juce::URL (base + "/storage/v1/object/" + access + "/" + bucket + "/" + segments.joinIntoString ("/"));
}

bool Client::pingAuth() const
{
    return httpGet ("/auth/v1/health", {}, healthTimeoutMs) == 200;
}

bool Client::refreshSession (Session& session) const
{
    auto* request = new juce::DynamicObject();
    request->setProperty ("refresh_token", session.refreshToken);
    const auto body = juce::JSON::toString (juce::var (request));

    auto headers = makeAuthHeaders();
    headers.set ("Authorization", "Bearer " + session.accessToken);
    headers.set ("Content-Type", "application/json");

    juce::MemoryBlock reply;
    const auto status = send ("/auth/v1/token?grant_type=refresh_token", "POST", &body, headers,
                              requestTimeoutMs, &reply);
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
    const auto status = post ("/auth/v1/verify", juce::JSON::toString (juce::var (request)), timeoutMs, &reply);
    if (status == 0)
        return CodeCheck::noConnection;
    // A rate limit says nothing of the code: it may still sign in.
    if (status == 429)
        return CodeCheck::tooManyAttempts;
    return (status == 200 || status == 201) && takeTokens (records::parseReply (reply), session) ? CodeCheck::signedIn
                                                                                               : CodeCheck::refused;
}

bool takeTokens (const juce::var& reply, Session& session)
{
    auto* object = reply.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("access_token"))
        return false;

    session.accessToken = object->getProperty ("access_token").toString();
    session.refreshToken = object->getProperty ("refresh_token").toString();
    session.expiresIn = static_cast<juce::int64> (object->getProperty ("expires_in"));

    if (object->hasProperty ("expires_at"))
        session.expiresAt = static_cast<juce::int64> (object->getProperty ("expires_at")) * 1000;
    else
        session.expiresAt = juce::Time::currentTimeMillis()
                          + static_cast<juce::int64> (static_cast<double> (session.expiresIn) * 1000.0);

    return true;
}
}
