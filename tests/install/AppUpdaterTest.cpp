// The application's self-update: the release check against the stand-in's
// "kelm_app_versions" and the install worker with its failures, over real HTTP.
#include "CutDownload.h"
#include "PackageFixture.h"
#include "Catalogue.h"
#include "Storage.h"
#include "install/AppUpdater.h"
#include "install/AdminInstaller.h"
#include "install/Staging.h"

#include <unistd.h>

using zudivadad::AdminInstaller;

namespace
{
    // The fault key for the release query, as method and path; the failed-check cases pass it to
    // backend->setFault.
    const char* const releasesRoute = "GET /rest/v1/kelm_app_versions";
    const standin::HeaderList releasesQuery { { "select", "*" }, { "order", "version.desc" }, { "limit", "1" } };

    // A release row with every column the check reads, so each case changes only the field it
    // tests. created_at has microseconds and a "+00" offset; TheNewestRowIsReadWhole expects it
    // read as UTC to the millisecond.
    standin::json releaseRow (const std::string& version)
    {
        return { { "version", version }, { "download_link_mac", "builds/" + version + ".zip" },
                 { "created_at", "2024-06-03 14:05:00.123456+00" }, { "sha256_mac", "AB12" },
                 { "release_notes", "{\"List\": []}" } };
    }

    /** What one install reported, in order: status texts and percentages as text. */
    struct InstallRun
    {
        // Copies the list under the lock, because the install's callbacks may still be adding to
        // it while the test reads.
        juce::StringArray reports() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return reported;
        }

        // Mutable so that the const reports() can lock it.
        mutable std::mutex lock;
        juce::StringArray reported;
        // Raised by the failure callback; every install test expects it to end at exactly one.
        int failures = 0;
    };
}

class AppUpdaterTest : public vktest::PackageTest
{
protected:
    // The session and the helper-folder override are globals, so they are reset before the base
    // teardown; otherwise they would carry into the next test.
    void TearDown() override
    {
        supabase::currentSession.reset();
        AdminInstaller::setHelpersFolderForTesting ({});
        PackageTest::TearDown();
    }

    // Replaces the whole kelm_app_versions table; an empty array leaves no release at all.
    void setReleases (const standin::json& rows)
    {
        standin::Catalogue::of (*backend).update ([&] (standin::CatalogueTables& tables) { tables.appVersions = rows; });
    }

    // Runs one checkForUpdate and pumps the message loop until its callback comes, then returns
    // what it reported. The outer optional is empty until the callback runs, so "not called yet"
    // stays distinct from "called with no release".
    std::optional<AppUpdater::VersionInfo> check()
    {
        // Shared so that the callback can still write safely if pumping times out and this call
        // returns first.
        auto result = std::make_shared<std::optional<std::optional<AppUpdater::VersionInfo>>>();
        updater.checkForUpdate ([result] (std::optional<AppUpdater::VersionInfo> release)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            EXPECT_FALSE (result->has_value()) << "called twice";
            *result = release;
        });
        // If the callback never comes, value_or yields nullopt, so the test fails on this
        // expectation instead of hanging.
        EXPECT_TRUE (vktest::pumpUntil ([result] { return result->has_value(); }));
        return result->value_or (std::nullopt);
    }

    // Starts installUpdate and waits up to 20000 ms for the failure callback, since every install
    // here is meant to fail. Status texts and percentages go into one ordered list, each
    // percentage as its decimal text (0 becomes "0").
    std::shared_ptr<InstallRun> install (const AppUpdater::VersionInfo& release)
    {
        auto run = std::make_shared<InstallRun>();
        auto record = [run] (const juce::String& text)
        {
            const std::lock_guard<std::mutex> guard (run->lock);
            run->reported.add (text);
        };
        updater.installUpdate (release, record, [record] (int percent) { record (juce::String (percent)); },
                               [run] { ++run->failures; });

        EXPECT_TRUE (vktest::pumpUntil ([run] { return run->failures > 0; }, 20000));
        // The extra pumping lets a second failure or a late report arrive and be counted before
        // the run is checked.
        vktest::pump (100);  // room for a second, wrong callback
        return run;
    }

    /** A build of "Vexley Kelm.app" published as release 1.1.0, its bundle stored in the
        archive as `archivePath`. */
    AppUpdater::VersionInfo publishBuild (const std::string& archivePath = "Vexley Kelm.app")
    {
        const auto bundle = vktest::makeAppBundle (vktest::processFolder().getChildFile ("release/Vexley Kelm.app"), "echo new");
        const auto published = standin::publishAppBuild (*backend, "1.1.0", bundle.getFullPathName().toStdString(), archivePath);

        // Only version, link and hash are filled; each install case breaks one of them.
        AppUpdater::VersionInfo release;
        release.version = published.version;
        release.downloadLinkMac = published.key;
        release.sha256Mac = published.sha256;
        return release;
    }

    // Uses the fixture's client, whose projectUrl the truncated-download case redirects.
    AppUpdater updater { client };
};

