#include "PostHog.h"
#include "platform/DeviceId.h"

#include <mutex>

namespace posthog
{
namespace
{
    constexpr int requestTimeoutMs = 5000;
    constexpr int shutdownWaitMs = 5000;
    constexpr int idleWaitMs = 1000;
    // An abandoned request notices within about a second. Killing the thread instead would
    // unwind it through JUCE's catch-all thread entry, which aborts the process.
    constexpr int abandonGraceMs = 3000;
}

juce::String& Client::apiKey()
{
    static juce::String key = config::read ("POSTHOG_API_KEY", VK_DEFAULT_POSTHOG_API_KEY);
    return key;
}

juce::String& Client::endpoint()
{
    static juce::String address = config::read ("POSTHOG_ENDPOINT", VK_DEFAULT_POSTHOG_ENDPOINT);
    return address;
}

Client& Client::getInstance()
{
    static Client client;
    return client;
}

Client::Client() : juce::Thread ("PostHogThread")
{
    // The identity, which takes long to work out, is left to the thread (its storage
    // outlives the client).
    startThread (juce::Thread::Priority::normal);
}

Client::~Client()
{
    signalThreadShouldExit();
    wakeEvent.signal();

    if (! waitForThreadToExit (shutdownWaitMs))
    {
        abandoned = true;
        inFlight.cancel();
    }
    stopThread (abandonGraceMs);
    // Whatever is still queued goes with the queue.
}

void Client::enqueue (Event event)
{
    const juce::ScopedLock sl (queueLock);
    queue.add (std::move (event));
    wakeEvent.signal();
}

void Client::run()
{
    // Events recorded meanwhile wait in the queue, in their order.
    getDistinctId();

    while (! threadShouldExit())
    {
        wakeEvent.wait (idleWaitMs);
        drain();
    }

    // What was queued just before the stop request is still sent.
    drain();
}

void Client::drain()
{
    // A stop request does not end a drain: what was queued before it is sent.
    while (! abandoned)
    {
        Event next;
        {
            const juce::ScopedLock sl (queueLock);
            if (queue.isEmpty())
                return;
            next = queue.removeAndReturn (0);
        }
        send (next);
    }
}

void Client::send (const Event& event)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("api_key", apiKey());
    payload->setProperty ("event", event.name);
    payload->setProperty ("distinct_id", getDistinctId());
    payload->setProperty ("properties", event.properties);

    // The reply is never looked at: a failed event is simply lost.
    http::postAndDiscardReply (endpoint(), "Content-Type: application/json", juce::JSON::toString (juce::var (payload)),
                               requestTimeoutMs, &inFlight);
}

void event (const juce::String& name, const juce::var& properties)
{
    juce::NamedValueSet collected;
    collected.set ("os", "macOS");
    collected.set ("os_version", versionFromOsName (juce::SystemStats::getOperatingSystemName()));
    if (auto* given = properties.getDynamicObject())
        for (auto& property : given->getProperties())
            collected.set (property.name, property.value);

    auto& client = Client::getInstance();
    if (! analyticsEnabled)
        return;

    auto* object = new juce::DynamicObject();
    object->setProperty ("product", productName);
    for (auto& property : collected)
        object->setProperty (property.name, property.value);

    client.enqueue ({ name, juce::var (object) });
}

void signedIn (bool restoredFromKeychain)
{
    auto* properties = new juce::DynamicObject();
    properties->setProperty ("restored_from_keychain", restoredFromKeychain);
    event ("signed_in", juce::var (properties));
}

juce::var formatSelectionToVar (const FormatSelection& selection)
{
    juce::Array<juce::var> formats;
    if (selection.vst3)    formats.add ("VST3");
    if (selection.au)      formats.add ("AU");
    if (selection.aax)     formats.add ("AAX");
    if (selection.content) formats.add ("Content");
    return formats;
}

namespace
{
    // Built before main, so it outlives the client, whose thread works it out and may still
    // send at exit.
    struct DistinctId
    {
        std::once_flag once;
        juce::String value;
    } distinctId;
}

juce::String getDistinctId()
{
    std::call_once (distinctId.once, [] { distinctId.value = platform::uniqueDeviceId().trim(); });
    return distinctId.value;
}

juce::String versionFromOsName (const juce::String& osName)
{
    auto p = osName.getCharPointer();
    while (! p.isEmpty() && ! p.isDigit())
        ++p;

    juce::String version;
    for (; p.isDigit() || *p == '.'; ++p)
        version += *p;
    return version;
}
}
