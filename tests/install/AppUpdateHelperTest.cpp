// AppUpdateHelper, copied into a test bundle, replacing that bundle: run by hand, and at the
// end of a whole update run in a process of its own that quits as the application does.
#include "HelperProcess.h"
#include "PackageFixture.h"
#include "Storage.h"
#include "backend/PostHog.h"
#include "install/AppUpdater.h"
#include "install/AdminInstaller.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

using zudivadad::AdminInstaller;

namespace
{
    const juce::String appName = "Vexley Kelm";

    void write (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    juce::File programOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/MacOS").getChildFile (bundle.getFileNameWithoutExtension());
    }

    /** The owner and group of every entry of a tree, links as links: "uid:gid" each. */
    std::set<std::string> ownersIn (const juce::File& tree)
    {
        std::set<std::string> owners;
        auto add = [&] (const juce::File& entry)
        {
            struct stat info {};
            if (::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0)
                owners.insert (std::to_string (info.st_uid) + ":" + std::to_string (info.st_gid));
        };
        add (tree);
        for (const auto& entry : juce::RangedDirectoryIterator (tree, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
            add (entry.getFile());
        return owners;
    }

    /** Waits for a child process, at most `timeoutMs`; its wait status, or -1. */
    int waitForChild (pid_t pid, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
                return status;
            if (juce::Time::getMillisecondCounter() > deadline)
                return -1;
            juce::Thread::sleep (10);
        }
    }
    /** The id of an application that has ended already: the helper has nothing to wait for. */
    pid_t endedProcess()
    {
        const auto pid = ::fork();
        if (pid == 0)
            ::_exit (0);
        return pid > 0 && waitForChild (pid, 5000) != -1 ? pid : -1;
    }
}

class AppUpdateHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppUpdater::stagingRoot().createDirectory();
        ::chmod (AppUpdater::stagingRoot().getFullPathName().toRawUTF8(), 0700);
        unpacked = AppUpdater::stagingRoot().getChildFile ("1f00/unpacked");
        unpacked.createDirectory();

        vktest::makeAppBundle (installed, "echo old");
        helper = vktest::addUpdateHelper (installed);
    }

    /** Runs a helper to its end and returns what it printed. */
    static juce::String runHelper (const juce::File& tool, const juce::String& app, const juce::String& pid)
    {
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (juce::StringArray { tool.getFullPathName(), "--app", app, "--pid", pid }));
        const auto output = process.readAllProcessOutput();
        EXPECT_TRUE (process.waitForProcessToFinish (10000));
        return output;
    }

    /** The user's own update staging folder, where `staged` then puts a bundle. */
    juce::File stageFor (uid_t user)
    {
        const auto stagingRoot = AppUpdater::stagingRoot (user);
        vktest::makeStagingRoot (stagingRoot, user);
        unpacked = stagingRoot.getChildFile ("1f00/unpacked");
        return stagingRoot;
    }

    juce::File staged (const juce::String& name, const juce::String& script)
    {
        return vktest::makeAppBundle (unpacked.getChildFile (name), script);
    }

    const juce::File applications = vktest::processFolder().getChildFile ("Applications");
    const juce::File installed = applications.getChildFile (appName + ".app");
    juce::File helper, unpacked;
};

