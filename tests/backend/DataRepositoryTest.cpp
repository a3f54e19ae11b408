#include "TestSupport.h"
#include "BuildConfig.h"
#include "Catalogue.h"
#include "backend/DataRepository.h"
#include "platform/Clock.h"

using standin::json;

namespace
{
    const juce::String key = VK_DEFAULT_SUPABASE_ANON_KEY;

    struct ChangeCounter : juce::ChangeListener
    {
        // Change messages arrive on the message thread, so tests pump the loop while waiting on
        // count.
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };

    /** The stand-in with a seeded catalogue, and the repository listened to. */
    class Repository : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            repository().addChangeListener (&changes);
        }

        void TearDown() override
        {
            repository().removeChangeListener (&changes);
            // Called after the listener is removed, so the change message that clear sends is not
            // counted.
            repository().clear();
            BackendTest::TearDown();
        }

        static DataRepository& repository() { return DataRepository::getInstance(); }

        // Replaces all three tables in one update, so a fetch never reads a mix of old and new
        // tables.
        void seed (const json& products, const json& versions, const json& bundles = json::array())
        {
            standin::Catalogue::of (*backend).update ([&] (standin::CatalogueTables& t) {
                t.products = products;
                t.productVersions = versions;
                t.bundles = bundles;
            });
        }

        supabase::Session signInUser()
        {
            const auto tokens = backend->signIn ("listener@example.com");
            supabase::Session session;
            session.accessToken = tokens.accessToken;
            session.refreshToken = tokens.refreshToken;
            session.expiresIn = tokens.expiresIn;
            session.expiresAt = tokens.expiresAt * 1000;
            // The base URL is given a trailing slash here.
            repository().signIn (session, supabase::Client (baseUrl() + "/", key));
            return session;
        }

        bool waitForChanges (int expected) { return vktest::pumpUntil ([&] { return changes.count >= expected; }, 5000); }

        /** Whether a next try comes to be set up on the clock, this long from now and alone. */
        static bool waitForRetryDueIn (platform::SteppedClock& clock, int milliseconds)
        {
            // Equality must be exact and the list must hold nothing else. With nowMs at 1000 and
            // 5000 asked for, the list must be exactly {6000}.
            return vktest::pumpUntil ([&] { return clock.dueTimes() == std::vector<double> { clock.nowMs() + milliseconds }; });
        }

        std::vector<int> productIds() const
        {
            std::vector<int> ids;
            for (auto& p : repository().getProducts())
                ids.push_back (p.id);
            return ids;
        }

        juce::String latest (int productId) const
        {
            const auto version = repository().getLatestVersion (productId);
            return version ? version->version : "none";
        }

        ChangeCounter changes;
    };

    json version (int id, int productId, const char* versionText, const char* createdAt, bool beta = false)
    {
        return { { "id", id }, { "product_id", productId }, { "version", versionText },
                 { "created_at", createdAt }, { "is_beta", beta } };
    }

    // Listed with id 2 first; the fetch asks for order=id, so the repository holds them as 1, 2.
    const json twoProducts = json::parse (R"([ { "id": 2, "title": "Tidewater Delay" }, { "id": 1, "title": "Aurora Reverb" } ])");
    const json twoVersions = json::array ({ version (1, 1, "1.0.0", "2024-01-01 10:00:00.000000+00"),
                                            version (2, 2, "2.0.0", "2024-02-01 10:00:00.000000+00") });
}

