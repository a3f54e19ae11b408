#pragma once

#include "TestSupport.h"
#include "Packages.h"
#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"

namespace vktest
{
    /** A choice of formats for an install or an uninstall. */
    inline FormatSelection formats (bool vst3, bool au, bool aax, bool content = false)
    {
        FormatSelection s;
        s.vst3 = vst3;
        s.au = au;
        s.aax = aax;
        s.content = content;
        return s;
    }

    /** Installs against the in-process stand-in: packages made by standin::PackageBuilder are
        published in the package bucket, a user is signed in, and the temporary folder (where
        installs are staged) is this test process's own. */
    class PackageTest : public BackendTest
    {
    protected:
        void SetUp() override;

        /** Writes the package, publishes it under `key` and returns a version row pointing at it. */
        DownloadProductVersion publish (const standin::PackageBuilder& package, const std::string& key,
                                        const juce::String& version = "1.0.0", bool announceLength = true);

        supabase::Client client;
        supabase::Session session;
    };

    /** An application bundle: Contents/Info.plist and Contents/MacOS/<name> as a shell
        script running `script`. Returns the bundle. */
    juce::File makeAppBundle (const juce::File& bundle, const juce::String& script);

    /** Puts a copy of the AppUpdateHelper built into `builtHelpers` (the bundle's, unless a
        test needs another build) into the bundle's Contents/Helpers; returns it. */
    juce::File addUpdateHelper (const juce::File& bundle, const juce::File& builtHelpers = juce::File (VK_HELPERS_DIR));

    /** Every entry below a folder with its kind, size and link target, for before/after comparisons. */
    juce::StringArray treeSnapshot (const juce::File& folder);
}