TEST_F (AppUpdaterTest, OnlyANewerReleaseCounts)
{
    // Each case pairs the newest row's version with whether the check reports it. "1.0.10" counts
    // but "1.0.2" does not, so version parts compare as numbers, not as text. An empty or
    // non-numeric version never counts.
    const std::pair<const char*, bool> cases[] = {
        { "1.0.2", false }, { "1.0.1", false }, { "0.9.12", false }, { "beta", false }, { "", false },
        { "1.0.10", true }, { "1.1", true }, { "1.0.3-beta", true }, { "v2", true },
    };
    for (auto& [version, newer] : cases)
    {
        SCOPED_TRACE (version);
        setReleases (standin::json::array ({ releaseRow (version) }));
        const auto release = check();
        ASSERT_EQ (release.has_value(), newer);
        // A found release must carry the row's text unchanged, including "v2" and "1.0.3-beta".
        if (newer)
        {
            EXPECT_EQ (release->version, version);
        }
    }

    // Signed out, both headers carry the anonymous key.
    const auto requests = backend->requestsTo ("GET", "/rest/v1/kelm_app_versions");
    // One request per case: each check queries once and never retries.
    ASSERT_EQ (requests.size(), std::size (cases));
    for (auto& request : requests)
    {
        EXPECT_EQ (request.queryParams(), releasesQuery);
        EXPECT_EQ (request.header ("apikey"), backend->options().anonKey);
        EXPECT_EQ (request.header ("Authorization"), "Bearer " + backend->options().anonKey);
        EXPECT_EQ (request.header ("Accept"), "application/json");
    }
}

TEST_F (AppUpdaterTest, TheProjectsOwnVersionIsThisBuildsAndNotNewer)
{
    // A version bump touches the project alone: the build's own release must never look newer,
    // or the app would reinstall it at every start.
    EXPECT_EQ (AppUpdater::currentVersion, VK_PROJECT_VERSION);
    EXPECT_EQ (juce::String (JUCE_APPLICATION_VERSION_STRING), VK_PROJECT_VERSION);

    // A row carrying this build's own version must not be reported as an update.
    setReleases (standin::json::array ({ releaseRow (VK_PROJECT_VERSION) }));
    EXPECT_FALSE (check().has_value());
}

TEST_F (AppUpdaterTest, TheNewestRowIsReadWhole)
{
    auto newest = releaseRow ("1.2.0");
    newest["sha256_mac"] = "0123ABCD";
    setReleases (standin::json::array ({ releaseRow ("1.1.0"), newest, releaseRow ("1.0.0") }));

    // Signing in changes only the bearer, which is checked below.
    supabase::currentSession = std::make_unique<supabase::Session> (session);
    const auto release = check();
    ASSERT_TRUE (release.has_value());
    EXPECT_EQ (release->version, "1.2.0");
    EXPECT_EQ (release->downloadLinkMac, "builds/1.2.0.zip");
    EXPECT_EQ (release->sha256Mac, "0123ABCD");
    EXPECT_EQ (release->releaseNotes, "{\"List\": []}");
    EXPECT_EQ (release->createdAt, juce::Time::fromISO8601 ("2024-06-03T14:05:00.123Z"));

    // Signed in, the bearer is the user's.
    const auto request = backend->requestsTo ("GET", "/rest/v1/kelm_app_versions").back();
    EXPECT_EQ (request.header ("apikey"), backend->options().anonKey);
    EXPECT_EQ (request.header ("Authorization"), "Bearer " + session.accessToken);

    // Columns of another shape: a text column holding JSON reads as empty, the notes as their JSON.
    const auto sameJson = [] (const juce::String& a, const juce::String& b)
    {
        // Parses and re-serialises both texts before comparing, so key order and spacing do not
        // matter.
        return juce::JSON::toString (juce::JSON::parse (a), true) == juce::JSON::toString (juce::JSON::parse (b), true);
    };
    auto shaped = releaseRow ("1.3.0");
    // A download link or hash that is not a string reads as empty. A notes object is kept as its
    // JSON text.
    shaped["download_link_mac"] = standin::json::array ({ "builds/1.3.0.zip" });
    shaped["sha256_mac"] = { { "hex", "0123ABCD" } };
    shaped["release_notes"] = { { "List", standin::json::array ({ { { "Type", "Fix" }, { "Content", "Faster" } } }) } };
    setReleases (standin::json::array ({ shaped }));
    auto read = check();
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->version, "1.3.0");
    EXPECT_EQ (read->downloadLinkMac, "");
    EXPECT_EQ (read->sha256Mac, "");
    EXPECT_TRUE (sameJson (read->releaseNotes, R"({"List": [{"Content": "Faster", "Type": "Fix"}]})")) << read->releaseNotes;

    // Notes given as an array are kept too, as their JSON text.
    shaped["release_notes"] = standin::json::array ({ "Faster", "Smaller" });
    setReleases (standin::json::array ({ shaped }));
    read = check();
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (sameJson (read->releaseNotes, R"(["Faster", "Smaller"])")) << read->releaseNotes;
}