TEST_F (AppUpdateHelperTest, RefusesWhatDoesNotComeFromTheStagingFolder)
{
    const auto elsewhere = vktest::makeAppBundle (vktest::processFolder().getChildFile ("Downloads/" + appName + ".app"), "echo other");
    const auto loose = vktest::processFolder().getChildFile ("loose/AppUpdateHelper");
    loose.getParentDirectory().createDirectory();
    helper.copyFileTo (loose);
    loose.setExecutePermission (true);
    const auto self = juce::String (::getpid());  // alive: a helper that got as far as waiting would hang

    struct Case
    {
        const char* name;
        std::function<juce::String()> app;
        const char* reason;
        juce::File tool = {};
        juce::String pid = {};
    };
    const Case cases[] = {
        { "outside", [&] { return elsewhere.getFullPathName(); }, "is not inside" },
        { "climbing out", [&] { return unpacked.getFullPathName() + "/../../../Downloads/" + appName + ".app"; }, "not a plain path" },
        { "not a bundle", [&] { unpacked.getChildFile ("Folder/x").create(); return unpacked.getChildFile ("Folder").getFullPathName(); },
          "not an application bundle" },
        { "no program", [&] { unpacked.getChildFile ("Empty.app/Contents/Resources").createDirectory();
                              return unpacked.getChildFile ("Empty.app").getFullPathName(); },
          "has no program Contents/MacOS/Empty" },
        { "program not executable", [&] { const auto b = staged ("Plain.app", "echo");
                                          programOf (b).setExecutePermission (false);
                                          return b.getFullPathName(); },
          "has no program Contents/MacOS/Plain" },
        { "bundle is a link", [&] { juce::File::createSymbolicLink (unpacked.getChildFile ("Link.app"), elsewhere.getFullPathName(), true);
                                    return unpacked.getChildFile ("Link.app").getFullPathName(); },
          "is not a folder" },
        { "link leading out", [&] { const auto b = staged ("Out.app", "echo");
                                    juce::File::createSymbolicLink (b.getChildFile ("Contents/Secret"), elsewhere.getFullPathName(), true);
                                    return b.getFullPathName(); },
          "link leads out of its bundle" },
        { "helper outside a bundle", [&] { return staged (appName + ".app", "echo new").getFullPathName(); },
          "does not lie in an application bundle", loose },
        { "no process id", [&] { return staged (appName + ".app", "echo new").getFullPathName(); }, "not a process id: 12x",
          {}, "12x" },
    };

    const auto before = vktest::treeSnapshot (applications);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = runHelper (c.tool == juce::File() ? helper : c.tool, c.app(), c.pid.isEmpty() ? self : c.pid);
        EXPECT_TRUE (output.startsWith ("Refused: ")) << output;
        EXPECT_TRUE (output.contains (c.reason)) << output;
        EXPECT_TRUE (output.trimEnd().endsWith ("Result: nothing updated")) << output;
        EXPECT_EQ (vktest::treeSnapshot (applications), before);
    }

    // A staging folder that others may write to.
    ::chmod (AppUpdater::stagingRoot().getFullPathName().toRawUTF8(), 0777);
    const auto output = runHelper (helper, staged (appName + ".app", "echo new").getFullPathName(), self);
    EXPECT_TRUE (output.contains ("is not the requesting user's own")) << output;
    EXPECT_EQ (vktest::treeSnapshot (applications), before);
}

