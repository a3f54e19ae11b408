// The stand-in backend's auth routes: the contract the app's sign-in relies on,
// and bad input answered with 4xx instead of a crash.
#include "TestSupport.h"
#include "backend/Config.h"
#include "backend/Supabase.h"

#include <atomic>
#include <thread>

namespace
{
    // The anonymous key goes in every apikey header and is also the default bearer, so routes that
    // need a user have to tell it apart from a session token.
    const juce::String key = VK_DEFAULT_SUPABASE_ANON_KEY;

    // status stays 0 when no response arrived, and json stays void when there was no stream or the
    // body was not JSON.
    struct Reply { int status = 0; juce::var json; };

    // Speaks raw HTTP to the fixture's backend, so each test can choose the method, headers and
    // even malformed bodies freely.
    class StandinAuthTest : public vktest::BackendTest
    {
    protected:
        // Adds the apikey, bearer and JSON content type headers; with withKey false only the
        // apikey header is dropped, so the bearer can be tested on its own.
        Reply send (const juce::String& method, const juce::String& path, const juce::String& body,
                    const juce::String& bearer = key, bool withKey = true)
        {
            juce::StringArray headers;
            if (withKey)
                headers.add ("apikey: " + key);
            headers.add ("Authorization: Bearer " + bearer);
            headers.add ("Content-Type: application/json");

            int status = 0;
            juce::URL url (baseUrl() + path);
            // The body is attached only when non-empty, so GET requests carry none;
            // withHttpRequestCmd then sets the verb, which lets a PUT carry a body too.
            if (body.isNotEmpty())
                url = url.withPOSTData (body);
            // inAddress keeps parameters in the address, so a query already in path, such as
            // grant_type=refresh_token, reaches the server as written.
            auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                     .withExtraHeaders (headers.joinIntoString ("\r\n"))
                                                     .withConnectionTimeoutMs (5000)
                                                     .withStatusCode (&status)
                                                     .withHttpRequestCmd (method));
            Reply reply;
            reply.status = status;
            // A null stream leaves json void, and so does an HTML or empty body, which the
            // injected-page check below relies on.
            if (stream != nullptr)
                reply.json = juce::JSON::parse (stream->readEntireStreamAsString());
            return reply;
        }

        /** The user's consent answer to the maker's API, which takes the bare token. */
        int sendConsent (const std::string& accessToken, bool analytics)
        {
            // Unlike send, the Authorization value here has no Bearer prefix and no apikey header
            // is added.
            int status = 0;
            // For analytics true the body is {"categories":{"analytics":true},"how":"popup"}, and
            // rows read back later show this same flag.
            const auto body = juce::String (R"({"categories":{"analytics":)") + (analytics ? "true" : "false") + R"(},"how":"popup"})";
            auto stream = juce::URL (baseUrl() + "/api/kelm/consent").withPOSTData (body)
                              .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                      .withExtraHeaders ("X-VERUROZIZA-API: true\r\nContent-Type: application/json\r\n"
                                                                         "Authorization: " + juce::String (accessToken))
                                                      .withConnectionTimeoutMs (5000)
                                                      .withStatusCode (&status));
            // A failed connection returns 0, so a caller's comparison with 200 fails.
            return stream != nullptr ? status : 0;
        }

        // email and code are pasted into the JSON without escaping, so callers pass values that
        // contain no quotes.
        Reply verify (const juce::String& email, const juce::String& code)
        {
            return send ("POST", "/auth/v1/verify",
                         R"({"email":")" + email + R"(","token":")" + code + R"(","type":"email"})");
        }
    };
}

