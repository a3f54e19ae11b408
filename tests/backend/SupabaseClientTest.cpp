/*
 * Tests supabase::Client against a local HTTP backend, either the shared one from the BackendTest
 * fixture or a one-off standin::HttpServer with a fixed reply, checking both what the client
 * returns and what the server recorded. Recorded headers are compared after removing the ones the
 * transport adds, so the client's own headers are pinned in name, value and order. Faults set per
 * "METHOD path" (status, delay, drop, stall, hold) drive the failure paths of health pings,
 * session refreshes and one-time code checks. The last test runs a code check in a child process
 * so it can be stopped with SIGSTOP and resumed while its request is in flight.
 */
#include "TestSupport.h"
#include "backend/Config.h"
#include "backend/Supabase.h"

#include "ChildProgram.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using vktest::BackendTest;

namespace
{
    // Serves as both the apikey header and the anonymous bearer in the expectations below; nothing
    // here depends on its value.
    const juce::String key = VK_DEFAULT_SUPABASE_ANON_KEY;

    // Returns the request's headers in the order received, minus any whose name matches one of the
    // given names. Duplicates are kept, so the comparisons check order and count as well as
    // values.
    standin::HeaderList headersWithout (const standin::Request& r, std::initializer_list<const char*> transportHeaders)
    {
        standin::HeaderList kept;
        for (auto& h : r.headers)
        {
            bool transport = false;
            // Names compare without regard to case, since HTTP header names are case-insensitive.
            for (auto* name : transportHeaders)
                transport = transport || juce::String (h.first).equalsIgnoreCase (name);
            if (! transport)
                kept.push_back (h);
        }
        return kept;
    }

    // What libcurl adds on its own; everything else on the wire is ours.
    const std::initializer_list<const char*> curlHeaders { "Host", "Accept", "Accept-Encoding", "User-Agent",
                                                           "Content-Length", "Expect", "Connection" };
}

// Every trailing slash is removed, not just one: "//" leaves none, and a URL without one is
// unchanged.
TEST (SupabaseClient, ConstructionDropsEveryTrailingSlash)
{
    EXPECT_EQ (supabase::Client ("https://x.example.co//", "k").projectUrl, "https://x.example.co");
    EXPECT_EQ (supabase::Client ("https://x.example.co/", "k").projectUrl, "https://x.example.co");
    EXPECT_EQ (supabase::Client ("https://x.example.co", "k").projectUrl, "https://x.example.co");
}

TEST (SupabaseClient, HeaderTextWithAndWithoutExtras)
{
    supabase::Client client ("http://h", "KEY");
    // Lines are "Name: value" joined by CRLF with no trailing CRLF, apikey first; without a user
    // token both headers carry the key.
    EXPECT_EQ (supabase::Client::toHeaderString (client.makeAuthHeaders()),
               "apikey: KEY\r\nAuthorization: Bearer KEY");

    auto headers = client.makeAuthHeaders();
    juce::StringPairArray extra;
    extra.set ("authorization", "Bearer USER");  // any case replaces in place
    extra.set ("Accept", "application/json");
    // StringPairArray::set matches the existing "Authorization" key without regard to case, so the
    // value is replaced where it stands and the first spelling is kept. "Accept" is new and goes
    // at the end, which is the order the expected text shows.
    for (int i = 0; i < extra.size(); ++i)
        headers.set (extra.getAllKeys()[i], extra.getAllValues()[i]);
    EXPECT_EQ (supabase::Client::toHeaderString (headers),
               "apikey: KEY\r\nAuthorization: Bearer USER\r\nAccept: application/json");
}

