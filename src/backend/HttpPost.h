#pragma once

#include "HttpStream.h"

namespace http
{
    /** Lets another thread abandon the request that runs under it, and every later one. */
    class Cancellation
    {
    public:
        void cancel();

    private:
        friend int postAndDiscardReply (const juce::String&, const juce::String&, const juce::String&, int, Cancellation*);

        juce::CriticalSection lock;
        Stream* running = nullptr;
        bool cancelled = false;
    };

    /** POSTs the body to the address with exactly these extra header lines and JUCE's
        five redirects followed at most. When the stream opens, the reply is read to its end and
        dropped. The request is abandoned once `timeoutMs` have passed, however far it got.
        Returns the status code; 0 when no answer arrived. */
    int postAndDiscardReply (const juce::String& address, const juce::String& headers, const juce::String& body,
                             int timeoutMs, Cancellation* cancellation = nullptr);
}
