#include "TestSupport.h"
#include "backend/Config.h"
#include "backend/Consent.h"
#include "backend/HttpPost.h"

#include <nlohmann/json.hpp>

namespace
{
    const juce::String anonKey = VK_DEFAULT_SUPABASE_ANON_KEY;

    /** The header lines that our code set, without the ones libcurl adds by itself. */
    standin::HeaderList ownHeaders (const standin::Request& request)
    {
        // Names that libcurl may add by itself. They are matched ignoring case, since contains is
        // called with ignoreCase true.
        static const juce::StringArray transport { "Host", "Accept", "Accept-Encoding", "User-Agent",
                                                   "Content-Length", "Expect", "Connection" };
        standin::HeaderList own;
        for (auto& header : request.headers)
            if (! transport.contains (juce::String (header.first), true))
                own.push_back (header);
        return own;
    }

    class ConsentTest : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            Consent::endpoint = baseUrl() + "/api/kelm/consent";
            tokens = backend->signIn ("consent@vexley.test");
            // expiresAt comes in seconds, while the session holds milliseconds: 1700000000 s
            // becomes 1700000000000.
            session = { tokens.accessToken, tokens.refreshToken, tokens.expiresIn, tokens.expiresAt * 1000 };
        }

        /** Sends the choice and waits for its report, which must come on the message thread. */
        bool send (bool accepted)
        {
            // Stays empty until the callback runs, so "no report yet" can be told apart from a
            // false report.
            std::optional<bool> result;
            bool onMessageThread = false;
            Consent::sendAsync (session, accepted, [&] (bool success)
            {
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                result = success;
            });
            EXPECT_TRUE (vktest::pumpUntil ([&] { return result.has_value(); }));
            EXPECT_TRUE (onMessageThread);
            // If the wait timed out, the report counts as a failure.
            return result.value_or (false);
        }

        /** The consent rows as the shell reads them back, for a user's bearer. */
        nlohmann::json consentRows (const std::string& userId, const std::string& bearer)
        {
            juce::StringPairArray headers;
            headers.set ("Authorization", "Bearer " + juce::String (bearer));
            headers.set ("Accept", "application/json");
            juce::MemoryBlock body;
            const auto status = supabase::Client (baseUrl(), anonKey)
                                    .httpGet ("/rest/v1/consents?select=categories&user_id=eq." + juce::String (userId),
                                              headers, &body, supabase::Client::authReply);
            EXPECT_EQ (status, 200) << body.toString();
            // With allow_exceptions false, a body that is not JSON gives a discarded value instead
            // of throwing.
            return nlohmann::json::parse (body.toString().toStdString(), nullptr, false);
        }

        standin::Tokens tokens;
        supabase::Session session;
    };
}

TEST_F (ConsentTest, SendsTheBodyWithExactlyThreeHeaderLinesAndTheRowFollows)
{
    ASSERT_TRUE (send (false));

    const auto requests = backend->requestsTo ("POST", "/api/kelm/consent");
    ASSERT_EQ (requests.size(), 1u);
    const standin::HeaderList expected { { "Authorization", tokens.accessToken },
                                         { "Content-Type", "application/json" },
                                         { "X-VERUROZIZA-API", "true" } };
    EXPECT_EQ (ownHeaders (requests[0]), expected);
    EXPECT_EQ (requests[0].body, "{\r\n"
                                 "  \"categories\": {\r\n"
                                 "    \"analytics\": false\r\n"
                                 "  },\r\n"
                                 "  \"how\": \"banner_accept_all\"\r\n"
                                 "}");

    EXPECT_EQ (consentRows (tokens.userId, tokens.accessToken), nlohmann::json::parse (R"([{"categories":{"analytics":false}}])"));

    ASSERT_TRUE (send (true));
    // A second choice replaces the row rather than adding one: there is still one row, now true.
    EXPECT_EQ (consentRows (tokens.userId, tokens.accessToken), nlohmann::json::parse (R"([{"categories":{"analytics":true}}])"));
}

TEST_F (ConsentTest, OnlyA2xxAnswerCountsAsSuccess)
{
    // Only 200, 201 and 204 count as success here; 300 is a failure like 401 and 500.
    for (auto [status, success] : { std::pair (200, true), std::pair (201, true), std::pair (204, true),
                                     std::pair (300, false), std::pair (401, false), std::pair (500, false) })
    {
        backend->setFault ("POST /api/kelm/consent", { status });
        EXPECT_EQ (send (true), success) << status;
    }

    backend->stop();
    EXPECT_FALSE (send (true)) << "no connection";
}

TEST_F (ConsentTest, WithoutACallbackTheChoiceIsStillSent)
{
    // An empty std::function: the request still goes out, there is just no report.
    Consent::sendAsync (session, true, {});
    EXPECT_TRUE (vktest::pumpUntil ([&] { return backend->requestsTo ("POST", "/api/kelm/consent").size() == 1; }));
    EXPECT_TRUE (vktest::pumpUntil ([&] { return consentRows (tokens.userId, tokens.accessToken).size() == 1; }));
}

TEST_F (ConsentTest, TheStandInChecksTheHeadersAndShowsUsersOnlyTheirOwnRow)
{
    const auto body = juce::String (R"({"categories": {"analytics": true}, "how": "banner_accept_all"})");
    const auto bare = juce::String (tokens.accessToken);
    struct Case { juce::String headers; juce::String body; int status; };
    const Case cases[] = {
        { "Authorization: " + bare + "\r\nContent-Type: application/json", body, 403 },
        { "Authorization: Bearer " + bare + "\r\nContent-Type: application/json\r\nX-VERUROZIZA-API: true", body, 401 },
        { "Content-Type: application/json\r\nX-VERUROZIZA-API: true", body, 401 },
        { "Authorization: " + bare + "\r\nContent-Type: text/plain\r\nX-VERUROZIZA-API: true", body, 415 },
        { "Authorization: " + bare + "\r\nContent-Type: application/json\r\nX-VERUROZIZA-API: true", "{\"how\": 1}", 400 },
        { "Authorization: " + bare + "\r\nContent-Type: application/json\r\nX-VERUROZIZA-API: true", "not json", 400 },
    };
    for (auto& c : cases)
        EXPECT_EQ (http::postAndDiscardReply (Consent::endpoint, c.headers, c.body, 5000), c.status) << c.headers;
    EXPECT_TRUE (consentRows (tokens.userId, tokens.accessToken).empty()) << "nothing was recorded";

    ASSERT_TRUE (send (true));
    const auto other = backend->signIn ("other@vexley.test");
    // Another user's token and the anonymous key both read an empty list for this user; only the
    // owner's token sees the row.
    EXPECT_TRUE (consentRows (tokens.userId, other.accessToken).empty());
    EXPECT_TRUE (consentRows (tokens.userId, anonKey.toStdString()).empty());
    EXPECT_EQ (consentRows (tokens.userId, tokens.accessToken).size(), 1u);
}