TEST_F (Repository, FetchesThreeTablesInOrderWithTheUsersToken)
{
    seed (twoProducts, twoVersions, json::parse (R"([ { "id": 1, "title": "Studio" } ])"));
    const auto session = signInUser();
    ASSERT_TRUE (waitForChanges (1));

    EXPECT_EQ (productIds(), (std::vector<int> { 1, 2 }));
    EXPECT_EQ (repository().getProducts()[0].title, "Aurora Reverb");
    EXPECT_EQ (latest (1), "1.0.0");
    EXPECT_EQ (latest (2), "2.0.0");

    const auto requests = backend->requests();
    ASSERT_EQ (requests.size(), 3u);
    // Each table has its own select and order, and the three are fetched in this order.
    const std::pair<std::string, standin::HeaderList> expected[] {
        { "/rest/v1/products", { { "select", "*,bundle_products!left(bundle_id)" }, { "order", "id" } } },
        { "/rest/v1/bundles", { { "select", "*,bundle_products!left(product_id)" }, { "order", "id" } } },
        { "/rest/v1/product_versions", { { "select", "*" }, { "order", "version.desc" } } },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& r = requests[i];
        EXPECT_EQ (r.method, "GET");
        EXPECT_EQ (r.path, expected[i].first);
        EXPECT_EQ (r.queryParams(), expected[i].second);

        standin::HeaderList ours;
        // Only these three headers are kept, in the order they arrived, so other headers do not
        // affect the comparison.
        for (auto& h : r.headers)
            if (juce::StringArray { "apikey", "Authorization", "Accept" }.contains (h.first))
                ours.push_back (h);
        const standin::HeaderList wanted { { "apikey", key.toStdString() },
                                           { "Authorization", "Bearer " + session.accessToken.toStdString() },
                                           { "Accept", "application/json" } };
        EXPECT_EQ (ours, wanted) << r.path;
    }
}

TEST_F (Repository, AFetchWithAFailedListKeepsTheLastCompleteCatalogue)
{
    struct Case { const char* route; standin::Fault fault; };
    const Case cases[] {
        { "GET /rest/v1/products",         { 500 } },
        { "GET /rest/v1/products",         { 200 } },                   // an object, not an array
        { "GET /rest/v1/bundles",          { 503 } },
        { "GET /rest/v1/product_versions", { 0, 0, false, true } },     // an HTML page
        { "GET /rest/v1/product_versions", { 0, 0, true } },            // no answer
        { "GET /rest/v1/product_versions", { 404 } },
    };

    seed (twoProducts, twoVersions);
    signInUser();
    ASSERT_TRUE (waitForChanges (1));

    // The backend's catalogue changes, but no fetch gets all of it.
    seed (json::parse (R"([ { "id": 3 } ])"), json::array ({ version (3, 3, "3.0.0", "2024-01-01 00:00:00+00") }));
    for (const auto& c : cases)
    {
        backend->clearFaults();
        backend->setFault (c.route, c.fault);
        const auto before = changes.count;
        repository().fetchProducts();
        // Even a failed fetch sends a change message.
        ASSERT_TRUE (waitForChanges (before + 1)) << c.route << ": the end of the fetch is still announced";

        EXPECT_EQ (productIds(), (std::vector<int> { 1, 2 })) << c.route;
        EXPECT_EQ (latest (1), "1.0.0") << c.route;
        EXPECT_EQ (latest (2), "2.0.0") << c.route;
        EXPECT_EQ (latest (3), "none") << c.route;
    }

    // Rows that are not objects are skipped; the others still count.
    backend->clearFaults();
    // Among the products, the number, the text, the null and the nested array are skipped, leaving
    // ids 3 and 5. A version row with only product_id and version still counts, while false is
    // skipped.
    seed (json::parse (R"([ 7, { "id": 3 }, "row", null, [ { "id": 4 } ], { "id": 5 } ])"), json::parse (R"([ { "product_id": 3, "version": "0.1.0" }, false ])"));
    repository().fetchProducts();
    ASSERT_TRUE (vktest::pumpUntil ([&] { return productIds() == std::vector<int> { 3, 5 }; }));
    EXPECT_EQ (latest (3), "0.1.0");
}

