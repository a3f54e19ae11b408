#include "TestSupport.h"
#include "backend/Config.h"
#include "backend/HttpStream.h"

#include <limits>
#include <thread>

using vktest::BackendTest;

namespace
{
    juce::URL::InputStreamOptions plainGet (int* status = nullptr)
    {
        return juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
            .withExtraHeaders (juce::String ("apikey: ") + VK_DEFAULT_SUPABASE_ANON_KEY)
            .withConnectionTimeoutMs (5000)
            .withStatusCode (status);
    }

    juce::String readAll (juce::InputStream& stream)
    {
        juce::MemoryBlock body;
        stream.readIntoMemoryBlock (body);
        return body.toString();
    }
}

TEST_F (BackendTest, RequestsInARowWaitOnNoFixedPause)
{
    // Each of these took over 100 ms when every request began with a fixed wait. A fixed wait
    // is a floor under every request, so only the quickest is looked at: load would have to
    // slow down every one of them to fail this.
    constexpr int requests = 20;
    auto quickest = std::numeric_limits<double>::max();
    for (int i = 0; i < requests; ++i)
    {
        int status = 0;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto stream = http::openStream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet (&status));
        ASSERT_NE (stream, nullptr);
        EXPECT_EQ (status, 200);
        EXPECT_FALSE (readAll (*stream).isEmpty());
        quickest = juce::jmin (quickest, juce::Time::getMillisecondCounterHiRes() - started);
    }
    EXPECT_LT (quickest, 100.0);
    EXPECT_EQ (backend->requestsTo ("GET", "/auth/v1/health").size(), (size_t) requests);
}

TEST_F (BackendTest, BodiesReadWholeOrFromAForwardPosition)
{
    const juce::URL url (baseUrl() + "/auth/v1/health");
    const auto whole = readAll (*http::openStream (url, plainGet()));
    ASSERT_GT (whole.length(), 5);

    auto stream = http::openStream (url, plainGet());
    ASSERT_NE (stream, nullptr);
    EXPECT_TRUE (stream->setPosition (5));
    EXPECT_FALSE (stream->setPosition (2)) << "what has gone by is not kept";
    EXPECT_EQ (readAll (*stream), whole.substring (5));
    EXPECT_TRUE (stream->isExhausted());
}

TEST_F (BackendTest, NoReplyGivesNoStreamAndStatusZero)
{
    backend->setFault ("GET /auth/v1/health", { 0, 0, true });
    int status = -1;
    EXPECT_EQ (http::openStream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet (&status)), nullptr);
    EXPECT_EQ (status, 0) << "dropped connection";

    backend->clearFaults();
    backend->stop();
    status = -1;
    EXPECT_EQ (http::openStream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet (&status)), nullptr);
    EXPECT_EQ (status, 0) << "no server";
}

TEST_F (BackendTest, ACancelEndsAWaitForTheReplyAtOnce)
{
    standin::Fault held;
    held.hold = true;
    backend->setFault ("GET /auth/v1/health", held);
    http::Stream stream (juce::URL (baseUrl() + "/auth/v1/health"),
                         plainGet().withConnectionTimeoutMs (30000));

    // Cancelled once the request waits at the stand-in, which answers only when the guard lets
    // it go: a wait that the cancel did not end would need the guard.
    vktest::HangGuard guard (60000, [this] { backend->releaseHeld(); });
    std::thread canceller ([&] {
        for (int i = 0; i < 3000 && backend->requestsTo ("GET", "/auth/v1/health").empty(); ++i)
            juce::Thread::sleep (10);
        stream.cancel();
    });
    const auto connected = stream.connect();
    canceller.join();

    EXPECT_FALSE (guard.fired()) << "the cancel did not end the wait";
    EXPECT_FALSE (connected);
    EXPECT_TRUE (stream.isError());
    EXPECT_TRUE (stream.isExhausted());
}