TEST_F (BackendTest, GetSendsHeadersInOrderOverTheWire)
{
    // Three trailing slashes on the base URL check that trimming reaches the wire: the recorded
    // target must not start with a doubled slash.
    supabase::Client client (baseUrl() + "///", key);
    juce::StringPairArray extra;
    extra.set ("Authorization", "Bearer user-token");
    extra.set ("Accept", "application/json");

    juce::MemoryBlock body;
    // The query string must pass through unchanged, and the body of the health reply must be read
    // into the block.
    EXPECT_EQ (client.httpGet ("/auth/v1/health?x=1", extra, &body, supabase::Client::authReply), 200);
    EXPECT_TRUE (body.toString().contains ("GoTrue"));

    auto requests = backend->requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].target, "/auth/v1/health?x=1");
    const standin::HeaderList expected { { "apikey", key.toStdString() },
                                         { "Authorization", "Bearer user-token" },
                                         { "Accept", "application/json" } };
    // Accept is not filtered here, so exactly one Accept with the caller's value must arrive; a
    // default Accept added next to it would fail the comparison.
    EXPECT_EQ (headersWithout (requests[0], { "Host", "Accept-Encoding", "User-Agent", "Connection" }), expected);
}

TEST_F (BackendTest, PostCarriesJsonContentTypeAndAnonymousBearer)
{
    supabase::Client client (baseUrl(), key);
    juce::MemoryBlock reply;
    // Without extras a POST carries apikey, the anonymous key as bearer, then Content-Type, in
    // that order.
    const auto status = client.httpPost ("/auth/v1/otp", R"({"email":"a@b.co","create_user":true,"type":"otp"})", &reply);
    EXPECT_EQ (status, 200);

    auto requests = backend->requestsTo ("POST", "/auth/v1/otp");
    ASSERT_EQ (requests.size(), 1u);
    const standin::HeaderList expected { { "apikey", key.toStdString() },
                                         { "Authorization", "Bearer " + key.toStdString() },
                                         { "Content-Type", "application/json" } };
    EXPECT_EQ (headersWithout (requests[0], curlHeaders), expected);
    EXPECT_EQ (requests[0].body, R"({"email":"a@b.co","create_user":true,"type":"otp"})");
    // A recorded code shows the backend accepted and parsed the body, not just the headers.
    EXPECT_TRUE (backend->lastCode ("a@b.co").has_value());
}

TEST_F (BackendTest, ErrorBodiesAreStillRead)
{
    supabase::Client client (baseUrl(), key);
    juce::MemoryBlock body;
    // A 401 still returns its status, and the error body is read into the block rather than
    // dropped.
    EXPECT_EQ (client.httpGet ("/auth/v1/user", {}, &body, supabase::Client::authReply), 401);
    EXPECT_TRUE (body.toString().contains ("bad_jwt"));
}

// Only 200 counts as healthy: other 2xx codes, a redirect, and client and server errors all give
// false.
TEST_F (BackendTest, PingAuthIsTrueOnlyFor200)
{
    supabase::Client client (baseUrl(), key);
    EXPECT_TRUE (client.pingAuth());

    for (int status : { 201, 204, 301, 401, 500, 503 })
    {
        backend->setFault ("GET /auth/v1/health", { status });
        EXPECT_FALSE (client.pingAuth()) << status;
    }

    // The set flag, which the message below names, makes the backend drop the connection without
    // answering.
    backend->setFault ("GET /auth/v1/health", { 0, 0, true });
    EXPECT_FALSE (client.pingAuth()) << "dropped connection";

    // Faults are cleared first so that, after stop(), the only failure left is that nothing is
    // listening.
    backend->clearFaults();
    backend->stop();
    EXPECT_FALSE (client.pingAuth()) << "no server";
}

