// Publishing into a running stand-in: only with its control token, and what is published is
// served as the app will fetch it.
#include "TestSupport.h"
#include "Catalogue.h"
#include "Storage.h"
#include "install/PluginInstallChecker.h"

#include <juce_cryptography/juce_cryptography.h>

using standin::json;

namespace
{
    // Publishes through control routes guarded by a token header, then checks both the catalogue
    // tables and the stored files.
    class StandinControl : public vktest::BackendTest
    {
    protected:
        void SetUp() override
        {
            // These must be in backendOptions before the base SetUp runs.
            backendOptions.demo = true;
            backendOptions.controlToken = "control-0123";
            BackendTest::SetUp();
        }

        /** Sends a request to a control route (a JSON body for POST); returns the status and the reply. */
        std::pair<int, json> send (const juce::String& method, const juce::String& path, const json& body,
                                   const juce::String& token)
        {
            int status = 0;
            juce::String headers ("Content-Type: application/json");
            // An empty token sends no control header at all.
            if (token.isNotEmpty())
                headers << "\r\nX-Standin-Control: " << token;
            auto url = juce::URL (baseUrl() + path);
            // Only POST carries the body; GET and DELETE go out bodiless.
            if (method == "POST")
                url = url.withPOSTData (juce::String (body.dump()));
            auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                     .withExtraHeaders (headers)
                                                     .withStatusCode (&status)
                                                     .withHttpRequestCmd (method));
            const auto text = stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
            // With allow_exceptions false, an empty or non-JSON reply parses to a discarded value
            // instead of throwing.
            return { status, json::parse (text.toStdString(), nullptr, false) };
        }

        std::pair<int, json> post (const juce::String& path, const json& body, const juce::String& token)
        {
            return send ("POST", path, body, token);
        }

        // Reads the tables directly, without going through HTTP.
        json productVersions() const { return standin::Catalogue::of (*backend).tables().productVersions; }

        /** Publishes a small app bundle as release 1.0.3 through the control route. */
        std::pair<int, json> publishAppBuild()
        {
            // A minimal bundle: one shell script at the bundle's executable path, written in the
            // process folder.
            const auto bundle = vktest::processFolder().getChildFile ("Vexley Kelm.app");
            bundle.getChildFile ("Contents/MacOS").createDirectory();
            bundle.getChildFile ("Contents/MacOS/Vexley Kelm").replaceWithText ("#!/bin/sh\n");
            return post ("/standin/v1/app-releases",
                         { { "version", "1.0.3" }, { "bundle", bundle.getFullPathName().toStdString() } }, "control-0123");
        }
    };
}

TEST_F (StandinControl, OnlyTheTokenPublishes)
{
    const auto before = productVersions();
    const json body { { "product_id", 3 }, { "version", "1.1.0" } };

    // A missing token, one with a different last character and one a character short are all
    // refused, and nothing is published.
    EXPECT_EQ (post ("/standin/v1/product-versions", body, {}).first, 403);
    EXPECT_EQ (post ("/standin/v1/product-versions", body, "control-0124").first, 403);
    EXPECT_EQ (post ("/standin/v1/product-versions", body, "control-012").first, 403);
    EXPECT_EQ (post ("/standin/v1/app-releases", { { "version", "9.9.9" }, { "bundle", "/" } }, "").first, 403);
    EXPECT_EQ (send ("DELETE", "/standin/v1/app-releases", {}, "control-0124").first, 403);
    // Reading the log needs the token too.
    EXPECT_EQ (send ("GET", "/standin/v1/requests", {}, "").first, 403);
    EXPECT_EQ (productVersions(), before);

    // Without a token the routes do not exist at all.
    standin::Backend::Options plain;
    standin::Backend other (plain);
    ASSERT_GT (other.start (0), 0);
    int status = 0;
    juce::URL (juce::String (other.baseUrl()) + "/standin/v1/product-versions")
        .withPOSTData (juce::String (body.dump()))
        .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                .withExtraHeaders ("X-Standin-Control: ")
                                .withStatusCode (&status));
    EXPECT_EQ (status, 404);
}

