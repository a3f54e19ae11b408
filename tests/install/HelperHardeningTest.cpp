// The three helpers run as root for an unprivileged user, as an attacker on this machine
// would start them: raw argument bytes, a cleared environment, a setuid copy, staged files
// that are not the user's own, trees beyond the copy caps, tiny inherited limits and an
// output nobody reads.
#include "HelperProcess.h"
#include "PackageFixture.h"
#include "StalledFileSystem.h"
#include "app/AppProperties.h"
#include "install/AppUpdater.h"
#include "install/AdminInstaller.h"
#include "install/InstallPlanner.h"
#include "install/PrivilegedFiles.h"
#include "platform/SystemRoot.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <string_view>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using zudivadad::privileged::CopyLimits;

namespace
{
    juce::File folderOf (const juce::String& symbol) { return PluginInstallChecker::getDestDirectory (symbol); }

    juce::File library() { return platform::systemRoot().getChildFile ("Library"); }

    void write (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    juce::String planFor (const juce::File& stagingDir, const juce::File& staged, const char* symbol)
    {
        return "{\"stagingDir\": " + juce::JSON::toString (stagingDir.getFullPathName()) + ", \"moves\": [{\"stagedFile\": "
             + juce::JSON::toString (staged.getFullPathName()) + ", \"destSymbol\": \"" + symbol
             + "\", \"destSubPath\": " + juce::JSON::toString (staged.getFileName()) + "}]}";
    }

    /** Runs a program to its end; what it printed when it failed, or nothing. */
    juce::String runProgram (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command))
            return "cannot start " + command[0];
        const auto output = process.readAllProcessOutput();
        if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
            return command[0] + " failed: " + output;
        return {};
    }

    /** A small volume mounted on `folder` in a mount namespace of this test process's own, so
        that no mount outlives it: ext4 (4 MiB in 1 KiB blocks, a quarter kept for root), or a
        tmpfs of 8 MiB and 1,000 inodes. */
    struct SmallVolume
    {
        enum class Kind { ext4, tmpfs };

        explicit SmallVolume (const juce::File& on, Kind kind = Kind::ext4) : folder (on)
        {
            const auto image = vktest::processFolder().getChildFile ("volume.img");
            folder.createDirectory();
            if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            {
                unavailable = "no mount namespace of its own: " + juce::String (std::strerror (errno));
                return;
            }
            if (kind == Kind::tmpfs)
            {
                if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=8m,nr_inodes=1000,mode=0755") != 0)
                    unavailable = "cannot mount a tmpfs: " + juce::String (std::strerror (errno));
                return;
            }
            made = runProgram ({ "/sbin/mkfs.ext4", "-q", "-F", "-b", "1024", "-m", "25", "-O", "^has_journal",
                                 image.getFullPathName(), "4096" });
            if (made.isEmpty())
                unavailable = runProgram ({ "/bin/mount", "-o", "loop", image.getFullPathName(), folder.getFullPathName() });
        }

        ~SmallVolume()
        {
            if (made.isEmpty() && unavailable.isEmpty())
                ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        }

        juce::File folder;
        juce::String made;         // why the volume could not be made
        juce::String unavailable;  // why this machine cannot mount it
    };

    struct statvfs volumeOf (const juce::File& folder)
    {
        struct statvfs volume {};
        ::statvfs (folder.getFullPathName().toRawUTF8(), &volume);
        return volume;
    }
}

class HelperHardeningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act for another user";
        user = vktest::testUser();
        const auto root = zudivadad::installStagingRoot (user);
        vktest::makeStagingRoot (root, user);
        staging = root.getChildFile ("1f00");
        unpacked = staging.getChildFile ("unpacked");
        bundle = unpacked.getChildFile ("Tidal.vst3");
        write (bundle.getChildFile ("Contents/Info.plist"), standin::infoPlist ("Tidal", "1.0"));
        write (bundle.getChildFile ("Contents/MacOS/Tidal"), "program");
        write (bundle.getChildFile ("Contents/Resources/readme.txt"), "readme");
    }

    /** Writes the plan for the bundle, gives the staging folder to the user and runs the
        install helper for that user with a cleared environment. */
    vktest::HelperRun install (const std::function<void()>& afterHandingOver = {}, const std::function<void()>& inChild = {},
                               bool closeOutput = false)
    {
        write (unpacked.getChildFile ("plan.json"), planFor (staging, bundle, destSymbol));
        vktest::giveTo (staging, user);
        if (afterHandingOver)
            afterHandingOver();

        vktest::HelperLaunch launch;
        launch.arguments = { vktest::helperTool ("PluginInstallHelper"), "--plan",
                             unpacked.getChildFile ("plan.json").getFullPathName().toStdString() };
        launch.environment = vktest::rootEnvironment (user);
        launch.inChild = inChild;
        launch.closeOutput = closeOutput;
        return vktest::runHelperProcess (launch);
    }

    /** The install must be refused for `reason`, with nothing installed. */
    void expectRefused (const vktest::HelperRun& run, const juce::String& reason, const juce::StringArray& libraryBefore)
    {
        const juce::String output (run.output);
        EXPECT_TRUE (run.exited);
        EXPECT_EQ (run.status, 1) << output;
        EXPECT_TRUE (output.startsWith ("Refused: ")) << output;
        EXPECT_TRUE (output.contains (reason)) << output;
        EXPECT_EQ (vktest::treeSnapshot (library()), libraryBefore);
    }

    /** The id of a process that has ended (and been waited for); -1 when none could start. */
    static pid_t endedProcess()
    {
        const auto ended = ::fork();
        if (ended == 0)
            ::_exit (0);
        return ended > 0 && ::waitpid (ended, nullptr, 0) == ended ? ended : -1;
    }

    /** Runs a helper with `arguments` for the user while `fuse` holds what it reads: it must be
        refused at its limit with `result`. Once the result has come `fuse` is aborted, which
        frees the helper's stuck read. */
    void expectStagingReadRefused (std::vector<std::string> arguments, vktest::StalledFileSystem& fuse, const char* result)
    {
        vktest::HelperLaunch launch;
        launch.arguments = std::move (arguments);
        launch.environment = vktest::rootEnvironment (user);
        launch.onOutput = [&] (const std::string& output)
        {
            if (output.find ("Result: ") != std::string::npos)
                fuse.abort();
        };
        // A generous deadline, only to catch a hang: these helpers' own limit is a short one.
        const auto run = vktest::runHelperProcess (launch, 60000);
        EXPECT_TRUE (run.exited) << "signal " << run.signal;
        EXPECT_EQ (run.status, 1);
        EXPECT_EQ (run.output, "Refused: a read of the staging folder did not return within " + std::to_string (vktest::shortLimitSeconds)
                                   + " seconds\n" + std::string (result) + "\n");
    }

    uid_t user = 0;
    juce::File staging, unpacked, bundle;
    const char* destSymbol = "SystemVST3";
};

