/*
 * Tests the checks that decide whether a product is installed: version parsing and comparison,
 * which manifest src paths are usable, how destination symbols map to folders, how a bundle's
 * Info.plist version is read and capped, and what checkInstalled reports for what is on disk. The
 * helpers build bundles in the folders getDestDirectory returns, and build DownloadProductVersion
 * values that carry both the manifest text and its parsed form. The checkInstalled tests then
 * compare the resulting InstalledPluginInfo field by field.
 */
#include "TestSupport.h"
#include "Packages.h"
#include "install/PluginInstallChecker.h"
#include "platform/SystemRoot.h"

#include <sys/stat.h>

namespace
{
    // Resolves a destination symbol to its folder, the same way checkInstalled does, so bundles
    // land where it looks.
    juce::File folderOf (const juce::String& symbol) { return PluginInstallChecker::getDestDirectory (symbol); }

    /** A bundle on disk with an XML Info.plist (or none when version is empty). */
    juce::File makeBundle (const juce::File& bundle, const juce::String& version)
    {
        // Contents/MacOS is always created. With an empty version no Info.plist is written, so the
        // bundle reads as having no version.
        bundle.getChildFile ("Contents/MacOS").createDirectory();
        if (version.isNotEmpty())
            bundle.getChildFile ("Contents/Info.plist")
                .replaceWithText (standin::infoPlist (bundle.getFileNameWithoutExtension().toStdString(),
                                                      version.toStdString()));
        return bundle;
    }

    DownloadProductVersion versionWith (const juce::String& manifestJson)
    {
        DownloadProductVersion v;
        // The text and the parsed var are set together; unparsable text parses to a void var.
        v.manifestJson = manifestJson;
        v.manifest = juce::JSON::parse (manifestJson);
        return v;
    }

    // Three plug-in bundles and one content folder; the tests vary which of them exist on disk.
    const juce::String fullManifest = R"({"name": "Tidal", "files": [
        {"src": "Tidal.vst3", "dest": "SystemVST3"},
        {"src": "Tidal.component", "dest": "SystemAU"},
        {"src": "Tidal.aaxplugin", "dest": "SystemAAX"},
        {"src": "Tidal Presets", "dest": "ApplicationData"}]})";
}

TEST (SemverTest, ParsesAsTheTripleOfDigits)
{
    struct Case { const char* text; int major, minor, patch; };
    // As the cases show, each of the first three dot-separated parts reads as the number its
    // digits form, with other characters dropped. So "0-rc1" gives 1, "x" or an empty part gives
    // 0, and a fourth part is ignored.
    const Case cases[] = {
        { "1.2", 1, 2, 0 },       { "V1.2.3", 1, 2, 3 },   { "1.2.3.4", 1, 2, 3 }, { "2.0.0-rc1", 2, 0, 1 },
        { "", 0, 0, 0 },          { "1..2", 1, 0, 2 },     { "10.20.30", 10, 20, 30 }, { "beta", 0, 0, 0 },
        { "1.x.7", 1, 0, 7 },
    };
    for (auto& c : cases)
        EXPECT_EQ (parseSemver (c.text), std::make_tuple (c.major, c.minor, c.patch)) << c.text;
}

TEST (SemverTest, ComparesMajorFirst)
{
    // Parts compare as numbers, so 1.10 beats 1.9.
    EXPECT_TRUE (isNewerVersion ("1.10.0", "1.9.0"));
    EXPECT_FALSE (isNewerVersion ("1.9.0", "1.10.0"));
    // A missing patch reads as 0, so "1.0" and "1.0.0" are equal and neither is newer.
    EXPECT_FALSE (isNewerVersion ("1.0", "1.0.0"));
    EXPECT_FALSE (isNewerVersion ("1.0.0", "1.0"));
    // "2.0.0-rc1" parses to 2.0.1 and so counts as newer than 2.0.0.
    EXPECT_TRUE (isNewerVersion ("2.0.0-rc1", "2.0.0"));
    EXPECT_TRUE (isNewerVersion ("2.0.0", "1.99.99"));
    // An empty string parses to 0.0.0, so any real version is newer.
    EXPECT_TRUE (isNewerVersion ("1.0.1", ""));
}

