#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace http
{
    /** What one kind of reply may bring and how long its request may take. */
    struct Limits
    {
        /** The most body bytes taken: a reply that announces more is refused before its body
            is read, and a body that passes it (chunks included) ends the transfer there. */
        juce::int64 maxBodyBytes = -1;  // -1: no limit

        /** The longest the request may take, from its start to the end of its body, however
            steadily the bytes come. */
        int deadlineMs = 0;  // 0: none
    };

    /** One HTTP request and its reply body as a stream, on libcurl, in place of
        juce::WebInputStream. JUCE's Linux stream waits 100 ms before it first lets libcurl
        work, on every request: on a fast link that wait was nearly all of a request's time.

        It takes the same request description as `juce::URL::createInputStream` (the address
        with its query as the URL gives it, extra header lines, POST data, a request verb, a
        connection time-out, redirects to follow, where to put the reply's headers) and behaves
        as JUCE's does on the wire: the
        same headers, and the time-out as libcurl's connection limit and a stall limit of under
        100 bytes a second, both in whole seconds. Query parameters travel in the address.

        Its own limits (the low-speed check, the stall limit, the deadline) count only the time
        in which the process ran: a reply that came while the process was stopped or suspended
        is read once it runs again, not reported as a lost connection. */
    class Stream final : public juce::InputStream
    {
    public:
        Stream (const juce::URL& url, const juce::URL::InputStreamOptions& options);
        ~Stream() override;

        /** Sends the request and waits until the first bytes of the body, or the end of the
            reply, have arrived. False when no reply came (or the stream was cancelled). */
        bool connect();

        /** Ends the request from any thread: a waiting `connect` or `read` returns at once. */
        void cancel();

        /** Ends the request as failed once nothing has arrived for this long, reply and body
            alike (0: only the time-out's limits). Set before the first `connect` or read. */
        void setStallLimit (int milliseconds) { stallLimitMs = milliseconds; }

        /** The reply's limits. A request that passes one ends as failed, with a line in the
            log naming the request and the limit. Set before the first `connect` or read. */
        void setLimits (const Limits& newLimits) { limits = newLimits; }

        /** Whether the request ended because its reply passed a limit of `setLimits`. */
        bool wasRefused() const { return refused; }

        /** The body bytes that have come over the link so far, read or not. */
        juce::int64 getReceivedBytes() const { return received; }

        /** What has come of the body, up to maxBytesToRead: waits only until the first bytes
            are there. 0 at the end of the body, and after a failure or a cancel. */
        int readSome (void* destBuffer, int maxBytesToRead);

        /** The reply's status code, 0 while none has arrived. */
        int getStatusCode() const { return statusCode; }

        bool isError() const;

        juce::int64 getTotalLength() override { return contentLength; }
        bool isExhausted() override;
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override;

    private:
        static size_t receiveBody (char* data, size_t size, size_t count, void* self);

        int take (void* destBuffer, int maxBytesToRead, bool fill);
        bool hasBuffered() const { return bufferStart < buffer.size(); }
        void step();
        void takeReplyInfo();
        double runningMs();
        bool tooSlow (double now);
        void refuse (const juce::String& reason);

        void* multi = nullptr;
        void* easy = nullptr;
        void* headerList = nullptr;
        juce::MemoryBlock body;

        std::vector<char> buffer;
        size_t bufferStart = 0;
        char* direct = nullptr;      // the reader's memory during a read, and room left in it
        size_t directRoom = 0;
        bool receivedInStep = false;
        int stallLimitMs = 0;
        Limits limits;
        juce::String description;    // the verb and the address without its query, for the log
        int lowSpeedWindowMs = 0;    // under lowSpeedBytes in one such window fails the request
        juce::int64 lowSpeedBytes = 0;

        // On the request's own clock (runningMs): the time it ran, gaps in which the process
        // did not run left out.
        double ranMs = 0, lastLook = 0, waitedMs = 0, lastArrival = 0, windowStart = 0;
        juce::int64 windowBytes = 0, received = 0;
        juce::int64 position = 0, contentLength = -1;
        int statusCode = 0;
        bool started = false, finished = false, failed = false, refused = false, bodyTooLong = false, ready = false;
        juce::StringPairArray* responseHeaders = nullptr;  // filled when the caller's options ask
        std::atomic<bool> cancelled { false };

        JUCE_DECLARE_NON_COPYABLE (Stream)
    };

    /** What `juce::URL::createInputStream` does, on the stream above, with the reply's limits:
        the status code goes where the options say; nullptr when no reply came or it was refused
        before its body. */
    std::unique_ptr<Stream> openStream (const juce::URL& url, const juce::URL::InputStreamOptions& options,
                                        const Limits& limits);
}