TEST_F (AppUpdaterTest, EveryFailedCheckMeansNoRelease)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
    };
    // Each case must end in no release, still delivered through the callback; check() fails if the
    // callback never comes.
    const Case cases[] = {
        { "server error", [&] { backend->setFault (releasesRoute, { 500 }); } },
        { "dropped connection", [&] { standin::Fault f; f.drop = true; backend->setFault (releasesRoute, f); } },
        { "not JSON", [&] { standin::Fault f; f.notJson = true; backend->setFault (releasesRoute, f); } },
        { "no rows", [&] { setReleases (standin::json::array()); } },
        { "first row not an object", [&] { setReleases (standin::json::array ({ standin::json::array ({ releaseRow ("2.0.0") }), releaseRow ("2.0.0") })); } },
        { "expired user token", [&] {
              supabase::currentSession = std::make_unique<supabase::Session> (session);
              supabase::currentSession->accessToken = "expired";
          } },
    };
    // A baseline showing that the row alone is found, so each failure below is due to its
    // preparation.
    setReleases (standin::json::array ({ releaseRow ("2.0.0") }));
    ASSERT_TRUE (check().has_value()) << "without the failure the release is found";

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each round restores the table, clears faults and signs out before its own preparation,
        // so one case cannot leak into the next.
        setReleases (standin::json::array ({ releaseRow ("2.0.0") }));
        backend->clearFaults();
        supabase::currentSession.reset();
        // "first row not an object" puts the valid row second, which shows that only the first row
        // is read. "expired user token" shows that a refused bearer gets no anonymous retry.
        c.prepare();
        EXPECT_FALSE (check().has_value());
    }
}

