#pragma once

#include <juce_core/juce_core.h>

namespace zudivadad
{
    /** Starts the helper tools of the bundle's Contents/Helpers folder with administrator
        rights and, for the install and uninstall helpers, collects their output. */
    struct AdminInstaller
    {
        static bool runInstallerWithPlan (const juce::File& planFile, juce::String& output, int timeoutMs);
        static bool runUninstallerWithPaths (const juce::StringArray& paths, juce::String& output, int timeoutMs);
        static bool launchAppUpdater (const juce::File& newAppBundle, juce::String& output);

        /** Contents/Helpers of the bundle around the running executable. */
        static juce::File helpersFolder();

        /** Tests run outside the bundle; this points the lookup elsewhere (an empty file: back to the bundle). */
        static void setHelpersFolderForTesting (const juce::File& folder);
    };
}
