// Workers: what an operation reports when its worker cannot start (here: after the workers
// have been stopped, as at quit).
#include "TestSupport.h"
#include "backend/Consent.h"
#include "install/AppUpdater.h"
#include "backend/DataRepository.h"
#include "install/UninstallPlanner.h"
#include "platform/Worker.h"

#include <atomic>
#include <thread>

// At quit: a worker still running holds the stop up to its bound; once it has ended, what it
// captured has gone with it.
TEST (Workers, StoppingWaitsForTheRunningOnesWithinItsBound)
{
    std::atomic<bool> release { false };
    auto held = std::make_shared<int> (0);
    const std::weak_ptr<int> captured = held;
    ASSERT_TRUE (platform::launchWorker ([&release, held = std::move (held)] {
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));

    EXPECT_FALSE (platform::stopWorkers (100));
    EXPECT_FALSE (platform::launchWorker ([] {}));

    release = true;
    EXPECT_TRUE (platform::stopWorkers (10000));
    EXPECT_TRUE (captured.expired());
}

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

    // The catalogue fetch ends as a failed one: a change message, so the loading screen goes.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
        int messages = 0;
    } listener;
    auto& repository = DataRepository::getInstance();
    repository.addChangeListener (&listener);
    supabase::Session session;
    session.accessToken = "token";
    repository.signIn (session, client);

    ASSERT_TRUE (vktest::pumpUntil ([&] { return consent && uninstalled && checked && updateFailed && listener.messages > 0; }));
    repository.removeChangeListener (&listener);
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

// At quit a queue's waiting jobs take their "not run" path: only the one already running ends
// its work, so a long queue of loads cannot outlast the stop's bound.
TEST (Workers, AStoppedQueueRunsNoWaitingJob)
{
    std::atomic<bool> started { false }, release { false };
    std::atomic<int> ran { 0 }, notRun { 0 };
    platform::WorkQueue queue (1);
    queue.add ([&] {
        started = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    for (int i = 0; i < 3; ++i)
        queue.add ([&] { ++ran; }, [&] { ++notRun; });
    while (! started)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (platform::stopWorkers (0));
    release = true;
    EXPECT_TRUE (platform::stopWorkers (30000));
    EXPECT_EQ (ran, 0);
    EXPECT_EQ (notRun, 3);
}

// A worker's thread has ended, its per-thread state torn down, once the stop says so: none is
// still ending while the process exits.
TEST (Workers, AStoppedWorkersThreadHasEndedWhole)
{
    static std::atomic<bool> tornDown { false };
    struct PerThread
    {
        ~PerThread()
        {
            // Slow, so that a stop that does not wait for the thread's end returns first.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            tornDown = true;
        }
        int uses = 0;
    };

    ASSERT_TRUE (platform::launchWorker ([] {
        thread_local PerThread state;
        ++state.uses;
    }));
    EXPECT_TRUE (platform::stopWorkers (30000));
    EXPECT_TRUE (tornDown);
}