TEST_F (AppUpdaterTest, EveryInstallFailureEndsInTheOneFailureCallback)
{
    // A helper that would only leave a mark: none of these runs may get as far as starting it.
    const auto helpers = vktest::processFolder().getChildFile ("Recorder.app/Contents/Helpers");
    // The marker sits beside Helpers; if it exists, the helper was started.
    const auto started = helpers.getSiblingFile ("helper-started");
    helpers.createDirectory();
    helpers.getChildFile ("AppUpdateHelper").replaceWithText ("#!/bin/sh\ntouch '" + started.getFullPathName() + "'\n");
    helpers.getChildFile ("AppUpdateHelper").setExecutePermission (true);

    struct Case
    {
        const char* name;
        std::function<AppUpdater::VersionInfo()> release;
        bool unpacks;
    };
    const auto backendUrl = client.projectUrl;
    // Declared outside the cases so that the cutting server stays up for the download started
    // after the lambda returns.
    std::unique_ptr<vktest::CutDownload> cut;
    const Case cases[] = {
        { "not found", [&] { auto r = publishBuild(); r.downloadLinkMac = "builds/missing.zip"; return r; }, false },
        { "hash mismatch", [&] { auto r = publishBuild(); r.sha256Mac = juce::String::repeatedString ("ab", 32); return r; }, false },
        { "no hash", [&] { auto r = publishBuild(); r.sha256Mac = {}; return r; }, false },
        { "truncated download", [&] {
              // A truncated body is announced as whole, so only the hash check can catch it.
              cut = std::make_unique<vktest::CutDownload> (backendUrl.toStdString(), vktest::CutDownload::Cut::truncated);
              client.projectUrl = cut->baseUrl();
              return publishBuild();
          }, false },
        { "download stalls", [&] {
              // Lowers the staging stall limit so that a download stalling after 100 bytes fails
              // within install()'s wait. It is reset to 0 after the loop.
              zudivadad::staging::setStallLimitForTesting (1500);
              standin::Fault stall;
              stall.stallAfterBytes = 100;
              backend->setFault ("GET /storage/v1/object/public/vexley-kelm-updates/builds/vexley-kelm-1.1.0.zip", stall);
              return publishBuild();
          }, false },
        { "bundle one folder too deep", [&] { return publishBuild ("1.1.0/Vexley Kelm.app"); }, true },
        { "helper missing", [&] {
              // A helpers folder with no helper in it, so the run fails after unpacking.
              AdminInstaller::setHelpersFolderForTesting (vktest::processFolder().getChildFile ("Empty.app/Contents/Helpers"));
              return publishBuild();
          }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The override, faults and URL are reset every round, because the stall and truncation
        // cases change them.
        AdminInstaller::setHelpersFolderForTesting (helpers);
        backend->clearFaults();
        client.projectUrl = backendUrl;
        const auto release = c.release();

        const auto run = install (release);
        EXPECT_EQ (run->failures, 1);
        EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
        EXPECT_FALSE (started.exists());

        const auto reports = run->reports();
        // Every run reports "Downloading" and then 0 percent before anything else.
        ASSERT_GE (reports.size(), 2);
        EXPECT_EQ (reports[0], "Downloading");
        EXPECT_EQ (reports[1], "0");

        EXPECT_EQ (reports.contains ("Unpacking"), c.unpacks);
        if (c.unpacks)
        {
            // A run that unpacks must first reach 100 percent, and "Unpacking" must be its last
            // report.
            EXPECT_EQ (reports[reports.size() - 2], "100");
            EXPECT_EQ (reports[reports.size() - 1], "Unpacking");
        }
        if (juce::String (c.name) == "not found")
        {
            // A missing object fails straight after the first progress report.
            EXPECT_EQ (reports.size(), 2);
        }

        // No failure keeps its download or its unpacked build.
        EXPECT_TRUE (AppUpdater::stagingRoot().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    }
    // Restores the default stall limit for later tests.
    zudivadad::staging::setStallLimitForTesting (0);
}

TEST_F (AppUpdaterTest, ARefusalOfTheUsersTokenIsTold)
{
    std::mutex lock;
    juce::StringArray told;
    // The refusal callback may come from a worker thread, so both the callback and toldNow use the
    // lock.
    client.onTokenRefused = [&] (const juce::String& token)
    {
        const std::lock_guard<std::mutex> guard (lock);
        told.add (token);
    };
    const auto toldNow = [&]
    {
        const std::lock_guard<std::mutex> guard (lock);
        return told;
    };

    const auto release = publishBuild();
    const auto buildRoute = "GET /storage/v1/object/public/vexley-kelm-updates/" + release.downloadLinkMac.toStdString();

    struct Case { int status; bool signedIn; bool isTold; };
    // Signed in, a 401 or 403 reports the user's token and a 500 does not. Signed out, a 401
    // reports nothing, because no user token was sent.
    const Case cases[] { { 401, true, true }, { 403, true, true }, { 500, true, false }, { 401, false, false } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + (c.signedIn ? ", signed in" : ", signed out"));
        {
            const std::lock_guard<std::mutex> guard (lock);
            told.clear();
        }
        if (c.signedIn)
            supabase::currentSession = std::make_unique<supabase::Session> (session);
        else
            supabase::currentSession.reset();

        backend->setFault (buildRoute, { c.status });
        const auto run = install (release);
        EXPECT_EQ (run->failures, 1);
        EXPECT_EQ (toldNow(), c.isTold ? juce::StringArray { session.accessToken } : juce::StringArray());
        backend->clearFaults();
    }
}

TEST_F (AppUpdaterTest, AReleaseKeyWithBlanksIsFetched)
{
    // The build is published under a key of its own; without a helper the run ends after the unpack.
    auto release = publishBuild();
    auto& storage = backend->extension<standin::Storage>();
    const auto object = storage.find ("vexley-kelm-updates", release.downloadLinkMac.toStdString());
    ASSERT_TRUE (object.has_value());
    // The same stored object is put under a second key that contains spaces.
    release.downloadLinkMac = "builds/Vexley Kelm 1.1.0.zip";
    storage.put ("vexley-kelm-updates", release.downloadLinkMac.toStdString(), *object);
    AdminInstaller::setHelpersFolderForTesting (vktest::processFolder().getChildFile ("Empty.app/Contents/Helpers"));

    const auto run = install (release);
    EXPECT_EQ (run->failures, 1);
    EXPECT_TRUE (run->reports().contains ("Unpacking"));
    // The spaces must be sent percent-encoded, and the object fetched exactly once.
    EXPECT_EQ (backend->requestsTo ("GET", "/storage/v1/object/public/vexley-kelm-updates/builds/Vexley%20Kelm%201.1.0.zip").size(), 1u);
}
