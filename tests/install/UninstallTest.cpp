// The uninstall road end to end: the planner reads the catalogue repository (fed by the
// in-process stand-in), and the real PluginUninstallHelper from the built bundle removes
// what a real install put under this test's system root.
#include "PackageFixture.h"
#include "Catalogue.h"
#include "HelperProcess.h"
#include "app/AppProperties.h"
#include "backend/DataRepository.h"
#include "install/AdminInstaller.h"
#include "install/InstallPlanner.h"
#include "install/UninstallPlanner.h"
#include "platform/SystemRoot.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <linux/capability.h>

using vktest::formats;
using zudivadad::AdminInstaller;

namespace
{
    // Maps a folder symbol such as "SystemVST3" to the destination PluginInstallChecker reports,
    // so expected paths come from the same lookup the checker uses.
    juce::File folderOf (const juce::String& symbol) { return PluginInstallChecker::getDestDirectory (symbol); }

    /** The uninstall helper run as root for the unprivileged test user, with a cleared environment. */
    vktest::HelperLaunch uninstallLaunch (const juce::StringArray& paths)
    {
        vktest::HelperLaunch launch;
        // The helper gets "--delete" and then each path as its own argument, in order; the tests
        // below index its output lines by that same order.
        launch.arguments = { vktest::helperTool ("PluginUninstallHelper"), "--delete" };
        for (auto& p : paths)
            launch.arguments.push_back (p.toStdString());
        launch.environment = vktest::rootEnvironment (vktest::testUser());
        return launch;
    }

    // Sets only the product id, title and format choice; every other field of the product keeps
    // its default.
    PluginToUninstall choice (int id, const juce::String& title, const FormatSelection& selection)
    {
        PluginToUninstall p;
        p.product.id = id;
        p.product.title = title;
        p.formats = selection;
        return p;
    }
}

// Adds to PackageTest the real helpers folder for AdminInstaller and an install of Foo that each
// test may ask for.
class UninstallTest : public vktest::PackageTest
{
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        // Points AdminInstaller at the built helpers; TearDown puts back an empty File before the
        // base teardown, so the override does not reach other tests.
        AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));
    }

    void TearDown() override
    {
        AdminInstaller::setHelpersFolderForTesting ({});
        PackageTest::TearDown();
    }

    /** Installs every part of Foo for real, and lists Foo (with that version) and Bar (with
        none) in the catalogue that the repository fetches. */
    void installFoo()
    {
        standin::PackageBuilder package ("Foo");
        package.bundle ("Foo.vst3", "SystemVST3", "1.0.0")
            .bundle ("Foo.component", "SystemAU", "1.0.0")
            .folder ("Foo Presets", "ApplicationData", 3, 100)
            .folder ("Foo", "ApplicationData", 2, 100);
        // publish returns the version whose manifest JSON goes into the catalogue row below.
        const auto version = publish (package, "foo.zip");

        standin::CatalogueTables tables;
        // Foo is product 1 and gets version row 10; Bar, product 2, gets no row, which the first
        // test relies on.
        tables.products = { { { "id", 1 }, { "title", "Foo" } }, { { "id", 2 }, { "title", "Bar" } } };
        tables.productVersions = { { { "id", 10 }, { "product_id", 1 }, { "version", "1.0.0" },
                                     { "created_at", "2024-05-01 10:00:00+00" },
                                     { "manifest", standin::json::parse (version.manifestJson.toStdString()) } } };
        standin::Catalogue::of (*backend).setTables (tables);

        juce::String output;
        // The progress and log callbacks do nothing; the plan goes straight to the real installer
        // with a 600000 ms limit, and its output is shown on failure.
        const auto plan = zudivadad::InstallPlanner::writePlanJson (version, client, session, [] (int) {},
                                                                    [] (const juce::String&) {}, formats (true, true, true, false));
        ASSERT_TRUE (AdminInstaller::runInstallerWithPlan (plan, output, 600000)) << output;
        // Kept for checkInstalled, which the tests compare against after removing.
        installed = version;

        DataRepository::getInstance().signIn (session, client);
        // The planner reads the repository, so this waits until the sign-in has fetched product
        // 1's latest version; a failed wait marks the test failed.
        ASSERT_TRUE (vktest::pumpUntil ([] { return DataRepository::getInstance().getLatestVersion (1).has_value(); }));
    }

    // What the uninstall callback delivered; done stays false if the callback never ran within the
    // wait.
    struct Outcome
    {
        bool done = false;
        bool ok = false;
        juce::String output;
        juce::Array<PluginToUninstall> selection;
    };

    Outcome uninstall (const juce::Array<PluginToUninstall>& selection, const juce::StringArray& paths)
    {
        // Held by shared_ptr so a callback that arrives after the wait has given up still writes
        // into live memory.
        auto outcome = std::make_shared<Outcome>();
        UninstallPlanner::startUninstall (selection, paths, [outcome] (const auto& s, bool ok, const juce::String& output)
        {
            // The planner must report back on the message thread.
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            *outcome = { true, ok, output, s };
        });
        // Pumps the message loop for up to 20000 ms; on timeout the returned Outcome has done
        // false.
        EXPECT_TRUE (vktest::pumpUntil ([outcome] { return outcome->done; }, 20000));
        return *outcome;
    }

    DownloadProductVersion installed;
};

