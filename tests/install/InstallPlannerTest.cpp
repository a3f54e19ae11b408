/*
 * Tests the install planner end to end against a local backend: each fixture test publishes a
 * built package, runs writePlanJson or install, then checks the plan file, the ordered status and
 * progress reports, the requests the backend saw and what remains under the staging root. Reports
 * records every callback in arrival order, so a test can assert an exact sequence or pull out the
 * percentages reported during the download. Other tests call shouldIncludeFile and staging::unpack
 * directly. Some tests change process-wide settings (stall limit, download limits, helpers folder)
 * and set them back at their end.
 */
#include "CutDownload.h"
#include "PackageFixture.h"
#include "install/AdminInstaller.h"
#include "install/InstallPlanner.h"
#include "install/Staging.h"

#include <sys/stat.h>
#include <unistd.h>

using vktest::formats;
using zudivadad::AdminInstaller;
using zudivadad::InstallPlanner;

namespace
{
    /** What writePlanJson reported, in order: "status:..." and "progress:N". */
    struct Reports
    {
        // Both lambdas capture this, so a Reports must outlive the functions it hands out;
        // InstallPlannerTest keeps it as a member for the whole test.
        std::function<void (int)> progress() { return [this] (int p) { events.add ("progress:" + juce::String (p)); }; }
        std::function<void (const juce::String&)> status() { return [this] (const juce::String& s) { events.add ("status:" + s); }; }

        // Starts at index 2 because events[0] and events[1] are always "status:Downloading" and
        // "progress:0", and stops at the verify status. removeString drops every "progress:100",
        // so the events Downloading, 0, 12, 57, 100, Verifying... give ["progress:12",
        // "progress:57"].
        juce::StringArray chunkPercentages() const
        {
            // Everything reported between the first "progress:0" and the "progress:100" after the download.
            juce::StringArray chunks;
            for (int i = 2; i < events.size() && events[i] != "status:Verifying..."; ++i)
                chunks.add (events[i]);
            chunks.removeString ("progress:100");
            return chunks;
        }

        // Each entry is "status:" or "progress:" followed by the reported value, in the order the
        // callbacks ran.
        juce::StringArray events;
    };

    // Five bundles, one per plug-in format, plus a preset folder and a manual make seven manifest
    // entries, which IgnoredManifestEntriesAreNotPlanned counts on. The builder is returned by
    // value so callers can add entries or change compression before publishing.
    standin::PackageBuilder tidal (const std::string& version = "1.0.0")
    {
        standin::PackageBuilder package ("Tidal");
        package.bundle ("Tidal.vst3", "SystemVST3", version)
            .bundle ("Tidal.component", "SystemAU", version)
            .bundle ("Tidal.aaxplugin", "SystemAAX", version)
            .bundle ("Tidal.vst", "SystemVST2", version)
            .bundle ("Tidal.clap", "SystemCLAP", version)
            .folder ("Presets/Factory", "ApplicationData", 3, 200)
            .file ("Tidal Manual.pdf", "ApplicationData", "%PDF-1.4 manual");
        return package;
    }

    /** Rewrites the size an archive entry declares, in its local and its central header. */
    void declareSize (const juce::File& zip, const std::string& entryName, juce::uint32 size)
    {
        // The archive is patched in memory and written back only after both headers were found; a
        // failed ASSERT returns early and leaves the file untouched.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (zip.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        int patched = 0;
        // Every byte offset is tried as a header start. The bound keeps the central header's 46
        // fixed bytes and the name inside the buffer; the local header's fixed part is shorter, so
        // the same bound also covers it.
        for (size_t i = 0; i + 46 + entryName.size() <= bytes.getSize(); ++i)
        {
            const auto signature = juce::ByteOrder::littleEndianInt (data + i);
            const bool local = signature == 0x04034b50, central = signature == 0x02014b50;
            // ZIP header layout: the uncompressed size is at offset 22 in a local header and 24 in
            // a central one, the name length at 26 or 28, and the name itself at 30 or 46.
            const size_t sizeAt = local ? 22 : 24, nameLengthAt = local ? 26 : 28, nameAt = local ? 30 : 46;
            if ((local || central) && juce::ByteOrder::littleEndianShort (data + i + nameLengthAt) == entryName.size()
                && std::memcmp (data + i + nameAt, entryName.data(), entryName.size()) == 0)
            {
                // ZIP fields are little-endian, so on any host this makes the memcpy write the
                // bytes in that order.
                const auto le = juce::ByteOrder::swapIfBigEndian (size);
                std::memcpy (data + i + sizeAt, &le, sizeof (le));
                ++patched;
            }
        }
        // One local header and one central header must match. A name found more or fewer times
        // fails here, before the file is rewritten.
        ASSERT_EQ (patched, 2);
        ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    /** The run folders left in the install staging root. */
    juce::Array<juce::File> stagingLeft()
    {
        // Only direct children are listed. Each run makes one folder here, so an empty list means
        // no run left its staging behind.
        return zudivadad::installStagingRoot().findChildFiles (juce::File::findFilesAndDirectories, false);
    }

    juce::var planOf (const juce::File& planFile) { return juce::JSON::parse (planFile.loadFileAsString()); }

    // Gives "destSubPath>destSymbol" for each move, in plan order. Because destSubPath is the last
    // name only, "Presets/Factory" appears as "Factory>ApplicationData".
    juce::StringArray movedSources (const juce::var& plan)
    {
        juce::StringArray names;
        for (auto& move : *plan["moves"].getArray())
            names.add (move["destSubPath"].toString() + ">" + move["destSymbol"].toString());
        return names;
    }
}

class InstallPlannerTest : public vktest::PackageTest
{
protected:
    // Returns the plan file, which lies in the run's "unpacked" folder. Every call reuses the
    // fixture's client, session and Reports, so reports accumulate unless a test clears them.
    juce::File plan (const DownloadProductVersion& version, const FormatSelection& selection)
    {
        return InstallPlanner::writePlanJson (version, client, session, reports.progress(), reports.status(), selection);
    }