TEST (ManifestTest, IgnoresEntriesThatLeaveTheirFolder)
{
    // "." would make the plug-in folder itself the entry: installed whenever the folder exists,
    // and the folder handed to the uninstall.
    for (auto* src : { "", "/Library/x.vst3", "~/x.vst3", "../x.vst3", "Presets/../../x", "a/..", "\\x", ".", "./", "././" })
        EXPECT_FALSE (PluginInstallChecker::isUsableSrc (src)) << src;
    // A ".." only counts as a separate path segment; inside a name such as "a..b" or "..x" it is
    // allowed, and so is a "." between other parts.
    for (auto* src : { "x.vst3", "Presets/Factory", "a..b/c", "..x", "Presets/./Factory" })
        EXPECT_TRUE (PluginInstallChecker::isUsableSrc (src)) << src;

    // Items that are not objects are skipped, as are objects without a usable src. A missing dest
    // is kept as an empty string.
    const auto entries = PluginInstallChecker::usableEntries (juce::JSON::parse (
        R"([{"src": "../evil", "dest": "SystemVST3"}, 7, [1], {"src": "ok.vst3"}, {"dest": "SystemAU"}])"));
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].src, "ok.vst3");
    EXPECT_EQ (entries[0].dest, "");
}

TEST (DestinationTest, SymbolsResolveUnderTheSystemRoot)
{
    // Each known symbol resolves below the system root, so tests can redirect it.
    const auto root = platform::systemRoot();
    EXPECT_EQ (folderOf ("SystemVST2"), root.getChildFile ("Library/Audio/Plug-Ins/VST"));
    EXPECT_EQ (folderOf ("SystemVST3"), root.getChildFile ("Library/Audio/Plug-Ins/VST3"));
    EXPECT_EQ (folderOf ("SystemAU"), root.getChildFile ("Library/Audio/Plug-Ins/Components"));
    EXPECT_EQ (folderOf ("SystemAAX"), root.getChildFile ("Library/Application Support/Avid/Audio/Plug-Ins"));
    EXPECT_EQ (folderOf ("SystemCLAP"), root.getChildFile ("Library/Audio/Plug-Ins/CLAP"));
    EXPECT_EQ (folderOf ("ApplicationData"), root.getChildFile ("Library/Application Support/Vexley Sounds"));

    const auto userLibrary = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library");
    // Symbols are matched case-sensitively; anything unknown falls back to the user's Library, and
    // systemFolder gives no value for it.
    EXPECT_EQ (folderOf ("systemvst3"), userLibrary);  // symbols match exactly
    EXPECT_EQ (folderOf ("Elsewhere"), userLibrary);
    EXPECT_FALSE (destinations::systemFolder ("Elsewhere").has_value());
}

TEST (BundleVersionTest, ReadsTheXmlPlist)
{
    const auto folder = vktest::processFolder().getChildFile ("bundles");

    // A bundle without Info.plist, or a bundle that does not exist, reads as "".
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (makeBundle (folder.getChildFile ("A.vst3"), "1.4.2")), "1.4.2");
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (makeBundle (folder.getChildFile ("None.vst3"), {})), "");
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (folder.getChildFile ("Missing.vst3")), "");

    // Writes any text as a bundle's Info.plist and returns the version read from it.
    auto plistOf = [&] (const char* name, const juce::String& text)
    {
        const auto bundle = folder.getChildFile (name);
        bundle.getChildFile ("Contents/Info.plist").create();
        bundle.getChildFile ("Contents/Info.plist").replaceWithText (text);
        return PluginInstallChecker::getVersionFromBundle (bundle);
    };

    // Binary plists are not read and give "".
    EXPECT_EQ (plistOf ("Binary.vst3", "bplist00\x01\x02garbage"), "");
    // The key is found inside a nested dict; element names match regardless of case, and the key
    // and value are trimmed.
    EXPECT_EQ (plistOf ("Nested.vst3", "<plist><dict><key>Other</key><dict><KEY> CFBundleShortVersionString </KEY>"
                                       "<String> 2.1 </String></dict></dict></plist>"), "2.1");
    // After the key, the next string element is taken even when another element and key come
    // between them.
    EXPECT_EQ (plistOf ("Skips.vst3", "<plist><dict><key>CFBundleShortVersionString</key><integer>3</integer>"
                                      "<key>X</key><string>3.0.1</string></dict></plist>"), "3.0.1");
    // A key without a following string gives "", and the key text itself is compared
    // case-sensitively (next line).
    EXPECT_EQ (plistOf ("NoValue.vst3", "<plist><dict><key>CFBundleShortVersionString</key></dict></plist>"), "");
    EXPECT_EQ (plistOf ("Case.vst3", "<plist><dict><key>cfbundleshortversionstring</key><string>9</string></dict></plist>"), "");

    // Info.plist that is a folder
    folder.getChildFile ("Odd.vst3/Contents/Info.plist").createDirectory();
    // An Info.plist that is a folder reads as "".
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (folder.getChildFile ("Odd.vst3")), "");
}