TEST_F (Repository, AFailedFetchIsTriedAgainAfterAShortPauseUntilSignOut)
{
    platform::SteppedClock clock;
    seed (twoProducts, twoVersions);
    signInUser();
    ASSERT_TRUE (waitForChanges (1));

    seed (json::parse (R"([ { "id": 3 } ])"), json::array ({ version (3, 3, "3.0.0", "2024-01-01 00:00:00+00") }));
    backend->setFault ("GET /rest/v1/bundles", { 500, 0, false, false, 1 });
    backend->clearRequests();
    repository().fetchProducts();
    ASSERT_TRUE (waitForChanges (2));
    EXPECT_EQ (productIds(), (std::vector<int> { 1, 2 }));
    // The fetch stops at the failed bundles request, so versions are never asked for.
    EXPECT_TRUE (backend->requestsTo ("GET", "/rest/v1/product_versions").empty()) << "nothing more is asked after a failure";

    // Not at once, in a loop, but well before the next periodic fetch: that try gets it all.
    ASSERT_TRUE (waitForRetryDueIn (clock, DataRepository::firstRetryMs));
    // One millisecond before the pause ends, the try is still pending and products have been
    // fetched only once.
    clock.advance (DataRepository::firstRetryMs - 1);
    EXPECT_EQ (clock.dueTimes().size(), 1u) << "not tried before the pause is over";
    EXPECT_EQ (backend->requestsTo ("GET", "/rest/v1/products").size(), 1u);
    clock.advance (1);
    ASSERT_TRUE (vktest::pumpUntil ([&] { return changes.count == 3; }));
    EXPECT_EQ (productIds(), std::vector<int> { 3 });
    EXPECT_EQ (latest (3), "3.0.0");
    EXPECT_TRUE (clock.dueTimes().empty()) << "a whole catalogue sets up no further try";

    // Each failure in a row doubles the pause, up to the longest.
    backend->setFault ("GET /rest/v1/products", { 500 });
    // From a fresh success the first pause is 5000 ms. Each further failure doubles it: 40000
    // doubled would be 80000 and is held at 60000.
    for (const int pauseMs : { 5000, 10000, 20000, 40000, 60000, 60000 })
    {
        const auto count = changes.count;
        // Only the first round starts a fetch. Later rounds fire the pending try by moving the
        // clock to its due time.
        if (count == 3)
            repository().fetchProducts();
        else
            clock.advance (clock.dueTimes().at (0) - clock.nowMs());
        ASSERT_TRUE (waitForChanges (count + 1));
        ASSERT_TRUE (waitForRetryDueIn (clock, pauseMs)) << pauseMs;
    }

    // Signed out before the next try: nothing more is asked.
    repository().clear();
    backend->clearRequests();
    // Moves the clock past any pause that could still be pending.
    clock.advance (DataRepository::longestRetryMs);
    vktest::pump (200);
    EXPECT_TRUE (backend->requests().empty());
}

TEST_F (Repository, AFailedFetchWaitsAsLongAsTheBackendAsksWithinTheLongestPause)
{
    platform::SteppedClock clock;
    seed (twoProducts, twoVersions);
    signInUser();
    ASSERT_TRUE (waitForChanges (1));

    // Builds an HTTP date in GMT, the form that Retry-After takes.
    const auto httpDate = [] (int secondsFromNow) {
        return (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (secondsFromNow))
            .formatted ("%a, %d %b %Y %H:%M:%S GMT").toStdString();
    };
    // A date is read to the second, and the request takes its time: the pause it gives is
    // somewhat shorter than asked.
    struct Case { std::string retryAfter; int status; int longestMs; int shortestMs; };
    // Whole seconds are taken after trimming spaces and clamped between our own 5000 ms and the
    // longest 60000 ms, so even a number that overflows gives 60000. Forms that are not a whole
    // number, such as "1e3" or "soon", fall back to 5000. A date counts from now, so one 30 s
    // ahead gives between 20000 and 30000; a past or malformed date gives 5000.
    const Case cases[] {
        { "20", 503, 20000, 20000 },
        { " 45 ", 429, 45000, 45000 },
        { "60", 503, 60000, 60000 },
        { "61", 503, 60000, 60000 },
        { "86400", 429, 60000, 60000 },
        { "99999999999999999999999", 503, 60000, 60000 },
        { "2", 503, 5000, 5000 },                 // less than our own pause
        { "0", 429, 5000, 5000 },
        { "-30", 503, 5000, 5000 },
        { "1e3", 503, 5000, 5000 },
        { "soon", 503, 5000, 5000 },
        { httpDate (30), 503, 30000, 20000 },
        { httpDate (3600), 429, 60000, 60000 },
        { httpDate (-3600), 503, 5000, 5000 },    // already past
        { "Xyz, 32 Foo 2024 25:61:61 UTC", 503, 5000, 5000 },
    };
    for (const auto& c : cases)
    {
        standin::Fault fault { c.status, 0, false, false, 1 };
        fault.retryAfter = c.retryAfter;
        backend->setFault ("GET /rest/v1/bundles", fault);
        const auto count = changes.count;
        repository().fetchProducts();
        ASSERT_TRUE (waitForChanges (count + 1)) << c.retryAfter;
        ASSERT_TRUE (vktest::pumpUntil ([&] { return clock.dueTimes().size() == 1; })) << c.retryAfter;
        // The pause is read off the clock as the gap between the due time and now.
        const auto pauseMs = clock.dueTimes()[0] - clock.nowMs();
        EXPECT_LE (pauseMs, c.longestMs) << c.retryAfter;
        EXPECT_GE (pauseMs, c.shortestMs) << c.retryAfter;

        // The try after the pause gets the whole catalogue, which starts the pauses afresh.
        clock.advance (pauseMs);
        ASSERT_TRUE (waitForChanges (count + 2)) << c.retryAfter;
        // Success leaves no try pending, so the next case starts its pauses afresh.
        EXPECT_TRUE (clock.dueTimes().empty()) << c.retryAfter;
    }
}

