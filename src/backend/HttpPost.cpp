/*
 * Sends a POST and drops its reply, so another thread can abandon it through a Cancellation:
 * cancel sets a flag and ends whichever stream is registered, and each request registers its
 * stream under the same lock, answering 0 unsent when the flag is already set.
 */
#include "HttpPost.h"

namespace http
{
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
    // The reply is dropped as it comes, so only its time needs a bound.
    stream.setLimits ({ -1, timeoutMs });

    if (cancellation != nullptr)
    {
        // Testing the flag and registering under one lock means a concurrent cancel either is seen
        // here or reaches this stream.
        const juce::ScopedLock sl (cancellation->lock);
        if (cancellation->cancelled)
            return 0;
        cancellation->running = &stream;
    }

    if (stream.connect())
    {
        char ignored[4096];
        while (stream.read (ignored, (int) sizeof (ignored)) > 0) {}
    }
    const auto status = stream.getStatusCode();

    if (cancellation != nullptr)
    {
        // The stream is local, so it must be unregistered before returning, or a later cancel
        // would reach a destroyed stream.
        const juce::ScopedLock sl (cancellation->lock);
        cancellation->running = nullptr;
    }
    return status;
}
}