// A 201 is accepted here as a success. expiresAt is in milliseconds from now: 3600 s gives
// 3,600,000 ms, so the result must lie between before and after plus that amount.
TEST (SupabaseClient, RefreshWithoutRefreshTokenOrExpiresAtUsesExpiresIn)
{
    // 201 with only an access token and a lifetime: the refresh token empties,
    // the expiry is worked out from now.
    standin::HttpServer replier ([] (const standin::Request&) {
        return standin::Response::json (201, R"({"access_token":"a","expires_in":3600})");
    });
    // start(0) picks a free port and returns it, and the URL is built from that port.
    supabase::Client other ("http://127.0.0.1:" + juce::String (replier.start (0)), key);
    supabase::Session session { "old", "old-refresh", 1, 1 };

    const auto before = juce::Time::currentTimeMillis();
    ASSERT_TRUE (other.refreshSession (session));
    const auto after = juce::Time::currentTimeMillis();
    EXPECT_EQ (session.accessToken, "a");
    EXPECT_EQ (session.refreshToken, "");
    EXPECT_EQ (session.expiresIn, 3600);
    EXPECT_GE (session.expiresAt, before + 3600000);
    EXPECT_LE (session.expiresAt, after + 3600000);
}

// A refresh posts to the token endpoint with grant_type=refresh_token. It sends the session's
// current access token as bearer, not the anonymous key, and both tokens come back new.
TEST_F (BackendTest, RefreshTakesExpiresAtOverExpiresIn)
{
    supabase::Client client (baseUrl(), key);
    auto tokens = backend->signIn ("u@vexley.test");
    supabase::Session session { tokens.accessToken, tokens.refreshToken, 0, 0 };

    ASSERT_TRUE (client.refreshSession (session));
    EXPECT_NE (session.accessToken.toStdString(), tokens.accessToken);
    EXPECT_NE (session.refreshToken.toStdString(), tokens.refreshToken);
    EXPECT_EQ (session.expiresIn, 3600);

    auto requests = backend->requestsTo ("POST", "/auth/v1/token");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].target, "/auth/v1/token?grant_type=refresh_token");
    const standin::HeaderList expected { { "apikey", key.toStdString() },
                                         { "Authorization", "Bearer " + tokens.accessToken },
                                         { "Content-Type", "application/json" } };
    EXPECT_EQ (headersWithout (requests[0], curlHeaders), expected);

    // The reply's expires_at wins, whatever expires_in says.
    standin::HttpServer replier ([] (const standin::Request&) {
        return standin::Response::json (200, R"({"access_token":"n","refresh_token":"r","expires_in":5,"expires_at":1900000000})");
    });
    supabase::Client other ("http://127.0.0.1:" + juce::String (replier.start (0)), key);
    ASSERT_TRUE (other.refreshSession (session));
    // expires_at is in seconds and is scaled to milliseconds: 1900000000 gives 1900000000000.
    // expiresIn still takes the reply's 5, even though the expiry ignores it.
    EXPECT_EQ (session.expiresAt, 1900000000000LL);
    EXPECT_EQ (session.expiresIn, 5);
}

// Each case must leave every Session field as it was. The cases are a 204 with no body, a 400 or
// 401 even with an access token, a 200 without access_token, a body that is not JSON, and a JSON
// array instead of an object.
TEST_F (BackendTest, RefreshFailuresLeaveTheSessionUntouched)
{
    struct Case { int status; const char* body; };
    const Case cases[] = {
        { 204, "" },
        { 400, R"({"access_token":"x"})" },
        { 401, R"({"access_token":"x"})" },
        { 200, R"({"refresh_token":"x"})" },
        { 200, "<html>not json</html>" },
        { 200, R"(["access_token"])" },
    };

    for (auto& c : cases)
    {
        // Each case gets its own server on a fresh port. The handler captures the case by value so
        // it does not refer to the loop variable.
        standin::HttpServer replier ([c] (const standin::Request&) {
            auto r = standin::Response::json (c.status, c.body);
            return r;
        });
        supabase::Client client ("http://127.0.0.1:" + juce::String (replier.start (0)), key);
        const supabase::Session original { "access", "refresh", 42, 1234 };
        auto session = original;
        EXPECT_FALSE (client.refreshSession (session)) << c.status << " " << c.body;
        EXPECT_EQ (session.accessToken, original.accessToken);
        EXPECT_EQ (session.refreshToken, original.refreshToken);
        EXPECT_EQ (session.expiresIn, original.expiresIn);
        EXPECT_EQ (session.expiresAt, original.expiresAt);
    }

    // Nothing is expected to listen on port 1, so a failed connection must also leave the session
    // alone.
    supabase::Client unreachable ("http://127.0.0.1:1", key);
    supabase::Session session { "access", "refresh", 42, 1234 };
    EXPECT_FALSE (unreachable.refreshSession (session));
    EXPECT_EQ (session.accessToken, "access");
}

