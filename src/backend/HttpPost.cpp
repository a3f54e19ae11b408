#include "HttpPost.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace http
{
namespace
{
    /** Abandons a request when its time is up. libcurl's own limits let a server that
        never answers hold a POST for longer: the uploaded body counts towards its speed
        check. */
    class Deadline
    {
    public:
        Deadline (Stream& stream, int timeoutMs)
            : watcher ([this, &stream, timeoutMs]
              {
                  std::unique_lock<std::mutex> l (lock);
                  if (! finishedInTime.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return finished; }))
                      stream.cancel();
              })
        {
        }

        ~Deadline()
        {
            {
                std::lock_guard<std::mutex> l (lock);
                finished = true;
            }
            finishedInTime.notify_one();
            watcher.join();
        }

    private:
        std::mutex lock;
        std::condition_variable finishedInTime;
        bool finished = false;
        std::thread watcher;  // last: starts once the rest is built
    };
}

void Cancellation::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;
    if (running != nullptr)
        running->cancel();
}

int postAndDiscardReply (const juce::String& address, const juce::String& headers, const juce::String& body,
                         int timeoutMs, Cancellation* cancellation)
{
    Stream stream (juce::URL (address).withPOSTData (body),
                   juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                       .withExtraHeaders (headers)
                       .withConnectionTimeoutMs (timeoutMs));

    if (cancellation != nullptr)
    {
        const juce::ScopedLock sl (cancellation->lock);
        if (cancellation->cancelled)
            return 0;
        cancellation->running = &stream;
    }

    int status = 0;
    {
        const Deadline deadline (stream, timeoutMs);
        if (stream.connect())
        {
            juce::MemoryOutputStream ignored;
            ignored.writeFromInputStream (stream, -1);
        }
        status = stream.getStatusCode();
    }

    if (cancellation != nullptr)
    {
        const juce::ScopedLock sl (cancellation->lock);
        cancellation->running = nullptr;
    }
    return status;
}
}