// The order of steps matters: the wrong code must fail before the right one is used, and the right
// code is tried a second time only after it has succeeded once.
TEST_F (StandinAuthTest, OneTimeCodeSignInWorksOnceAndOnlyWithTheRightCode)
{
    EXPECT_EQ (send ("POST", "/auth/v1/otp", R"({"email":"ana@vexley.test","create_user":true,"type":"otp"})").status, 200);
    // lastCode reads back the code the backend issued for this address, so the test can sign in
    // without any other channel.
    const auto code = backend->lastCode ("ana@vexley.test");
    ASSERT_TRUE (code.has_value());
    EXPECT_EQ (code->size(), 6u);

    // The wrong code can never match by chance: if the real code is 000000, 111111 is used
    // instead.
    const auto wrong = *code == "000000" ? juce::String ("111111") : juce::String ("000000");
    EXPECT_EQ (verify ("ana@vexley.test", wrong).status, 403);

    // Whole seconds taken before and after the call bound the server's clock: with before 1000 and
    // after 1001, expires_at may be 4600 or 4601.
    const auto before = juce::Time::currentTimeMillis() / 1000;
    const auto signedIn = verify ("ana@vexley.test", code->c_str());
    const auto after = juce::Time::currentTimeMillis() / 1000;
    ASSERT_EQ (signedIn.status, 200);
    for (auto* field : { "access_token", "refresh_token", "expires_in", "expires_at" })
        EXPECT_TRUE (signedIn.json.hasProperty (field)) << field;
    // An hour from a moment of the request, however long it took.
    const auto expiresAt = (juce::int64) signedIn.json["expires_at"];
    EXPECT_GE (expiresAt, before + 3600);
    EXPECT_LE (expiresAt, after + 3600);

    // The code was spent by the successful verify above, so the same request now gets 403.
    EXPECT_EQ (verify ("ana@vexley.test", code->c_str()).status, 403) << "a code works once";

    // The fresh access token is the bearer; the reply names the user who signed in.
    const auto user = send ("GET", "/auth/v1/user", {}, signedIn.json["access_token"].toString());
    EXPECT_EQ (user.status, 200);
    EXPECT_EQ (user.json["email"].toString(), "ana@vexley.test");
}

// A refresh token works only once, and logout ends both the access token and the refresh token.
TEST_F (StandinAuthTest, RefreshTokensRotateAndLogoutRevokes)
{
    // signIn skips the code exchange and hands out tokens directly.
    auto tokens = backend->signIn ("bo@vexley.test");
    supabase::Client client (baseUrl(), key);
    supabase::Session session { tokens.accessToken, tokens.refreshToken, 0, 0 };

    ASSERT_TRUE (client.refreshSession (session));
    // Built from the original tokens, so the refresh token it presents is the one the first
    // refresh already used.
    supabase::Session reused { tokens.accessToken, tokens.refreshToken, 0, 0 };
    EXPECT_FALSE (client.refreshSession (reused)) << "the old refresh token is spent";

    // The tokens held in session after the refresh are the ones logged out; both the user read and
    // another refresh must then fail.
    EXPECT_EQ (send ("POST", "/auth/v1/logout", "{}", session.accessToken).status, 204);
    EXPECT_EQ (send ("GET", "/auth/v1/user", {}, session.accessToken).status, 401);
    EXPECT_FALSE (client.refreshSession (session));
}

TEST_F (StandinAuthTest, ExpiredAndUnknownTokensAreRefused)
{
    // A negative lifetime gives an access token whose expiry is already past when it is issued.
    backend->setAccessTokenLifetime (-1);
    auto expired = backend->signIn ("cy@vexley.test");
    EXPECT_EQ (send ("GET", "/auth/v1/user", {}, expired.accessToken).status, 401);
    EXPECT_EQ (send ("GET", "/auth/v1/user", {}, "not-a-token").status, 401);
    // The key is valid for the gateway but names no user, so the user route refuses it.
    EXPECT_EQ (send ("GET", "/auth/v1/user", {}, key).status, 401) << "the anonymous key is no user";
    // withKey false drops the apikey header; health answers 200 elsewhere in these tests, so the
    // 401 comes from the missing key alone.
    EXPECT_EQ (send ("GET", "/auth/v1/health", {}, key, false).status, 401) << "the gateway wants the key";
}

TEST_F (StandinAuthTest, DisplayNameUpdateIsKept)
{
    auto tokens = backend->signIn ("di@vexley.test");
    // The display name is sent under three spellings at once; both metadata views read back below
    // must show it.
    const auto updated = send ("PUT", "/auth/v1/user",
                               R"({"data":{"display_name":"Di","displayName":"Di","full_name":"Di"}})", tokens.accessToken);
    ASSERT_EQ (updated.status, 200);
    EXPECT_EQ (updated.json["user_metadata"]["display_name"].toString(), "Di");
    // A later GET shows the stored name under raw_user_meta_data as well, so the update was kept
    // and not only echoed.
    EXPECT_EQ (send ("GET", "/auth/v1/user", {}, tokens.accessToken).json["raw_user_meta_data"]["full_name"].toString(), "Di");
}

