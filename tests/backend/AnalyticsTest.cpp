#include "TestSupport.h"
#include "backend/PostHog.h"

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace
{
    // Serves three purposes: it is the suffix of the client's endpoint, the filter for captured
    // requests, and part of the fault route "POST /i/v0/e/".
    const char* const capturePath = "/i/v0/e/";

    // Reads /proc, so it only works on Linux. It lists this process's threads and reads each one's
    // comm name, returning true once a thread named PostHogThread exists.
    bool analyticsThreadRuns()
    {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "PostHogThread")
                return true;
        return false;
    }

    // Builds the properties every event carries. The three base keys come first, then the caller's
    // keys are set over them. Because ordered_json keeps insertion order, a caller key that shares
    // a base name overwrites it in place.
    ordered_json props (std::initializer_list<std::pair<const std::string, ordered_json>> sender)
    {
        ordered_json p { { "product", "Vexley Kelm" },
                         { "os", "macOS" },
                         { "os_version", posthog::versionFromOsName (juce::SystemStats::getOperatingSystemName()).toStdString() } };
        for (auto& [key, value] : sender)
            p[key] = value;
        return p;
    }

    class AnalyticsTest : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            BackendTest::SetUp();
            posthog::Client::endpoint() = baseUrl() + capturePath;
            posthog::analyticsEnabled = true;
        }

        std::vector<standin::Request> captured() const { return backend->requestsTo ("POST", capturePath); }

        // True once at least count posts have arrived, or false after timeoutMs. Tests that need
        // an exact count pump a little longer afterwards to catch any extra post.
        bool waitForCaptured (size_t count, int timeoutMs = 10000)
        {
            return vktest::pumpUntil ([&] { return captured().size() >= count; }, timeoutMs);
        }

        static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
        {
            // The var takes reference-counted ownership of the new object, so nothing deletes it
            // here.
            auto* o = new juce::DynamicObject();
            for (auto& [name, value] : properties)
                o->setProperty (name, value);
            return juce::var (o);
        }
    };
}

TEST_F (AnalyticsTest, WithConsentOffNothingIsSentButTheThreadStarts)
{
    posthog::analyticsEnabled = false;
    // Fails if an earlier test in the same process has already started the thread.
    ASSERT_FALSE (analyticsThreadRuns());

    posthog::event ("view_changed", object ({ { "view", "user" } }));
    EXPECT_TRUE (vktest::pumpUntil (analyticsThreadRuns, 2000));  // it names itself once running

    // The queue keeps its order: had the first event been queued, it would arrive before this one.
    posthog::analyticsEnabled = true;
    posthog::event ("marker");
    ASSERT_TRUE (waitForCaptured (1));
    // Gives a wrongly queued view_changed time to arrive, so that the count below can show it was
    // dropped.
    vktest::pump (100);
    ASSERT_EQ (captured().size(), 1u);
    EXPECT_EQ (ordered_json::parse (captured()[0].body)["event"], "marker");
}

TEST_F (AnalyticsTest, SendsTheExactPayloadWithOnlyAContentTypeHeader)
{
    posthog::event ("view_changed", object ({ { "view", "user" } }));
    ASSERT_TRUE (waitForCaptured (1));

    const auto request = captured()[0];
    // Fixes the payload's key order: api_key, event, distinct_id, properties.
    const ordered_json expected { { "api_key", posthog::Client::apiKey().toStdString() },
                                  { "event", "view_changed" },
                                  { "distinct_id", posthog::getDistinctId().toStdString() },
                                  { "properties", props ({ { "view", "user" } }) } };
    EXPECT_EQ (ordered_json::parse (request.body), expected);
    // Checks the literal bytes of the body, not only that it parses to the same value.
    EXPECT_TRUE (juce::String (request.body).contains ("\r\n  \"event\": \"view_changed\",")) << "JUCE's default layout";

    EXPECT_EQ (request.header ("Content-Type"), "application/json");
    // The key travels only in the body, and no auth header is sent.
    EXPECT_FALSE (request.hasHeader ("apikey"));
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    EXPECT_EQ (posthog::getDistinctId(), juce::SystemStats::getUniqueDeviceID().trim());
}

