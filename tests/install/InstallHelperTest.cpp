// The real PluginInstallHelper from the built bundle, run through the real runner (as root
// here, so without a password prompt) under this test's system root.
#include "PackageFixture.h"
#include "install/AdminInstaller.h"
#include "install/InstallPlanner.h"
#include "platform/SystemRoot.h"

#include <sys/stat.h>
#include <unistd.h>

using zudivadad::AdminInstaller;
using zudivadad::InstallPlanner;

namespace
{
    // Maps a destination symbol to its folder through the same checker the app uses, so installed
    // paths are compared with where the app itself would look.
    juce::File folderOf (const juce::String& symbol) { return PluginInstallChecker::getDestDirectory (symbol); }

    // Only VST3, AU and AAX can be chosen; the CLAP, presets folder and manual are installed
    // whatever is picked, so this selection gives 6 moves and VST3 alone gives 4.
    FormatSelection allFormats()
    {
        FormatSelection s;
        s.vst3 = s.au = s.aax = true;
        return s;
    }

    // Four bundles, a presets folder of 4 files and a manual whose text carries the version, so a
    // later check can tell which install wrote the manual.
    standin::PackageBuilder tidal (const std::string& version)
    {
        standin::PackageBuilder package ("Tidal");
        package.bundle ("Tidal.vst3", "SystemVST3", version)
            .bundle ("Tidal.component", "SystemAU", version)
            .bundle ("Tidal.aaxplugin", "SystemAAX", version)
            .bundle ("Tidal.clap", "SystemCLAP", version)
            .folder ("Tidal Presets", "ApplicationData", 4, 300)
            .file ("Tidal Manual.pdf", "ApplicationData", "%PDF manual " + version);
        return package;
    }

    /** Renders the plan the helper reads, from (stagedFile, symbol, subPath) triples. */
    juce::String planText (const juce::File& stagingDir, std::initializer_list<std::array<juce::String, 3>> moves)
    {
        // Each triple becomes one object in the "moves" array, with the staged path, the
        // destination symbol and the single name under that symbol's folder.
        juce::Array<juce::var> list;
        for (auto& m : moves)
        {
            // The var takes reference-counted ownership of the object, so the raw new is not
            // deleted here.
            auto* move = new juce::DynamicObject();
            move->setProperty ("stagedFile", m[0]);
            move->setProperty ("destSymbol", m[1]);
            move->setProperty ("destSubPath", m[2]);
            list.add (juce::var (move));
        }
        // The plan is written by hand here, not by the planner, so tests can put in paths and
        // names the planner would never produce.
        auto* plan = new juce::DynamicObject();
        plan->setProperty ("stagingDir", stagingDir.getFullPathName());
        plan->setProperty ("moves", list);
        // Rendered on one line; the helper only sees the text, so its layout does not matter.
        return juce::JSON::toString (juce::var (plan), true);
    }
}

