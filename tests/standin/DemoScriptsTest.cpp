// The demo's own steps around the app: waiting for its stand-in, and lasting as long as the
// apps it started.
#include "TestSupport.h"
#include "AppProcess.h"

#include <csignal>
#include <sys/stat.h>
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

// Before it builds, the demo looks at what it will need of the machine: the stand-in's
// address free, and root or sudo for the app; each lack is one line saying what to do.
namespace
{
    /** A command's exit code and all it wrote, standard error too. */
    vktest::CommandResult runWithErrors (juce::StringArray command)
    {
        command.insert (0, "bash");
        command.insert (1, "-c");
        command.insert (2, "exec \"$0\" \"$@\" 2>&1");
        return vktest::runCommand (command, 60000);
    }

    /** The command as the unprivileged test user, on a PATH of the few tools the demo's first
        steps use: no sudo, whatever this machine has. */
    juce::StringArray asUserWithoutSudo (const juce::StringArray& command)
    {
        const auto tools = vktest::processFolder().getChildFile ("tools");
        tools.createDirectory();
        ::chmod (vktest::processFolder().getFullPathName().toRawUTF8(), 0755);
        for (auto* tool : { "bash", "dirname", "id", "timeout" })
        {
            const auto found = vktest::runCommand ({ "bash", "-c", juce::String ("command -v ") + tool }).output.trim();
            juce::File (found).createSymbolicLink (tools.getChildFile (tool), true);
        }
        juce::StringArray wrapped { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    "/usr/bin/env", "-i", "PATH=" + tools.getFullPathName() };
        wrapped.addArray (command);
        return wrapped;
    }

    bool listensOn (int port)
    {
        juce::StreamingSocket probe;
        return probe.connect ("127.0.0.1", port, 1000);
    }
}

TEST (DemoPreflight, SaysInOneLineWhatToDoWhenTheAddressIsTakenOrNoSudoIsThere)
{
    const auto preflight = scripts.getChildFile ("demo/preflight.sh").getFullPathName();
    juce::StreamingSocket taken;  // listens, speaks no HTTP
    ASSERT_TRUE (taken.createListener (0, "127.0.0.1"));
    const auto takenAddress = "127.0.0.1:" + juce::String (taken.getBoundPort());
    juce::StreamingSocket freed;
    ASSERT_TRUE (freed.createListener (0, "127.0.0.1"));
    const auto freeAddress = "127.0.0.1:" + juce::String (freed.getBoundPort());
    freed.close();

    struct Case
    {
        const char* name;
        juce::StringArray command;
        int exitCode;
        juce::String says;  // empty: nothing
    };
    const Case cases[] = {
        { "the address taken", { preflight, takenAddress }, 1,
          "Another program already listens on " + takenAddress + " (another demo on this machine?): stop it, then start the demo again.\n" },
        { "a user without sudo", asUserWithoutSudo ({ preflight, freeAddress }), 1,
          "The demo runs the app as root: run it as root, or install sudo and allow this user to use it.\n" },
        { "all there", { preflight, freeAddress }, 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runWithErrors (c.command);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (result.output, c.says);
    }
}

TEST (DemoPreflight, TheDemoEndsBeforeItBuildsWhenItCannotRun)
{
    // Without sudo the demo could not start its app; it says so before setup.sh's first step
    // (nothing is installed, configured or built). Another demo on this machine is said first.
    const auto result = runWithErrors (asUserWithoutSudo ({ scripts.getChildFile ("run-demo.sh").getFullPathName() }));
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.output, listensOn (54321)
                                  ? "Another program already listens on 127.0.0.1:54321 (another demo on this machine?): stop it, then start the demo again.\n"
                                  : "The demo runs the app as root: run it as root, or install sudo and allow this user to use it.\n");
}