// Malformed UTF-8 in an argument used to overflow the helper's heap once it became a JUCE
// string; it is refused first, and so is a malformed system root from a root caller.
TEST_F (HelperHardeningTest, MalformedUtf8IsRefusedBeforeItBecomesText)
{
    const auto vst3 = folderOf ("SystemVST3").getFullPathName().toStdString();
    const auto update = AppUpdater::stagingRoot (user).getFullPathName().toStdString();
    const std::string stray = "\x80", overlong = "\xc0\x80";

    struct Case
    {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    std::vector<Case> cases;
    for (auto& bad : { stray, overlong })
    {
        cases.push_back ({ { vktest::helperTool ("PluginInstallHelper"), "--plan", unpacked.getFullPathName().toStdString() + "/plan" + bad + ".json" }, {} });
        cases.push_back ({ { vktest::helperTool ("PluginUninstallHelper"), "--delete", vst3 + "/Tidal" + bad + ".vst3" }, {} });
        cases.push_back ({ { vktest::helperTool ("AppUpdateHelper"), "--app", update + "/1f00/unpacked/New" + bad + ".app", "--pid", "1" }, {} });
        cases.push_back ({ { vktest::helperTool ("PluginUninstallHelper"), "--delete", vst3 + "/Tidal.vst3" },
                           { "VEXLEY_KELM_SYSTEM_ROOT=" + platform::systemRoot().getFullPathName().toStdString() + bad } });
    }

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.arguments[0] + " " + c.arguments[2]);
        vktest::HelperLaunch launch;
        launch.arguments = c.arguments;
        launch.environment = c.environment.empty() ? vktest::rootEnvironment (user) : c.environment;
        const auto run = vktest::runHelperProcess (launch);
        EXPECT_TRUE (run.exited) << "signal " << run.signal;
        EXPECT_EQ (run.status, 1) << run.output;
        EXPECT_NE (run.output.find ("Refused: "), std::string::npos) << run.output;
        EXPECT_NE (run.output.find ("is not well-formed UTF-8"), std::string::npos) << run.output;
    }
}