TEST_F (StandinControl, ANewerProductVersionIsServedWithItsPackage)
{
    const auto [status, row] = post ("/standin/v1/product-versions", { { "product_id", 3 }, { "version", "1.1.0" } },
                                     "control-0123");
    ASSERT_EQ (status, 201) << row.dump();

    // The newest row of the product, with a package whose hash and bundles match it.
    const auto versions = productVersions();
    // The published row is appended last and equals the row returned.
    ASSERT_EQ (versions.back(), row);
    EXPECT_EQ (row.value ("product_id", 0), 3);
    EXPECT_GT (row.value ("id", 0), 17);
    EXPECT_GT (row.value ("created_at", ""), std::string ("2025"));

    // The row's download link is the object key in the product downloads bucket.
    const auto object = backend->extension<standin::Storage>().find ("kelm-product-downloads", row.value ("download_link_mac", ""));
    ASSERT_TRUE (object.has_value());
    const juce::File package (object->filePath);
    // The package's SHA-256, in hex, must equal the row's sha256_mac.
    EXPECT_EQ (juce::SHA256 (package).toHexString().toStdString(), row.value ("sha256_mac", ""));

    const auto unpacked = vktest::processFolder().getChildFile ("unpacked");
    ASSERT_TRUE (juce::ZipFile (package).uncompressTo (unpacked).wasOk());
    // The packaged plugin reports the published version, so an install check will see 1.1.0.
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (unpacked.getChildFile ("Ember Saturator.vst3")), "1.1.0");
    EXPECT_EQ (json::parse (row.value ("manifest", "")).at ("name"), "Ember Saturator");

    // Bad requests publish nothing.
    EXPECT_EQ (post ("/standin/v1/product-versions", { { "product_id", 99 }, { "version", "1.0.0" } }, "control-0123").first, 400);
    EXPECT_EQ (post ("/standin/v1/product-versions", { { "version", "1.0.0" } }, "control-0123").first, 400);
    EXPECT_EQ (productVersions(), versions);
}

TEST_F (StandinControl, ANewerAppBuildBecomesTheLatestRelease)
{
    const auto [status, release] = publishAppBuild();
    ASSERT_EQ (status, 201) << release.dump();
    const auto apps = standin::Catalogue::of (*backend).tables().appVersions;
    ASSERT_FALSE (apps.empty());
    EXPECT_EQ (apps.back().value ("version", ""), "1.0.3");
    // The catalogue row and the reply carry the same hash; the "-" default stops two missing
    // values from comparing equal.
    EXPECT_EQ (apps.back().value ("sha256_mac", ""), release.value ("sha256_mac", "-"));
    EXPECT_TRUE (backend->extension<standin::Storage>().find ("vexley-kelm-updates", release.value ("download_link_mac", "")));

    // A bundle path that does not exist is refused with 400.
    EXPECT_EQ (post ("/standin/v1/app-releases", { { "version", "1.0.4" }, { "bundle", "/no/such/bundle" } }, "control-0123").first,
               400);

    // Withdrawn, no release is offered any more; a download already begun can still finish.
    EXPECT_EQ (send ("DELETE", "/standin/v1/app-releases", {}, "control-0123").first, 200);
    EXPECT_TRUE (standin::Catalogue::of (*backend).tables().appVersions.empty());
    EXPECT_TRUE (backend->extension<standin::Storage>().find ("vexley-kelm-updates", release.value ("download_link_mac", "")));
}

TEST_F (StandinControl, TheRequestLogNamesEachRequestWithoutItsHeadersOrBody)
{
    // The stream is dropped unread; the request only has to reach the log.
    juce::URL (baseUrl() + "/rest/v1/products?select=id&order=id")
        .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress));
    post ("/standin/v1/product-versions", { { "product_id", 3 }, { "version", "1.1.0" } }, "control-0123");

    const auto [status, log] = send ("GET", "/standin/v1/requests", {}, "control-0123");
    ASSERT_EQ (status, 200);
    const auto expected = json::parse (R"([
        {"method": "GET", "path": "/rest/v1/products", "query": "select=id&order=id"},
        {"method": "POST", "path": "/standin/v1/product-versions", "query": ""},
        {"method": "GET", "path": "/standin/v1/requests", "query": ""}])");
    // Entries come in arrival order with only method, path and query, and the log read itself is
    // the last entry.
    EXPECT_EQ (log, expected);
}

TEST_F (StandinControl, APublishedAppBuildIsOfferedUntilItsFirstDownload)
{
    const auto [status, release] = publishAppBuild();
    ASSERT_EQ (status, 201) << release.dump();
    // Counts the catalogue rows that still offer 1.0.3.
    const auto offered = [&] {
        const auto rows = standin::Catalogue::of (*backend).tables().appVersions;
        return std::count_if (rows.begin(), rows.end(), [&] (const json& row) { return row.value ("version", "") == "1.0.3"; });
    };
    // Every release row except the one just published.
    const auto othersBefore = standin::Catalogue::of (*backend).tables().appVersions.size() - 1;
    ASSERT_EQ (offered(), 1);

    const auto download = juce::URL (baseUrl() + "/storage/v1/object/public/vexley-kelm-updates/"
                                     + juce::String (release.value ("download_link_mac", "")));
    juce::MemoryBlock archive;
    // Downloads the archive through the public storage route with the release's link.
    ASSERT_TRUE (download.readEntireBinaryStream (archive));
    EXPECT_GT (archive.getSize(), 0u);
    EXPECT_EQ (offered(), 0) << "the copy just downloaded would otherwise find the same release again";
    // Only the published row is gone; every other release row stays.
    EXPECT_EQ (standin::Catalogue::of (*backend).tables().appVersions.size(), othersBefore);
}
