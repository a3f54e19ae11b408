#pragma once

#include "Supabase.h"
#include "platform/Keychain.h"

#include <optional>

namespace supabase
{
    /** Writes the session into its keychain item: updates the item in place, adds it only
        when there is none. The item's data is the JSON {"access_token", "refresh_token",
        "expires_at"} with the expiry in whole seconds. Every keychain error is swallowed. */
    void saveSessionToKeychain (const Session& session, const juce::String& service, const juce::String& account,
                                platform::Keychain& keychain = platform::systemKeychain());

    /** The stored session, or nothing when there is no item, it cannot be read without a
        prompt, or its data is not a JSON object with a "refresh_token". The item is left as it is. */
    std::optional<Session> readSessionFromKeychain (const juce::String& service, const juce::String& account,
                                                    platform::Keychain& keychain = platform::systemKeychain());

    /** Forgets the stored session; a failure is swallowed. */
    void deleteSessionFromKeychain (const juce::String& service, const juce::String& account,
                                    platform::Keychain& keychain = platform::systemKeychain());
}