TEST_F (AnalyticsTest, EventsGoOutInTheOrderRecordedOnePostEach)
{
    posthog::event ("signed_out");
    // Goes out as a "signed_in" event whose restored_from_keychain property is the argument.
    posthog::signedIn (true);
    FormatSelection formats;
    formats.vst3 = formats.content = true;
    // vst3 and content turn into the array ["VST3", "Content"].
    posthog::event ("plugin_uninstalled", object ({ { "plugin", "Ardent" }, { "formats", posthog::formatSelectionToVar (formats) } }));

    ASSERT_TRUE (waitForCaptured (3));
    vktest::pump (100);
    const auto requests = captured();
    ASSERT_EQ (requests.size(), 3u);

    EXPECT_EQ (ordered_json::parse (requests[0].body)["event"], "signed_out");
    EXPECT_EQ (ordered_json::parse (requests[0].body)["properties"], props ({}));
    EXPECT_EQ (ordered_json::parse (requests[1].body)["event"], "signed_in");
    EXPECT_EQ (ordered_json::parse (requests[1].body)["properties"], props ({ { "restored_from_keychain", true } }));
    EXPECT_EQ (ordered_json::parse (requests[2].body)["event"], "plugin_uninstalled");
    EXPECT_EQ (ordered_json::parse (requests[2].body)["properties"],
               props ({ { "plugin", "Ardent" }, { "formats", ordered_json::array ({ "VST3", "Content" }) } }));
}

TEST_F (AnalyticsTest, ACallerPropertyReplacesItsNamesakeInPlace)
{
    // "extra" is appended at the end, while "os" keeps its second place with the caller's value.
    posthog::event ("x", object ({ { "extra", 1 }, { "os", "Other" } }));
    ASSERT_TRUE (waitForCaptured (1));

    const auto properties = ordered_json::parse (captured()[0].body)["properties"];
    std::vector<std::string> keys;
    for (auto& item : properties.items())
        keys.push_back (item.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "product", "os", "os_version", "extra" }));
    EXPECT_EQ (properties["os"], "Other");
}

TEST_F (AnalyticsTest, AFailedPostLosesOnlyItsOwnEvent)
{
    // The first fault answers 500 and the second gives no answer. Each hits only one request, so
    // "second" meets a healthy service.
    for (auto fault : { standin::Fault { 500, 0, false, false, 1 }, standin::Fault { 0, 0, true, false, 1 } })
    {
        backend->clearRequests();
        backend->setFault ("POST /i/v0/e/", fault);
        posthog::event ("first");
        posthog::event ("second");

        ASSERT_TRUE (waitForCaptured (2));
        vktest::pump (200);
        const auto requests = captured();
        ASSERT_EQ (requests.size(), 2u) << "nothing is retried";
        EXPECT_EQ (ordered_json::parse (requests[0].body)["event"], "first");
        EXPECT_EQ (ordered_json::parse (requests[1].body)["event"], "second");
    }
}

TEST_F (AnalyticsTest, ASilentServiceCostsEachEventItsTimeOutOnTheAnalyticsThreadOnly)
{
    standin::Fault silent;
    silent.hold = true;  // never answered while the test runs
    backend->setFault ("POST /i/v0/e/", silent);
    // A private client rather than the global one behind posthog::event, so its lifetime is in the
    // test's hands.
    posthog::Client client;

    // Each event waits out its time-out at the silent service: a caller that waited for one
    // would return only after two had reached it.
    const auto enqueued = juce::Time::getMillisecondCounterHiRes();
    for (auto* name : { "first", "second", "third" })
        client.enqueue ({ name, juce::var (new juce::DynamicObject()) });
    // Checked straight after the enqueues: at most the first can have reached the service.
    EXPECT_LE (captured().size(), 1u) << "the caller never waits";

    // The second reaches the service while the first is still held there: the client gave the
    // first up by itself. (The minute is only there to catch a hang.)
    ASSERT_TRUE (waitForCaptured (2, 60000));
    EXPECT_EQ (ordered_json::parse (captured()[0].body)["event"], "first");
    EXPECT_EQ (ordered_json::parse (captured()[1].body)["event"], "second");
    // A bound from below, taken from before the first was queued: load only lengthens it.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - enqueued, 5000.0) << "the first was given up before its time-out";

    // Without this the held request would remain when the client is destroyed at the end of the
    // test.
    backend->stop();  // ends the silent request, so the client shuts down at once
}