TEST_F (UninstallTest, AudioUnitOnlyTakesTheBundleAndThePresetsButNotTheTitleFolder)
{
    installFoo();

    // Bar has no version in the catalogue: it adds nothing, whatever is chosen for it.
    const juce::Array<PluginToUninstall> selection { choice (2, "Bar", formats (true, true, true, true)),
                                                     choice (1, "Foo", formats (false, true, false, false)) };
    // Bar has id 2 and no version, so only Foo's AU choice counts: the component bundle and the
    // presets folder, in that order.
    const auto paths = UninstallPlanner::getPathsToDelete (selection);
    const auto component = folderOf ("SystemAU").getChildFile ("Foo.component").getFullPathName();
    const auto presets = folderOf ("ApplicationData").getChildFile ("Foo Presets").getFullPathName();
    ASSERT_EQ (paths, juce::StringArray (component, presets));

    const auto outcome = uninstall (selection, paths);
    EXPECT_TRUE (outcome.ok);
    // One "Removed" line per path in path order, then the count: 2 removed of 2 given.
    EXPECT_EQ (outcome.output, "Removed " + component + "\nRemoved " + presets + "\nResult: removed 2 of 2 paths");
    ASSERT_EQ (outcome.selection.size(), 2);
    // The callback returns the selection as given, Bar first and Foo second.
    EXPECT_EQ (outcome.selection[1].product.title, "Foo");
    EXPECT_TRUE (outcome.selection[1].formats.au);

    EXPECT_FALSE (juce::File (component).exists());
    EXPECT_FALSE (juce::File (presets).exists());
    // The title folder "Foo" is not part of an AU-only removal and stays, so checkInstalled still
    // sees the VST3 and the app data.
    EXPECT_TRUE (folderOf ("ApplicationData").getChildFile ("Foo").isDirectory());
    const auto info = PluginInstallChecker::checkInstalled (installed, {});
    EXPECT_TRUE (info.installed && info.hasVST3 && info.hasAppData);
    EXPECT_FALSE (info.hasAU);
}

TEST_F (UninstallTest, ContentTakesTheFolderNamedAfterTheProduct)
{
    installFoo();

    // With these flags the paths come in this order: the VST3 bundle, the component, the presets
    // folder and last the folder named after the product.
    const auto paths = UninstallPlanner::getPathsToDelete ({ choice (1, "Foo", formats (true, true, false, true)) });
    juce::StringArray expected;
    expected.add (folderOf ("SystemVST3").getChildFile ("Foo.vst3").getFullPathName());
    expected.add (folderOf ("SystemAU").getChildFile ("Foo.component").getFullPathName());
    expected.add (folderOf ("ApplicationData").getChildFile ("Foo Presets").getFullPathName());
    expected.add (folderOf ("ApplicationData").getChildFile ("Foo").getFullPathName());
    EXPECT_EQ (paths, expected);

    const auto outcome = uninstall ({ choice (1, "Foo", formats (true, true, false, true)) }, paths);
    EXPECT_TRUE (outcome.output.endsWith ("Result: removed 4 of 4 paths")) << outcome.output;

    // After all four are gone, checkInstalled reports nothing but the name, which equals a default
    // info named Foo.
    InstalledPluginInfo nothing;
    nothing.name = "Foo";
    EXPECT_EQ (PluginInstallChecker::checkInstalled (installed, {}), nothing);
    // The plug-in folders themselves stay, empty.
    for (auto* symbol : { "SystemVST3", "SystemAU", "ApplicationData" })
    {
        // Only the given paths go; each format's folder is left behind with no entries.
        EXPECT_TRUE (folderOf (symbol).isDirectory()) << symbol;
        EXPECT_EQ (folderOf (symbol).getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << symbol;
    }
}

TEST_F (UninstallTest, NoPathsStillRunsTheHelper)
{
    installFoo();
    const juce::Array<PluginToUninstall> selection { choice (2, "Bar", formats (true, true, true, true)) };
    // Bar has no version, so the plan is empty, yet the helper still runs and says so.
    ASSERT_TRUE (UninstallPlanner::getPathsToDelete (selection).isEmpty());

    // A snapshot of the whole system root shows that the run changed nothing.
    const auto before = vktest::treeSnapshot (platform::systemRoot());
    const auto outcome = uninstall (selection, {});
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.output, "Result: nothing to remove");
    EXPECT_EQ (outcome.selection.size(), 1);
    EXPECT_EQ (vktest::treeSnapshot (platform::systemRoot()), before);
}

