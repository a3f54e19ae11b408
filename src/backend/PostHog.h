#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

#include "Config.h"
#include "HttpPost.h"
#include "Records.h"

namespace posthog
{
    /** The user's consent: events are queued only while it is set. */
    inline std::atomic<bool> analyticsEnabled { false };

    /** Sent as the "product" property of every event. */
    inline const juce::String productName { "Vexley Kelm" };

    /** One queued event with its complete property object. */
    struct Event
    {
        juce::String name;
        juce::var properties;
    };

    /** Sends queued events one by one, one POST each, on its own long-lived thread.
        Nothing is stored, retried or read back. */
    class Client : public juce::Thread
    {
    public:
        /** Read at their first use, not while the program starts: whatever links this code
            reads nothing of its environment before main. Only a test points them elsewhere,
            before the first event. */
        static juce::String& apiKey();
        static juce::String& endpoint();

        /** The one client of the process, built on first use and destroyed at exit. */
        static Client& getInstance();

        /** Starts the sending thread. */
        Client();

        /** Gives the thread up to 5000 ms to send what is queued, then drops the rest. */
        ~Client() override;

        /** Appends an event and wakes the thread; never waits for the network. */
        void enqueue (Event event);

    private:
        void run() override;
        void drain();
        void send (const Event& event);

        juce::Array<Event> queue;
        juce::CriticalSection queueLock;
        juce::WaitableEvent wakeEvent;  // automatic reset
        std::atomic<bool> abandoned { false };
        http::Cancellation inFlight;

        JUCE_DECLARE_NON_COPYABLE (Client)
    };

    /** Records a usage event from any thread; dropped unless analyticsEnabled is set.
        `properties` is an object or void. */
    void event (const juce::String& name, const juce::var& properties = {});

    /** "signed_in" with "restored_from_keychain". */
    void signedIn (bool restoredFromKeychain);

    /** The chosen formats as texts: "VST3", "AU", "AAX", "Content", in that order. */
    juce::var formatSelectionToVar (const FormatSelection& selection);

    /** This device's identity for the analytics service, worked out once. */
    juce::String getDistinctId();

    /** The version number within an operating-system name: the first run of digits and
        dots that begins with a digit ("Mac OSX 10.15.7" gives "10.15.7"; none gives ""). */
    juce::String versionFromOsName (const juce::String& osName);
}