// onTokenRefused fires only for a 401 or 403 answer to a request that bore a user's token. It is
// not called for a refusal of the anonymous key or for other errors such as 500.
TEST_F (BackendTest, ARefusedUserTokenIsToldAndNothingElse)
{
    supabase::Client client (baseUrl(), key);
    juce::StringArray told;
    client.onTokenRefused = [&told] (const juce::String& token) { told.add (token); };
    // The copy is taken after the callback is set, so requests through the copy still report to
    // the same list.
    const auto copy = client;   // workers ask through copies

    const auto tokens = backend->signIn ("ada@vexley.test");
    const auto bearer = [] (const juce::String& token) {
        juce::StringPairArray headers;
        headers.set ("Authorization", "Bearer " + token);
        return headers;
    };

    // Accepted, or refused for the anonymous key: nothing to tell.
    EXPECT_EQ (copy.httpGet ("/auth/v1/user", bearer (tokens.accessToken), nullptr, supabase::Client::authReply), 200);
    // With no extras the bearer is the anonymous key, so this 401 says nothing about a user token.
    EXPECT_EQ (copy.httpGet ("/auth/v1/user", {}, nullptr, supabase::Client::authReply), 401);
    backend->setFault ("GET /rest/v1/products", { 500 });
    EXPECT_EQ (copy.httpGet ("/rest/v1/products", bearer (tokens.accessToken), nullptr, supabase::Client::authReply), 500);
    EXPECT_TRUE (told.isEmpty());

    // 401 and 403 to a user's token.
    EXPECT_EQ (copy.httpGet ("/auth/v1/user", bearer ("revoked"), nullptr, supabase::Client::authReply), 401);
    backend->setFault ("GET /rest/v1/products", { 403 });
    EXPECT_EQ (copy.httpGet ("/rest/v1/products", bearer (tokens.accessToken), nullptr, supabase::Client::authReply), 403);
    // Each refused token is reported once, in the order refused, as bare token text without
    // "Bearer ".
    EXPECT_EQ (told, juce::StringArray (juce::String ("revoked"), juce::String (tokens.accessToken)));
}

namespace
{
    /** A one-time code the stand-in has mailed to the address. */
    juce::String mailedCode (standin::Backend& backend, const supabase::Client& client, const juce::String& email)
    {
        const auto body = "{\"email\": \"" + email + "\", \"create_user\": true, \"type\": \"otp\"}";
        EXPECT_EQ (client.httpPost ("/auth/v1/otp", body, nullptr), 200);
        // If no code was recorded this yields an empty string instead of failing here; the status
        // check above points at the cause.
        return backend.lastCode (email.toStdString()).value_or ("");
    }
}

