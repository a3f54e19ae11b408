// The three helpers run as root for an unprivileged user, as an attacker on this machine
// would start them: raw argument bytes, a cleared environment, a setuid copy, staged files
// that are not the user's own, trees beyond the copy caps, tiny inherited limits and an
// output nobody reads.
#include "HelperProcess.h"
#include "PackageFixture.h"
#include "app/AppProperties.h"
#include "install/AppUpdater.h"
#include "install/InstallPlanner.h"
#include "install/PrivilegedFiles.h"
#include "platform/SystemRoot.h"

#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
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