TEST (BundleVersionTest, PlistsBeyondTheCapsReadAsNoVersionWithALogLine)
{
    const auto folder = vktest::processFolder().getChildFile ("bundles");
    const juce::String version ("<key>CFBundleShortVersionString</key><string>1.0</string>");

    enum Kind { text, pipe };
    struct Case { const char* name; Kind kind; juce::String contents; };
    // Each case breaks one cap: 50000 nested dicts, a 2 MiB string, a self-referencing entity,
    // 262000 elements, and a FIFO with no writer.
    const Case cases[] {
        { "Deep.vst3", text, "<plist><dict>" + version + juce::String::repeatedString ("<dict>", 50000)
                                 + juce::String::repeatedString ("</dict>", 50000) + "</dict></plist>" },
        { "Large.vst3", text, "<plist><dict>" + version + "<key>X</key><string>"
                                  + juce::String::repeatedString ("x", 2 * 1024 * 1024) + "</string></dict></plist>" },
        { "Entities.vst3", text, "<!DOCTYPE plist [<!ENTITY v \"&v;&v;\">]><plist><dict>" + version
                                     + "<key>X</key><string>&v;</string></dict></plist>" },
        { "Many.vst3", text, "<plist><dict>" + version + juce::String::repeatedString ("<a/>", 262000) + "</dict></plist>" },
        { "Pipe.vst3", pipe, {} },
    };

    vktest::LogRecorder log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plist = folder.getChildFile (c.name).getChildFile ("Contents/Info.plist");
        plist.getParentDirectory().createDirectory();
        // mkfifo with mode 0600 makes a named pipe where the plist should be; opening it for
        // reading would wait for a writer.
        if (c.kind == pipe)
            ASSERT_EQ (::mkfifo (plist.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (plist.replaceWithText (c.contents));

        // Every capped case must give "" and exactly one log line naming that plist's path.
        EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (folder.getChildFile (c.name)), "");
        EXPECT_EQ (log.take (plist.getFullPathName()).size(), 1) << "one line in the log";
    }
}

TEST (CheckInstalledTest, ManifestWithoutUsableFiles)
{
    const FormatSelection none;
    // Text that does not parse, or parses to a non-object, gives a default InstalledPluginInfo.
    EXPECT_EQ (PluginInstallChecker::checkInstalled (versionWith ("not json"), none), InstalledPluginInfo());
    EXPECT_EQ (PluginInstallChecker::checkInstalled (versionWith (R"(["a"])"), none), InstalledPluginInfo());

    InstalledPluginInfo named;
    named.name = "Tidal";
    // With no usable "files" array, only the name is filled in.
    EXPECT_EQ (PluginInstallChecker::checkInstalled (versionWith (R"({"name": "Tidal"})"), none), named);
    EXPECT_EQ (PluginInstallChecker::checkInstalled (versionWith (R"({"name": "Tidal", "files": {}})"), none), named);

    // Only the text: parsed on the spot.
    DownloadProductVersion textOnly;
    textOnly.manifestJson = R"({"name": "Tidal"})";
    EXPECT_EQ (PluginInstallChecker::checkInstalled (textOnly, none).name, "Tidal");

    // A manifest text nested past what the parser's recursion survives reads as unusable.
    DownloadProductVersion runaway;
    // 200000 opening brackets go deeper than the parser's recursion can handle, and the result
    // still counts as unusable.
    runaway.manifestJson = juce::String::repeatedString ("[", 200000);
    EXPECT_EQ (PluginInstallChecker::checkInstalled (runaway, none), InstalledPluginInfo());
}