    /** The failure text of a plan that must fail. */
    juce::String failure (const DownloadProductVersion& version, const FormatSelection& selection = {})
    {
        // Only std::runtime_error is caught; any other exception escapes and fails the test. "(no
        // failure)" makes an unexpected success show up as a mismatch in EXPECT_EQ.
        try
        {
            plan (version, selection);
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "(no failure)";
    }

    Reports reports;
};

TEST (InstallPlannerRules, IncludesChosenBundlesAndEverythingElse)
{
    // The selection filters only VST3, AU and AAX bundles, and it matches extensions regardless of
    // case. .vst, .clap and non-bundle paths stay in whatever is chosen, but a content-only
    // selection drops even a VST3 bundle.
    const auto vst3Only = formats (true, false, false);
    EXPECT_TRUE (InstallPlanner::shouldIncludeFile ("Tidal.VST3", vst3Only));
    EXPECT_FALSE (InstallPlanner::shouldIncludeFile ("Tidal.component", vst3Only));
    EXPECT_FALSE (InstallPlanner::shouldIncludeFile ("Tidal.aaxplugin", vst3Only));
    EXPECT_TRUE (InstallPlanner::shouldIncludeFile ("Tidal.vst", vst3Only));
    EXPECT_TRUE (InstallPlanner::shouldIncludeFile ("Tidal.clap", vst3Only));
    EXPECT_TRUE (InstallPlanner::shouldIncludeFile ("Presets/Factory", FormatSelection()));
    EXPECT_TRUE (InstallPlanner::shouldIncludeFile ("Tidal.Component", formats (false, true, false)));
    EXPECT_TRUE (InstallPlanner::shouldIncludeFile ("Tidal.aaxplugin", formats (false, false, true)));

    FormatSelection contentOnly;
    contentOnly.content = true;
    EXPECT_FALSE (InstallPlanner::shouldIncludeFile ("Tidal.vst3", contentOnly));
}

TEST_F (InstallPlannerTest, DownloadsChecksUnpacksAndWritesTheOneLinePlan)
{
    auto package = tidal();
    package.folder ("Samples", "ApplicationData", 20, 200000).compression (0);  // many download blocks
    const auto version = publish (package, "tidal/1.0.0/Tidal.zip");
    const auto planFile = plan (version, formats (true, true, true));

    // The plan sits at <staging root>/<run>/unpacked/<plan>. The run folder name is lowercase hex
    // with no leading "0".
    const auto staging = planFile.getParentDirectory().getParentDirectory();
    EXPECT_EQ (staging.getParentDirectory(), zudivadad::installStagingRoot());
    EXPECT_TRUE (staging.getFileName().containsOnly ("0123456789abcdef"));
    EXPECT_FALSE (staging.getFileName().startsWith ("0"));
    EXPECT_EQ (planFile.getParentDirectory().getFileName(), "unpacked");
    EXPECT_TRUE (staging.getChildFile ("package.zip").existsAsFile());

    // Status texts and progress in order, with chunk percentages between.
    ASSERT_GE (reports.events.size(), 6);
    EXPECT_EQ (reports.events[0], "status:Downloading");
    EXPECT_EQ (reports.events[1], "progress:0");
    // The last four events are the download's 100, verifying, installing and a final 100; the
    // chunk reports come before them.
    const auto tail = juce::StringArray (reports.events.begin() + reports.events.size() - 4, 4);
    EXPECT_EQ (tail, juce::StringArray ({ "progress:100", "status:Verifying...", "status:Installing...", "progress:100" }));
    // Storing the samples uncompressed makes the archive large enough to arrive in many blocks,
    // hence more than ten chunk reports, each one at least the last and at most 100.
    const auto chunks = reports.chunkPercentages();
    EXPECT_GT (chunks.size(), 10);
    int last = 0;
    for (auto& c : chunks)
    {
        const auto value = c.fromFirstOccurrenceOf (":", false, false).getIntValue();
        EXPECT_GE (value, last);
        EXPECT_LE (value, 100);
        last = value;
    }

    // The exact file: one line, keys in order, no line ending.
    const auto unpacked = planFile.getParentDirectory();
    // The expected text is built by hand to pin the exact format: ": " after keys, ", " between
    // items, and moves in manifest order. Samples comes last because it was added after tidal()'s
    // entries.
    juce::String expected = "{\"stagingDir\": \"" + staging.getFullPathName() + "\", \"moves\": [";
    juce::StringArray moves;
    for (auto [src, symbol] : std::initializer_list<std::pair<const char*, const char*>> {
             { "Tidal.vst3", "SystemVST3" }, { "Tidal.component", "SystemAU" }, { "Tidal.aaxplugin", "SystemAAX" },
             { "Tidal.vst", "SystemVST2" }, { "Tidal.clap", "SystemCLAP" }, { "Presets/Factory", "ApplicationData" },
             { "Tidal Manual.pdf", "ApplicationData" }, { "Samples", "ApplicationData" } })
    {
        // stagedFile is the full path under unpacked, while destSubPath keeps only the last name.
        const auto staged = unpacked.getChildFile (src);
        moves.add ("{\"stagedFile\": \"" + staged.getFullPathName() + "\", \"destSymbol\": \"" + symbol
                   + "\", \"destSubPath\": \"" + staged.getFileName() + "\"}");
    }
    expected << moves.joinIntoString (", ") << "]}";
    EXPECT_EQ (planFile.loadFileAsString(), expected);

    // Everything unpacked, and no temporary file left beside the plan.
    EXPECT_TRUE (unpacked.getChildFile ("Tidal.vst3/Contents/Info.plist").existsAsFile());
    EXPECT_EQ (unpacked.getChildFile ("Samples").getNumberOfChildFiles (juce::File::findFiles), 20);
    // The ".*" pattern counts hidden files, so a temporary plan left beside the final one would
    // show up here.
    EXPECT_EQ (unpacked.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    // The package request carried the user's bearer and nothing else of ours.
    const auto requests = backend->requestsTo ("GET", "/storage/v1/object/authenticated/kelm-product-downloads/tidal/1.0.0/Tidal.zip");
    // Exactly one GET: the package is fetched once, with the session's bearer token and without an
    // apikey header.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer " + session.accessToken.toStdString());
    EXPECT_FALSE (requests[0].hasHeader ("apikey"));
}

TEST_F (InstallPlannerTest, SelectionPicksTheMovesAndFoldersKeepTheirLastName)
{
    const auto version = publish (tidal(), "tidal.zip");

    EXPECT_EQ (movedSources (planOf (plan (version, formats (true, false, false)))),
               juce::StringArray ({ "Tidal.vst3>SystemVST3", "Tidal.vst>SystemVST2", "Tidal.clap>SystemCLAP",
                                    "Factory>ApplicationData", "Tidal Manual.pdf>ApplicationData" }));

    const auto json = planOf (plan (version, formats (false, true, false)));
    // With only AU chosen, the moves are Tidal.component, Tidal.vst, Tidal.clap and then Factory
    // at index 3, because VST3 and AAX are left out.
    const auto& factory = (*json["moves"].getArray())[3];
    EXPECT_EQ (factory["destSubPath"].toString(), "Factory");
    // stagedFile keeps the full relative path Presets/Factory even though destSubPath is only
    // "Factory".
    EXPECT_TRUE (factory["stagedFile"].toString().endsWith ("/unpacked/Presets/Factory"));
    EXPECT_TRUE (juce::File (factory["stagedFile"].toString()).isDirectory());
}

TEST_F (InstallPlannerTest, OnlyUnchosenBundlesGiveAnEmptyPlan)
{
    standin::PackageBuilder package ("Tidal");
    package.bundle ("Tidal.component", "SystemAU", "1.0").bundle ("Tidal.aaxplugin", "SystemAAX", "1.0");
    // Both bundles are unchosen, so the plan is still written, with stagingDir set and an empty
    // moves array.
    const auto planFile = plan (publish (package, "bundles.zip"), formats (true, false, false));

    EXPECT_EQ (planFile.loadFileAsString(),
               "{\"stagingDir\": \"" + planFile.getParentDirectory().getParentDirectory().getFullPathName()
                   + "\", \"moves\": []}");
}

TEST_F (InstallPlannerTest, IgnoredManifestEntriesAreNotPlanned)
{
    auto package = tidal();
    package.manifestEntry ("../../etc/passwd", "SystemVST3").manifestEntry ("/etc/passwd", "SystemVST3").manifestEntry ("", "SystemAU");
    // The three added entries (one climbing out with "..", one absolute, one empty) are dropped,
    // leaving tidal()'s seven moves.
    EXPECT_EQ (movedSources (planOf (plan (publish (package, "t.zip"), formats (true, true, true)))).size(), 7);
}

TEST_F (InstallPlannerTest, WithoutAnnouncedLengthThereAreNoChunkPercentages)
{
    // The package is published without an announced length, so no chunk percentages can be
    // computed and progress goes straight from 0 to 100.
    const auto version = publish (tidal(), "tidal.zip", "1.0.0", false);
    const auto planFile = plan (version, formats (true, false, false));

    EXPECT_TRUE (planFile.existsAsFile());
    EXPECT_EQ (reports.events, juce::StringArray ({ "status:Downloading", "progress:0", "progress:100", "status:Verifying...",
                                                   "status:Installing...", "progress:100" }));
}

TEST_F (InstallPlannerTest, HashComparesIgnoringCase)
{
    auto version = publish (tidal(), "tidal.zip");
    // The catalogue hash in upper case still matches, because the comparison ignores case.
    version.sha256Mac = version.sha256Mac.toUpperCase();
    EXPECT_NO_THROW (plan (version, {}));

    // Sixty-four zeros are a well-formed hash that matches nothing.
    version.sha256Mac = juce::String::repeatedString ("0", 64);
    EXPECT_EQ (failure (version), "SHA-256 mismatch");
}

TEST_F (InstallPlannerTest, AnErrorPageFailsAtTheHashOrAsAnEmptyZip)
{
    auto version = publish (tidal(), "tidal.zip");
    version.downloadLinkMac = "no/such/object.zip";  // the bucket answers 404 with a JSON page
    // The 404 body is downloaded like a package, and its hash differs from the catalogue's.
    EXPECT_EQ (failure (version), "SHA-256 mismatch");

    // With no catalogue hash, the error page goes unchecked into the unzip, which finds no entries
    // in it.
    version.sha256Mac = {};
    EXPECT_EQ (failure (version), "Zip is empty");

    // Signed out on the server: 401 page.
    version = publish (tidal(), "tidal.zip");
    // An expired token makes the server answer 401, and that page fails the same hash check.
    session.accessToken = "expired";
    EXPECT_EQ (failure (version), "SHA-256 mismatch");
}

TEST_F (InstallPlannerTest, ACutDownloadIsNeverUnpacked)
{
    using Cut = vktest::CutDownload::Cut;
    struct Case
    {
        const char* name;
        Cut cut;
        bool withHash;
        const char* failure;
    };
    // Each cut ends the body early. With a hash the short body fails verification; without one it
    // fails in the unzip.
    const Case cases[] = {
        { "truncated", Cut::truncated, true, "SHA-256 mismatch" },
        { "dropped connection", Cut::dropped, true, "SHA-256 mismatch" },
        { "dropped connection, no hash in the catalogue", Cut::dropped, false, "Zip is empty" },
    };

    // Large enough that the connection drops while the body is read, not while it opens.
    auto package = tidal();
    package.folder ("Samples", "ApplicationData", 24, 1 << 20).compression (0);
    const auto published = publish (package, "tidal.zip");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from an empty staging root, so stagingLeft sees only what this case
        // left.
        zudivadad::installStagingRoot().deleteRecursively();
        reports.events.clear();
        // The CutDownload server sits in front of the backend's base URL, and the client is
        // pointed at it for this case.
        vktest::CutDownload server (baseUrl().toStdString(), c.cut);
        client.projectUrl = server.baseUrl();

        auto version = published;
        if (! c.withHash)
            version.sha256Mac = {};
        EXPECT_EQ (failure (version), c.failure);

        // The download still ran to the bar; the check came after it.
        ASSERT_GE (reports.events.size(), 4);
        // The last two events show the download reached 100 and verification began; no
        // "Installing..." follows, so nothing was unpacked.
        EXPECT_EQ (reports.events[reports.events.size() - 2], "progress:100");
        EXPECT_EQ (reports.events[reports.events.size() - 1], "status:Verifying...");

        // Nothing of it unpacked, and the partial package gone with its folder.
        EXPECT_GT (server.bytesSent(), 0u);
        EXPECT_TRUE (stagingLeft().isEmpty());
    }
}

TEST_F (InstallPlannerTest, DownloadAndUrlFailures)
{
    auto version = publish (tidal(), "tidal.zip");

    auto noLink = version;
    noLink.downloadLinkMac = {};
    // A missing link fails before any request is sent but after the first two reports.
    backend->clearRequests();
    EXPECT_EQ (failure (noLink), "No download URL for this platform");
    EXPECT_TRUE (backend->requests().empty());
    EXPECT_EQ (reports.events, juce::StringArray ({ "status:Downloading", "progress:0" }));

    // A base URL with a trailing "/" asks for the same address.
    backend->clearRequests();
    // A trailing "/" on the base URL must not produce a doubled slash in the object path.
    client.projectUrl = baseUrl() + "/";
    EXPECT_NO_THROW (plan (version, {}));
    EXPECT_EQ (backend->requestsTo ("GET", "/storage/v1/object/authenticated/kelm-product-downloads/tidal.zip").size(), 1u);

    // Nobody listening.
    client.projectUrl = "http://127.0.0.1:1";
    EXPECT_EQ (failure (version), "Download failed");
}

TEST_F (InstallPlannerTest, APackageKeyWithBlanksIsFetched)
{
    // The space and "#" in the key are percent-encoded in each segment, and the "/" separators are
    // kept.
    const auto version = publish (tidal(), "Tidal Reverb/1.0.0/Tidal Reverb #1.zip");
    EXPECT_TRUE (plan (version, formats (true, false, false)).existsAsFile());
    EXPECT_EQ (backend->requestsTo ("GET", "/storage/v1/object/authenticated/kelm-product-downloads/"
                                           "Tidal%20Reverb/1.0.0/Tidal%20Reverb%20%231.zip").size(), 1u);
}

TEST_F (InstallPlannerTest, ManifestChecks)
{
    const auto good = publish (tidal(), "tidal.zip");

    auto v = good;
    // An empty manifest text reads as missing; the parsed var is only consulted when the text is
    // present.
    v.manifestJson = {};
    EXPECT_EQ (failure (v), "manifest.json missing");

    v = good;
    // A parsed manifest that is a plain string is malformed.
    v.manifest = juce::var ("text");
    EXPECT_EQ (failure (v), "manifest.json malformed");

    v = good;
    v.manifest = juce::var();  // the text is not parsed again
    EXPECT_EQ (failure (v), "manifest.json malformed");

    v = good;
    // An array is well-formed JSON but has no "files" key.
    v.manifest = juce::JSON::parse ("[1, 2]");
    EXPECT_EQ (failure (v), "manifest.json missing \"files\"");

    v = good;
    // "files" must be an array; a string under that key counts as missing.
    v.manifest = juce::JSON::parse (R"({"name": "Tidal", "files": "Tidal.vst3"})");
    EXPECT_EQ (failure (v), "manifest.json missing \"files\"");
}

TEST_F (InstallPlannerTest, EntriesLandingOutsideUnpackedFailTheUnzip)
{
    // Every case tries to write evil.txt into this folder, which lies outside the staging root.
    const auto outside = vktest::processFolder().getChildFile ("outside");
    outside.createDirectory();

    struct Case { const char* name; standin::PackageBuilder package; };
    std::vector<Case> cases;
    // Five ways to land outside unpacked: a leading "..", a ".." inside the path, an absolute
    // path, a file through a link that points outside, and a folder entry through such a link.
    cases.push_back ({ "dot-dot", standin::PackageBuilder ("Evil") });
    cases.back().package.file ("Evil.vst3/Contents/Info.plist", "SystemVST3", "x").rawEntry ("../../evil.txt", "owned");
    cases.push_back ({ "inner dot-dot", standin::PackageBuilder ("Evil") });
    cases.back().package.rawEntry ("Evil.vst3/../../../evil.txt", "owned");
    cases.push_back ({ "absolute", standin::PackageBuilder ("Evil") });
    cases.back().package.rawEntry (outside.getChildFile ("evil.txt").getFullPathName().toStdString(), "owned");
    cases.push_back ({ "through a link", standin::PackageBuilder ("Evil") });
    cases.back().package.link ("Evil.vst3", outside.getFullPathName().toStdString()).rawEntry ("Evil.vst3/evil.txt", "owned");
    cases.push_back ({ "folder through a link", standin::PackageBuilder ("Evil") });
    cases.back().package.link ("Evil.vst3", outside.getFullPathName().toStdString()).rawEntry ("Evil.vst3/evil.txt/", "");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto version = publish (c.package, "evil.zip");
        EXPECT_EQ (failure (version), "Unzip failed");
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        // The recursive search covers the whole staging root, so evil.txt must not survive
        // anywhere, not even inside unpacked.
        EXPECT_EQ (zudivadad::installStagingRoot().findChildFiles (juce::File::findFiles, true, "evil.txt").size(), 0);
    }
}

// The framework's inflater does not stop at an entry's declared size: an entry that inflates
// past it (a zip bomb's trick) or falls short of it fails the unzip, and what the entries
// before it unpacked is gone again.
TEST_F (InstallPlannerTest, AnEntryThatIsNotTheSizeItDeclaresFailsTheUnzipWithNothingUnpacked)
{
    struct Case { const char* name; juce::uint32 declared; };
    // zeros.bin really holds 300000 bytes, so declaring 1000 makes it inflate past its size and
    // declaring 400000 makes it fall short.
    const Case cases[] = { { "inflates past it", 1000 }, { "falls short of it", 400000 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zudivadad::installStagingRoot().deleteRecursively();
        auto package = tidal();
        package.file ("zeros.bin", "ApplicationData", std::string (300000, '\0'));  // deflated
        // The 300000 zero bytes deflate to a small entry, which is what lets a size mismatch
        // inflate so far.
        auto version = publish (package, "bomb.zip");
        declareSize (juce::File (backend->workDir() + "/packages/bomb.zip"), "zeros.bin", c.declared);
        version.sha256Mac = {};

        EXPECT_EQ (failure (version), "Unzip failed");
        // Entries unpacked before zeros.bin must be gone too, along with the run's whole folder.
        EXPECT_TRUE (stagingLeft().isEmpty());
    }
}

// Past the limit on what a package may unpack to, nothing is written at all; up to it, all is.
TEST (Unpacking, APackageInflatingPastTheLimitIsRefused)
{
    // The 4 MiB of zeros compress to a few kilobytes, so only the limit passed to unpack can stop
    // the inflation.
    const auto package = vktest::processFolder().getChildFile ("bomb.zip");
    const auto unpacked = vktest::processFolder().getChildFile ("unpacked");
    standin::PackageBuilder ("Bomb").file ("Bomb.vst3/zeros.bin", "SystemVST3", std::string (4 << 20, '\0'))
        .write (package.getFullPathName().toStdString());
    // Stays under 64 KiB only because the zeros compress, which shows the limit applies to the
    // inflated size.
    ASSERT_LT (package.getSize(), 64 * 1024);  // a few kilobytes that inflate to 4 MiB

    try
    {
        // A limit one byte short of the 4194304 inflated bytes is refused before anything is
        // written.
        zudivadad::staging::unpack (package, unpacked, (4 << 20) - 1);
        ADD_FAILURE() << "unpacked past the limit";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Unzip failed");
    }
    EXPECT_EQ (unpacked.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

    // A limit equal to the inflated size succeeds, so the limit is inclusive.
    zudivadad::staging::unpack (package, unpacked, 4 << 20);
    EXPECT_EQ (unpacked.getChildFile ("Bomb.vst3/zeros.bin").getSize(), 4 << 20);
}

TEST (Unpacking, FilesTheArchiveMarksExecutableStayExecutable)
{
    // makeAppBundle puts a script as the bundle's program; tree copies the bundle into the archive
    // with its file modes.
    const auto bundle = vktest::makeAppBundle (vktest::processFolder().getChildFile ("build/Vexley Kelm.app"), "echo new");
    const auto package = vktest::processFolder().getChildFile ("build.zip");
    const auto unpacked = vktest::processFolder().getChildFile ("unpacked");
    standin::PackageBuilder ("Vexley Kelm").tree ("Vexley Kelm.app", bundle.getFullPathName().toStdString())
        .write (package.getFullPathName().toStdString());

    zudivadad::staging::unpack (package, unpacked);
    const auto program = unpacked.getChildFile ("Vexley Kelm.app/Contents/MacOS/Vexley Kelm");
    ASSERT_TRUE (program.existsAsFile());
    // access with X_OK returns 0 only when the file may be executed, so the program keeps its
    // executable bit and Info.plist does not gain one.
    EXPECT_EQ (::access (program.getFullPathName().toRawUTF8(), X_OK), 0);
    EXPECT_NE (::access (unpacked.getChildFile ("Vexley Kelm.app/Contents/Info.plist").getFullPathName().toRawUTF8(), X_OK), 0);
}

TEST_F (InstallPlannerTest, StagingFoldersAreFreshAndPrivate)
{
    const auto version = publish (tidal(), "tidal.zip");

    // Folders left from before (the counter starts again at every system start) are not reused.
    const auto root = zudivadad::installStagingRoot();
    // Creates a folder for every hex name the millisecond counter will take over the next three
    // seconds, each holding unpacked/stale.txt. A run that reused an existing folder with such a
    // name would find stale.txt beside its plan.
    const auto now = (juce::int64) juce::Time::getMillisecondCounterHiRes();
    for (juce::int64 ms = now; ms < now + 3000; ++ms)
        root.getChildFile (juce::String::toHexString (ms)).getChildFile ("unpacked/stale.txt").create();

    const auto first = plan (version, {});
    const auto second = plan (version, {});
    // Two runs in a row get different plan files and so different run folders.
    EXPECT_NE (first, second);
    EXPECT_FALSE (first.getSiblingFile ("stale.txt").exists());
    EXPECT_FALSE (second.getSiblingFile ("stale.txt").exists());

    // lstat reads the root itself rather than a link target; only the owner may read, write or
    // enter it.
    struct stat info {};
    ASSERT_EQ (::lstat (root.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A staging root that is not a folder of ours is not used.
    root.deleteRecursively();
    // The root is replaced by a symbolic link to another folder, which the planner must refuse
    // with the prefixed error.
    ASSERT_TRUE (juce::File::createSymbolicLink (root, vktest::processFolder().getFullPathName(), true));
    EXPECT_TRUE (failure (version).startsWith ("Can't create staging dir: "));
}

// A failed run took its download and its unpacked copy with it into the user's staging folder,
// unseen: hundreds of megabytes per failure, a full disk kept full.
TEST_F (InstallPlannerTest, NoFailedInstallLeavesItsStagingBehind)
{
    // Fake helpers folder; the "helper refuses" case puts a script named PluginInstallHelper into
    // it.
    const auto fakeHelpers = vktest::processFolder().getChildFile ("Fake.app/Contents/Helpers");
    fakeHelpers.createDirectory();
    const auto refusing = fakeHelpers.getChildFile ("PluginInstallHelper");

    auto package = tidal();
    package.folder ("Samples", "ApplicationData", 8, 1 << 20).compression (0);
    const auto good = publish (package, "tidal.zip");
    standin::PackageBuilder evil ("Evil");
    evil.file ("Evil.vst3/Contents/Info.plist", "SystemVST3", "x").rawEntry ("../../evil.txt", "owned");
    auto unpackable = publish (evil, "evil.zip");
    // Saved so that every case can start again from the real backend after a case pointed the
    // client elsewhere.
    const auto backendUrl = client.projectUrl;
    // Held outside the lambda so the cutting server stays alive while install runs.
    std::unique_ptr<vktest::CutDownload> cut;

    struct Case
    {
        const char* name;
        std::function<DownloadProductVersion()> prepare;
        bool ok;
    };
    const Case cases[] = {
        { "no answer", [&] { client.projectUrl = "http://127.0.0.1:1"; return good; }, false },
        { "download cut off", [&] {
              cut = std::make_unique<vktest::CutDownload> (backendUrl.toStdString(), vktest::CutDownload::Cut::dropped);
              client.projectUrl = cut->baseUrl();
              return good;
          }, false },
        { "hash mismatch", [&] { auto v = good; v.sha256Mac = juce::String::repeatedString ("0", 64); return v; }, false },
        { "unpack failure", [&] { return unpackable; }, false },
        { "manifest without files", [&] { auto v = good; v.manifest = juce::JSON::parse ("[]"); return v; }, false },
        { "helper refuses", [&] {
              // The script prints a refusal and exits 1, like a helper that declines the install.
              refusing.replaceWithText ("#!/bin/sh\necho 'Refused: not inside'\nexit 1\n");
              refusing.setExecutePermission (true);
              AdminInstaller::setHelpersFolderForTesting (fakeHelpers);
              return good;
          }, false },
        // As after a cancelled password prompt: the helper never starts.
        { "helper not started", [&] { AdminInstaller::setHelpersFolderForTesting (fakeHelpers.getSiblingFile ("None")); return good; }, false },
        { "installed", [&] { return good; }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both the URL and the helpers folder are reset before each prepare, because earlier cases
        // change them.
        client.projectUrl = backendUrl;
        AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));
        const auto version = c.prepare();

        // install reports failure through its return value; each failing case must still leave an
        // empty staging root.
        EXPECT_EQ (InstallPlanner::install (version, client, session, reports.progress(), reports.status(), formats (true, false, false)), c.ok);
        EXPECT_TRUE (stagingLeft().isEmpty()) << stagingLeft()[0].getFullPathName();
    }
    // An empty folder is passed back after the loop so later tests do not run with a test helpers
    // folder.
    AdminInstaller::setHelpersFolderForTesting ({});
}

// Progress came in blocks of 256 KiB: on a slow link the bar sat at 0 % for many seconds, then jumped.
TEST_F (InstallPlannerTest, ProgressMovesWhileASlowDownloadArrives)
{
    auto package = tidal();
    package.folder ("Samples", "ApplicationData", 6, 60000).compression (0);
    const auto version = publish (package, "tidal.zip");
    // The package must be larger than 300000 bytes, so the first 256 KiB block is only part of it.
    const auto total = juce::File (backend->workDir() + "/packages/tidal.zip").getSize();
    ASSERT_GT (total, 300000);
    standin::Fault slow;
    // At 160000 bytes per second the first 256 KiB take about 1.6 s, enough time for several
    // progress reports before that block is complete.
    slow.bytesPerSecond = 160000;
    backend->setFault ("GET /storage/v1/object/authenticated/kelm-product-downloads/tidal.zip", slow);

    EXPECT_TRUE (plan (version, formats (true, false, false)).existsAsFile());

    // Reports before the first 256 KiB had arrived, rising.
    const auto firstBlock = (int) ((256 * 1024) * 100 / total);
    // Gathers the percentages strictly between 0 and the first block's share, e.g. 70 for a
    // 370000-byte package (262144 * 100 / 370000).
    juce::Array<int> early;
    for (auto& report : reports.chunkPercentages())
        if (const auto percent = report.fromFirstOccurrenceOf (":", false, false).getIntValue(); percent > 0 && percent < firstBlock)
            early.add (percent);
    // At least three reports must come before the first block completes, and they must not fall.
    EXPECT_GE (early.size(), 3) << reports.events.joinIntoString (" ");
    for (int i = 1; i < early.size(); ++i)
        EXPECT_GE (early[i], early[i - 1]);
}

// A download that received nothing waited out the ten-minute time-out at "Downloading: 0%".
TEST_F (InstallPlannerTest, AStalledDownloadEndsAtTheStallLimit)
{
    auto package = tidal();
    package.folder ("Samples", "ApplicationData", 4, 200000).compression (0);
    const auto version = publish (package, "tidal.zip");
    const auto route = "GET /storage/v1/object/authenticated/kelm-product-downloads/tidal.zip";

    struct Case
    {
        const char* name;
        standin::Fault fault;
        const char* failure;
    };
    standin::Fault silent, stopping;
    // The silent fault holds the reply back for 60 s; the stopping fault stops the body after
    // 100000 bytes.
    silent.delayMs = 60000;
    stopping.stallAfterBytes = 100000;
    const Case cases[] = {
        { "no answer", silent, "Download failed" },
        { "the body stops", stopping, "SHA-256 mismatch" },
    };

    // A stall limit of 1500 ms, far below both faults, so each case ends at the limit rather than
    // at the faults' own ends.
    zudivadad::staging::setStallLimitForTesting (1500);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        reports.events.clear();
        backend->setFault (route, c.fault);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        // No reply at all fails as "Download failed". A body that stops ends the download short,
        // and the short body fails the hash check.
        EXPECT_EQ (failure (version), c.failure);
        const auto waited = juce::Time::getMillisecondCounterHiRes() - started;
        // From below, measured around the call: load only lengthens it. From above only to
        // catch a hang: the silent reply would come after a minute, the stopped body never.
        EXPECT_GE (waited, 1500.0);
        EXPECT_LT (waited, 30000.0);
        EXPECT_TRUE (stagingLeft().isEmpty());
    }
    zudivadad::staging::setStallLimitForTesting (0);

    // What arrived before the stall moved the bar.
    EXPECT_TRUE (reports.chunkPercentages().size() > 0) << reports.events.joinIntoString (" ");
}

// A package past the download's limits fails the install, whatever its server announces or
// however slowly it sends, and leaves nothing staged; the log says why. The limits are made
// small here so that the test is short.
TEST_F (InstallPlannerTest, APackagePastTheDownloadLimitsFailsTheInstall)
{
    auto package = tidal();
    package.folder ("Samples", "ApplicationData", 4, 200000).compression (0);
    const auto version = publish (package, "tidal.zip");
    const auto route = "GET /storage/v1/object/authenticated/kelm-product-downloads/tidal.zip";

    standin::Fault announcedTooMuch, unannounced, trickle;
    // Both faults send 2 GiB, but only announcedTooMuch states that length; unannounced omits it,
    // so its limit can only be hit while reading.
    announcedTooMuch.fillBytes = unannounced.fillBytes = 1LL << 31;
    announcedTooMuch.declaredLength = 1LL << 31;
    unannounced.omitLength = true;
    trickle.bytesPerSecond = 20000;  // steady, but far from done by the deadline
    // A body refused before its first bytes reach the reader fails as no download at all.
    const juce::StringArray cutOff { "Download failed", "SHA-256 mismatch" };
    struct Case { const char* name; standin::Fault fault; juce::StringArray failures; const char* logged; };
    // Each case gives the failure texts it accepts and the reason the log line must contain.
    const Case cases[] {
        { "announced past the limit", announcedTooMuch, { "Download failed" }, "longer than 2000000 bytes" },
        { "sent past the limit", unannounced, cutOff, "longer than 2000000 bytes" },
        { "trickles past the deadline", trickle, cutOff, "took longer than 1500 ms" },
    };

    // Limits of 2000000 bytes and 1500 ms, the numbers the expected log lines mention.
    zudivadad::staging::setDownloadLimitsForTesting ({ 2000000, 1500 });
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        backend->setFault (route, c.fault);
        vktest::LogRecorder log;
        const auto failed = failure (version);
        EXPECT_TRUE (c.failures.contains (failed)) << failed;
        EXPECT_TRUE (stagingLeft().isEmpty());
        // Takes the log lines containing the object path followed by ": refused"; exactly one must
        // be written per refused download.
        const auto lines = log.take ("/kelm-product-downloads/tidal.zip: refused");
        ASSERT_EQ (lines.size(), 1);
        EXPECT_TRUE (lines[0].contains (c.logged)) << lines[0];
    }
    zudivadad::staging::setDownloadLimitsForTesting ({});

    // Within its limits the same package installs.
    backend->clearFaults();
    // With the faults cleared and the limits reset by the line above, the same package plans
    // normally.
    EXPECT_TRUE (plan (version, formats (true, false, false)).existsAsFile());
}