// The backend takes a code once: a check answered after the client gave up used the code
// up and left the user with a code that no longer works.
TEST_F (BackendTest, ACodeCheckAnsweredAfterFiveSecondsSignsIn)
{
    // The verify request is delayed 6.5 s, so verifyCode's default time limit has to outlast more
    // than five seconds for this to sign in.
    supabase::Client client (baseUrl(), key);
    const auto code = mailedCode (*backend, client, "slow@vexley.test");
    standin::Fault slow;
    slow.delayMs = 6500;
    backend->setFault ("POST /auth/v1/verify", slow);

    supabase::Session session;
    EXPECT_EQ (client.verifyCode ("slow@vexley.test", code, session), supabase::CodeCheck::signedIn);
    EXPECT_FALSE (session.accessToken.isEmpty());

    const auto requests = backend->requestsTo ("POST", "/auth/v1/verify");
    // Exactly one request means the client did not retry; a retry would present a code the backend
    // had already taken.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (headersWithout (requests[0], curlHeaders),
               (standin::HeaderList { { "apikey", key.toStdString() }, { "Authorization", "Bearer " + key.toStdString() },
                                      { "Content-Type", "application/json" } }));
    // The body is compared as parsed JSON, so key order and spacing do not matter. The check sends
    // type "email", whereas the request that mailed the code sent "otp".
    EXPECT_EQ (standin::json::parse (requests[0].body),
               (standin::json { { "email", "slow@vexley.test" }, { "token", code.toStdString() }, { "type", "email" } }));
}

// Only an answer says whether the code was wrong; no answer is a failed connection.
TEST_F (BackendTest, ACodeCheckWithoutAWholeAnswerIsAFailedConnection)
{
    struct Case
    {
        const char* name;
        standin::Fault fault;
        supabase::CodeCheck result;
    };
    standin::Fault dropped, held, cut, refused, limited;
    dropped.drop = true;
    held.delayMs = 4000;           // past the check's time-out below
    cut.stallAfterBytes = 20;      // the answer stops halfway
    refused.status = 403;
    limited.status = 429;          // the code was never looked at
    // Without a whole answer the result is noConnection. A 403 or a genuinely wrong code gives
    // refused, and 429 gives tooManyAttempts, since the server never judged the code.
    const Case cases[] = {
        { "dropped connection", dropped, supabase::CodeCheck::noConnection },
        { "no answer in time", held, supabase::CodeCheck::noConnection },
        { "answer cut off", cut, supabase::CodeCheck::noConnection },
        { "refused", refused, supabase::CodeCheck::refused },
        { "rate limited", limited, supabase::CodeCheck::tooManyAttempts },
        { "wrong code", {}, supabase::CodeCheck::refused },
    };

    supabase::Client client (baseUrl(), key);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case mails a fresh code, so no code spent by an earlier case is reused.
        const auto code = mailedCode (*backend, client, "lost@vexley.test");
        backend->setFault ("POST /auth/v1/verify", c.fault);

        supabase::Session session;
        const auto wrong = juce::String (c.name) == "wrong code";
        // The 1000 ms limit lies below the held case's 4000 ms delay. Appending "0" makes a code
        // that cannot match.
        EXPECT_EQ (client.verifyCode ("lost@vexley.test", wrong ? code + "0" : code, session, 1000), c.result);
        // No outcome here may fill in the session.
        EXPECT_TRUE (session.accessToken.isEmpty());
    }

    supabase::Client unreachable ("http://127.0.0.1:1", key);
    supabase::Session session;
    // A refused connection with the default time limit maps to noConnection too.
    EXPECT_EQ (unreachable.verifyCode ("lost@vexley.test", "123456", session), supabase::CodeCheck::noConnection);
}

// An empty environment variable is returned as it is; the default applies only when the variable
// is unset. setenv's third argument 1 overwrites any earlier value.
TEST (Configuration, AnEmptyVariableWinsOverTheDefault)
{
    ::setenv ("VK_TEST_EMPTY_SETTING", "", 1);
    EXPECT_EQ (config::read ("VK_TEST_EMPTY_SETTING", "fallback"), "");
    ::unsetenv ("VK_TEST_EMPTY_SETTING");
    EXPECT_EQ (config::read ("VK_TEST_EMPTY_SETTING", "fallback"), "fallback");
    ::setenv ("VK_TEST_EMPTY_SETTING", "set", 1);
    EXPECT_EQ (config::read ("VK_TEST_EMPTY_SETTING", "fallback"), "set");
}