TEST_F (AnalyticsTest, ShutdownWaitsAtMost5000MsThenDropsWhatIsLeft)
{
    standin::Fault silent;
    silent.hold = true;  // answered only if the guard below fires
    backend->setFault ("POST /i/v0/e/", silent);
    auto client = std::make_unique<posthog::Client>();
    for (auto* name : { "first", "second", "third" })
        client->enqueue ({ name, juce::var (new juce::DynamicObject()) });
    ASSERT_TRUE (waitForCaptured (1));

    {
        // The shutdown ends while the service still holds what was sent; only a shutdown that
        // waited for its answer would need the guard to let it go.
        vktest::HangGuard guard (60000, [this] { backend->releaseHeld(); });
        const auto started = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        // A bound from below, measured around the call itself: load only lengthens it.
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 4900.0) << "what was queued was not given its time";
        EXPECT_FALSE (guard.fired()) << "the shutdown waited for the service's answer";
    }

    vktest::pump (200);
    EXPECT_LE (captured().size(), 2u) << "the third event is never sent";
}

TEST_F (AnalyticsTest, ShutdownSendsWhatIsQueuedWhenTheServiceAnswers)
{
    auto client = std::make_unique<posthog::Client>();
    for (auto* name : { "first", "second", "third" })
        client->enqueue ({ name, juce::var (new juce::DynamicObject()) });
    client.reset();
    // Checked without pumping: destruction returns only after all three posts have been answered.
    EXPECT_EQ (captured().size(), 3u);
}

TEST (Analytics, FormatSelectionListsAUBeforeAAX)
{
    struct Case { bool vst3, aax, au, content; std::vector<std::string> expected; };
    // The order is always VST3, AU, AAX, Content, with unselected formats left out. Selecting
    // nothing still gives an array, just an empty one.
    const Case cases[] = {
        { true, true, false, true, { "VST3", "AAX", "Content" } },
        { false, true, true, false, { "AU", "AAX" } },
        { true, true, true, true, { "VST3", "AU", "AAX", "Content" } },
        { false, false, false, false, {} },
    };
    for (auto& c : cases)
    {
        FormatSelection selection;
        selection.vst3 = c.vst3;
        selection.aax = c.aax;
        selection.au = c.au;
        selection.content = c.content;

        const auto formats = posthog::formatSelectionToVar (selection);
        ASSERT_TRUE (formats.isArray());
        std::vector<std::string> texts;
        for (auto& f : *formats.getArray())
            texts.push_back (f.toString().toStdString());
        EXPECT_EQ (texts, c.expected);
    }
}

TEST (Analytics, OsVersionIsTheFirstRunOfDigitsAndDots)
{
    // Leading non-digits and a stray dot are skipped, and the run stops at the first character
    // that is not a digit or a dot. A name with no digits gives "".
    const std::pair<const char*, const char*> cases[] = {
        { "Mac OSX 14.5", "14.5" },
        { "Mac OSX 10.15.7", "10.15.7" },
        { "Mac OSX .14.5", "14.5" },
        { "Mac OSX 14.5 (23F79)", "14.5" },
        { "Mac OSX 15", "15" },
        { "Linux", "" },
        { "", "" },
    };
    for (auto& [name, version] : cases)
        EXPECT_EQ (posthog::versionFromOsName (name), version) << name;
}

// Nothing of the environment is read while the program starts: what it holds when the
// analytics client first needs its key and its address is what it uses.
TEST (Analytics, TheKeyAndTheAddressAreReadAtTheirFirstUse)
{
    ::setenv ("POSTHOG_API_KEY", "phc_setAfterTheStart", 1);
    ::setenv ("POSTHOG_ENDPOINT", "http://127.0.0.1:9/set/after/the/start/", 1);

    // setenv with overwrite 1 replaces any value already set before these reads.
    EXPECT_EQ (posthog::Client::apiKey(), "phc_setAfterTheStart");
    EXPECT_EQ (posthog::Client::endpoint(), "http://127.0.0.1:9/set/after/the/start/");
}