TEST (CheckInstalledTest, NothingButContentIsNotInstalled)
{
    makeBundle (folderOf ("SystemVST2").getChildFile ("Tidal.vst"), "1.0.0");
    makeBundle (folderOf ("SystemCLAP").getChildFile ("Tidal.clap"), "1.0.0");
    folderOf ("ApplicationData").getChildFile ("Tidal Presets").createDirectory();

    const auto info = PluginInstallChecker::checkInstalled (versionWith (R"({"name": "Tidal", "files": [
        {"src": "Tidal.vst", "dest": "SystemVST2"}, {"src": "Tidal.clap", "dest": "SystemCLAP"},
        {"src": "Tidal Presets", "dest": "ApplicationData"}]})"), {});
    // VST2 and CLAP bundles with content do not set installed, yet hasAppData is set and the
    // version still comes from a found bundle.
    EXPECT_FALSE (info.installed);
    EXPECT_FALSE (info.needsRepair);
    EXPECT_TRUE (info.hasAppData);
    EXPECT_FALSE (info.hasVST3 || info.hasAU || info.hasAAX);
    EXPECT_EQ (info.version, "1.0.0");  // read from any found bundle
}

TEST (CheckInstalledTest, FormatsAreToldBySymbolOrExtension)
{
    // A bundle is recognised by its dest symbol alone or by its extension alone, regardless of
    // case, even under ApplicationData, where it also sets hasAppData.
    folderOf ("SystemVST3").getChildFile ("TidalPlugin").createDirectory();             // symbol only
    makeBundle (folderOf ("ApplicationData").getChildFile ("Extra.COMPONENT"), "2.0");   // extension only

    const auto info = PluginInstallChecker::checkInstalled (versionWith (R"({"name": "Tidal", "files": [
        {"src": "TidalPlugin", "dest": "SystemVST3"}, {"src": "Extra.COMPONENT", "dest": "ApplicationData"}]})"), {});
    EXPECT_TRUE (info.installed);
    EXPECT_TRUE (info.hasVST3);
    EXPECT_TRUE (info.hasAU);
    EXPECT_TRUE (info.hasAppData);
    EXPECT_FALSE (info.hasAAX);
    EXPECT_EQ (info.version, "2.0");
}

TEST (CheckInstalledTest, RepairIsNeededOnlyForWantedMissingFiles)
{
    makeBundle (folderOf ("SystemVST3").getChildFile ("Tidal.vst3"), "1.2.0");

    // All-false selection: a missing preset folder is wanted, a missing AU or AAX is not.
    auto info = PluginInstallChecker::checkInstalled (versionWith (fullManifest), {});
    // With an all-false selection, content is always wanted, so the missing preset folder needs
    // repair while the missing AU and AAX do not.
    EXPECT_TRUE (info.installed);
    EXPECT_TRUE (info.needsRepair);
    EXPECT_EQ (info.version, "1.2.0");

    folderOf ("ApplicationData").getChildFile ("Tidal Presets").createDirectory();
    info = PluginInstallChecker::checkInstalled (versionWith (fullManifest), {});
    EXPECT_TRUE (info.installed);
    EXPECT_FALSE (info.needsRepair);

    FormatSelection withAu;
    withAu.au = true;
    // Choosing AU makes the missing component a wanted file again.
    EXPECT_TRUE (PluginInstallChecker::checkInstalled (versionWith (fullManifest), withAu).needsRepair);

    // Nothing of a plug-in format installed: never a repair.
    folderOf ("SystemVST3").getChildFile ("Tidal.vst3").deleteRecursively();
    // With no plug-in bundle installed, missing files never call for repair, though content found
    // still sets hasAppData.
    info = PluginInstallChecker::checkInstalled (versionWith (fullManifest), withAu);
    EXPECT_FALSE (info.installed);
    EXPECT_FALSE (info.needsRepair);
    EXPECT_TRUE (info.hasAppData);
}

