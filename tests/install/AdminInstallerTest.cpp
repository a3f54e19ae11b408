#include "TestSupport.h"
#include "install/AdminInstaller.h"
#include "platform/Authorization.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using zudivadad::AdminInstaller;

namespace
{
    /** A Helpers folder of stand-in tools (shell scripts) for runner tests. */
    class FakeHelpers
    {
    public:
        explicit FakeHelpers (const juce::File& bundle = vktest::processFolder().getChildFile ("Fake Bundle"))
            : folder (bundle.getChildFile ("Contents/Helpers"))
        {
            folder.createDirectory();
            AdminInstaller::setHelpersFolderForTesting (folder);
        }

        ~FakeHelpers() { AdminInstaller::setHelpersFolderForTesting ({}); }

        void add (const juce::String& name, const juce::String& script)
        {
            const auto tool = folder.getChildFile (name);
            tool.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n");
            tool.setExecutePermission (true);
        }

        /** A tool that runs `first`, then writes each of its arguments on a line of the
            returned file and says " done ". */
        juce::File addRecorder (const juce::String& name, const juce::String& first = ":")
        {
            const auto record = folder.getSiblingFile (name + ".args");
            add (name, first + "\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName()
                           + "'; done\necho ' done '");
            return record;
        }

        const juce::File folder;
    };