namespace
{
    /** The code check client in a process of its own, its output on a pipe. */
    class CodeCheckProcess : public vktest::ChildProgram
    {
    public:
        using ChildProgram::ChildProgram;

        // waitpid with WUNTRACED blocks until the child has actually stopped, so the sleep that
        // follows counts as stopped time. The result is true only if kill, waitpid and WIFSTOPPED
        // all succeed.
        bool stop()
        {
            int status = 0;
            return ::kill (pid, SIGSTOP) == 0 && ::waitpid (pid, &status, WUNTRACED) == pid && WIFSTOPPED (status);
        }

        bool resume() { return ::kill (pid, SIGCONT) == 0; }

        /** What it printed by the time it ended. */
        juce::String result()
        {
            // Reads until end of file (read returns 0) or an error before reaping, so a child
            // blocked writing to a full pipe can still finish instead of deadlocking waitpid.
            std::string text;
            char buffer[256];
            for (ssize_t got; (got = ::read (output, buffer, sizeof (buffer))) > 0;)
                text.append (buffer, (size_t) got);
            // ended records whether this call reaped the child; its exit status is not collected.
            ended = ::waitpid (pid, nullptr, 0) == pid;
            return juce::String (text).trim();
        }
    };
}

// A loaded or suspended machine stops a process for a while. A code check whose answer came
// meanwhile, or comes once the process runs again, is read: the time the process was stopped
// counts for none of the request's limits. Otherwise the answer is lost and the code spent.
TEST_F (BackendTest, ACodeCheckOfAProcessStoppedPastItsTimeLimitsStillSignsIn)
{
    supabase::Client client (baseUrl(), key);
    constexpr int timeLimitMs = 2000;  // the low-speed window and the deadline of this check

    // true releases the answer while the process is stopped; false releases it only after the
    // process has continued.
    for (const bool answeredWhileStopped : { true, false })
    {
        SCOPED_TRACE (answeredWhileStopped ? "answered while stopped" : "answered once continued");
        const juce::String email ("stopped@vexley.test");
        const auto code = mailedCode (*backend, client, email);
        standin::Fault held;
        // A held request gets no answer until releaseHeld(), so it stays in flight across the
        // stop.
        held.hold = true;
        backend->setFault ("POST /auth/v1/verify", held);
        // Clearing is needed because the previous round's verify request would otherwise make the
        // count below already 1.
        backend->clearRequests();

        // The child's arguments are the program path, base URL, key, address, code and time limit
        // in milliseconds.
        CodeCheckProcess checker ({ VK_CODE_CHECK_CLIENT, baseUrl().toStdString(), key.toStdString(), email.toStdString(),
                                    code.toStdString(), std::to_string (timeLimitMs) });
        ASSERT_GT (checker.pid, 0);
        // Stopping only once the backend has the request ensures the stop falls while the request
        // is in flight.
        ASSERT_TRUE (vktest::pumpUntil ([&] { return backend->requestsTo ("POST", "/auth/v1/verify").size() == 1; }));
        ASSERT_TRUE (checker.stop());

        // Stopped for well past its time limits (a wait for time to pass, not a measure).
        juce::Thread::sleep (2 * timeLimitMs);
        // The answer is released during the stop, so it waits in the stopped process's socket.
        if (answeredWhileStopped)
        {
            backend->releaseHeld();
            juce::Thread::sleep (500);  // the answer reaches the stopped process's socket
        }
        ASSERT_TRUE (checker.resume());
        if (! answeredWhileStopped)
        {
            juce::Thread::sleep (200);  // the process looks at its limits again before the answer
            backend->releaseHeld();
        }

        // The child prints the name of its CodeCheck result.
        EXPECT_EQ (checker.result(), "signedIn");
        // Removes the hold so the next round and later tests start with no fault on verify.
        backend->clearFaults();
    }
}