TEST (CheckInstalledTest, ProbesWholeRelativePathsAndKeepsTheLastVersion)
{
    // Versions are read in manifest order and the last one found is kept: VST3 1.0.0, then AU
    // 1.1.0, and the AAX bundle without a version does not clear it.
    makeBundle (folderOf ("SystemVST3").getChildFile ("Tidal.vst3"), "1.0.0");
    makeBundle (folderOf ("SystemAU").getChildFile ("Tidal.component"), "1.1.0");
    makeBundle (folderOf ("SystemAAX").getChildFile ("Tidal.aaxplugin"), {});  // no readable version
    folderOf ("ApplicationData").getChildFile ("Presets/Factory").createDirectory();
    // A file under the UserLibrary symbol is also probed; the "../Tidal.vst3" entry is ignored.
    platform::userLibraryFolder().getChildFile ("Tidal/Settings.xml").create();

    const auto info = PluginInstallChecker::checkInstalled (versionWith (R"({"name": "Tidal", "files": [
        {"src": "Tidal.vst3", "dest": "SystemVST3"}, {"src": "Tidal.component", "dest": "SystemAU"},
        {"src": "Tidal.aaxplugin", "dest": "SystemAAX"}, {"src": "Presets/Factory", "dest": "ApplicationData"},
        {"src": "Tidal/Settings.xml", "dest": "UserLibrary"}, {"src": "../Tidal.vst3", "dest": "SystemVST3"}]})"), {});

    InstalledPluginInfo expected;
    expected.name = "Tidal";
    expected.installed = true;
    expected.version = "1.1.0";
    expected.hasVST3 = expected.hasAU = expected.hasAAX = expected.hasAppData = true;
    EXPECT_EQ (info, expected);

    // "Presets" alone is not what the manifest names.
    folderOf ("ApplicationData").getChildFile ("Presets/Factory").deleteRecursively();
    // The whole relative path is probed, so the "Presets" folder left behind does not stand in for
    // "Presets/Factory".
    EXPECT_TRUE (PluginInstallChecker::checkInstalled (versionWith (R"({"name": "Tidal", "files": [
        {"src": "Tidal.vst3", "dest": "SystemVST3"}, {"src": "Presets/Factory", "dest": "ApplicationData"}]})"), {})
                     .needsRepair);
}

TEST (CheckInstalledTest, BinaryPlistLeavesTheVersionEmpty)
{
    const auto bundle = folderOf ("SystemVST3").getChildFile ("Tidal.vst3");
    bundle.getChildFile ("Contents").createDirectory();
    bundle.getChildFile ("Contents/Info.plist").replaceWithText ("bplist00\x01\x02\x03");

    // An unreadable binary plist still counts as an installed VST3, but with an empty version.
    const auto info = PluginInstallChecker::checkInstalled (versionWith (fullManifest), {});
    EXPECT_TRUE (info.installed);
    EXPECT_TRUE (info.hasVST3);
    EXPECT_EQ (info.version, "");
}

TEST (InstalledPluginInfoTest, EqualOnlyWhenAllFieldsAre)
{
    InstalledPluginInfo a;
    a.name = "X";
    auto b = a;
    EXPECT_EQ (a, b);

    // Each of the eight fields is changed on its own and must break equality; case 0 shows names
    // compare case-sensitively.
    for (int field = 0; field < 8; ++field)
    {
        auto c = a;
        switch (field)
        {
            case 0: c.name = "x"; break;
            case 1: c.installed = true; break;
            case 2: c.needsRepair = true; break;
            case 3: c.version = "1"; break;
            case 4: c.hasVST3 = true; break;
            case 5: c.hasAAX = true; break;
            case 6: c.hasAU = true; break;
            default: c.hasAppData = true; break;
        }
        EXPECT_NE (a, c) << field;
    }
}
