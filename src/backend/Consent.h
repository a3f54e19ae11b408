#pragma once

#include <functional>

#include "Config.h"
#include "Supabase.h"

/** Records the user's analytics choice with the maker's web API. */
class Consent
{
public:
    /** The maker's consent endpoint: fixed at build time, never read from the environment
        (only a test points it elsewhere). */
    inline static juce::String endpoint = config::consentEndpoint;

    /** Sends the choice on a detached thread and returns at once. `onDone`, when set, gets
        whether the API accepted it (any 2xx), on the message thread. */
    static void sendAsync (const supabase::Session& session, bool accepted, std::function<void (bool)> onDone);
};