TEST_F (UninstallTest, AMissingHelperIsReportedAsAFailure)
{
    // A folder this test never creates, so the helper cannot be found; no install is needed
    // because the run fails before any path is looked at.
    AdminInstaller::setHelpersFolderForTesting (vktest::processFolder().getChildFile ("no helpers"));
    const auto outcome = uninstall ({}, { "/Library/Audio/Plug-Ins/VST3/Foo.vst3" });
    // A missing helper fails the run even with a path given, and the output names where it looked.
    EXPECT_FALSE (outcome.ok);
    EXPECT_TRUE (outcome.output.startsWith ("Uninstall helper not found at: ")) << outcome.output;
}

// The helper itself, given paths by hand.
class UninstallHelperTest : public ::testing::Test
{
protected:
    // The same helper override as UninstallTest, but without PackageTest, so these tests write the
    // plug-in folders themselves.
    void SetUp() override { AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR)); }
    void TearDown() override { AdminInstaller::setHelpersFolderForTesting ({}); }

    /** Runs the helper on paths of which some are refused, which fails the run. */
    juce::StringArray run (const juce::StringArray& paths)
    {
        juce::String output;
        // Each case here includes a refused path, so the run is expected to report failure; the
        // output becomes one entry per line.
        EXPECT_FALSE (AdminInstaller::runUninstallerWithPaths (paths, output, 20000)) << output;
        return juce::StringArray::fromLines (output);
    }

    // Creates the parent folders first, and returns the file so callers can chain on to its
    // parents.
    static juce::File write (const juce::File& file, const juce::String& text = "keep")
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // A folder under the process folder but outside every plug-in folder, used as the place links
    // point to.
    const juce::File outside = vktest::processFolder().getChildFile ("outside");
};