class InstallHelperTest : public vktest::PackageTest
{
protected:
    // Points the runner at the freshly built helpers; the assertion makes a missing build fail
    // here instead of as a confusing refusal in every test.
    void SetUp() override
    {
        PackageTest::SetUp();
        AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));
        ASSERT_TRUE (juce::File (VK_HELPERS_DIR).getChildFile ("PluginInstallHelper").existsAsFile());
    }

    // Clears the override before the base tear-down so no later test runs against this folder by
    // accident.
    void TearDown() override
    {
        AdminInstaller::setHelpersFolderForTesting ({});
        PackageTest::TearDown();
    }

    // The real planner downloads and unpacks through the fixture's client and session, ignoring
    // progress and status, and returns the plan file; its parent's parent is the staging folder.
    juce::File stage (const DownloadProductVersion& version, const FormatSelection& selection)
    {
        return InstallPlanner::writePlanJson (version, client, session, [] (int) {}, [] (const juce::String&) {}, selection);
    }

    // The long time-out only keeps a hung helper from holding the run; the helper's text lands in
    // output.
    bool install (const DownloadProductVersion& version, const FormatSelection& selection)
    {
        return AdminInstaller::runInstallerWithPlan (stage (version, selection), output, 600000);
    }

    /** A staging folder made by hand, as the app's would be, with a plan written into it. */
    juce::File handMadeStaging()
    {
        // The staging root must be private to the requesting user: the helper refuses one others
        // may write to, as the 0777 case further down shows.
        zudivadad::installStagingRoot().createDirectory();
        ::chmod (zudivadad::installStagingRoot().getFullPathName().toRawUTF8(), 0700);
        // Any fixed name inside the staging root works; the plan is then written into its unpacked
        // folder.
        const auto staging = zudivadad::installStagingRoot().getChildFile ("1f00");
        staging.getChildFile ("unpacked").createDirectory();
        return staging;
    }

    /** Runs the helper on a plan; the helper must refuse it and leave both trees as they were. */
    void expectRefused (const juce::File& staging, const juce::String& plan, const juce::String& reason)
    {
        // Goes through raw bytes so the same checks serve both text plans and plans holding bytes
        // that are not valid UTF-8.
        expectRefused (staging, juce::MemoryBlock (plan.toRawUTF8(), plan.getNumBytesAsUTF8()), reason);
    }

    void expectRefused (const juce::File& staging, const juce::MemoryBlock& plan, const juce::String& reason)
    {
        // The plan sits where the planner would put it, inside the staging folder's unpacked
        // folder.
        const auto planFile = staging.getChildFile ("unpacked/plan.json");
        planFile.replaceWithData (plan.getData(), plan.getSize());

        // Both trees are snapshotted before the run so any change made before the refusal, on
        // either side, fails the comparison below.
        const auto stagedBefore = vktest::treeSnapshot (zudivadad::installStagingRoot());
        const auto systemBefore = vktest::treeSnapshot (platform::systemRoot());

        EXPECT_FALSE (AdminInstaller::runInstallerWithPlan (planFile, output, 600000));
        // A refusal must begin with "Refused: ", name the reason somewhere and end with the fixed
        // result line; all three are checked.
        EXPECT_TRUE (output.startsWith ("Refused: ")) << output;
        EXPECT_TRUE (output.contains (reason)) << output;
        EXPECT_TRUE (output.endsWith ("Result: plan refused, nothing changed")) << output;

        EXPECT_EQ (vktest::treeSnapshot (zudivadad::installStagingRoot()), stagedBefore);
        EXPECT_EQ (vktest::treeSnapshot (platform::systemRoot()), systemBefore);
    }

    // The helper's text from the latest run, checked by the tests and streamed into each failure
    // message.
    juce::String output;
};

