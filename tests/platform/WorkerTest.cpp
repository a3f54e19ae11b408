// Workers: what an operation reports when its worker cannot start (here: after the workers
// have been stopped, as at quit).
#include "TestSupport.h"
#include "backend/Consent.h"
#include "install/AppUpdater.h"
#include "install/UninstallPlanner.h"
#include "platform/Worker.h"

TEST (Workers, AnOperationWhoseWorkerCannotStartTakesItsFailurePath)
{
    ASSERT_TRUE (platform::stopWorkers (1000));
    EXPECT_FALSE (platform::launchWorker ([] {}));

    std::optional<bool> consent;
    Consent::sendAsync ({}, true, [&] (bool ok) { consent = ok; });

    std::optional<bool> uninstalled;
    UninstallPlanner::startUninstall ({}, { "/Library/Audio/Plug-Ins/VST3/A.vst3" },
                                      [&] (const auto&, bool ok, const juce::String&) { uninstalled = ok; });

    supabase::Client client ("http://127.0.0.1:1", "key");
    AppUpdater updater (client);
    bool checked = false, updateFailed = false;
    updater.checkForUpdate ([&] (std::optional<AppUpdater::VersionInfo> release) { checked = ! release.has_value(); });
    updater.installUpdate ({}, {}, {}, [&] { updateFailed = true; });

    ASSERT_TRUE (vktest::pumpUntil ([&] { return consent && uninstalled && checked && updateFailed; }));
    EXPECT_FALSE (*consent);
    EXPECT_FALSE (*uninstalled);
}

TEST (Workers, AQueueWhoseWorkerCannotStartHandsItsJobsBack)
{
    platform::stopWorkers (1000);
    platform::WorkQueue queue (2);
    int ran = 0, notRun = 0;
    queue.add ([&] { ++ran; }, [&] { ++notRun; });
    EXPECT_EQ (ran, 0);
    EXPECT_EQ (notRun, 1);
}