TEST_F (UninstallHelperTest, RefusesEverythingOutsideThePluginFolders)
{
    const auto vst3 = folderOf ("SystemVST3");
    const auto keep = write (vst3.getChildFile ("Keep.vst3/Contents/Info.plist"));
    const auto gone = write (vst3.getChildFile ("Gone.vst3/Contents/Info.plist"));
    const auto secret = write (outside.getChildFile ("secret.txt"));
    const auto besideTheFolders = write (vst3.getSiblingFile ("readme.txt"));
    const auto userLibrary = write (platform::userLibraryFolder().getChildFile ("Foo/settings.txt"));
    // A snapshot of the whole process folder, to show that only the Gone bundle disappears.
    const auto before = vktest::treeSnapshot (vktest::processFolder());

    // Ten paths: eight refused for different reasons, one removable bundle and one that does not
    // exist.
    const auto lines = run ({ secret.getFullPathName(),
                              vst3.getFullPathName(),
                              vst3.getFullPathName() + "/",
                              besideTheFolders.getFullPathName(),
                              vst3.getFullPathName() + "/../readme.txt",
                              vst3.getFullPathName() + "/Keep.vst3/./Contents",
                              "Library/Audio/Plug-Ins/VST3/Keep.vst3",
                              userLibrary.getParentDirectory().getFullPathName(),
                              gone.getParentDirectory().getParentDirectory().getFullPathName(),
                              vst3.getChildFile ("Never There.vst3").getFullPathName() });

    // One line per path plus the result line.
    ASSERT_EQ (lines.size(), 11) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "Refused " + secret.getFullPathName() + ": not inside a plug-in folder");
    EXPECT_EQ (lines[1], "Refused " + vst3.getFullPathName() + ": not inside a plug-in folder");
    // The folder written with a trailing slash is refused by a different check than the bare
    // folder.
    EXPECT_TRUE (lines[2].endsWith ("is not inside " + vst3.getFullPathName())) << lines[2];
    EXPECT_TRUE (lines[3].endsWith (": not inside a plug-in folder")) << lines[3];
    // Paths with ".." or "." components are refused as not plain, whether or not they would
    // resolve inside the folder.
    EXPECT_TRUE (lines[4].contains ("is not a plain path inside")) << lines[4];
    EXPECT_TRUE (lines[5].contains ("is not a plain path inside")) << lines[5];
    EXPECT_EQ (lines[6], "Refused Library/Audio/Plug-Ins/VST3/Keep.vst3: not an absolute path");
    EXPECT_TRUE (lines[7].endsWith (": not inside a plug-in folder")) << lines[7];
    EXPECT_EQ (lines[8], "Removed " + gone.getParentDirectory().getParentDirectory().getFullPathName());
    EXPECT_EQ (lines[9], "Not found " + vst3.getChildFile ("Never There.vst3").getFullPathName());
    // The counts are 1 removed, 8 refused and 1 not found, which make up the 10; a missing path is
    // not counted as refused.
    EXPECT_EQ (lines[10], "Result: removed 1 of 10 paths, refused 8");

    auto expected = before;
    const auto goneBundle = gone.getParentDirectory().getParentDirectory().getRelativePathFrom (vktest::processFolder());
    // Drops every snapshot entry under the Gone bundle, matched by its path relative to the
    // process folder; everything else must be unchanged.
    for (int i = expected.size(); --i >= 0;)
        if (expected[i].startsWith (goneBundle))
            expected.remove (i);
    EXPECT_EQ (vktest::treeSnapshot (vktest::processFolder()), expected);
    EXPECT_TRUE (keep.existsAsFile());
}

TEST_F (UninstallHelperTest, NeverFollowsALinkOut)
{
    const auto victim = write (outside.getChildFile ("victim.txt"));
    write (outside.getChildFile ("Sub/file.txt"));
    const auto vst3 = folderOf ("SystemVST3");
    vst3.createDirectory();

    // A link inside a plug-in folder pointing out: a path through it is refused; the link
    // itself is removed as a link.
    const auto link = vst3.getChildFile ("Evil");
    // Evil is a link inside the VST3 folder that points at outside.
    ASSERT_TRUE (juce::File::createSymbolicLink (link, outside.getFullPathName(), true));
    // A bundle holding a link that points out: the bundle goes, what the link points at stays.
    write (vst3.getChildFile ("Foo.vst3/Contents/Info.plist"));
    // Escape sits inside the Foo bundle and also points at outside.
    ASSERT_TRUE (juce::File::createSymbolicLink (vst3.getChildFile ("Foo.vst3/Contents/Escape"), outside.getFullPathName(), true));
    // A plug-in folder that is itself a link somewhere else.
    const auto elsewhere = vktest::processFolder().getChildFile ("elsewhere");
    write (elsewhere.getChildFile ("Foo.component/Contents/Info.plist"));
    // The AU folder itself is a link to elsewhere.
    ASSERT_TRUE (juce::File::createSymbolicLink (folderOf ("SystemAU"), elsewhere.getFullPathName(), true));
    const auto outsideBefore = vktest::treeSnapshot (outside);
    const auto elsewhereBefore = vktest::treeSnapshot (elsewhere);

    // Two paths through Evil, one through the linked AU folder, the bundle holding Escape, and
    // Evil itself.
    const auto lines = run ({ link.getChildFile ("victim.txt").getFullPathName(),
                              link.getChildFile ("Sub").getFullPathName(),
                              folderOf ("SystemAU").getChildFile ("Foo.component").getFullPathName(),
                              vst3.getChildFile ("Foo.vst3").getFullPathName(),
                              link.getFullPathName() });

    // The counts: Foo.vst3 and the Evil link are removed, and the three paths that go through
    // links are refused.
    ASSERT_EQ (lines.size(), 6) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith (": not a folder (or a link): Evil")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith (": not a folder (or a link): Evil")) << lines[1];
    EXPECT_TRUE (lines[2].contains ("is a link or not a folder")) << lines[2];
    EXPECT_EQ (lines[3], "Removed " + vst3.getChildFile ("Foo.vst3").getFullPathName());
    EXPECT_EQ (lines[4], "Removed " + link.getFullPathName());
    EXPECT_EQ (lines[5], "Result: removed 2 of 5 paths, refused 3");

    // The link is gone as a link; the folder it pointed at and the file in it are intact.
    EXPECT_FALSE (link.existsAsFile() || link.isSymbolicLink());
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_EQ (victim.loadFileAsString(), "keep");
    EXPECT_EQ (vktest::treeSnapshot (outside), outsideBefore);
    EXPECT_EQ (vktest::treeSnapshot (elsewhere), elsewhereBefore);
}

