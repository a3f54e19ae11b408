#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <optional>

#include "backend/Records.h"
#include "backend/Supabase.h"

/** The application's own, mandatory updates: the check for a newer release and the install
    that downloads, checks and unpacks its build and hands the new bundle to AppUpdateHelper.
    Both run on detached workers that work on copies taken when they start. */
class AppUpdater
{
public:
    /** This build's version: the project's, as the build passes it to everything. */
    inline static const juce::String currentVersion { JUCE_APPLICATION_VERSION_STRING };

    /** The newest release, one row of "kelm_app_versions". */
    using VersionInfo = AppRelease;

    explicit AppUpdater (supabase::Client& client);

    /** Message thread. `onResult` runs once on the message thread: the release when it is
        newer than currentVersion, nothing otherwise (also on every failure). */
    void checkForUpdate (std::function<void (std::optional<VersionInfo>)> onResult);

    /** Message thread. Status and progress are reported on the worker. On success the helper
        has been started and the message loop is stopped; every failure ends in `onFailure`,
        once, on the message thread, with the run's staging folder removed. */
    void installUpdate (VersionInfo release,
                        std::function<void (const juce::String&)> onStatus,
                        std::function<void (int)> onProgress,
                        std::function<void()> onFailure);

    /** "AppUpdate" in the user's private temporary folder: where updates are staged, and the
        only place AppUpdateHelper takes a new bundle from. Without a user: the user this
        process acts as. */
    static juce::File stagingRoot (unsigned user);
    static juce::File stagingRoot();

private:
    supabase::Client& client;
};
