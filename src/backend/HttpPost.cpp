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
    juce::WebInputStream stream (juce::URL (address).withPOSTData (body), false);
    stream.withExtraHeaders (headers).withConnectionTimeout (timeoutMs);

    if (cancellation != nullptr)
    {
        const juce::ScopedLock sl (cancellation->lock);
        if (cancellation->cancelled)
            return 0;
        cancellation->running = &stream;
    }

    if (stream.connect (nullptr) && ! stream.isError())
    {
        juce::MemoryOutputStream ignored;
        ignored.writeFromInputStream (stream, -1);
    }
    const auto status = stream.getStatusCode();

    if (cancellation != nullptr)
    {
        const juce::ScopedLock sl (cancellation->lock);
        cancellation->running = nullptr;
    }
    return status;
}
}