// The cases cover unparsable JSON, missing fields, wrong JSON types, a null body, a wrong grant
// type and a method the route does not accept.
TEST_F (StandinAuthTest, BadInputGetsAClientError)
{
    struct Case { const char* method; const char* path; const char* body; };
    const Case cases[] = {
        { "POST", "/auth/v1/otp", "{not json" },
        { "POST", "/auth/v1/otp", R"({"create_user":true})" },
        { "POST", "/auth/v1/otp", R"(["a@b.co"])" },
        { "POST", "/auth/v1/verify", "" },
        { "POST", "/auth/v1/verify", R"({"email":"x@y.z"})" },
        { "POST", "/auth/v1/verify", R"({"email":42,"token":{}})" },
        { "POST", "/auth/v1/token?grant_type=refresh_token", "null" },
        { "POST", "/auth/v1/token?grant_type=password", R"({"refresh_token":"x"})" },
        { "DELETE", "/auth/v1/user", "" },
    };
    for (auto& c : cases)
    {
        const auto reply = send (c.method, c.path, c.body);
        // The 400 to 499 range rules out both a 0 from a dropped connection and a 5xx from a
        // failing handler.
        EXPECT_GE (reply.status, 400) << c.method << " " << c.path << " " << c.body;
        EXPECT_LT (reply.status, 500) << c.method << " " << c.path << " " << c.body;
        // Every refusal must still be a JSON object the app can read.
        EXPECT_TRUE (reply.json.isObject()) << "a JSON error body";
    }
    // One more request after all the bad ones shows the server is still answering.
    EXPECT_EQ (send ("GET", "/auth/v1/health", {}).status, 200) << "still serving";
}

TEST_F (StandinAuthTest, InjectedFaultsApplyPerRouteAndCount)
{
    // Faults are keyed by "METHOD path"; the last field limits this one to a single request, after
    // which the route answers normally again.
    backend->setFault ("GET /auth/v1/health", { 503, 0, false, false, 1 });
    EXPECT_EQ (send ("GET", "/auth/v1/health", {}).status, 503);
    EXPECT_EQ (send ("GET", "/auth/v1/health", {}).status, 200) << "the fault was for one request";

    // This fault answers 200 with a non-JSON page, so the reply's json parses to void.
    backend->setFault ("GET /auth/v1/health", { 0, 0, false, true });
    const auto page = send ("GET", "/auth/v1/health", {});
    EXPECT_EQ (page.status, 200);
    EXPECT_TRUE (page.json.isVoid()) << "an HTML page, not JSON";

    // Only the second field is set here; the request is slowed but still succeeds.
    backend->setFault ("GET /auth/v1/health", { 0, 300 });
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (send ("GET", "/auth/v1/health", {}).status, 200);
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 290u);  // from below, around the call: load only lengthens it

    // Four requests went to health here: the 503, the recovery, the page and the slowed one.
    EXPECT_EQ (backend->requestsTo ("GET", "/auth/v1/health").size(), 4u) << "faulted requests are recorded too";
}

// send blocks until it is answered, so the held request runs on its own thread while the main
// thread pumps.
TEST_F (StandinAuthTest, AHeldRequestWaitsForItsReleaseOrTheStop)
{
    standin::Fault held;
    held.hold = true;
    backend->setFault ("GET /auth/v1/health", held);

    // -1 means "no reply yet"; the value is atomic because the asker thread writes it while the
    // main thread reads it.
    std::atomic<int> status { -1 };
    auto asker = std::thread ([&] { status = send ("GET", "/auth/v1/health", {}).status; });
    // Waits until the backend has logged the request, so the hold is known to apply before the
    // checks below.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return backend->requestsTo ("GET", "/auth/v1/health").size() == 1; }));
    // 300 ms is time enough for a request that is not held to finish; a status still at -1 shows
    // it is held.
    vktest::pump (300);
    EXPECT_EQ (status, -1) << "answered before its release";
    backend->releaseHeld();
    asker.join();
    EXPECT_EQ (status, 200);

    // Held again, it does not hold up the stand-in's end.
    status = -1;
    // The count of recorded health requests grows to 2 only when this second request arrives.
    asker = std::thread ([&] { status = send ("GET", "/auth/v1/health", {}).status; });
    ASSERT_TRUE (vktest::pumpUntil ([&] { return backend->requestsTo ("GET", "/auth/v1/health").size() == 2; }));
    // Stopping while the request is held has to end it; the asker may see an error status or 0, so
    // the test only checks that it is no longer -1.
    backend->stop();
    asker.join();
    // join above must return for this line to run at all, so a stop that left the request hanging
    // would block the test here.
    EXPECT_NE (status, -1);
}