TEST_F (Repository, LatestVersionIsTheNewestCreatedWhateverItsNumberOrBetaFlag)
{
    seed (json::parse (R"([ { "id": 1 }, { "id": 2 }, { "id": 3 }, { "id": 4 } ])"),
          json::array ({
              // Equal creation times: the first in reply order ("1.2.0" sorts above "1.10.0" as text).
              version (1, 1, "1.10.0", "2024-03-01 12:00:00.000000+00"),
              version (2, 1, "1.2.0", "2024-03-01 12:00:00.000000+00"),
              version (3, 1, "1.0.0", "2024-01-01 12:00:00.000000+00"),
              // A hotfix of an older line released after the newer line.
              version (4, 2, "2.1.0", "2024-06-11 10:10:10.101010+00"),
              version (5, 2, "2.0.3", "2024-07-29 08:00:00.000000+00"),
              version (6, 2, "2.2.0", "not a time"),
              // A beta that is the newest.
              version (7, 3, "3.0.0", "2024-05-01 09:00:00.000000+00"),
              version (8, 3, "3.1.0", "2024-05-01 09:00:00.001+00", true),
              // A version of a product the catalogue does not list.
              version (9, 77, "9.9.9", "2024-05-01 09:00:00.000000+00"),
          }));
    signInUser();
    ASSERT_TRUE (waitForChanges (1));

    EXPECT_EQ (latest (1), "1.2.0");
    // 2.0.3 has the latest parseable time, and 2.2.0's unreadable time never makes it the newest.
    EXPECT_EQ (latest (2), "2.0.3");
    // The beta is later by one millisecond, and being a beta does not exclude it.
    EXPECT_EQ (latest (3), "3.1.0");
    EXPECT_TRUE (repository().getLatestVersion (3)->isBeta);
    // Versions are kept for product 77 even though no product lists it.
    EXPECT_EQ (latest (77), "9.9.9");
    EXPECT_EQ (latest (4), "none");
    EXPECT_EQ (latest (12345), "none");
}

TEST_F (Repository, NoFetchBeforeSignInOrAfterClear)
{
    seed (twoProducts, twoVersions);

    repository().fetchProducts();
    vktest::pump (300);
    // Signed out, fetchProducts sends nothing and announces nothing.
    EXPECT_TRUE (backend->requests().empty());
    EXPECT_EQ (changes.count, 0);
    EXPECT_TRUE (repository().getProducts().isEmpty());

    signInUser();
    ASSERT_TRUE (waitForChanges (1));
    ASSERT_FALSE (repository().getProducts().isEmpty());

    backend->clearRequests();
    repository().clear();
    // Clearing sends a change message of its own.
    ASSERT_TRUE (waitForChanges (2));
    EXPECT_TRUE (repository().getProducts().isEmpty());
    EXPECT_EQ (latest (1), "none");
    EXPECT_EQ (latest (2), "none");

    repository().fetchProducts();
    vktest::pump (300);
    EXPECT_TRUE (backend->requests().empty());
    EXPECT_EQ (changes.count, 2);
}

