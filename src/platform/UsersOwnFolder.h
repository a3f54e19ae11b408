#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    /** Makes `folder` (and its parent) when missing and checks that it is a real folder of
        this user, not a link, closed to everybody else (its mode is set to 0700 when it is
        the user's own). A folder in a shared place such as /tmp could otherwise have been made
        by someone else first. */
    juce::Result ensureUsersOwnFolder (const juce::File& folder);
}
