#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace http
{
    /** One HTTP request and its reply body as a stream, on libcurl, in place of
        juce::WebInputStream. JUCE's Linux stream waits 100 ms before it first lets libcurl
        work, on every request: on a fast link that wait was nearly all of a request's time.

        It takes the same request description as `juce::URL::createInputStream` (the address
        with its query as the URL gives it, extra header lines, POST data, a request verb, a
        connection time-out, redirects to follow, where to put the reply's headers) and behaves
        as JUCE's does on the wire: the
        same headers, and the time-out as libcurl's connection limit and a stall limit of under
        100 bytes a second, both in whole seconds. Query parameters travel in the address. */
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
        double lastArrival = 0;  // on the high-resolution millisecond counter
        juce::int64 position = 0, contentLength = -1;
        int statusCode = 0;
        bool started = false, finished = false, failed = false;
        juce::StringPairArray* responseHeaders = nullptr;  // filled when the caller's options ask
        std::atomic<bool> cancelled { false };

        JUCE_DECLARE_NON_COPYABLE (Stream)
    };

    /** What `juce::URL::createInputStream` does, on the stream above: the status code goes
        where the options say; nullptr when no reply came. */
    std::unique_ptr<juce::InputStream> openStream (const juce::URL& url, const juce::URL::InputStreamOptions& options);
}