// Run by root on behalf of another user (pkexec tells which): the helper waits for that
// user's application to quit, and starts the new one as that user, with its environment.
// What the user changes in the staging folder during the wait is not installed: the helper
// took its copy before.
TEST_F (AppUpdateHelperTest, WaitsForTheAppThenReplacesItAndStartsTheNewOneAsItsUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto* nobody = ::getpwnam ("nobody");
    ASSERT_NE (nobody, nullptr);

    const auto markers = vktest::processFolder().getChildFile ("markers");
    markers.createDirectory();
    ::chmod (markers.getFullPathName().toRawUTF8(), 0777);
    const auto started = markers.getChildFile ("started");
    const auto stagingRoot = stageFor (nobody->pw_uid);
    const auto update = staged (appName + ".app", "printf '%s %s\\n' \"$(id -u)\" \"$VK_FROM_OLD_APP\" > '"
                                                      + started.getFullPathName() + "'");
    write (update.getChildFile ("Contents/Resources/new.txt"), "new");
    vktest::giveTo (stagingRoot.getChildFile ("1f00"), nobody->pw_uid);
    vktest::giveTo (installed, nobody->pw_uid);  // the user's own copy of the app

    // The old application: a process of that user with an environment of its own.
    const auto oldApp = ::fork();
    ASSERT_GE (oldApp, 0);
    if (oldApp == 0)
    {
        if (::setgid (nobody->pw_gid) != 0 || ::setuid (nobody->pw_uid) != 0)
            ::_exit (2);
        char* argv[] = { const_cast<char*> ("/bin/sleep"), const_cast<char*> ("60"), nullptr };
        char* envp[] = { const_cast<char*> ("VK_FROM_OLD_APP=the old app's"), const_cast<char*> ("PATH=/usr/bin:/bin"), nullptr };
        ::execve (argv[0], argv, envp);
        ::_exit (127);
    }

    // Until it has become that program, as that user, there is no environment to take.
    const auto oldAppEntry = "/proc/" + std::to_string (oldApp);
    ASSERT_TRUE (vktest::pumpUntil ([&]
    {
        struct stat info {};
        std::ifstream environment (oldAppEntry + "/environ");
        const std::string text { std::istreambuf_iterator<char> (environment), {} };
        return ::stat (oldAppEntry.c_str(), &info) == 0 && info.st_uid == nobody->pw_uid
            && text.find ("VK_FROM_OLD_APP=") != std::string::npos;
    }));

    ::setenv ("PKEXEC_UID", juce::String ((int) nobody->pw_uid).toRawUTF8(), 1);
    juce::ChildProcess process;
    const bool running = process.start (juce::StringArray { helper.getFullPathName(), "--app", update.getFullPathName(),
                                                            "--pid", juce::String (oldApp) });
    ::unsetenv ("PKEXEC_UID");
    ASSERT_TRUE (running);

    // While the application runs, nothing changes.
    std::string said;
    while (said.find ("Waiting for process") == std::string::npos)
    {
        char next = 0;  // one at a time: a larger read waits for the buffer to fill
        ASSERT_EQ (process.readProcessOutput (&next, 1), 1) << said;
        said += next;
    }
    auto output = juce::String::fromUTF8 (said.data(), (int) said.size());
    EXPECT_TRUE (process.isRunning());
    EXPECT_EQ (programOf (installed).loadFileAsString().trim(), "#!/bin/sh\necho old");
    EXPECT_FALSE (started.exists());

    programOf (update).replaceWithText ("#!/bin/sh\necho changed > '" + started.getFullPathName() + "'\n");
    write (update.getChildFile ("Contents/Resources/new.txt"), "changed");
    write (update.getChildFile ("Contents/Resources/late.txt"), "late");
    vktest::giveTo (update, nobody->pw_uid);

    ::kill (oldApp, SIGTERM);
    ASSERT_NE (waitForChild (oldApp, 5000), -1);

    output += process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (10000));
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("Started " + programOf (installed).getFullPathName() + " as user "
                                  + juce::String ((int) nobody->pw_uid))) << output;

    ASSERT_TRUE (vktest::pumpUntil ([&] { return started.loadFileAsString().endsWith ("\n"); }, 10000));
    EXPECT_EQ (started.loadFileAsString(), juce::String ((int) nobody->pw_uid) + " the old app's\n") << output;
    EXPECT_EQ (installed.getChildFile ("Contents/Resources/new.txt").loadFileAsString(), "new");
    EXPECT_FALSE (installed.getChildFile ("Contents/Resources/late.txt").exists());
    EXPECT_FALSE (installed.getChildFile ("Contents/Helpers").exists()) << "the old bundle went whole";
    EXPECT_EQ (applications.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

// The application quits as soon as the helper has started and is often gone before the helper
// can look at it: the new one still gets the caller's environment (its display, its home),
// not the helper's cleared one.
TEST_F (AppUpdateHelperTest, AnAppAlreadyGoneLeavesTheNewOneTheCallersEnvironment)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the helper without a password prompt";

    const auto started = vktest::processFolder().getChildFile ("started");
    const auto update = staged (appName + ".app", "printf '%s\\n' \"$VK_FROM_CALLER\" > '" + started.getFullPathName() + "'");

    const auto gone = endedProcess();
    ASSERT_GT (gone, 0);

    ::setenv ("VK_FROM_CALLER", "the caller's", 1);
    const auto output = runHelper (helper, update.getFullPathName(), juce::String (gone));
    ::unsetenv ("VK_FROM_CALLER");
    EXPECT_TRUE (output.contains ("Result: updated")) << output;

    ASSERT_TRUE (vktest::pumpUntil ([&] { return started.loadFileAsString().endsWith ("\n"); }, 10000)) << output;
    EXPECT_EQ (started.loadFileAsString(), "the caller's\n");
}

