#pragma once

#include <juce_core/juce_core.h>

/** The texts the window shows of a user record (the reply of "/auth/v1/user"); a record that
    is void (the request failed) or not an object gives each text's fallback. */
namespace profile
{
    /** "full_name" or "display_name" of "raw_user_meta_data"; else "full_name", "display_name"
        or "displayName" of "user_metadata"; else "User". Empty without a record. */
    juce::String displayNameOf (const juce::var& user);

    /** "email", else the "email" of "user_metadata", else empty. */
    juce::String emailOf (const juce::var& user);

    /** "created_at" as a date in local time, such as "3 Mar 2024"; the epoch's date without it. */
    juce::String signUpDateOf (const juce::var& user);
}