// A root-only file the user can move into a staged bundle (one left by sudo on the same
// volume) would be published to everyone: every staged entry must be the user's own.
TEST_F (HelperHardeningTest, StagedEntriesThatAreNotTheUsersOwnAreRefused)
{
    const auto before = vktest::treeSnapshot (library());
    struct Case
    {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        { "root's file", [&]
          {
              const auto secret = bundle.getChildFile ("Contents/Resources/shadow");
              write (secret, "root only");
              ::chmod (secret.getFullPathName().toRawUTF8(), 0600);
          },
          "not the requesting user's own: Tidal.vst3/Contents/Resources/shadow" },
        { "root's folder", [&] { bundle.getChildFile ("Contents/Private").createDirectory(); },
          "not the requesting user's own: Tidal.vst3/Contents/Private" },
        { "root's link", [&] { juce::File::createSymbolicLink (bundle.getChildFile ("Contents/Current"), "MacOS", true); },
          "not the requesting user's own: Tidal.vst3/Contents/Current" },
        { "root's plan", [&] { ::lchown (unpacked.getChildFile ("plan.json").getFullPathName().toRawUTF8(), 0, 0); },
          "the plan is not the requesting user's own" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRefused (install (c.make), c.reason, before);
        for (auto* made : { "Contents/Resources/shadow", "Contents/Private", "Contents/Current" })
            if (bundle.getChildFile (made).isSymbolicLink())
                bundle.getChildFile (made).deleteFile();
            else
                bundle.getChildFile (made).deleteRecursively();
    }

    EXPECT_EQ (install().status, 0) << "the same bundle, all the user's own";
    EXPECT_EQ (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/MacOS/Tidal").loadFileAsString(), "program");
}

// The app of every user reads the settings file for all users at start: no user may place
// one there through the install helper, whatever the letter case of the folder's name.
TEST_F (HelperHardeningTest, NothingIsPlacedInTheAppsOwnFolder)
{
    const auto settings = AppProperties::commonFile (AppProperties::makeOptions());
    const auto appFolder = settings.getParentDirectory();
    ASSERT_EQ (appFolder.getParentDirectory(), folderOf ("ApplicationData"));
    destSymbol = "ApplicationData";
    const auto before = vktest::treeSnapshot (library());

    for (auto& name : { appFolder.getFileName(), appFolder.getFileName().toUpperCase() })
    {
        SCOPED_TRACE (name);
        bundle = unpacked.getChildFile (name);
        write (bundle.getChildFile (settings.getFileName()), "<?xml version=\"1.0\"?><PROPERTIES/>");
        const auto run = install();
        expectRefused (run, "destination is the app's own folder: " + folderOf ("ApplicationData").getChildFile (name).getFullPathName(),
                       before);
        EXPECT_TRUE (juce::String (run.output).endsWith ("Result: plan refused, nothing changed\n")) << run.output;
    }
    EXPECT_FALSE (appFolder.exists());

    // Beside it, the same folder under another name is a product's data like any other.
    bundle = unpacked.getChildFile ("Vexley Kelm Presets");
    write (bundle.getChildFile ("factory.preset"), "preset");
    EXPECT_EQ (install().status, 0);
    EXPECT_TRUE (folderOf ("ApplicationData").getChildFile ("Vexley Kelm Presets/factory.preset").existsAsFile());
}

// Elevation that keeps the caller's real user id also keeps the caller's environment: a
// setuid copy started by the user ignores the system root and PKEXEC_UID it is given.
TEST_F (HelperHardeningTest, ACallerThatIsNotRootCannotSteerTheHelperThroughItsEnvironment)
{
    const auto* account = ::getpwuid (user);
    ASSERT_NE (account, nullptr);

    const auto folder = vktest::processFolder().getChildFile ("setuid");
    folder.createDirectory();
    auto setuidCopy = [&] (const std::string& program)
    {
        const auto copy = folder.getChildFile (juce::File (program).getFileName());
        EXPECT_TRUE (juce::File (program).copyFileTo (copy));
        ::chown (copy.getFullPathName().toRawUTF8(), 0, account->pw_gid);
        ::chmod (copy.getFullPathName().toRawUTF8(), 04750);  // runnable by the test user's group only
        return copy.getFullPathName().toStdString();
    };

    const auto keep = folderOf ("SystemVST3").getChildFile ("Keep.vst3");
    write (keep.getChildFile ("Contents/Info.plist"), "keep");
    write (unpacked.getChildFile ("plan.json"), planFor (staging, bundle, "SystemVST3"));
    vktest::giveTo (staging, user);
    const auto before = vktest::treeSnapshot (library());

    vktest::HelperLaunch launch;
    launch.asUser = user;
    launch.environment = { "VEXLEY_KELM_SYSTEM_ROOT=" + platform::systemRoot().getFullPathName().toStdString(), "PKEXEC_UID=0" };

    // A setuid copy here does run with root's effective id and the user's real one.
    launch.arguments = { setuidCopy ("/usr/bin/id") };
    const auto ids = vktest::runHelperProcess (launch).output;
    ASSERT_NE (ids.find ("uid=" + std::to_string (user)), std::string::npos) << ids;
    ASSERT_NE (ids.find ("euid=0"), std::string::npos) << ids;

    // The user's own staging folder is looked for in the user's real home, on the real root.
    launch.arguments = { setuidCopy (vktest::helperTool ("PluginInstallHelper")), "--plan", unpacked.getChildFile ("plan.json").getFullPathName().toStdString() };
    const auto install = vktest::runHelperProcess (launch);
    EXPECT_EQ (install.status, 1) << install.output;
    EXPECT_NE (install.output.find ("Refused: no staging folder at " + std::string (account->pw_dir) + "/.cache/vexley-kelm/ZudivaDadStaging"),
               std::string::npos) << install.output;

    // Paths under the test's system root are not inside the real plug-in folders.
    launch.arguments = { setuidCopy (vktest::helperTool ("PluginUninstallHelper")), "--delete", keep.getFullPathName().toStdString() };
    const auto uninstall = vktest::runHelperProcess (launch);
    EXPECT_EQ (uninstall.status, 1) << uninstall.output;
    EXPECT_NE (uninstall.output.find ("Refused " + keep.getFullPathName().toStdString() + ": not inside a plug-in folder"),
               std::string::npos) << uninstall.output;
    EXPECT_EQ (vktest::treeSnapshot (library()), before);
}

TEST_F (HelperHardeningTest, AGarbledPkexecUidIsRefused)
{
    const auto keep = folderOf ("SystemVST3").getChildFile ("Keep.vst3");
    write (keep.getChildFile ("Contents/Info.plist"), "keep");
    const auto before = vktest::treeSnapshot (library());

    // Not digits, signed, padded, too long, beyond a user id, and no account at all.
    for (auto* uid : { "", "abc", "12x", "-1", " 1", "+1", "0x10", "99999999999", "4294967295", "3999999999" })
    {
        SCOPED_TRACE (uid);
        vktest::HelperLaunch launch;
        launch.arguments = { vktest::helperTool ("PluginUninstallHelper"), "--delete", keep.getFullPathName().toStdString() };
        launch.environment = { "VEXLEY_KELM_SYSTEM_ROOT=" + platform::systemRoot().getFullPathName().toStdString(),
                               std::string ("PKEXEC_UID=") + uid };
        const auto run = vktest::runHelperProcess (launch);
        EXPECT_EQ (run.status, 1) << run.output;
        EXPECT_EQ (run.output, "Refused: PKEXEC_UID is not the id of a user: " + std::string (uid) + "\nResult: nothing removed\n");
    }
    EXPECT_EQ (vktest::treeSnapshot (library()), before);
}

// A sparse file costs nothing to stage and everything to copy; trees nest without end.
TEST_F (HelperHardeningTest, WhatGoesBeyondTheCopyCapsIsRefused)
{
    const auto before = vktest::treeSnapshot (library());

    const auto sparse = bundle.getChildFile ("Contents/Resources/huge.bin");
    sparse.getParentDirectory().createDirectory();
    {
        const int fd = ::open (sparse.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, (off_t) CopyLimits::bytes + 1), 0);
        ::close (fd);
    }
    expectRefused (install(), "more than " + juce::String ((juce::int64) (CopyLimits::bytes >> 20)) + " MiB to copy", before);
    sparse.deleteFile();

    auto deep = bundle;
    for (size_t i = 0; i < CopyLimits::depth; ++i)
        deep = deep.getChildFile ("d");
    write (deep.getChildFile ("leaf"), "deep");
    expectRefused (install(), "nested more than " + juce::String ((int) CopyLimits::depth) + " folders deep", before);
}

// Limits a caller sets before starting the helper (here: files of at most 1 KiB, a 64 KiB
// stack, 16 descriptors) are reset: the install runs to its end. Only the soft limits are
// lowered here: raising a hard limit again takes a capability this test machine's root
// may lack.
TEST_F (HelperHardeningTest, InheritedLimitsAreReset)
{
    write (bundle.getChildFile ("Contents/MacOS/Tidal"), juce::String::repeatedString ("x", 8192));
    const auto run = install ({}, []
    {
        const struct { int resource; rlim_t value; } limits[] = { { RLIMIT_FSIZE, 1024 }, { RLIMIT_STACK, 64 << 10 }, { RLIMIT_NOFILE, 16 } };
        for (auto& l : limits)
        {
            struct rlimit small {};
            ::getrlimit (l.resource, &small);
            small.rlim_cur = l.value;
            ::setrlimit (l.resource, &small);
        }
    });
    EXPECT_TRUE (run.exited) << "signal " << run.signal;
    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_EQ (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/MacOS/Tidal").getSize(), 8192);
}

// The runner closes the helper's output when it gives up waiting; the helper must not die
// between two moves but finish the run.
TEST_F (HelperHardeningTest, AClosedOutputDoesNotStopTheInstall)
{
    write (bundle.getChildFile ("Contents/Resources/more.txt"), "more");
    const auto run = install ({}, {}, true);
    EXPECT_TRUE (run.exited) << "signal " << run.signal;
    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/Resources/more.txt").loadFileAsString(), "more");
    EXPECT_EQ (folderOf ("SystemVST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
    EXPECT_FALSE (staging.exists());
}

// An interval timer armed before the helper starts outlives the exec; its signals (here held
// back until the helper runs, so that none comes before) must not end the run half-way.
TEST_F (HelperHardeningTest, IntervalTimersArmedBeforeTheStartDoNotStopTheInstall)
{
    const auto run = install ({}, []
    {
        sigset_t timers;
        sigemptyset (&timers);
        for (auto signal : { SIGALRM, SIGVTALRM, SIGPROF })
            sigaddset (&timers, signal);
        ::sigprocmask (SIG_BLOCK, &timers, nullptr);
        const itimerval often { { 0, 1000 }, { 0, 1000 } };
        for (auto timer : { ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF })
            ::setitimer (timer, &often, nullptr);
    });
    EXPECT_TRUE (run.exited) << "signal " << run.signal;
    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_EQ (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/MacOS/Tidal").loadFileAsString(), "program");
    EXPECT_EQ (folderOf ("SystemVST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

// The install helper removes the staging folder in a process that has become the user, which
// the user may stop: the helper waits for it no longer than its limit, then ends it and says
// so, and the install it finished stays reported as done.
TEST_F (HelperHardeningTest, AChildTheUserStopsIsWaitedForNoLongerThanItsLimit)
{
    write (unpacked.getChildFile ("plan.json"), planFor (staging, bundle, destSymbol));
    vktest::giveTo (staging, user);

    vktest::HelperLaunch launch;
    launch.arguments = { vktest::shortLimitHelperTool ("PluginInstallHelper"), "--plan",
                         unpacked.getChildFile ("plan.json").getFullPathName().toStdString() };
    launch.environment = vktest::rootEnvironment (user);
    vktest::expectTheStoppedChildWasEnded (vktest::runStoppingTheFirstChildOf (launch, user, vktest::processFolder()), user, 0,
                                           "Failed: the staging folder was not removed: a process of user " + juce::String ((int) user)
                                               + " did not end within " + juce::String (vktest::shortLimitSeconds)
                                               + " seconds, and was ended\nResult: installed 1 of 1 moves\n");
    EXPECT_EQ (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/MacOS/Tidal").loadFileAsString(), "program");
}

// Root's SIGKILL or a power cut can still end a run half-way. Each helper removes the folders
// its interrupted runs left where it works (root's own, of its own naming), and nothing that
// only looks like one: not the user's, not a link or a file, not another shape or kind, not
// one a running helper holds, and nothing a link inside one leads to.
TEST_F (HelperHardeningTest, EachHelperRemovesWhatItsInterruptedRunsLeft)
{
    const auto outside = vktest::processFolder().getChildFile ("outside");
    write (outside.getChildFile ("keep.txt"), "keep");

    const auto applications = vktest::processFolder().getChildFile ("Applications");
    const auto installed = vktest::makeAppBundle (applications.getChildFile ("Vexley Kelm.app"), "echo old");
    const auto updateHelper = vktest::addUpdateHelper (installed);
    vktest::giveTo (installed, user);  // the user's own copy: theirs to replace
    const auto updateStaging = AppUpdater::stagingRoot (user);
    vktest::makeStagingRoot (updateStaging, user);
    const auto update = vktest::makeAppBundle (updateStaging.getChildFile ("1f00/unpacked/Vexley Kelm.app"), "echo new");
    vktest::giveTo (updateStaging.getChildFile ("1f00"), user);
    const auto ended = endedProcess();  // the application, gone already
    ASSERT_GT (ended, 0);

    auto launch = [&] (std::vector<std::string> arguments)
    {
        vktest::HelperLaunch l;
        l.arguments = std::move (arguments);
        l.environment = vktest::rootEnvironment (user);
        return vktest::runHelperProcess (l);
    };

    struct Case
    {
        const char* helper;
        juce::File folder;
        const char* kind;
        const char* otherKind;
        std::function<vktest::HelperRun()> run;
    };
    const Case cases[] = {
        { "PluginInstallHelper", folderOf ("SystemVST3"), "incoming", "removing", [&] { return install(); } },
        // Every helper's start removes private copies ("incoming") from all plug-in folders.
        { "PluginUninstallHelper", folderOf ("SystemAU"), "removing", "old", [&]
          {
              return launch ({ vktest::helperTool ("PluginUninstallHelper"), "--delete",
                               folderOf ("SystemAU").getChildFile ("Gone.component").getFullPathName().toStdString() });
          } },
        { "AppUpdateHelper", applications, "incoming", "removing", [&]
          {
              return launch ({ updateHelper.getFullPathName().toStdString(), "--app", update.getFullPathName().toStdString(),
                               "--pid", std::to_string (ended) });
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.helper);
        auto named = [&] (const char* forName, const char* kind, const char* suffix)
        {
            return c.folder.getChildFile (juce::String (".") + forName + "." + kind + "-" + suffix);
        };

        const juce::File stale[] = { named ("Tidal.vst3", c.kind, "0123456789abcdef"), named ("x", c.kind, "fedcba9876543210") };
        write (stale[0].getChildFile ("Contents/Info.plist"), "left");
        juce::File::createSymbolicLink (stale[0].getChildFile ("Contents/Outside"), outside.getFullPathName(), true);
        stale[1].getChildFile ("Nested/Deeper").createDirectory();

        const auto usersOwn = named ("Tidal.vst3", c.kind, "1111111111111111");
        const auto link = named ("Link", c.kind, "2222222222222222");
        const auto file = named ("File", c.kind, "3333333333333333");
        const auto held = named ("Held", c.kind, "4444444444444444");
        const juce::File lookAlikes[] = {
            usersOwn, link, file, held,
            named ("Tidal.vst3", c.kind, "0123456789abcde"),
            named ("Tidal.vst3", c.kind, "0123456789abcdef0"),
            named ("Tidal.vst3", c.kind, "0123456789ABCDEF"),
            named ("", c.kind, "0123456789abcdef"),
            named ("Tidal.vst3", c.otherKind, "0123456789abcdef"),
            c.folder.getChildFile (juce::String ("Tidal.vst3.") + c.kind + "-0123456789abcdef"),
        };
        for (auto& made : lookAlikes)
            if (made != link && made != file)
                made.createDirectory();
        vktest::giveTo (usersOwn, user);
        juce::File::createSymbolicLink (link, outside.getFullPathName(), true);
        write (file, "file");
        const int running = ::open (held.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ (::flock (running, LOCK_EX | LOCK_NB), 0);

        const auto run = c.run();
        ::close (running);
        EXPECT_EQ (run.status, 0) << run.output;
        for (auto& gone : stale)
            EXPECT_FALSE (gone.exists() || gone.isSymbolicLink()) << gone.getFileName();
        for (auto& kept : lookAlikes)
            EXPECT_TRUE (kept.exists() || kept.isSymbolicLink()) << kept.getFileName();
        EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "keep");
    }
}

// A caller could set a real-time policy and a small RLIMIT_RTTIME, whose hard limit ends the
// helper with SIGKILL at a point of the caller's choosing (here: during the copy of a large
// file), leaving root's private copy in the plug-in folder. The policy and the limits are
// reset at the start; the install runs to its end and leaves nothing of its own behind.
TEST_F (HelperHardeningTest, ARealTimePolicyAndCpuLimitsCannotEndTheInstallHalfWay)
{
    auto stageLargeFile = [&]
    {
        write (bundle.getChildFile ("Contents/MacOS/Tidal"), "program");
        const auto large = bundle.getChildFile ("Contents/Resources/large.bin");
        large.getParentDirectory().createDirectory();
        large.deleteFile();
        juce::FileOutputStream out (large);
        const std::string block (1 << 20, 'x');
        for (int i = 0; i < 128; ++i)
            out.write (block.data(), block.size());
    };

    struct Case
    {
        const char* name;
        std::function<void()> inChild;
    };
    const Case cases[] = {
        { "SCHED_FIFO with 50 ms of RLIMIT_RTTIME", []
          {
              const sched_param realTime { 1 };
              const rlimit small { 50000, 50000 };
              if (::sched_setscheduler (0, SCHED_FIFO, &realTime) != 0 || ::setrlimit (RLIMIT_RTTIME, &small) != 0)
                  ::_exit (126);
          } },
        { "RLIMIT_CPU of 1 s", []
          {
              const rlimit small { 1, 1 };
              if (::setrlimit (RLIMIT_CPU, &small) != 0)
                  ::_exit (126);
          } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        stageLargeFile();  // afresh: an install takes the staging folder away
        const auto run = install ({}, c.inChild);
        EXPECT_TRUE (run.exited) << "signal " << run.signal;
        EXPECT_EQ (run.status, 0) << run.output;
        EXPECT_EQ (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/Resources/large.bin").getSize(), 128 << 20);
        EXPECT_EQ (folderOf ("SystemVST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
    }
}

// A private copy left by a run cut short in one plug-in folder used to stay until the next
// install into that same folder: any helper's start removes it.
TEST_F (HelperHardeningTest, AnyHelpersStartRemovesPrivateCopiesLeftInEveryPluginFolder)
{
    struct Case
    {
        const char* name;
        std::function<vktest::HelperRun()> run;
    };
    const Case cases[] = {
        { "an install into another folder", [&] { return install(); } },
        { "an uninstall", [&]
          {
              vktest::HelperLaunch launch;
              launch.arguments = { vktest::helperTool ("PluginUninstallHelper"), "--delete",
                                   folderOf ("SystemVST3").getChildFile ("Gone.vst3").getFullPathName().toStdString() };
              launch.environment = vktest::rootEnvironment (user);
              return vktest::runHelperProcess (launch);
          } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto left = folderOf ("SystemAU").getChildFile (".Tidal.component.incoming-0123456789abcdef");
        write (left.getChildFile ("Contents/Info.plist"), "left");
        const auto run = c.run();
        EXPECT_EQ (run.status, 0) << run.output;
        EXPECT_FALSE (left.exists());
    }
}

// The install helper wrote its progress between moves: with its output a pipe nobody reads, it
// stopped there, with plug-ins half placed and root's private copies in the plug-in folder for
// as long as nobody read. It says what it did once all is done.
TEST_F (HelperHardeningTest, AnOutputNobodyReadsHoldsNoMoveHalfDone)
{
    constexpr int moves = 80;
    juce::String plan = "{\"stagingDir\": " + juce::JSON::toString (staging.getFullPathName()) + ", \"moves\": [";
    for (int i = 0; i < moves; ++i)
    {
        const auto staged = unpacked.getChildFile ("Plug-in number " + juce::String (i) + " with a long name.vst3");
        write (staged, "plug-in");
        plan << (i == 0 ? "" : ", ") << "{\"stagedFile\": " << juce::JSON::toString (staged.getFullPathName())
             << ", \"destSymbol\": \"SystemVST3\", \"destSubPath\": " << juce::JSON::toString (staged.getFileName()) << "}";
    }
    write (unpacked.getChildFile ("plan.json"), plan + "]}");
    vktest::giveTo (staging, user);

    int out[2];
    ASSERT_EQ (::pipe2 (out, O_CLOEXEC), 0);
    ASSERT_GE (::fcntl (out[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string helper = vktest::helperTool ("PluginInstallHelper");
    const auto planPath = unpacked.getChildFile ("plan.json").getFullPathName().toStdString();
    const auto environment = vktest::rootEnvironment (user);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);
    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::dup2 (out[1], STDOUT_FILENO);
        ::dup2 (out[1], STDERR_FILENO);
        const char* argv[] = { helper.c_str(), "--plan", planPath.c_str(), nullptr };
        ::execve (argv[0], const_cast<char**> (argv), envp.data());
        ::_exit (127);
    }
    ::close (out[1]);

    // The helper is either writing to its full output or has ended; a generous deadline only
    // catches a hang.
    const auto blockedWrite = std::to_string (SYS_write) + " 0x1 ";
    int status = 0;
    bool ended = false;
    EXPECT_TRUE (vktest::pumpUntil ([&]
    {
        ended = ended || ::waitpid (child, &status, WNOHANG) == child;
        return ended || juce::File ("/proc/" + juce::String (child) + "/syscall").loadFileAsString().startsWith (blockedWrite);
    }, 60000));

    int placed = 0;
    for (int i = 0; i < moves; ++i)
        placed += folderOf ("SystemVST3").getChildFile ("Plug-in number " + juce::String (i) + " with a long name.vst3").existsAsFile() ? 1 : 0;
    EXPECT_EQ (placed, moves);
    EXPECT_EQ (folderOf ("SystemVST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);

    // Read at last: the helper ends, and says it placed them all.
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read (out[0], buffer, sizeof (buffer))) > 0;)
        output.append (buffer, (size_t) got);
    ::close (out[0]);
    if (! ended)
        ::waitpid (child, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << output;
    EXPECT_TRUE (juce::String (output).endsWith ("Result: installed " + juce::String (moves) + " of " + juce::String (moves) + " moves\n")) << output;
}

// The staged bundle lay on the user's own FUSE file system, which stopped answering: the
// install helper waited for it without end, and not even SIGKILL could end that wait. A read
// of the staging that does not return within the limit ends the run, refused, with nothing
// moved, and the output ends then too (the read itself stays in the kernel until the file
// system is aborted, here as soon as the result has come).
TEST_F (HelperHardeningTest, AStagingReadThatNeverReturnsEndsTheRunWithNothingMoved)
{
    write (unpacked.getChildFile ("plan.json"), planFor (staging, bundle, destSymbol));
    vktest::giveTo (staging, user);
    bundle.deleteRecursively();
    vktest::StalledFileSystem fuse (bundle, user);
    if (fuse.unavailable.isNotEmpty())
        GTEST_SKIP() << "FUSE not available: " << fuse.unavailable;
    const auto before = vktest::treeSnapshot (library());
    ASSERT_TRUE (fuse.stall());

    expectStagingReadRefused ({ vktest::shortLimitHelperTool ("PluginInstallHelper"), "--plan",
                                unpacked.getChildFile ("plan.json").getFullPathName().toStdString() },
                              fuse, "Result: plan refused, nothing changed");
    EXPECT_EQ (vktest::treeSnapshot (library()), before);
}

// The same for the new application's bundle in the update staging: the old application stays.
TEST_F (HelperHardeningTest, AStagingReadThatNeverReturnsEndsTheUpdateWithNothingReplaced)
{
    const auto applications = vktest::processFolder().getChildFile ("Applications");
    const auto installed = vktest::makeAppBundle (applications.getChildFile ("Vexley Kelm.app"), "echo old");
    const auto updateHelper = vktest::addUpdateHelper (installed, juce::File (VK_SHORT_LIMIT_HELPERS_DIR));
    vktest::giveTo (installed, user);
    const auto updateStaging = AppUpdater::stagingRoot (user);
    vktest::makeStagingRoot (updateStaging, user);
    const auto update = updateStaging.getChildFile ("1f00/unpacked/Vexley Kelm.app");
    update.createDirectory();
    vktest::giveTo (updateStaging.getChildFile ("1f00"), user);
    const auto ended = endedProcess();  // the application, gone already
    ASSERT_GT (ended, 0);

    vktest::StalledFileSystem fuse (update, user);
    if (fuse.unavailable.isNotEmpty())
        GTEST_SKIP() << "FUSE not available: " << fuse.unavailable;
    const auto before = vktest::treeSnapshot (applications);
    ASSERT_TRUE (fuse.stall());

    expectStagingReadRefused ({ updateHelper.getFullPathName().toStdString(), "--app", update.getFullPathName().toStdString(),
                                "--pid", std::to_string (ended) },
                              fuse, "Result: nothing updated");
    EXPECT_EQ (vktest::treeSnapshot (applications), before);
}

// A sparse file costs the user next to nothing to stage; copied dense, it took its full size
// of root's space on the destination volume.
TEST_F (HelperHardeningTest, ASparseFileIsInstalledSparse)
{
    constexpr off_t size = 64 << 20, written = 64 << 10;
    const auto sparse = bundle.getChildFile ("Contents/Resources/sparse.bin");
    sparse.getParentDirectory().createDirectory();
    {
        const int fd = ::open (sparse.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE (fd, 0);
        const std::string head ((size_t) written, 'h'), middle ((size_t) written, 'm');
        ASSERT_EQ (::pwrite (fd, head.data(), head.size(), 0), written);
        ASSERT_EQ (::pwrite (fd, middle.data(), middle.size(), size / 2), written);
        ASSERT_EQ (::ftruncate (fd, size), 0);  // a hole up to the end
        ::close (fd);
    }
    struct stat staged {};
    ASSERT_EQ (::stat (sparse.getFullPathName().toRawUTF8(), &staged), 0);
    if (staged.st_blocks * 512 >= size / 4)
        GTEST_SKIP() << "the file system of the test folder keeps no holes";

    const auto run = install();
    ASSERT_EQ (run.status, 0) << run.output;

    const auto installed = folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/Resources/sparse.bin");
    struct stat copy {};
    ASSERT_EQ (::stat (installed.getFullPathName().toRawUTF8(), &copy), 0);
    EXPECT_EQ (copy.st_size, size);
    EXPECT_LE (copy.st_blocks, 2 * staged.st_blocks) << "allocated " << copy.st_blocks * 512 << " bytes";

    juce::FileInputStream in (installed);
    const std::pair<off_t, char> probes[] = { { 0, 'h' }, { written, 0 }, { size / 2 + written - 1, 'm' },
                                              { size / 2 + written, 0 }, { size - 1, 0 } };
    for (const auto& [offset, expected] : probes)
    {
        ASSERT_TRUE (in.setPosition (offset));
        EXPECT_EQ (in.readByte(), expected) << "at " << offset;
    }
}

// Root may write into the blocks a volume keeps for it, and root's files count against no
// user's quota: a copy that would leave the volume's users less than its spare space is
// refused, with nothing left on it, however many runs came before. One that leaves room is not.
TEST_F (HelperHardeningTest, ACopyThatWouldFillTheVolumeIsRefused)
{
    const SmallVolume volume (folderOf ("SystemVST3"));
    ASSERT_TRUE (volume.made.isEmpty()) << volume.made;
    if (volume.unavailable.isNotEmpty())
        GTEST_SKIP() << "cannot mount a small volume here: " << volume.unavailable;

    const auto free = volumeOf (volume.folder);
    const auto block = (std::uint64_t) free.f_frsize;
    const auto available = free.f_bavail * block, reserve = (free.f_bfree - free.f_bavail) * block;
    const auto spare = CopyLimits::spareSpace (free.f_blocks * block);
    ASSERT_GT (reserve, 0u);
    ASSERT_GT (spare, 4 * block);

    struct Case
    {
        const char* name;
        std::uint64_t size;
        bool fits;
    };
    const Case cases[] = {
        { "into root's reserve", available + reserve / 2, false },
        { "into the spare space", available - spare / 2, false },
        { "leaving room", available / 4, true },
    };

    const auto data = bundle.getChildFile ("Contents/Resources/data.bin");
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (data.replaceWithText (juce::String::repeatedString ("d", (int) c.size)));
        const auto before = vktest::treeSnapshot (library());

        const auto run = install();
        if (c.fits)
        {
            EXPECT_EQ (run.status, 0) << run.output;
            EXPECT_EQ (volume.folder.getChildFile ("Tidal.vst3/Contents/Resources/data.bin").getSize(), (juce::int64) c.size);
        }
        else
        {
            expectRefused (run, "not enough free space on the destination volume for Tidal.vst3/Contents/Resources/data.bin", before);
            EXPECT_TRUE (run.output.find ("\nResult: plan refused, nothing changed\n") != std::string::npos) << run.output;
            EXPECT_EQ (volumeOf (volume.folder).f_bavail, free.f_bavail);
        }
    }
}

// A volume's inodes run out as its space does: a copy of many small files that would leave
// fewer of them free than the share of space kept spare is refused, with nothing left on the
// volume. One that leaves that share is not.
TEST_F (HelperHardeningTest, ACopyThatWouldUseUpTheVolumesInodesIsRefused)
{
    const SmallVolume volume (folderOf ("SystemVST3"), SmallVolume::Kind::tmpfs);
    if (volume.unavailable.isNotEmpty())
        GTEST_SKIP() << "cannot mount a small volume here: " << volume.unavailable;

    const auto free = volumeOf (volume.folder);
    const auto spareInodes = free.f_files * CopyLimits::spareSpace (free.f_blocks * free.f_frsize) / (free.f_blocks * free.f_frsize);
    ASSERT_GT (spareInodes, 4u);
    // The bundle's three files and four folders, the private folder, and what is added.
    const auto inodesFor = [] (std::uint64_t added) { return added + 8; };

    struct Case
    {
        const char* name;
        std::uint64_t files;
        bool fits;
    };
    const Case cases[] = {
        { "all but two inodes", free.f_favail - 2 - inodesFor (0), false },
        { "into the spare share", free.f_favail - spareInodes / 2 - inodesFor (0), false },
        { "leaving the spare share", free.f_favail - 2 * spareInodes - inodesFor (0), true },
    };

    const auto many = bundle.getChildFile ("Contents/Resources/many");
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        many.deleteRecursively();
        ASSERT_TRUE (many.createDirectory());
        for (std::uint64_t i = 0; i < c.files - 1; ++i)
            ASSERT_TRUE (many.getChildFile (juce::String ((juce::int64) i)).create());
        const auto before = vktest::treeSnapshot (library());

        const auto run = install();
        if (c.fits)
        {
            EXPECT_EQ (run.status, 0) << run.output;
            EXPECT_EQ (volume.folder.getChildFile ("Tidal.vst3/Contents/Resources/many").getNumberOfChildFiles (juce::File::findFiles),
                       (int) c.files - 1);
        }
        else
        {
            expectRefused (run, "not enough free inodes on the destination volume for Tidal.vst3/", before);
            EXPECT_TRUE (run.output.find ("\nResult: plan refused, nothing changed\n") != std::string::npos) << run.output;
            EXPECT_EQ (volumeOf (volume.folder).f_favail, free.f_favail);
        }
    }
}

// Two users install the same new name at once: each looks, finds no such name yet, and one
// moves first. The other replaces that install, as a run started a moment later would, and
// says so. A preloaded hold makes every round that race: each helper's first move waits
// until both have come to it. Every round starts with no plug-in folders at all, so both
// helpers also make them at once, and the one that comes second finds them made.
TEST_F (HelperHardeningTest, TwoUsersInstallingTheSameNewNameAtOnceBothSucceed)
{
    std::optional<uid_t> other;
    for (auto* name : { "daemon", "bin", "sys", "games", "man" })
        if (const auto* account = ::getpwnam (name); account != nullptr && account->pw_uid != 0 && account->pw_uid != user)
        {
            other = account->pw_uid;
            break;
        }
    if (! other)
        GTEST_SKIP() << "needs a second unprivileged account";

    const auto otherRoot = zudivadad::installStagingRoot (*other);
    vktest::makeStagingRoot (otherRoot, *other);
    const auto installed = folderOf ("SystemVST3").getChildFile ("Tidal.vst3");

    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE (round);
        library().deleteRecursively();
        const auto hold = vktest::processFolder().getChildFile ("hold-" + juce::String (round));
        ASSERT_TRUE (hold.createDirectory());

        struct Side
        {
            uid_t user;
            juce::File staging;
            vktest::HelperRun run;
        };
        Side sides[] = { { user, staging, {} }, { *other, otherRoot.getChildFile ("1f00"), {} } };
        std::vector<std::thread> runs;
        for (auto& side : sides)
        {
            const auto sideBundle = side.staging.getChildFile ("unpacked/Tidal.vst3");
            write (sideBundle.getChildFile ("Contents/Info.plist"), standin::infoPlist ("Tidal", "1.0"));
            write (sideBundle.getChildFile ("Contents/MacOS/Tidal"), "program of " + juce::String (side.user));
            const auto plan = side.staging.getChildFile ("unpacked/plan.json");
            write (plan, planFor (side.staging, sideBundle, "SystemVST3"));
            vktest::giveTo (side.staging, side.user);

            vktest::HelperLaunch launch;
            launch.arguments = { vktest::helperTool ("PluginInstallHelper"), "--plan", plan.getFullPathName().toStdString() };
            launch.environment = vktest::rootEnvironment (side.user);
            launch.environment.push_back (std::string ("LD_PRELOAD=") + VK_FIRST_CALL_HOLD_LIBRARY);
            launch.environment.push_back ("VK_HOLD=" + hold.getFullPathName().toStdString());
            launch.environment.push_back ("VK_HOLD_AT=renameat2");
            launch.environment.push_back ("VK_HOLD_COUNT=2");
            runs.emplace_back ([&side, launch] { side.run = vktest::runHelperProcess (launch); });
        }
        for (auto& thread : runs)
            thread.join();

        for (auto& side : sides)
        {
            EXPECT_EQ (side.run.status, 0) << side.run.output;
            EXPECT_TRUE (juce::String (side.run.output).endsWith ("Result: installed 1 of 1 moves\n")) << side.run.output;
        }
        // Both runs came to their move: the hold held each of them.
        EXPECT_EQ (hold.getNumberOfChildFiles (juce::File::findFiles), 2);
        // One whole install is in place, and nothing else.
        const auto program = installed.getChildFile ("Contents/MacOS/Tidal").loadFileAsString();
        EXPECT_TRUE (program == "program of " + juce::String (user) || program == "program of " + juce::String (*other)) << program;
        EXPECT_TRUE (installed.getChildFile ("Contents/Info.plist").existsAsFile());
        EXPECT_EQ (folderOf ("SystemVST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
        if (HasFailure())
            break;
    }
}

// A run cleans up what interrupted runs left beside its destination: a private folder another
// run has just made and not yet claimed looks like such a leftover, and may be taken before that
// run claims it. The run whose folder was taken makes another. A preloaded hold stops this run
// right before its claim while the other run installs.
TEST_F (HelperHardeningTest, AnotherRunsCleaningUpDoesNotTakeAPrivateCopyBeingMade)
{
    const auto hold = vktest::processFolder().getChildFile ("hold");
    ASSERT_TRUE (hold.createDirectory());
    write (unpacked.getChildFile ("plan.json"), planFor (staging, bundle, destSymbol));
    vktest::giveTo (staging, user);

    vktest::HelperLaunch held;
    held.arguments = { vktest::helperTool ("PluginInstallHelper"), "--plan",
                       unpacked.getChildFile ("plan.json").getFullPathName().toStdString() };
    held.environment = vktest::rootEnvironment (user);
    held.environment.push_back (std::string ("LD_PRELOAD=") + VK_FIRST_CALL_HOLD_LIBRARY);
    held.environment.push_back ("VK_HOLD=" + hold.getFullPathName().toStdString());
    held.environment.push_back ("VK_HOLD_AT=flock");
    held.environment.push_back ("VK_HOLD_COUNT=2");
    vktest::HelperRun heldRun;
    std::thread heldThread ([&] { heldRun = vktest::runHelperProcess (held, 60000); });

    // The held run has made its private folder and waits right before claiming it.
    bool arrived = false;
    for (int waited = 0; waited < 3000 && ! arrived; ++waited)
        if (! (arrived = hold.getNumberOfChildFiles (juce::File::findFiles) >= 1))
            juce::Thread::sleep (10);

    // Meanwhile another run installs beside it, cleaning up first.
    const auto otherStaging = staging.getSiblingFile ("2e00");
    const auto reef = otherStaging.getChildFile ("unpacked/Reef.vst3");
    write (reef.getChildFile ("Contents/MacOS/Reef"), "program");
    write (otherStaging.getChildFile ("unpacked/plan.json"), planFor (otherStaging, reef, destSymbol));
    vktest::giveTo (otherStaging, user);
    vktest::HelperLaunch other;
    other.arguments = { vktest::helperTool ("PluginInstallHelper"), "--plan",
                        otherStaging.getChildFile ("unpacked/plan.json").getFullPathName().toStdString() };
    other.environment = vktest::rootEnvironment (user);
    const auto otherRun = vktest::runHelperProcess (other);

    ASSERT_TRUE (hold.getChildFile ("go").create());
    heldThread.join();
    ASSERT_TRUE (arrived);

    EXPECT_EQ (otherRun.status, 0) << otherRun.output;
    EXPECT_EQ (heldRun.status, 0) << heldRun.output;
    EXPECT_TRUE (juce::String (heldRun.output).endsWith ("Result: installed 1 of 1 moves\n")) << heldRun.output;
    EXPECT_EQ (folderOf (destSymbol).getChildFile ("Tidal.vst3/Contents/MacOS/Tidal").loadFileAsString(), "program");
    EXPECT_EQ (folderOf (destSymbol).getChildFile ("Reef.vst3/Contents/MacOS/Reef").loadFileAsString(), "program");
    EXPECT_EQ (folderOf (destSymbol).getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

// Each user stages in a private folder of their own: the first user's staging folder does not
// lock the next one out.
class TwoUsersInstallTest : public vktest::PackageTest
{
};

TEST_F (TwoUsersInstallTest, OneAfterTheOtherBothSucceed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto user = vktest::testUser();
    const auto* account = ::getpwuid (user);
    ASSERT_NE (account, nullptr);

    standin::PackageBuilder tidal ("Tidal"), reef ("Reef");
    tidal.bundle ("Tidal.vst3", "SystemVST3", "1.0.0");
    reef.bundle ("Reef.vst3", "SystemVST3", "2.0.0");
    const auto tidalVersion = publish (tidal, "tidal.zip", "1.0.0");
    const auto reefVersion = publish (reef, "reef.zip", "2.0.0");
    FormatSelection vst3;
    vst3.vst3 = true;

    // The test user's app stages in the user's home (made by the system, here under the test root).
    const auto home = platform::systemPath (account->pw_dir);
    home.createDirectory();
    ::chown (home.getFullPathName().toRawUTF8(), user, account->pw_gid);
    ASSERT_EQ (::seteuid (user), 0);
    juce::File plan;
    try
    {
        plan = zudivadad::InstallPlanner::writePlanJson (tidalVersion, client, session, [] (int) {}, [] (const juce::String&) {}, vst3);
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << e.what();
    }
    ASSERT_EQ (::seteuid (0), 0);
    ASSERT_TRUE (plan.getFullPathName().startsWith (zudivadad::installStagingRoot (user).getFullPathName())) << plan.getFullPathName();

    vktest::HelperLaunch launch;
    launch.arguments = { vktest::helperTool ("PluginInstallHelper"), "--plan", plan.getFullPathName().toStdString() };
    launch.environment = vktest::rootEnvironment (user);
    const auto first = vktest::runHelperProcess (launch);
    EXPECT_EQ (first.status, 0) << first.output;

    // Then root's own app, in root's own staging folder.
    juce::String output;
    const auto second = zudivadad::InstallPlanner::writePlanJson (reefVersion, client, session, [] (int) {}, [] (const juce::String&) {}, vst3);
    zudivadad::AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));
    EXPECT_TRUE (zudivadad::AdminInstaller::runInstallerWithPlan (second, output, 600000));
    zudivadad::AdminInstaller::setHelpersFolderForTesting ({});
    EXPECT_TRUE (output.endsWith ("Result: installed 1 of 1 moves")) << output;

    EXPECT_TRUE (PluginInstallChecker::checkInstalled (tidalVersion, {}).installed);
    EXPECT_TRUE (PluginInstallChecker::checkInstalled (reefVersion, {}).installed);
}

// A sanitizer's runtime reads its options (a log file to write among them) from the environment
// of whoever starts the program, before main: only a sanitizer build, for tests, may carry one.
TEST (HelperBuild, NoSanitizerRuntimeOutsideASanitizerBuild)
{
#if VK_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer build";
#endif
    for (auto* name : { "PluginInstallHelper", "PluginUninstallHelper", "AppUpdateHelper" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (VK_HELPERS_DIR).getChildFile (name).loadFileAsData (bytes)) << name;
        const std::string_view program (static_cast<const char*> (bytes.getData()), bytes.getSize());
        for (auto* marker : { "__asan_init", "__tsan_init", "__ubsan_handle", "__msan_init", "__lsan_" })
            EXPECT_EQ (program.find (marker), std::string_view::npos) << name << " carries " << marker;
    }
}