TEST_F (Repository, AFetchStillRunningAtSignOutIsDropped)
{
    seed (twoProducts, twoVersions);
    standin::Fault slowVersions;
    slowVersions.delayMs = 500;
    backend->setFault ("GET /rest/v1/product_versions", slowVersions);

    signInUser();
    // Waits until the slow versions request is under way before signing out.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ! backend->requestsTo ("GET", "/rest/v1/product_versions").empty(); }));
    repository().clear();
    ASSERT_TRUE (waitForChanges (1));

    vktest::pump (900);
    // The late reply is discarded without a message and without filling the lists.
    EXPECT_EQ (changes.count, 1) << "only the sign-out's own message";
    EXPECT_TRUE (repository().getProducts().isEmpty());
    EXPECT_EQ (latest (1), "none");
}

TEST_F (Repository, ARefreshedSessionIsTheBearerOfTheNextFetch)
{
    seed (twoProducts, twoVersions);
    signInUser();
    ASSERT_TRUE (waitForChanges (1));

    // An expired or revoked token: the catalogue answers 401 and the lists stay.
    seed (json::parse (R"([ { "id": 1 } ])"), twoVersions);
    // Only the token is set; every other field keeps its default.
    supabase::Session stale;
    stale.accessToken = "expired-token";
    repository().setSession (stale);
    repository().fetchProducts();
    // The 401 still ends the fetch with a change message, and the old lists stay.
    ASSERT_TRUE (waitForChanges (2));
    EXPECT_EQ (productIds(), (std::vector<int> { 1, 2 }));

    const auto fresh = backend->signIn ("listener@example.com");
    stale.accessToken = fresh.accessToken;
    repository().setSession (stale);
    repository().fetchProducts();
    ASSERT_TRUE (waitForChanges (3));
    EXPECT_EQ (productIds(), std::vector<int> { 1 });
    // The last request of the new fetch carries the new token.
    EXPECT_EQ (backend->requests().back().header ("Authorization"), "Bearer " + fresh.accessToken);
}

TEST_F (Repository, OverlappingFetchesEachSendTheirOwnMessageAndTheLaterSwapWins)
{
    seed (twoProducts, twoVersions);
    standin::Fault slowVersions;
    slowVersions.delayMs = 800;
    slowVersions.times = 1;
    backend->setFault ("GET /rest/v1/product_versions", slowVersions);

    // The first fetch reads products 1 and 2, then waits for its versions.
    signInUser();
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ! backend->requestsTo ("GET", "/rest/v1/product_versions").empty(); }));

    // The second reads product 3 and finishes first.
    seed (json::parse (R"([ { "id": 3 } ])"), json::array ({ version (3, 3, "3.0.0", "2024-01-01 00:00:00+00") }));
    repository().fetchProducts();
    ASSERT_TRUE (waitForChanges (1));
    EXPECT_EQ (productIds(), std::vector<int> { 3 });
    EXPECT_EQ (changes.count, 1);

    // The first swaps its products in last, with the versions the backend held when it answered.
    ASSERT_TRUE (waitForChanges (2));
    EXPECT_EQ (productIds(), (std::vector<int> { 1, 2 }));
    // The first fetch's versions reply left after the reseed, so it holds only product 3's
    // versions. That gives a latest version for 3 and none for 1.
    EXPECT_EQ (latest (3), "3.0.0");
    EXPECT_EQ (latest (1), "none");
    // Two fetches of three requests each.
    EXPECT_EQ (backend->requests().size(), 6u);
}