// Started from a terminal (pkexec in a shell), the helper sits in the user's foreground process
// group while it waits for the application: Ctrl-C, Ctrl-\, Ctrl-Z or the terminal's hang-up
// must neither end it nor leave its private copy in the Applications folder.
TEST_F (AppUpdateHelperTest, TheUsersTerminalCannotStopItHalfWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto user = vktest::testUser();
    const auto stagingRoot = stageFor (user);
    const auto update = staged (appName + ".app", "echo new");
    vktest::giveTo (stagingRoot.getChildFile ("1f00"), user);

    // Each run ends with the terminal closed; the keys come before.
    for (const std::string keys : { "\x03", "\x1c", "\x1a", "" })
    {
        SCOPED_TRACE (keys.empty() ? "hang-up" : "key " + std::to_string ((int) keys[0]));
        vktest::makeAppBundle (installed, "echo old");
        helper = vktest::addUpdateHelper (installed);
        vktest::giveTo (installed, user);  // the user's own copy: theirs to replace

        // The user's terminal. Keys that send a signal flush nothing, so a line typed after
        // them shows when they have been handled.
        const int master = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE (master, 0);
        ASSERT_EQ (::unlockpt (master), 0);
        const std::string terminal = ::ptsname (master);
        ASSERT_EQ (::chown (terminal.c_str(), user, (gid_t) -1), 0);
        const int typed = ::open (terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE (typed, 0);
        termios settings {};
        ASSERT_EQ (::tcgetattr (typed, &settings), 0);
        settings.c_lflag = (settings.c_lflag & ~(tcflag_t) ECHO) | NOFLSH | ISIG | ICANON;
        ASSERT_EQ (::tcsetattr (typed, TCSANOW, &settings), 0);

        const auto app = ::fork();  // runs until the terminal is closed
        ASSERT_GE (app, 0);
        if (app == 0)
        {
            ::pause();
            ::_exit (0);
        }
        auto closeTerminal = [&]
        {
            ::close (typed);
            ::close (master);  // the terminal window closed: a hang-up
            ::kill (app, SIGKILL);
            ::waitpid (app, nullptr, 0);  // until then it is still there to wait for
        };

        vktest::HelperLaunch launch;
        launch.arguments = { helper.getFullPathName().toStdString(), "--app", update.getFullPathName().toStdString(),
                             "--pid", std::to_string (app) };
        launch.environment = vktest::rootEnvironment (user);
        launch.inChild = [&]
        {
            // The helper leads a session on that terminal, in its foreground.
            ::setsid();
            ::dup2 (::open (terminal.c_str(), O_RDWR | O_CLOEXEC), STDIN_FILENO);
        };
        bool pressed = false;
        launch.onOutput = [&] (const std::string& output)
        {
            if (pressed || output.find ("Waiting for process") == std::string::npos)
                return;
            pressed = true;
            const auto typing = keys + "x\n";
            EXPECT_EQ (::write (master, typing.data(), typing.size()), (ssize_t) typing.size());
            EXPECT_TRUE (vktest::pumpUntil ([&] { int queued = 0; return ::ioctl (typed, FIONREAD, &queued) == 0 && queued >= 2; }));
            closeTerminal();
        };
        const auto run = vktest::runHelperProcess (launch);
        if (! pressed)
            closeTerminal();

        EXPECT_TRUE (pressed) << run.output;
        EXPECT_TRUE (run.exited) << "signal " << run.signal;
        EXPECT_EQ (run.status, 0) << run.output;
        EXPECT_NE (run.output.find ("Result: updated"), std::string::npos) << run.output;
        EXPECT_EQ (programOf (installed).loadFileAsString().trim(), "#!/bin/sh\necho new");
        EXPECT_EQ (applications.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}

// The helper run by root for an unprivileged user, as the elevation would, after an
// application that has ended already.
class AppUpdateHelperForUserTest : public AppUpdateHelperTest
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act for another user";
        AppUpdateHelperTest::SetUp();
        stagingRoot = stageFor (user);
        gone = endedProcess();
        ASSERT_GT (gone, 0);
    }

    /** A fresh copy of the app to replace, with the helper taken from `builtHelpers` in it,
        in a folder of mode `folderMode`; the user's own copy (and group) when `usersOwn`.
        Returns the new bundle, staged by the user. */
    juce::File freshCase (mode_t folderMode, bool usersOwn, const juce::File& builtHelpers = juce::File (VK_HELPERS_DIR))
    {
        applications.deleteRecursively();
        vktest::makeAppBundle (installed, "echo old");
        helper = vktest::addUpdateHelper (installed, builtHelpers);
        ::chmod (applications.getFullPathName().toRawUTF8(), folderMode);
        if (usersOwn)
        {
            vktest::giveTo (installed, user);
            ::lchown (installed.getFullPathName().toRawUTF8(), user, ::getpwuid (user)->pw_gid);
        }
        const auto update = staged (appName + ".app", "echo new");
        vktest::giveTo (stagingRoot.getChildFile ("1f00"), user);
        return update;
    }

    /** The helper replacing the copy with `update` for the user. */
    vktest::HelperLaunch launchFor (const juce::File& update) const
    {
        vktest::HelperLaunch launch;
        launch.arguments = { helper.getFullPathName().toStdString(), "--app", update.getFullPathName().toStdString(),
                             "--pid", std::to_string (gone) };
        launch.environment = vktest::rootEnvironment (user);
        return launch;
    }

    const uid_t user = vktest::testUser();
    juce::File stagingRoot;
    pid_t gone = 0;
};

// Run for one user, the helper inside another user's copy of the app must leave that copy
// alone: it replaces only a bundle the user could replace alone, as its owner or with write
// access to its folder, which a sticky folder (as /tmp) does not give over another's entry.
// The new bundle, links too, belongs to whoever owned the old one: the user's own copy stays
// the user's to repair or remove, root's stays root's.
TEST_F (AppUpdateHelperForUserTest, ReplacesOnlyABundleTheUserCouldReplaceAlone)
{
    const auto who = "user " + juce::String ((int) user);
    struct Case
    {
        const char* name;
        mode_t folderMode;
        bool usersOwn;
        juce::String refusal;  // empty: replaced
    };
    const Case cases[] = {
        { "another's bundle", 0755, false, "is not " + who + "'s own, and " + who + " may not write its folder" },
        { "another's bundle in a sticky folder", 01777, false, "is not " + who + "'s own, and its folder lets only owners replace entries" },
        { "another's bundle in a folder the user may write", 0777, false, {} },
        { "the user's own bundle", 0755, true, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto update = freshCase (c.folderMode, c.usersOwn);
        const auto link = update.getChildFile ("Contents/Current");
        juce::File::createSymbolicLink (link, "MacOS", true);
        vktest::giveTo (link, user);
        const auto before = vktest::treeSnapshot (applications);
        struct stat old {};
        ASSERT_EQ (::stat (installed.getFullPathName().toRawUTF8(), &old), 0);
        const auto oldOwner = std::to_string (old.st_uid) + ":" + std::to_string (old.st_gid);

        const auto run = vktest::runHelperProcess (launchFor (update));
        const juce::String output (run.output);

        if (c.refusal.isNotEmpty())
        {
            EXPECT_EQ (run.status, 1) << output;
            EXPECT_TRUE (output.startsWith ("Refused: the application to replace " + c.refusal)) << output;
            EXPECT_TRUE (output.endsWith ("Result: nothing updated\n")) << output;
            EXPECT_EQ (vktest::treeSnapshot (applications), before);
        }
        else
        {
            EXPECT_EQ (run.status, 0) << output;
            EXPECT_TRUE (output.contains ("Result: updated")) << output;
            EXPECT_EQ (programOf (installed).loadFileAsString().trim(), "#!/bin/sh\necho new");
            EXPECT_TRUE (installed.getChildFile ("Contents/Current").isSymbolicLink());
            EXPECT_EQ (ownersIn (installed), std::set<std::string> { oldOwner });
        }
    }
}

// A whole update: a process of its own plays the application (checks, downloads, starts the
// real helper from its bundle and stops its message loop, then quits); the helper replaces
// that bundle once the process has ended and starts the new application.
class AppUpdateRunTest : public vktest::BackendTest
{
protected:
    static constexpr const char* appQuitsLine = "The application quits now, its bundle as it was";

    static bool isTheQuittingApp() { return std::getenv ("VK_UPDATE_RUN_BACKEND") != nullptr; }

    void SetUp() override
    {
        if (! isTheQuittingApp())
            BackendTest::SetUp();
    }

    void TearDown() override
    {
        if (! isTheQuittingApp())
            BackendTest::TearDown();
    }

    static void playTheQuittingApp();
};

void AppUpdateRunTest::playTheQuittingApp()
{
    const auto helpers = juce::File (std::getenv ("VK_UPDATE_RUN_HELPERS"));
    AdminInstaller::setHelpersFolderForTesting (helpers);
    posthog::analyticsEnabled = true;

    supabase::Client client (std::getenv ("VK_UPDATE_RUN_BACKEND"), std::getenv ("VK_UPDATE_RUN_KEY"));
    AppUpdater updater (client);

    std::optional<AppUpdater::VersionInfo> release;
    bool checked = false;
    updater.checkForUpdate ([&] (std::optional<AppUpdater::VersionInfo> r) { release = r; checked = true; });
    ASSERT_TRUE (vktest::pumpUntil ([&] { return checked; }));
    ASSERT_TRUE (release.has_value());
    EXPECT_EQ (release->version, "1.1.0");

    std::mutex lock;
    juce::StringArray reports;
    bool failed = false;
    updater.installUpdate (*release,
                           [&] (const juce::String& s) { const std::lock_guard<std::mutex> g (lock); reports.add (s); },
                           [&] (int p) { const std::lock_guard<std::mutex> g (lock); reports.add (juce::String (p)); },
                           [&] { failed = true; });

    auto* messages = juce::MessageManager::getInstance();
    ASSERT_TRUE (vktest::pumpUntil ([&] { return failed || messages->hasStopMessageBeenSent(); }, 30000));
    EXPECT_FALSE (failed);
    {
        const std::lock_guard<std::mutex> g (lock);
        ASSERT_GE (reports.size(), 4);
        EXPECT_EQ (reports[0], "Downloading");
        EXPECT_EQ (reports[1], "0");
        EXPECT_EQ (reports[reports.size() - 2], "100");
        EXPECT_EQ (reports[reports.size() - 1], "Unpacking");
    }

    // The helper (its output goes to this process's log) says when it starts waiting for this
    // process; one that did not wait would have replaced the bundle soon after.
    const juce::File log (std::getenv ("VK_UPDATE_RUN_LOG"));
    const auto waiting = "Waiting for process " + juce::String (::getpid());
    for (int i = 0; i < 2000 && ! log.loadFileAsString().contains (waiting); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (log.loadFileAsString().contains (waiting));
    EXPECT_EQ (programOf (helpers.getParentDirectory().getParentDirectory()).loadFileAsString().trim(), "#!/bin/sh\necho old");

    // This process's last line: the helper replaces the bundle only after it, in the same log.
    std::cout << appQuitsLine << std::endl;
}

TEST_F (AppUpdateRunTest, TheHelperReplacesTheBundleOnceTheAppHasQuit)
{
    if (isTheQuittingApp())
        return playTheQuittingApp();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the helper without a password prompt";

    const auto applications = vktest::processFolder().getChildFile ("Applications");
    const auto installed = vktest::makeAppBundle (applications.getChildFile (appName + ".app"), "echo old");
    vktest::addUpdateHelper (installed);

    const auto started = vktest::processFolder().getChildFile ("started");
    const auto build = vktest::makeAppBundle (vktest::processFolder().getChildFile ("release/" + appName + ".app"),
                                              "id -u > '" + started.getFullPathName() + "'");
    write (build.getChildFile ("Contents/Frameworks/Core.framework/Versions/A/Core"), "core");
    juce::File::createSymbolicLink (build.getChildFile ("Contents/Frameworks/Core.framework/Versions/Current"), "A", true);
    standin::publishAppBuild (*backend, "1.1.0", build.getFullPathName().toStdString());

    // The process that plays the application: this test again, in that role.
    ::setenv ("VK_UPDATE_RUN_BACKEND", baseUrl().toRawUTF8(), 1);
    ::setenv ("VK_UPDATE_RUN_KEY", backend->options().anonKey.c_str(), 1);
    ::setenv ("VK_UPDATE_RUN_HELPERS", installed.getChildFile ("Contents/Helpers").getFullPathName().toRawUTF8(), 1);
    ::setenv ("POSTHOG_ENDPOINT", (baseUrl() + "/i/v0/e/").toRawUTF8(), 1);

    const auto log = vktest::processFolder().getChildFile ("app.log");
    ::setenv ("VK_UPDATE_RUN_LOG", log.getFullPathName().toRawUTF8(), 1);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&files, STDOUT_FILENO, STDERR_FILENO);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = "--gtest_filter=AppUpdateRunTest.TheHelperReplacesTheBundleOnceTheAppHasQuit";
    char* argv[] = { const_cast<char*> (self.c_str()), filter.data(), nullptr };
    pid_t app = -1;
    const auto spawned = ::posix_spawn (&app, self.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&files);
    for (auto* name : { "VK_UPDATE_RUN_BACKEND", "VK_UPDATE_RUN_KEY", "VK_UPDATE_RUN_HELPERS", "VK_UPDATE_RUN_LOG", "POSTHOG_ENDPOINT" })
        ::unsetenv (name);
    ASSERT_EQ (spawned, 0);

    const auto status = waitForChild (app, 60000);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << log.loadFileAsString();

    ASSERT_TRUE (vktest::pumpUntil ([&] { return log.loadFileAsString().contains ("Result: updated"); }, 20000))
        << log.loadFileAsString();
    const auto lines = log.loadFileAsString();
    ASSERT_TRUE (lines.contains (appQuitsLine)) << lines;
    EXPECT_LT (lines.indexOf (appQuitsLine), lines.indexOf ("Replaced ")) << "the bundle was replaced before the application quit";
    ASSERT_TRUE (vktest::pumpUntil ([&] { return started.loadFileAsString().endsWith ("\n"); }, 10000));
    EXPECT_EQ (started.loadFileAsString(), "0\n") << "root's own update runs as root";

    EXPECT_EQ (programOf (installed).loadFileAsString(), programOf (build).loadFileAsString());
    EXPECT_EQ (installed.getChildFile ("Contents/Frameworks/Core.framework/Versions/Current").getNativeLinkedTarget(), "A");
    EXPECT_FALSE (installed.getChildFile ("Contents/Helpers").exists());
    EXPECT_EQ (applications.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // The application recorded the update before it quit.
    bool recorded = false;
    for (auto& request : backend->requestsTo ("POST", "/i/v0/e/"))
    {
        const auto body = standin::json::parse (request.body);
        if (body["event"] == "app_updated")
        {
            recorded = true;
            EXPECT_EQ (body["properties"]["from_version"], "1.0.2");
            EXPECT_EQ (body["properties"]["to_version"], "1.1.0");
        }
    }
    EXPECT_TRUE (recorded);
}

// A process the helper starts as the user is the user's to stop: a stopped one holds the
// helper no longer than its limit; it is ended, and the helper says why. Asking whether the
// user may replace root's bundle changes nothing yet; the start of the new application comes
// after the update.
TEST_F (AppUpdateHelperForUserTest, AChildTheUserStopsIsWaitedForNoLongerThanItsLimit)
{
    const auto limit = " did not end within " + juce::String (vktest::shortLimitSeconds) + " seconds, and was ended\n";
    struct Case
    {
        const char* name;
        bool usersOwn;
        int status;
        juce::String output;
    };
    const Case cases[] = {
        { "root's bundle in a folder the user may write", false, 1,
          "Refused: a process of user " + juce::String ((int) user) + limit + "Result: nothing updated\n" },
        { "the user's own bundle", true, 3,
          "Failed: the new application's start" + limit + "Result: updated, not started\n" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto update = freshCase (0777, c.usersOwn, juce::File (VK_SHORT_LIMIT_HELPERS_DIR));
        const auto before = vktest::treeSnapshot (applications);

        vktest::expectTheStoppedChildWasEnded (vktest::runStoppingTheFirstChildOf (launchFor (update), user, vktest::processFolder()),
                                               user, c.status, c.output);
        if (c.usersOwn)
            EXPECT_EQ (programOf (installed).loadFileAsString().trim(), "#!/bin/sh\necho new");
        else
            EXPECT_EQ (vktest::treeSnapshot (applications), before);
    }
}

// The new application gets what the user's own start would have given it: the caller's
// umask, and no descriptor of the helper's (its output) or of its caller's beyond 0-2.
TEST_F (AppUpdateHelperTest, TheNewAppGetsTheCallersUmaskAndOnlyItsStandardDescriptors)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto user = vktest::testUser();
    const auto stagingRoot = stageFor (user);
    const auto markers = vktest::processFolder().getChildFile ("markers");
    markers.createDirectory();
    ::chmod (markers.getFullPathName().toRawUTF8(), 0777);
    const auto leftOpen = vktest::processFolder().getChildFile ("left open");
    leftOpen.replaceWithText ("the caller's");

    for (const mode_t mask : { 077, 002 })
    {
        SCOPED_TRACE (mask);
        vktest::makeAppBundle (installed, "echo old");
        helper = vktest::addUpdateHelper (installed);
        vktest::giveTo (installed, user);

        // The new application says who it is and then stays, to be looked at.
        const auto started = markers.getChildFile ("started-" + juce::String (mask));
        const auto update = staged (appName + ".app", "echo $$ > '" + started.getFullPathName() + ".new' && mv '"
                                                          + started.getFullPathName() + ".new' '" + started.getFullPathName()
                                                          + "' && exec /bin/sleep 60");
        vktest::giveTo (stagingRoot.getChildFile ("1f00"), user);

        const auto gone = endedProcess();
        ASSERT_GT (gone, 0);

        vktest::HelperLaunch launch;
        launch.arguments = { helper.getFullPathName().toStdString(), "--app", update.getFullPathName().toStdString(),
                             "--pid", std::to_string (gone) };
        launch.environment = vktest::rootEnvironment (user);
        const auto leftOpenPath = leftOpen.getFullPathName().toStdString();
        launch.inChild = [&]
        {
            ::umask (mask);
            ::open (leftOpenPath.c_str(), O_RDONLY);  // not closed at exec
        };
        const auto run = vktest::runHelperProcess (launch);
        EXPECT_EQ (run.status, 0) << run.output;
        EXPECT_NE (run.output.find ("Result: updated"), std::string::npos) << run.output;

        ASSERT_TRUE (vktest::pumpUntil ([&] { return started.existsAsFile(); }, 20000)) << run.output;
        const auto app = (pid_t) started.loadFileAsString().getIntValue();
        const auto entry = juce::File ("/proc/" + juce::String (app));
        // The app's own first action is its sleep: by then the loader has closed what it opened
        // to start it, and whatever is still open was handed over.
        const auto asleep = [&]
        {
            std::ifstream syscall (entry.getChildFile ("syscall").getFullPathName().toStdString());
            long number = -1;
            return (syscall >> number) && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
        };
        ASSERT_TRUE (vktest::pumpUntil (asleep, 20000)) << "the new application never reached its sleep";

        std::string umaskLine;
        std::ifstream status (entry.getChildFile ("status").getFullPathName().toStdString());
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("Umask:", 0) == 0)
                umaskLine = line;
        char expected[32];
        std::snprintf (expected, sizeof (expected), "Umask:\t%04o", (unsigned) mask);
        EXPECT_EQ (umaskLine, expected);

        juce::StringArray open;
        for (const auto& fd : juce::RangedDirectoryIterator (entry.getChildFile ("fd"), false, "*", juce::File::findFiles,
                                                             juce::File::FollowSymlinks::no))
            open.add (fd.getFile().getFileName() + " " + fd.getFile().getNativeLinkedTarget());
        open.sortNatural();
        EXPECT_EQ (open.joinIntoString (", "), "0 /dev/null, 1 /dev/null, 2 /dev/null");

        ::kill (app, SIGKILL);
    }
}

// The old application's environment is read out of that process's memory, which its user
// controls: no more than a cap is taken, and one beyond it is refused, with nothing changed.
TEST_F (AppUpdateHelperTest, AnEnvironmentBeyondItsCapIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto user = vktest::testUser();
    const auto stagingRoot = stageFor (user);
    const auto update = staged (appName + ".app", "echo new");
    vktest::giveTo (stagingRoot.getChildFile ("1f00"), user);
    vktest::giveTo (installed, user);
    const auto before = vktest::treeSnapshot (applications);

    // Over 4 MiB of variables, each below the kernel's limit for one; a larger stack lets a
    // program start with them.
    std::vector<std::string> variables;
    for (int i = 0; i < 36; ++i)
        variables.push_back ("VK_LARGE_" + std::to_string (i) + "=" + std::string (130000, 'x'));
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    const auto oldApp = ::fork();
    ASSERT_GE (oldApp, 0);
    if (oldApp == 0)
    {
        const rlimit stack { 64 << 20, 64 << 20 };
        if (::setrlimit (RLIMIT_STACK, &stack) != 0 || ::setgid (::getpwuid (user)->pw_gid) != 0 || ::setuid (user) != 0)
            ::_exit (2);
        char* argv[] = { const_cast<char*> ("/bin/sleep"), const_cast<char*> ("60"), nullptr };
        ::execve (argv[0], argv, envp.data());
        ::_exit (127);
    }
    const auto oldAppEntry = "/proc/" + std::to_string (oldApp);
    ASSERT_TRUE (vktest::pumpUntil ([&]
    {
        std::ifstream environment (oldAppEntry + "/environ");
        const std::string text { std::istreambuf_iterator<char> (environment), {} };
        return vktest::realUserOf (oldApp) == (long) user && text.find ("VK_LARGE_35=") != std::string::npos;
    })) << "the old application did not start";

    vktest::HelperLaunch launch;
    launch.arguments = { helper.getFullPathName().toStdString(), "--app", update.getFullPathName().toStdString(),
                         "--pid", std::to_string (oldApp) };
    launch.environment = vktest::rootEnvironment (user);
    const auto run = vktest::runHelperProcess (launch, 60000);
    ::kill (oldApp, SIGKILL);
    ::waitpid (oldApp, nullptr, 0);

    EXPECT_EQ (run.status, 1) << run.output;
    EXPECT_EQ (run.output, "Refused: the application's environment is larger than 4 MiB\nResult: nothing updated\n");
    EXPECT_EQ (vktest::treeSnapshot (applications), before);
}