// Two products may list the same shared folder: a path given twice, or one inside a path
// removed before it, is already gone, which is not a failure.
TEST_F (UninstallHelperTest, APathGivenTwiceOrInsideAnEarlierOneIsNotAFailure)
{
    const auto shared = folderOf ("ApplicationData").getChildFile ("Shared");
    write (shared.getChildFile ("Presets/a.preset"));
    const auto bundle = write (folderOf ("SystemVST3").getChildFile ("Foo.vst3/Contents/Info.plist")).getParentDirectory().getParentDirectory();

    juce::String output;
    // Shared comes first, so the later Presets path inside it and the repeated Shared are already
    // gone when their turn comes.
    EXPECT_TRUE (AdminInstaller::runUninstallerWithPaths ({ shared.getFullPathName(), bundle.getFullPathName(),
                                                            shared.getChildFile ("Presets").getFullPathName(),
                                                            shared.getFullPathName() },
                                                          output, 20000))
        << output;
    juce::StringArray expected;
    expected.add ("Removed " + shared.getFullPathName());
    expected.add ("Removed " + bundle.getFullPathName());
    // Both are reported as Not found and the run still succeeds: 2 removed of 4 given.
    expected.add ("Not found " + shared.getChildFile ("Presets").getFullPathName());
    expected.add ("Not found " + shared.getFullPathName());
    expected.add ("Result: removed 2 of 4 paths");
    EXPECT_EQ (juce::StringArray::fromLines (output), expected);
    EXPECT_FALSE (shared.exists() || bundle.exists());
}