    /** Runs `work` in a child process that has become the user nobody; what it returns. */
    std::string asNobody (const std::function<juce::String()>& work)
    {
        const auto* nobody = ::getpwnam ("nobody");
        if (nobody == nullptr)
            return "no user nobody";

        int channel[2];
        if (::pipe (channel) != 0)
            return "no pipe";
        const auto child = ::fork();
        if (child < 0)
            return "no fork";
        if (child == 0)
        {
            ::close (channel[0]);
            if (::setgid (nobody->pw_gid) != 0 || ::setuid (nobody->pw_uid) != 0)
                ::_exit (2);
            const auto text = work();
            [[maybe_unused]] auto written = ::write (channel[1], text.toRawUTF8(), text.getNumBytesAsUTF8());
            ::_exit (0);
        }

        ::close (channel[1]);
        std::string reply;
        char buffer[256];
        for (ssize_t got; (got = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
            reply.append (buffer, (size_t) got);
        ::close (channel[0]);
        ::waitpid (child, nullptr, 0);
        return reply;
    }

    juce::String runInstaller (int timeoutMs)
    {
        juce::String output;
        const bool ok = AdminInstaller::runInstallerWithPlan (juce::File ("/tmp/plan.json"), output, timeoutMs);
        return (ok ? "true " : "false ") + output;
    }
}

TEST (AdminInstallerTest, HelpersAreLookedUpInTheBundle)
{
    // The test program is not inside a bundle: there is no Helpers folder beside its folder.
    const auto expected = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                              .getParentDirectory().getParentDirectory().getChildFile ("Helpers");
    ASSERT_EQ (AdminInstaller::helpersFolder(), expected);
    ASSERT_FALSE (expected.exists());

    juce::String output;
    EXPECT_FALSE (AdminInstaller::runInstallerWithPlan (juce::File ("/tmp/plan.json"), output, 600000));
    EXPECT_EQ (output, "Helper not found at: " + expected.getChildFile ("PluginInstallHelper").getFullPathName());

    EXPECT_FALSE (AdminInstaller::runUninstallerWithPaths ({ "/tmp/x" }, output, 600000));
    EXPECT_EQ (output, "Uninstall helper not found at: " + expected.getChildFile ("PluginUninstallHelper").getFullPathName());

    EXPECT_FALSE (AdminInstaller::launchAppUpdater (juce::File ("/tmp/New.app"), output));
    EXPECT_EQ (output, "Helper not found at: " + expected.getChildFile ("AppUpdateHelper").getFullPathName());
}

TEST (AdminInstallerTest, AFolderNamedLikeTheHelperIsNotAHelper)
{
    FakeHelpers helpers;
    helpers.folder.getChildFile ("PluginInstallHelper").createDirectory();

    juce::String output;
    EXPECT_FALSE (AdminInstaller::runInstallerWithPlan (juce::File ("/tmp/plan.json"), output, 1000));
    EXPECT_TRUE (output.startsWith ("Helper not found at: "));
}

TEST (AdminInstallerTest, ArgumentsArePassedAsAListAndOutputIsTrimmed)
{
    FakeHelpers helpers;
    const auto installArgs = helpers.addRecorder ("PluginInstallHelper");
    const auto uninstallArgs = helpers.addRecorder ("PluginUninstallHelper");

    const juce::File plan ("/tmp/Zudiva Dad/plan; rm -rf x.json");
    juce::String output;
    ASSERT_TRUE (AdminInstaller::runInstallerWithPlan (plan, output, 10000)) << output;
    EXPECT_EQ (output, "done");
    EXPECT_EQ (juce::StringArray::fromLines (installArgs.loadFileAsString().trimEnd()),
               juce::StringArray ("--plan", plan.getFullPathName()));

    ASSERT_TRUE (AdminInstaller::runUninstallerWithPaths ({}, output, 10000));
    ASSERT_TRUE (AdminInstaller::runUninstallerWithPaths ({ "/Library/A b.vst3", "$(x)" }, output, 10000));
    EXPECT_EQ (juce::StringArray::fromLines (uninstallArgs.loadFileAsString().trimEnd()),
               juce::StringArray ({ "--delete", "--delete", "/Library/A b.vst3", "$(x)" }));
}

TEST (AdminInstallerTest, WhiteSpaceOnlyOutputIsEmpty)
{
    FakeHelpers helpers;
    helpers.add ("PluginInstallHelper", "printf '  \\n\\t\\n  '");

    juce::String output = "previous";
    EXPECT_TRUE (AdminInstaller::runInstallerWithPlan (juce::File ("/tmp/plan.json"), output, 10000));
    EXPECT_EQ (output, "");
}

TEST (AdminInstallerTest, TheLimitCoversTheWholeWaitAndLeavesTheToolRunning)
{
    FakeHelpers helpers;
    const auto finished = helpers.folder.getSiblingFile ("finished");
    // Says something, keeps its output open without writing, then says more after the
    // runner has stopped listening: that must not kill it half-way through its work.
    helpers.add ("PluginInstallHelper", "echo working\nsleep 3\necho 'moved one'\necho 'moved two'\ntouch '"
                                            + finished.getFullPathName() + "'");

    juce::String output;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (AdminInstaller::runInstallerWithPlan (juce::File ("/tmp/plan.json"), output, 300));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (output, "Timed out after 300 ms");
    EXPECT_GE (elapsed, 300.0);  // from below, measured around the call: load only lengthens it
    EXPECT_FALSE (finished.exists()) << "the wait ended at its limit, not with the tool";

    // Not stopped, and not killed by its closed output: it finishes its work by itself.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return finished.exists(); }, 15000));
}

// The helper's exit status is its verdict; its output comes back either way.
TEST (AdminInstallerTest, AHelperThatFailsIsAFailedRun)
{
    FakeHelpers helpers;
    struct Case
    {
        const char* script;
        bool ok;
        const char* output;
    };
    const Case cases[] = {
        { "echo 'Refused: not inside'\necho 'Result: plan refused, nothing changed'\nexit 1", false,
          "Refused: not inside\nResult: plan refused, nothing changed" },
        { "echo 'In use: /Library/Audio/Plug-Ins/VST3/A.vst3'\nexit 4", false, "In use: /Library/Audio/Plug-Ins/VST3/A.vst3" },
        { "exit 3", false, "Helper failed (exit status 3)" },
        { "echo 'Installed a'\nkill -KILL $$", false, "Installed a" },
        // Closes its output first and only then decides: the runner waits for the exit.
        { "exec >/dev/null\nsleep 0.3\nexit 2", false, "Helper failed (exit status 2)" },
        { "echo 'Result: installed 1 of 1 moves'", true, "Result: installed 1 of 1 moves" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        helpers.add ("PluginInstallHelper", c.script);
        helpers.add ("PluginUninstallHelper", c.script);

        juce::String output;
        EXPECT_EQ (AdminInstaller::runInstallerWithPlan (juce::File ("/tmp/plan.json"), output, 10000), c.ok);
        EXPECT_EQ (output, c.output);
        EXPECT_EQ (AdminInstaller::runUninstallerWithPaths ({ "/tmp/x" }, output, 10000), c.ok);
        EXPECT_EQ (output, c.output);
    }
}

TEST (AdminInstallerTest, UpdaterIsStartedWithoutWaiting)
{
    FakeHelpers helpers;
    // The tool goes on only once a file exists that the test makes after the launch has
    // returned: a launch that waited for the tool would find it given up and silent.
    const auto launched = helpers.folder.getSiblingFile ("launched");
    launched.deleteFile();
    const auto wait = "exec >/dev/null 2>&1\ni=0\nwhile [ ! -e '" + launched.getFullPathName() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                      "[ -e '" + launched.getFullPathName() + "' ] || exit 0";
    const auto record = helpers.addRecorder ("AppUpdateHelper", wait);

    juce::String output;
    ASSERT_TRUE (AdminInstaller::launchAppUpdater (juce::File ("/tmp/AppUpdate/1/Vexley Kelm.app"), output));
    EXPECT_EQ (output, "Helper launched");
    ASSERT_TRUE (launched.create());

    ASSERT_TRUE (vktest::pumpUntil ([&] { return record.loadFileAsString().contains (juce::String (::getpid())); }, 30000));
    EXPECT_EQ (juce::StringArray::fromLines (record.loadFileAsString().trimEnd()),
               juce::StringArray ("--app", "/tmp/AppUpdate/1/Vexley Kelm.app", "--pid", juce::String (::getpid())));
}

TEST (AuthorizationTest, ReferencesAndBadArguments)
{
    platform::AuthorizationRef ref = nullptr;
    ASSERT_EQ (platform::AuthorizationCreate (nullptr, nullptr, platform::kAuthorizationFlagDefaults, &ref),
               platform::errAuthorizationSuccess);
    ASSERT_NE (ref, nullptr);

    FILE* pipe = reinterpret_cast<FILE*> (1);
    EXPECT_EQ (platform::AuthorizationExecuteWithPrivileges (ref, "relative/tool", 0, nullptr, &pipe),
               platform::errAuthorizationInvalidPointer);
    EXPECT_EQ (platform::AuthorizationExecuteWithPrivileges (ref, "/no/such/tool", 0, nullptr, &pipe),
               platform::errAuthorizationToolExecuteFailure);
    EXPECT_EQ (pipe, nullptr);
    EXPECT_EQ (platform::AuthorizationExecuteWithPrivileges (nullptr, "/bin/true", 0, nullptr, nullptr),
               platform::errAuthorizationInvalidRef);

    EXPECT_EQ (platform::AuthorizationFree (ref, 0), platform::errAuthorizationSuccess);
    EXPECT_EQ (platform::AuthorizationFree (nullptr, 0), platform::errAuthorizationInvalidRef);
}

// Without administrator rights the tool goes through pkexec. Here nobody can answer its
// password prompt, which it reports like a cancelled one: the tool must not start.
TEST (AuthorizationTest, ARefusedPromptIsReportedAsCancelled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";

    FakeHelpers helpers;
    const auto ran = juce::File ("/tmp").getNonexistentChildFile ("vk-helper-ran", "");
    helpers.add ("PluginInstallHelper", "touch '" + ran.getFullPathName() + "'");

    EXPECT_EQ (asNobody ([] { return runInstaller (10000); }), "false AuthorizationExecuteWithPrivileges failed (-60006)");
    EXPECT_FALSE (ran.exists());
}

// Once authorised, a tool may start and finish before the elevation is seen to have handed
// over to it: its ending is still its verdict, not a wait until the limit.
TEST (AuthorizationTest, AToolThatFinishesWhileTheElevationIsWatchedGivesItsVerdict)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";

    // Everything the user nobody runs must be reachable for it.
    const auto bundle = juce::File ("/tmp").getNonexistentChildFile ("vk-elevation", "");
    FakeHelpers helpers (bundle);
    for (auto folder = helpers.folder; folder != bundle.getParentDirectory(); folder = folder.getParentDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

    // Authorises at once and runs the tool as its child, ending with the tool's status.
    const auto elevation = bundle.getChildFile ("pkexec");
    elevation.replaceWithText ("#!/bin/sh\n\"$@\"\n", false, false, "\n");
    elevation.setExecutePermission (true);
    platform::setElevationToolForTesting (elevation.getFullPathName().toRawUTF8());

    struct Case { const char* script; const char* result; };
    const Case cases[] = {
        { "echo 'Result: installed 1 of 1 moves'", "true Result: installed 1 of 1 moves" },
        { "echo 'Refused: not inside'\nexit 1", "false Refused: not inside" },
        { "exit 3", "false Helper failed (exit status 3)" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        helpers.add ("PluginInstallHelper", c.script);
        EXPECT_EQ (asNobody ([] { return runInstaller (5000); }), c.result);
    }

    platform::setElevationToolForTesting (nullptr);
    bundle.deleteRecursively();
}
