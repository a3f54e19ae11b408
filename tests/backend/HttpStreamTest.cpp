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
        const auto stream = http::openStream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet (&status), {});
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
    const auto whole = readAll (*http::openStream (url, plainGet(), {}));
    ASSERT_GT (whole.length(), 5);

    auto stream = http::openStream (url, plainGet(), {});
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
    EXPECT_EQ (http::openStream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet (&status), {}), nullptr);
    EXPECT_EQ (status, 0) << "dropped connection";

    backend->clearFaults();
    backend->stop();
    status = -1;
    EXPECT_EQ (http::openStream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet (&status), {}), nullptr);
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

namespace
{
    struct FaultyReply
    {
        const char* name;
        standin::Fault fault;
        const char* logged;  // what the one log line says of the reply
    };

    standin::Fault filled (long long bytes)
    {
        standin::Fault fault;
        fault.fillBytes = bytes;
        return fault;
    }
}

// A reply past its limits ends the request as failed, with one line in the log, having taken
// no more than the limit: however much the server announces or sends, however slowly.
TEST_F (BackendTest, AReplyPastItsLimitsIsRefusedHavingTakenNoMoreThanTheLimit)
{
    constexpr juce::int64 limit = 1 << 20;
    constexpr long long endless = 1LL << 31;

    auto announcedTooMuch = filled (endless);
    announcedTooMuch.declaredLength = endless;
    auto unannounced = filled (endless);
    unannounced.omitLength = true;
    auto hugeChunk = filled (endless);
    hugeChunk.chunkSize = "7fffffffffff";
    auto trickle = filled (limit);
    trickle.bytesPerSecond = 2000;  // above the low-speed check: only the deadline ends it

    const FaultyReply cases[] {
        { "Content-Length over the limit", announcedTooMuch, "longer than 1048576 bytes" },
        { "a body over the limit without a length", unannounced, "longer than 1048576 bytes" },
        { "a chunk size over the limit", hugeChunk, "longer than 1048576 bytes" },
        { "a body that trickles past the deadline", trickle, "took longer than 1500 ms" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        backend->setFault ("GET /auth/v1/health", c.fault);
        vktest::LogRecorder log;

        http::Stream stream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet());
        stream.setLimits ({ limit, 1500 });
        juce::MemoryBlock body;
        if (stream.connect())
            stream.readIntoMemoryBlock (body);

        EXPECT_TRUE (stream.isError());
        EXPECT_TRUE (stream.wasRefused());
        EXPECT_LE (stream.getReceivedBytes(), limit);
        EXPECT_LE ((juce::int64) body.getSize(), limit);
        const auto all = log.take ("");
        juce::StringArray lines;
        for (const auto& line : all)
            if (line.startsWith ("The reply to GET " + baseUrl() + "/auth/v1/health: refused"))
                lines.add (line);
        ASSERT_EQ (lines.size(), 1) << all.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].contains (c.logged)) << lines[0];
    }
}

// Up to the limit a reply is read whole, announced or not; the limit is not one byte short.
TEST_F (BackendTest, AReplyOfExactlyItsLimitIsReadWhole)
{
    constexpr juce::int64 limit = 300000;
    auto unannounced = filled (limit);
    unannounced.omitLength = true;

    for (const auto& fault : { filled (limit), unannounced })
    {
        backend->setFault ("GET /auth/v1/health", fault);
        vktest::LogRecorder log;
        http::Stream stream (juce::URL (baseUrl() + "/auth/v1/health"), plainGet());
        stream.setLimits ({ limit, 60000 });
        ASSERT_TRUE (stream.connect());
        juce::MemoryBlock body;
        stream.readIntoMemoryBlock (body);
        EXPECT_FALSE (stream.isError());
        EXPECT_FALSE (stream.wasRefused());
        EXPECT_EQ ((juce::int64) body.getSize(), limit);
        EXPECT_TRUE (log.take ("refused").isEmpty());
    }
}