TEST_F (InstallHelperTest, InstallsARealPackageEndToEnd)
{
    const auto version = publish (tidal ("1.0.0"), "tidal-1.0.0.zip", "1.0.0");

    // Before anything is installed the checker reports only the name, with every flag and the
    // version left at their defaults.
    const FormatSelection none;
    InstalledPluginInfo nothing;
    nothing.name = "Tidal";
    EXPECT_EQ (PluginInstallChecker::checkInstalled (version, none), nothing);

    const auto planFile = stage (version, allFormats());
    const auto stagingDir = planFile.getParentDirectory().getParentDirectory();
    ASSERT_TRUE (AdminInstaller::runInstallerWithPlan (planFile, output, 600000)) << output;

    const auto lines = juce::StringArray::fromLines (output);
    // Six moves give six "Installed" lines plus the closing result line.
    ASSERT_EQ (lines.size(), 7) << output;
    // The VST3 comes first, in the order the package lists its bundles, and its destination is the
    // single name under the VST3 folder.
    EXPECT_EQ (lines[0], "Installed " + stagingDir.getFullPathName() + "/unpacked/Tidal.vst3 -> "
                             + folderOf ("SystemVST3").getChildFile ("Tidal.vst3").getFullPathName());
    EXPECT_EQ (lines[6], "Result: installed 6 of 6 moves");

    InstalledPluginInfo expected;
    expected.name = "Tidal";
    expected.installed = true;
    expected.version = "1.0.0";
    expected.hasVST3 = expected.hasAU = expected.hasAAX = expected.hasAppData = true;
    EXPECT_EQ (PluginInstallChecker::checkInstalled (version, none), expected);

    // Whole trees, in the folders of their symbols; system-owned, nothing set-id.
    const auto binary = folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/MacOS/Tidal");
    EXPECT_EQ (binary.getSize(), 4096);
    EXPECT_EQ (folderOf ("ApplicationData").getChildFile ("Tidal Presets").getNumberOfChildFiles (juce::File::findFiles), 4);
    EXPECT_TRUE (folderOf ("SystemCLAP").getChildFile ("Tidal.clap/Contents/Info.plist").existsAsFile());
    struct stat info {};
    ASSERT_EQ (::stat (binary.getFullPathName().toRawUTF8(), &info), 0);
    // The installed files belong to the user the helper ran as, root here, not to whoever staged
    // them.
    EXPECT_EQ (info.st_uid, ::geteuid());
    // 07022 covers set-user-id, set-group-id, sticky, group-write and other-write; every one of
    // them must be clear.
    EXPECT_EQ (info.st_mode & 07022, 0u);

    // The helper takes its staging folder away when it is done; no temporary entries remain.
    EXPECT_FALSE (stagingDir.exists());
    // The ".*" pattern finds only hidden entries, so a leftover temporary name in the VST3 folder
    // would show up here.
    EXPECT_EQ (folderOf ("SystemVST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST_F (InstallHelperTest, AnUpdateReplacesTheOldBundlesWhole)
{
    auto old = tidal ("1.0.0");
    // A file only the old bundle has; it must be gone after the update, which shows the bundle is
    // replaced and not merged.
    old.file ("Tidal.vst3/Contents/Resources/old-only.txt", "SystemVST3", "gone after the update");
    ASSERT_TRUE (install (publish (old, "tidal-1.0.0.zip", "1.0.0"), allFormats())) << output;
    ASSERT_TRUE (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/Resources/old-only.txt").existsAsFile());

    // An update passes the formats found on disk; here only VST3 and the content.
    const auto newer = publish (tidal ("1.1.0"), "tidal-1.1.0.zip", "1.1.0");
    // Only VST3 is picked, so 4 moves run: the VST3, the CLAP, the presets and the manual.
    FormatSelection found;
    found.vst3 = true;
    ASSERT_TRUE (install (newer, found)) << output;
    EXPECT_TRUE (output.endsWith ("Result: installed 4 of 4 moves")) << output;

    EXPECT_FALSE (folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/Resources/old-only.txt").exists());
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (folderOf ("SystemVST3").getChildFile ("Tidal.vst3")), "1.1.0");
    // The AU was not chosen this time, so it keeps the old version.
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (folderOf ("SystemAU").getChildFile ("Tidal.component")), "1.0.0");
    // The version comes from the last bundle found in manifest order: the CLAP, which as
    // content is always installed.
    EXPECT_EQ (PluginInstallChecker::checkInstalled (newer, {}).version, "1.1.0");
    // The manual is content, installed on every run, so it now carries the new version.
    EXPECT_EQ (folderOf ("ApplicationData").getChildFile ("Tidal Manual.pdf").loadFileAsString(), "%PDF manual 1.1.0");
}

TEST_F (InstallHelperTest, VST3OnlyLeavesTheOtherFormatsOut)
{
    const auto version = publish (tidal ("2.0.0"), "tidal.zip", "2.0.0");
    FormatSelection vst3;
    vst3.vst3 = true;
    ASSERT_TRUE (install (version, vst3)) << output;

    const auto info = PluginInstallChecker::checkInstalled (version, {});
    EXPECT_TRUE (info.installed);
    EXPECT_TRUE (info.hasVST3);
    EXPECT_FALSE (info.hasAU || info.hasAAX);
    // Checked against no selection, nothing is missing; asked for all formats, the AU and AAX are
    // missing and a repair is called for.
    EXPECT_FALSE (info.needsRepair);
    EXPECT_TRUE (PluginInstallChecker::checkInstalled (version, allFormats()).needsRepair);
}

TEST_F (InstallHelperTest, AnEmptyPlanChangesNothing)
{
    // The only bundle is an AU while only VST3 is chosen, and this package has no content, so the
    // plan holds no moves.
    standin::PackageBuilder package ("Tidal");
    package.bundle ("Tidal.component", "SystemAU", "1.0");
    FormatSelection vst3;
    vst3.vst3 = true;

    // A snapshot of the whole Library shows a plan without moves writes nothing there, not even
    // empty folders.
    const auto library = platform::systemRoot().getChildFile ("Library");
    const auto before = vktest::treeSnapshot (library);
    ASSERT_TRUE (install (publish (package, "au.zip"), vst3)) << output;
    EXPECT_EQ (output, "Result: installed 0 of 0 moves");
    EXPECT_EQ (vktest::treeSnapshot (library), before);
}

TEST_F (InstallHelperTest, LinksInsideABundleAreKeptWhenTheyStayInside)
{
    // Each link stays inside the bundle: one names a sibling, one resolves through another link,
    // and one climbs a level but lands back inside.
    standin::PackageBuilder package ("Tidal");
    package.bundle ("Tidal.vst3", "SystemVST3", "1.0.0")
        .file ("Tidal.vst3/Contents/Frameworks/Core.framework/Versions/A/Core", "SystemVST3", "core")
        .link ("Tidal.vst3/Contents/Frameworks/Core.framework/Versions/Current", "A")
        .link ("Tidal.vst3/Contents/Frameworks/Core.framework/Core", "Versions/Current/Core")
        .link ("Tidal.vst3/Contents/Resources/Shared", "../Frameworks/Core.framework");
    ASSERT_TRUE (install (publish (package, "links.zip"), allFormats())) << output;

    const auto framework = folderOf ("SystemVST3").getChildFile ("Tidal.vst3/Contents/Frameworks/Core.framework");
    EXPECT_TRUE (framework.getChildFile ("Versions/Current").isSymbolicLink());
    EXPECT_EQ (framework.getChildFile ("Versions/Current").getNativeLinkedTarget(), "A");
    // Reading through two links in a row proves the chain still resolves after the move.
    EXPECT_EQ (framework.getChildFile ("Core").loadFileAsString(), "core");
}

TEST_F (InstallHelperTest, RefusesPlansThatLeaveTheStagingFolder)
{
    const auto staging = handMadeStaging();
    const auto unpacked = staging.getChildFile ("unpacked");
    unpacked.getChildFile ("Tidal.vst3/Contents/Info.plist").replaceWithText (standin::infoPlist ("Tidal", "1.0"));
    const auto bundle = unpacked.getChildFile ("Tidal.vst3").getFullPathName();
    const auto elsewhere = vktest::processFolder().getChildFile ("elsewhere.vst3");
    elsewhere.getChildFile ("Contents/Info.plist").create();

    // A staged path outside the staging folder is refused outright.
    expectRefused (staging, planText (staging, { { elsewhere.getFullPathName(), "SystemVST3", "X.vst3" } }), "not inside");
    // Any ".." makes the path not plain, so it is refused before it is resolved.
    expectRefused (staging, planText (staging, { { unpacked.getFullPathName() + "/../../../../elsewhere.vst3", "SystemVST3", "X.vst3" } }),
                   "not a plain path");
    // Even a ".." that comes back to the same bundle is refused, and the valid first move is not
    // carried out either: the whole plan fails.
    expectRefused (staging, planText (staging, { { bundle, "SystemVST3", "A.vst3" },
                                                 { unpacked.getFullPathName() + "/../unpacked/Tidal.vst3", "SystemVST3", "B.vst3" } }),
                   "not a plain path");
    // An unknown symbol in the second move refuses the plan, so the correct first move is not
    // installed.
    expectRefused (staging, planText (staging, { { bundle, "SystemVST3", "Tidal.vst3" }, { bundle, "SystemVST4", "Tidal.vst3" } }),
                   "unknown destination symbol: SystemVST4");
    // The destination must be one plain name: climbing, nested, dot, empty and backslash names are
    // all refused.
    for (auto* subPath : { "../Tidal.vst3", "a/b", "..", ".", "", "x\\y" })
        expectRefused (staging, planText (staging, { { bundle, "SystemVST3", subPath } }), "destSubPath is not a single name");
    // A staged path that does not exist is refused and nothing is moved.
    expectRefused (staging, planText (staging, { { bundle + "-missing", "SystemVST3", "T.vst3" } }), "staged file missing");

    // A plan whose staging folder is another one, or none.
    const auto other = zudivadad::installStagingRoot().getChildFile ("2e00/unpacked");
    other.createDirectory();
    // The plan's own folder and its stagingDir must match; naming another staging folder is
    // refused.
    expectRefused (staging, planText (other.getParentDirectory(), {}), "does not lie in its staging folder");
    // The staging root itself is not accepted as a staging folder.
    expectRefused (staging, planText (zudivadad::installStagingRoot(), {}), "not inside");
    // Valid JSON that is not an object, or an object whose stagingDir is not text, is refused as
    // not a plan.
    expectRefused (staging, "[1, 2]", "not an install plan");
    expectRefused (staging, "{\"stagingDir\": 3, \"moves\": []}", "not an install plan");
}

TEST_F (InstallHelperTest, RefusesPlansThatAreNotWellFormedText)
{
    // The user writes the plan; the root helper must not take malformed UTF-8 or runaway
    // nesting into its string and JSON code.
    const auto staging = handMadeStaging();
    const auto plan = planText (staging, {}).toStdString();

    auto withBadByte = plan;
    // A lead byte followed by a byte that cannot continue it makes the text invalid UTF-8 just
    // before a key.
    withBadByte.insert (withBadByte.find ("stagingDir"), "\xc3\x28");
    expectRefused (staging, juce::MemoryBlock (withBadByte.data(), withBadByte.size()), "not an install plan");

    // 200000 unclosed brackets must be refused as not a plan, without the helper failing on the
    // depth.
    const auto deep = juce::String::repeatedString ("[", 200000);
    expectRefused (staging, deep, "not an install plan");
}

TEST_F (InstallHelperTest, RefusesLinksLeadingOutAndOddFiles)
{
    const auto staging = handMadeStaging();
    const auto unpacked = staging.getChildFile ("unpacked");
    const auto secret = vktest::processFolder().getChildFile ("secret.txt");
    secret.replaceWithText ("root only");

    struct Case
    {
        const char* name;
        std::function<void (const juce::File& bundle)> make;
        const char* reason;
    };
    // Each case adds one odd entry to an otherwise valid bundle, with the reason the refusal must
    // give.
    const Case cases[] = {
        { "absolute link", [&] (const juce::File& b) { juce::File::createSymbolicLink (b.getChildFile ("Contents/Secret"), secret.getFullPathName(), true); }, "link leads out" },
        { "climbing link", [&] (const juce::File& b) { juce::File::createSymbolicLink (b.getChildFile ("Contents/Up"), "../../..", true); }, "link leads out" },
        { "link to the top", [&] (const juce::File& b) { juce::File::createSymbolicLink (b.getChildFile ("Contents/Top"), "..", true); }, "link leads out" },
        { "dot-dot after a name", [&] (const juce::File& b) { juce::File::createSymbolicLink (b.getChildFile ("Contents/X"), "Resources/../../..", true); }, "link leads out" },
        { "hard link", [&] (const juce::File& b) { ASSERT_EQ (::link (secret.getFullPathName().toRawUTF8(), b.getChildFile ("Contents/Hard").getFullPathName().toRawUTF8()), 0); }, "hard-linked file" },
        { "fifo", [&] (const juce::File& b) { ASSERT_EQ (::mkfifo (b.getChildFile ("Contents/Pipe").getFullPathName().toRawUTF8(), 0600), 0); }, "not a regular file" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case stages its own bundle, named from the case, and the plan names only that
        // bundle.
        const auto bundle = unpacked.getChildFile (juce::String (c.name).replaceCharacter (' ', '-') + ".vst3");
        bundle.getChildFile ("Contents/Resources").createDirectory();
        bundle.getChildFile ("Contents/Info.plist").replaceWithText (standin::infoPlist ("Tidal", "1.0"));
        c.make (bundle);

        expectRefused (staging, planText (staging, { { bundle.getFullPathName(), "SystemVST3", "Tidal.vst3" } }), c.reason);
        // The case's bundle is removed so the next one starts with only its own odd entry in the
        // staging folder.
        bundle.deleteRecursively();
    }

    // A staged item that is itself a link.
    const auto topLink = unpacked.getChildFile ("Top.vst3");
    // A staged item that is itself a link is refused even though its name looks like a bundle.
    juce::File::createSymbolicLink (topLink, vktest::processFolder().getFullPathName(), true);
    expectRefused (staging, planText (staging, { { topLink.getFullPathName(), "SystemVST3", "Top.vst3" } }), "link leads out");

    // A link on the way to the staged item.
    const auto through = unpacked.getChildFile ("Through");
    // A link on the way to the staged item is caught as a non-folder, even though the file it
    // reaches is real.
    juce::File::createSymbolicLink (through, vktest::processFolder().getFullPathName(), true);
    expectRefused (staging, planText (staging, { { through.getFullPathName() + "/secret.txt", "ApplicationData", "s.txt" } }),
                   "not a folder (or a link)");
}

TEST_F (InstallHelperTest, RefusesDestinationsReachedThroughALinkAndForeignStagingFolders)
{
    const auto staging = handMadeStaging();
    const auto file = staging.getChildFile ("unpacked/readme.txt");
    file.replaceWithText ("hello");

    // The plug-in folders' parent is a link to somewhere else.
    const auto elsewhere = vktest::processFolder().getChildFile ("elsewhere");
    elsewhere.createDirectory();
    platform::systemRoot().getChildFile ("Library/Audio").createDirectory();
    // The VST3 folder's parent becomes a link; the helper must refuse rather than write through
    // it.
    juce::File::createSymbolicLink (platform::systemRoot().getChildFile ("Library/Audio/Plug-Ins"), elsewhere.getFullPathName(), true);
    expectRefused (staging, planText (staging, { { file.getFullPathName(), "SystemVST3", "readme.txt" } }), "is a link or not a folder");
    // Nothing was written where the link leads.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A staging root that others may write to.
    ::chmod (zudivadad::installStagingRoot().getFullPathName().toRawUTF8(), 0777);
    // A staging root opened to everyone is refused; its mode is set back afterwards so the last
    // check meets a private root again.
    expectRefused (staging, planText (staging, { { file.getFullPathName(), "ApplicationData", "readme.txt" } }),
                   "is not the requesting user's own");
    ::chmod (zudivadad::installStagingRoot().getFullPathName().toRawUTF8(), 0700);

    // A plan outside the staging root.
    const auto outsidePlan = vktest::processFolder().getChildFile ("plan.json");
    // A plan lying outside the staging root is refused; only the start of the text is checked, as
    // this case does not go through expectRefused.
    outsidePlan.replaceWithText (planText (staging, {}));
    EXPECT_FALSE (AdminInstaller::runInstallerWithPlan (outsidePlan, output, 600000));
    EXPECT_TRUE (output.startsWith ("Refused: ")) << output;
}

TEST_F (InstallHelperTest, UsageWithoutAPlan)
{
    const auto helper = juce::File (VK_HELPERS_DIR).getChildFile ("PluginInstallHelper");
    juce::ChildProcess process;
    // Any arguments other than a plan give the usage text, even an arguments list that asks for
    // deletion.
    ASSERT_TRUE (process.start (juce::StringArray { helper.getFullPathName(), "--delete", "/" }));
    EXPECT_TRUE (process.readAllProcessOutput().startsWith ("Usage: PluginInstallHelper --plan"));
    ASSERT_TRUE (process.waitForProcessToFinish (5000));
    // The exit code is unsigned here; 2 marks a usage error.
    EXPECT_EQ (process.getExitCode(), 2u);
}