// A catalogue reply past the catalogue's limits fails the fetch as a failed request does: the
// last catalogue stays, the end of the fetch is announced, the next try is set up, and the log
// says why, once. The fetch's deadline is shortened here only so that the test is short.
TEST_F (Repository, AReplyPastTheCatalogueLimitsFailsTheFetchWithOneLogLine)
{
    // 2^31, or 2147483648 bytes.
    constexpr long long endless = 1LL << 31;
    standin::Fault announcedTooMuch, unannounced, hugeChunk, trickle;
    announcedTooMuch.fillBytes = unannounced.fillBytes = hugeChunk.fillBytes = endless;
    announcedTooMuch.declaredLength = endless;
    unannounced.omitLength = true;
    hugeChunk.chunkSize = "7fffffffffff";
    // One MiB at 2000 bytes a second would take about 524 s, far beyond the 1500 ms deadline.
    trickle.fillBytes = 1 << 20;
    trickle.bytesPerSecond = 2000;

    struct Case { const char* name; const char* route; standin::Fault fault; const char* logged; };
    const Case cases[] {
        { "Content-Length over the limit", "/rest/v1/products", announcedTooMuch, "longer than" },
        { "a body over the limit without a length", "/rest/v1/bundles", unannounced, "longer than" },
        { "a chunk size over the limit", "/rest/v1/product_versions", hugeChunk, "longer than" },
        { "a body that trickles past the deadline", "/rest/v1/products", trickle, "took longer than" },
    };

    platform::SteppedClock clock;
    repository().setFetchDeadlineForTesting (1500);
    seed (twoProducts, twoVersions);
    signInUser();
    ASSERT_TRUE (waitForChanges (1));
    seed (json::parse (R"([ { "id": 3 } ])"), json::array ({ version (3, 3, "3.0.0", "2024-01-01 00:00:00+00") }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        backend->clearFaults();
        backend->setFault (std::string ("GET ") + c.route, c.fault);
        vktest::LogRecorder log;
        const auto before = changes.count;
        repository().fetchProducts();
        // The trickle case may take as long as the deadline plus the transfer, so the wait is
        // generous.
        ASSERT_TRUE (vktest::pumpUntil ([&] { return changes.count > before; }, 60000));

        EXPECT_EQ (productIds(), (std::vector<int> { 1, 2 }));
        EXPECT_EQ (latest (2), "2.0.0");
        EXPECT_TRUE (vktest::pumpUntil ([&] { return clock.dueTimes().size() == 1; })) << "the next try is set up";
        const auto lines = log.take ("refused");
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        // The line names the method, the full URL of the failing table, and "refused".
        EXPECT_TRUE (lines[0].startsWith (juce::String ("The reply to GET ") + baseUrl() + c.route + ": refused")) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.logged)) << lines[0];

        // The try after the pause, with the backend mended, gets the whole catalogue.
        backend->clearFaults();
        clock.advance (clock.dueTimes()[0] - clock.nowMs());
        // The retry must pick up the reseeded catalogue of product 3 alone. Reseeding with
        // products 1 and 2 and fetching then restores the starting state for the next case.
        ASSERT_TRUE (vktest::pumpUntil ([&] { return productIds() == std::vector<int> { 3 }; }));
        seed (twoProducts, twoVersions);
        repository().fetchProducts();
        ASSERT_TRUE (vktest::pumpUntil ([&] { return productIds() == std::vector<int> { 1, 2 }; }));
        seed (json::parse (R"([ { "id": 3 } ])"), json::array ({ version (3, 3, "3.0.0", "2024-01-01 00:00:00+00") }));
    }
    repository().setFetchDeadlineForTesting (0);
}

// The catalogue's limit holds the largest catalogue the pages are built for: 100,000 full
// product rows, each as long as the longest demo product with a six-digit id and a bundle.
TEST_F (Repository, TheCatalogueLimitHoldsAHundredThousandFullProductRows)
{
    // Reads the demo catalogue's product rows to find the longest one.
    const auto demo = standin::Catalogue::loadFile (standin::Catalogue::demoFile (*backend));
    ASSERT_FALSE (demo.products.empty());
    size_t longest = 0;
    for (auto row : demo.products)
    {
        // Gives every row a six-digit id and a bundle link, so each measures as long as such a row
        // can be.
        row["id"] = 100000;
        row["bundle_products"] = json::array ({ json { { "bundle_id", 100 } } });
        longest = std::max (longest, row.dump().size());
    }
    // Rows joined by commas within brackets.
    const auto reply = (juce::int64) ((longest + 1) * 100000 + 1);
    EXPECT_LE (reply, DataRepository::maxReplyBytes);
}