TEST_F (StandinAuthTest, AKeptWorkFolderKeepsUsersAndSessionsAcrossARestart)
{
    // Both backends below get the same folder in the process folder, so the second can read what
    // the first wrote.
    backendOptions.workDir = vktest::processFolder().getChildFile ("backend").getFullPathName().toStdString();
    backendOptions.keepAccounts = true;
    // make_unique builds the new backend before the assignment destroys the old one.
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
    const auto tokens = backend->signIn ("kept@vexley.test");
    // The name is set before the restart so the restored user can be told apart from a fresh one.
    ASSERT_EQ (send ("PUT", "/auth/v1/user", R"({"data":{"display_name":"Kept"}})", tokens.accessToken).status, 200);

    // The same folder again, after a stop: the session holds, and so does the user's name.
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
    const auto user = send ("GET", "/auth/v1/user", {}, tokens.accessToken);
    EXPECT_EQ (user.status, 200);
    EXPECT_EQ (user.json["email"].toString(), "kept@vexley.test");
    EXPECT_EQ (user.json["user_metadata"]["display_name"].toString(), "Kept");
    // The refresh token issued before the restart is still accepted.
    EXPECT_EQ (send ("POST", "/auth/v1/token?grant_type=refresh_token",
                     R"({"refresh_token":")" + juce::String (tokens.refreshToken) + R"("})").status, 200);

    // Without keeping, a restart forgets them, as a test's backend always did.
    backendOptions.keepAccounts = false;
    // Same folder, keepAccounts off: the stored users and sessions are not loaded, so the old
    // token gets 401.
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
    EXPECT_EQ (send ("GET", "/auth/v1/user", {}, tokens.accessToken).status, 401);
}

TEST_F (StandinAuthTest, AKeptWorkFolderKeepsConsentRowsAcrossARestart)
{
    // The consent rows go in the same folder as the users, so they survive the restart the same
    // way.
    backendOptions.workDir = vktest::processFolder().getChildFile ("backend").getFullPathName().toStdString();
    backendOptions.keepAccounts = true;
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
    const auto ana = backend->signIn ("ana@vexley.test");
    const auto ben = backend->signIn ("ben@vexley.test");
    ASSERT_EQ (send ("PUT", "/auth/v1/user", R"({"data":{"display_name":"Ana"}})", ana.accessToken).status, 200);  // keeps the sessions
    ASSERT_EQ (sendConsent (ana.accessToken, true), 200);
    ASSERT_EQ (sendConsent (ben.accessToken, true), 200);
    // The second answer is false; the check below expects false in that user's rows.
    ASSERT_EQ (sendConsent (ben.accessToken, false), 200);
    // Serialises one user's rows to one-line JSON text, so rows from before and after the restart
    // compare as strings.
    const auto rowsOf = [this] (const standin::Tokens& user) {
        return juce::JSON::toString (send ("GET", "/rest/v1/consents?select=id,categories", {}, juce::String (user.accessToken)).json, true);
    };
    const auto anaBefore = rowsOf (ana);
    const auto benBefore = rowsOf (ben);
    ASSERT_TRUE (anaBefore.contains ("\"analytics\": true")) << anaBefore;
    ASSERT_TRUE (benBefore.contains ("\"analytics\": false")) << benBefore;

    // The same folder again, after a stop: each user's answer is still there, and a new
    // row takes an id of its own.
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
    // Each user still sees only their own rows, unchanged.
    EXPECT_EQ (rowsOf (ana), anaBefore);
    EXPECT_EQ (rowsOf (ben), benBefore);
    const auto cai = backend->signIn ("cai@vexley.test");
    ASSERT_EQ (sendConsent (cai.accessToken, true), 200);
    const auto caiRows = send ("GET", "/rest/v1/consents?select=id", {}, juce::String (cai.accessToken)).json;
    ASSERT_EQ (caiRows.size(), 1);
    // The new row's id is 3, which continues after the restored rows instead of starting again at
    // 1 and colliding with them.
    EXPECT_EQ ((int) caiRows[0]["id"], 3);

    // Without keeping, a restart forgets them, as a test's backend always did.
    backendOptions.keepAccounts = false;
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
    // The same address signs in again after a restart without keeping, and finds no consent rows.
    const auto again = backend->signIn ("ana@vexley.test");
    EXPECT_EQ (send ("GET", "/rest/v1/consents?select=id", {}, juce::String (again.accessToken)).json.size(), 0);
}
