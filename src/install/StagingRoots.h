#pragma once

#include <juce_core/juce_core.h>

/** Where the app stages what a helper is to install. The app and the helpers both find a
    staging root from the user id alone, never from the environment: ".cache/vexley-kelm" in
    the home folder the account database gives for that id, resolved under the system root.
    An empty File when the account has no usable home folder. */
namespace zudivadad
{
    /** "ZudivaDadStaging": where installs are staged, and the only place the install helper
        takes files from. Without a user: the user this process acts as. */
    juce::File installStagingRoot (unsigned user);
    juce::File installStagingRoot();

    /** "AppUpdate": where updates are staged, and the only place the update helper takes a
        new bundle from. */
    juce::File updateStagingRoot (unsigned user);
}
