// The demo's own steps around the app: waiting for its stand-in, and lasting as long as the
// apps it started.
#include "TestSupport.h"
#include "AppProcess.h"

#include <csignal>
#include <cstdlib>

namespace
{
    const juce::File scripts (VK_SCRIPTS_DIR);

    bool processExists (int pid) { return ::kill (pid, 0) == 0; }

    class StandinReady : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            backendOptions.controlToken = "demo-control";
            BackendTest::SetUp();
            ::setenv ("VK_STANDIN_CONTROL_TOKEN", "demo-control", 1);
        }

        void TearDown() override
        {
            ::unsetenv ("VK_STANDIN_CONTROL_TOKEN");
            BackendTest::TearDown();
        }

        int ready (int pid)
        {
            const auto address = baseUrl().fromFirstOccurrenceOf ("://", false, false).trimCharactersAtEnd ("/");
            return vktest::runCommand ({ scripts.getChildFile ("demo/standin-ready.sh").getFullPathName(),
                                         juce::String (pid), address }, 30000).exitCode;
        }
    };
}

TEST_F (StandinReady, TakesOneRequestWhenOurStandinServesAndNoneWhenItsProcessHasEnded)
{
    EXPECT_EQ (ready (::getpid()), 0);
    const auto requests = backend->requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].path, "/standin/v1/requests");

    // A process that has ended is not waited for.
    backend->clearRequests();
    const auto ended = vktest::runCommand ({ "sh", "-c", "echo $$" });
    ASSERT_EQ (ended.exitCode, 0);
    EXPECT_EQ (ready (ended.output.trim().getIntValue()), 1);
    EXPECT_TRUE (backend->requests().empty());
}

// The app the demo starts quits, leaving a process it started (as a self-update does): the
// demo ends only after that one; a process it did not start does not hold it.
TEST (DemoApp, EndsWhenTheAppsItStartedHaveEndedAndNoOtherProcessHoldsIt)
{
    const auto folder = vktest::processFolder();
    const auto firstPid = folder.getChildFile ("first.pid"), release = folder.getChildFile ("release");
    const auto app = folder.getChildFile ("app.sh");
    // Its successor waits (a minute at most) for the test to let it end.
    app.replaceWithText ("#!/bin/sh\necho $$ > '" + firstPid.getFullPathName() + "'\n"
                         "setsid sh -c 'i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done' successor '"
                             + release.getFullPathName() + "' </dev/null >/dev/null 2>&1 &\nexit 0\n",
                         false, false, "\n");
    ASSERT_TRUE (app.setExecutePermission (true));

    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { "sleep", "60" }, 0));

    juce::ChildProcess demo;
    ASSERT_TRUE (demo.start (juce::StringArray { scripts.getChildFile ("demo/app.sh").getFullPathName(), app.getFullPathName() }, 0));
    ASSERT_TRUE (vktest::pumpUntil ([&] { return firstPid.loadFileAsString().endsWithChar ('\n'); }, 30000));
    const auto first = firstPid.loadFileAsString().trim().getIntValue();
    ASSERT_TRUE (vktest::pumpUntil ([&] { return ! processExists (first); }, 30000));
    EXPECT_TRUE (demo.isRunning()) << "ended with the first app";

    ASSERT_TRUE (release.create());
    EXPECT_TRUE (demo.waitForProcessToFinish (30000));
    EXPECT_EQ (demo.getExitCode(), 0u);
    EXPECT_TRUE (other.isRunning());
    other.kill();
}
