/*
 * Posts the analytics choice as JSON on a worker thread and reports the outcome to onDone on the
 * message thread.
 */
#include "Consent.h"
#include "platform/Worker.h"
#include "HttpPost.h"

#include <juce_events/juce_events.h>

namespace
{
    constexpr int requestTimeoutMs = 5000;

    juce::String consentBody (bool accepted)
    {
        // The body is {"categories":{"analytics":<choice>},"how":"banner_accept_all"}; "how" is
        // the same for both choices.
        auto* categories = new juce::DynamicObject();
        categories->setProperty ("analytics", accepted);

        auto* body = new juce::DynamicObject();
        body->setProperty ("categories", juce::var (categories));
        body->setProperty ("how", "banner_accept_all");
        return juce::JSON::toString (juce::var (body));
    }
}

void Consent::sendAsync (const supabase::Session& session, bool accepted, std::function<void (bool)> onDone)
{
    // The token and endpoint are copied at call time, so a later change to endpoint does not
    // affect a request already sent.
    const bool started = platform::launchWorker ([token = session.accessToken, accepted, address = endpoint, onDone]
    {
        // The maker's API takes the bare token, without a scheme word.
        const auto headers = "Authorization: " + token + "\r\n"
                             "Content-Type: application/json\r\n"
                             "X-VERUROZIZA-API: true\r\n";

        const auto status = http::postAndDiscardReply (address, headers, consentBody (accepted), requestTimeoutMs);
        // Any status outside 200–299 is reported as false.
        const bool success = status >= 200 && status <= 299;

        if (onDone)
            juce::MessageManager::callAsync ([onDone, success] { onDone (success); });
    });

    // Without a worker the choice was not recorded, as when the request fails.
    if (! started && onDone)
        juce::MessageManager::callAsync ([onDone] { onDone (false); });
}
