#pragma once

#include <juce_core/juce_core.h>
#include "BuildConfig.h"

namespace config
{
    /** The environment variable's value when it exists (even when empty),
        otherwise the build-time default. Read once by whatever holds the setting. */
    inline juce::String read (const char* variable, const char* buildDefault)
    {
        return juce::SystemStats::getEnvironmentVariable (variable, buildDefault);
    }

    /** The maker's consent endpoint is a fixed build-time address of its own. */
    inline const juce::String consentEndpoint { VK_DEFAULT_CONSENT_ENDPOINT };
}