// The settings file every user's app reads lies in the app's own folder, and another run's
// private copy or entry on its way out is that run's to finish: the uninstall helper, acting
// for a user, removes none of them, whatever the letter case.
TEST_F (UninstallHelperTest, NeitherTheAppsOwnFolderNorAnotherRunsPrivateCopyIsRemoved)
{
    // Acting for another user needs root; without it the case is skipped, not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";

    // The common settings file, written as a minimal properties document; its parent is the app's
    // own folder.
    const auto settings = write (AppProperties::commonFile (AppProperties::makeOptions()), "<?xml version=\"1.0\"?><PROPERTIES/>");
    const auto appFolder = settings.getParentDirectory();
    ASSERT_EQ (appFolder.getParentDirectory(), folderOf ("ApplicationData"));
    const auto vst3 = folderOf ("SystemVST3");
    // Private copies named like another run's: an incoming one and one on its way out.
    const auto incoming = vst3.getChildFile (".Tidal.vst3.incoming-0123456789abcdef");
    const auto removing = vst3.getChildFile (".Reef.vst3.removing-fedcba9876543210");
    write (incoming.getChildFile ("Tidal.vst3/Contents/MacOS/Tidal"), "program");
    write (removing.getChildFile ("Contents/Info.plist"), "plist");
    // Another run is at work on its private copy, and holds it as a running helper does: no
    // helper's start takes it for a leftover.
    const int running = ::open (incoming.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Non-blocking, so the test fails at once rather than waiting if the lock is already held.
    ASSERT_EQ (::flock (running, LOCK_EX | LOCK_NB), 0);

    const auto before = vktest::treeSnapshot (platform::systemRoot());

    // Seven paths: the app folder, the settings file and the app folder's name in upper case,
    // which is never created, then the two private copies and a path inside each.
    const juce::StringArray paths { appFolder.getFullPathName(),
                                    settings.getFullPathName(),
                                    appFolder.getSiblingFile (appFolder.getFileName().toUpperCase()).getFullPathName(),
                                    incoming.getFullPathName(),
                                    incoming.getChildFile ("Tidal.vst3/Contents/MacOS/Tidal").getFullPathName(),
                                    removing.getFullPathName(),
                                    removing.getChildFile ("Contents").getFullPathName() };
    const auto run = vktest::runHelperProcess (uninstallLaunch (paths));
    const auto lines = juce::StringArray::fromLines (juce::String (run.output).trimEnd());

    // Every path refused means exit status 1 and no change anywhere under the system root.
    EXPECT_EQ (run.status, 1) << run.output;
    ASSERT_EQ (lines.size(), paths.size() + 1) << run.output;
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_TRUE (lines[i].startsWith ("Refused " + paths[i] + ": ")) << lines[i];
    // The first three count as the app's own folder, the upper-case name included.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (lines[i].endsWith (": the app's own folder")) << lines[i];
    for (int i = 3; i < paths.size(); ++i)
        EXPECT_TRUE (lines[i].contains (": inside another run's private folder: .")) << lines[i];
    EXPECT_EQ (lines.strings.getLast(), "Result: removed 0 of 7 paths, refused 7");
    EXPECT_EQ (vktest::treeSnapshot (platform::systemRoot()), before);
    ::close (running);
}

// Each path found used to keep its folder open until the removal: past the helper's 1,024
// descriptors the rest were refused and blamed on links. However many paths, all go.
TEST_F (UninstallHelperTest, EveryOneOfManyPresentPathsIsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto vst3 = folderOf ("SystemVST3");
    juce::StringArray paths;
    // 1100 bundles, more than the 1,024 descriptors the helper has.
    for (int i = 0; i < 1100; ++i)
        paths.add (write (vst3.getChildFile ("P" + juce::String (i) + ".vst3/Contents/Info.plist")).getParentDirectory()
                       .getParentDirectory().getFullPathName());

    // A longer limit of 120000 ms for this many removals; only the last 2000 characters are shown
    // on failure.
    const auto run = vktest::runHelperProcess (uninstallLaunch (paths), 120000);
    const juce::String output (run.output);
    EXPECT_EQ (run.status, 0) << output.getLastCharacters (2000);
    EXPECT_TRUE (output.endsWith ("Result: removed 1100 of 1100 paths\n")) << output.getLastCharacters (2000);
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

// Running out of descriptors is not a link: a run short of them says what it is short of.
TEST_F (UninstallHelperTest, AShortageOfDescriptorsIsReportedAsSuch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto bundle = write (folderOf ("SystemVST3").getChildFile ("Foo.vst3/Contents/Info.plist")).getParentDirectory().getParentDirectory();

    // The usual root environment; inChild then leaves the helper only one free descriptor.
    auto launch = uninstallLaunch ({ bundle.getFullPathName() });
    launch.inChild = []
    {
        // Without the capability the helper cannot raise the hard limit again: one descriptor
        // beyond the standard three.
        ::prctl (PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0);
        ::close_range (3, ~0u, 0);
        const struct rlimit few { 4, 4 };
        ::setrlimit (RLIMIT_NOFILE, &few);
    };
    const auto run = vktest::runHelperProcess (launch);
    const juce::String output (run.output);
    EXPECT_EQ (run.status, 1) << output;
    // The message names the Library folder under the system root, which could not be opened,
    // together with the text for EMFILE.
    EXPECT_TRUE (output.contains (juce::String ("cannot open ") + platform::systemRoot().getChildFile ("Library").getFullPathName()
                                  + ": " + juce::String (std::strerror (EMFILE)))) << output;
    // Links are not mentioned anywhere, so the shortage is not mistaken for one.
    EXPECT_FALSE (output.contains ("link")) << output;
    // The bundle survives the failed run.
    EXPECT_TRUE (bundle.isDirectory());
}

// A host may hold a bundle through a thread with a descriptor table of its own, or have its
// working or root folder inside it: each is use, and nothing is removed meanwhile.
TEST_F (UninstallHelperTest, AThreadsOwnDescriptorsAndWorkingAndRootFoldersAreUse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const auto bundle = folderOf ("SystemVST3").getChildFile ("Foo.vst3");
    const auto program = write (bundle.getChildFile ("Contents/MacOS/Foo"));
    const auto launch = uninstallLaunch ({ bundle.getFullPathName() });
    // Each in-use report starts with this text, followed by the holding process's pid and a name
    // in parentheses.
    const auto inUse = "In use: " + bundle.getFullPathName() + " is open in process ";

    // A thread that unshares its descriptor table and opens the program: only that thread's
    // table holds it, not the process's.
    std::atomic<int> holding { 0 };  // 1 while it holds the file, -1 when it could not
    std::atomic<bool> letGo { false };
    // After unsharing CLONE_FILES, the thread opens the program only in its own table and keeps it
    // until letGo; holding tells the main thread how that went.
    std::thread holder ([&]
    {
        const int fd = ::unshare (CLONE_FILES) == 0 ? ::open (program.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC) : -1;
        holding = fd >= 0 ? 1 : -1;
        while (! letGo)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ::close (fd);
    });
    // Waits until the thread has opened the file or failed; -1 ends the test here.
    while (holding == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_EQ (holding, 1);
    auto run = vktest::runHelperProcess (launch);
    // Released only after the helper run returns, so the file is held for the whole run.
    letGo = true;
    holder.join();
    // The holder is a thread of this test process, so the reported pid is getpid().
    EXPECT_TRUE (juce::String (run.output).startsWith (inUse + juce::String (::getpid()) + " (")) << run.output;
    EXPECT_TRUE (bundle.isDirectory());

    // Processes parked inside the bundle: one working there, one with its root there.
    struct Case
    {
        const char* name;
        std::function<void()> inChild;
    };
    const auto contents = bundle.getChildFile ("Contents").getFullPathName();
    const auto contentsPath = contents.toStdString();
    // Each case forks a child that parks in Contents, as its working folder or as its root, and
    // waits in pause until it is killed.
    const Case cases[] = {
        { "working folder", [&] { if (::chdir (contentsPath.c_str()) != 0) ::_exit (1); } },
        { "root folder", [&] { if (::chroot (contentsPath.c_str()) != 0) ::_exit (1); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (program);  // again, should a case before have lost it
        const auto parked = ::fork();
        ASSERT_GE (parked, 0);
        if (parked == 0)
        {
            c.inChild();
            for (;;)
                ::pause();
        }
        const auto entry = "/proc/" + juce::String (parked);
        // Waits until /proc shows the child's cwd or root at Contents, so the helper does not run
        // before the child has moved.
        ASSERT_TRUE (vktest::pumpUntil ([&]
        {
            return juce::File (entry + "/cwd").getLinkedTarget().getFullPathName() == contents
                || juce::File (entry + "/root").getLinkedTarget().getFullPathName() == contents;
        }));

        // The child is killed and reaped straight after the run, so the next case starts with
        // nothing holding the bundle.
        run = vktest::runHelperProcess (launch);
        ::kill (parked, SIGKILL);
        ::waitpid (parked, nullptr, 0);
        EXPECT_TRUE (juce::String (run.output).startsWith (inUse + juce::String (parked) + " (")) << run.output;
        EXPECT_TRUE (juce::String (run.output).endsWith ("Result: nothing removed, files in use\n")) << run.output;
        EXPECT_TRUE (bundle.isDirectory());
    }

    // With nothing holding it, the same launch succeeds and removes the bundle.
    run = vktest::runHelperProcess (launch);
    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_FALSE (bundle.exists());
}

TEST_F (UninstallHelperTest, UsageWithoutDelete)
{
    juce::ChildProcess process;
    // Started directly, not as root; "--plan" is not an accepted mode.
    ASSERT_TRUE (process.start (juce::StringArray { juce::File (VK_HELPERS_DIR).getChildFile ("PluginUninstallHelper").getFullPathName(),
                                                    "--plan", folderOf ("SystemVST3").getFullPathName() }));
    EXPECT_TRUE (process.readAllProcessOutput().startsWith ("Usage: PluginUninstallHelper --delete"));
    ASSERT_TRUE (process.waitForProcessToFinish (5000));
    // Usage errors exit with 2, unlike the 1 of a failed removal.
    EXPECT_EQ (process.getExitCode(), 2u);
}

// A plug-in host that has a product loaded keeps its files open or mapped. While it runs the
// helper removes nothing of the run at all, says "In use" and fails; once the host has quit,
// the same run removes everything.
TEST_F (UninstallTest, NothingIsRemovedWhileARunningProcessUsesAFile)
{
    installFoo();
    const auto bar = folderOf ("SystemVST3").getChildFile ("Bar.vst3");
    // An empty Info.plist makes Bar.vst3 a bundle with no catalogue entry; it is still given as a
    // path.
    bar.getChildFile ("Contents/Info.plist").create();

    const auto vst3 = folderOf ("SystemVST3").getChildFile ("Foo.vst3");
    const auto component = folderOf ("SystemAU").getChildFile ("Foo.component");
    const auto presets = folderOf ("ApplicationData").getChildFile ("Foo Presets");
    const juce::StringArray paths { vst3.getFullPathName(), component.getFullPathName(),
                                    presets.getFullPathName(), bar.getFullPathName() };

    // A host holding the VST3's program open ...
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    // The child's stdin is Foo's VST3 program, opened before sleep starts, and the child gets an
    // empty environment.
    posix_spawn_file_actions_addopen (&files, STDIN_FILENO, vst3.getChildFile ("Contents/MacOS/Foo").getFullPathName().toRawUTF8(),
                                      O_RDONLY, 0);
    char* argv[] = { const_cast<char*> ("/bin/sleep"), const_cast<char*> ("60"), nullptr };
    char* envp[] = { nullptr };
    pid_t host = -1;
    ASSERT_EQ (::posix_spawn (&host, argv[0], &files, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy (&files);

    // ... and this process mapping the Audio Unit's, with no descriptor left open.
    const auto mappedFile = component.getChildFile ("Contents/MacOS/Foo").getFullPathName();
    // Maps one page of the AU program and closes the descriptor, so only the mapping shows the
    // use.
    const int fd = ::open (mappedFile.toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);
    auto* mapped = ::mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close (fd);
    ASSERT_NE (mapped, MAP_FAILED);

    // Waits until the spawned child is running sleep, by which time its stdin is open.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return juce::File ("/proc/" + juce::String (host) + "/comm").loadFileAsString().startsWith ("sleep"); }));
    // A snapshot of the system root's Library, to prove that the refused run changes nothing in
    // it.
    const auto before = vktest::treeSnapshot (platform::systemRoot().getChildFile ("Library"));

    const auto launch = uninstallLaunch (paths);
    const auto refused = vktest::runHelperProcess (launch);
    const auto lines = juce::StringArray::fromLines (juce::String (refused.output).trim());
    // Two in-use lines and the result; the presets folder and Bar are not mentioned, yet they are
    // kept too.
    ASSERT_EQ (lines.size(), 3) << refused.output;
    EXPECT_EQ (lines[0], "In use: " + vst3.getFullPathName() + " is open in process " + juce::String (host) + " (sleep)");
    EXPECT_TRUE (lines[1].startsWith ("In use: " + component.getFullPathName() + " is open in process " + juce::String (::getpid())))
        << lines[1];
    EXPECT_EQ (lines[2], "Result: nothing removed, files in use");
    EXPECT_TRUE (refused.exited);
    EXPECT_EQ (refused.status, 1);
    EXPECT_EQ (vktest::treeSnapshot (platform::systemRoot().getChildFile ("Library")), before);

    // Through the runner the page sees the text that tells this case apart.
    const auto outcome = uninstall ({ choice (1, "Foo", formats (true, true, false, false)) }, paths);
    EXPECT_TRUE (outcome.output.contains ("In use")) << outcome.output;
    EXPECT_TRUE (vst3.isDirectory() && component.isDirectory() && presets.isDirectory() && bar.isDirectory());

    ::munmap (mapped, 4096);
    ::kill (host, SIGKILL);
    // The host is reaped so that nothing holds the program when the helper runs again.
    ASSERT_EQ (::waitpid (host, nullptr, 0), host);

    // The same launch, with both uses gone, removes all four.
    const auto removed = vktest::runHelperProcess (launch);
    EXPECT_EQ (removed.status, 0) << removed.output;
    EXPECT_TRUE (juce::String (removed.output).endsWith ("Result: removed 4 of 4 paths\n")) << removed.output;
    EXPECT_FALSE (vst3.exists() || component.exists() || presets.exists() || bar.exists());
}
