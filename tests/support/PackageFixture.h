#pragma once

#include "TestSupport.h"
#include "Packages.h"
#include "backend/Records.h"
#include "backend/Supabase.h"

namespace vktest
{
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

    /** Every entry below a folder with its kind, size and link target, for before/after comparisons. */
    juce::StringArray treeSnapshot (const juce::File& folder);
}
