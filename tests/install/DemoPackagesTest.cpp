#include "TestSupport.h"
#include "Catalogue.h"
#include "Storage.h"
#include "install/PluginInstallChecker.h"

#include <juce_cryptography/juce_cryptography.h>

// The demo backend makes a real package for every catalogue version that has a download
// key: its hash is in the row, and its bundles declare the row's version.
TEST (DemoPackagesTest, EveryDownloadableVersionHasAMatchingPackage)
{
    standin::Backend::Options options;
    options.demo = true;
    standin::Backend backend (options);

    const auto versions = standin::Catalogue::of (backend).tables().productVersions;
    // At least two rows, so the checks below cover more than one package.
    ASSERT_GT (versions.size(), 1u);
    std::set<std::string> declaredVersions;

    for (auto& row : versions)
    {
        // Rows without a key have no package and are skipped.
        const auto key = row.value ("download_link_mac", "");
        if (key.empty())
            continue;
        SCOPED_TRACE (key);

        const auto object = backend.extension<standin::Storage>().find ("kelm-product-downloads", key);
        ASSERT_TRUE (object.has_value());
        const juce::File package (object->filePath);
        // juce::SHA256 gives lower-case hex, so the row must hold its hash in exactly that form.
        EXPECT_EQ (juce::SHA256 (package).toHexString().toStdString(), row.value ("sha256_mac", ""));

        auto manifest = row["manifest"];
        // The manifest may be stored either as an object or as JSON text; text is parsed first.
        if (manifest.is_string())
            manifest = standin::json::parse (manifest.get<std::string>());

        juce::ZipFile zip (package);
        // Each package unpacks into its own folder named after its key with slashes replaced, so
        // "a/b.zip" becomes "a_b.zip".
        const auto unpacked = vktest::processFolder().getChildFile ("unpacked").getChildFile (juce::String (key).replaceCharacter ('/', '_'));
        ASSERT_TRUE (zip.uncompressTo (unpacked).wasOk());
        for (auto& entry : manifest["files"])
        {
            const auto staged = unpacked.getChildFile (juce::String (entry["src"].get<std::string>()));
            EXPECT_TRUE (staged.isDirectory()) << entry.dump();
            if (staged.getFileExtension() == ".vst3")
            {
                const auto declared = PluginInstallChecker::getVersionFromBundle (staged);
                EXPECT_EQ (declared.toStdString(), row.value ("version", ""));
                declaredVersions.insert (declared.toStdString());
            }
        }
    }

    // Versions differ, so an older install has an update waiting.
    EXPECT_GT (declaredVersions.size(), 5u);
}

TEST (StorageRoutesTest, BucketsAndTheirAccess)
{
    standin::Backend backend;
    // start returns the port it listens on; 0 or less means it could not start.
    ASSERT_GT (backend.start (0), 0);
    const auto file = vktest::processFolder().getChildFile ("object.bin");
    file.replaceWithText ("object body");
    auto& storage = backend.extension<standin::Storage>();
    // This key has a nested folder and a space; the requests below send it as %20.
    storage.put ("kelm-product-downloads", "a/b c.zip", { file.getFullPathName().toStdString() });
    storage.put ("kelm-images", "logo.svg", { file.getFullPathName().toStdString(), "image/svg+xml" });
    storage.put ("vexley-kelm-updates", "app.zip", { file.getFullPathName().toStdString() });
    const auto token = backend.signIn ("user@example.com").accessToken;
    const auto key = backend.options().anonKey;

    auto get = [&] (const juce::String& path, const juce::String& headers)
    {
        int status = 0;
        auto stream = juce::URL (juce::String (backend.baseUrl()) + path)
                          .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                  .withExtraHeaders (headers).withStatusCode (&status));
        // Puts the status and the body into one string so that one comparison checks both; a
        // failed stream contributes only the status.
        return juce::String (status) + " " + (stream != nullptr ? stream->readEntireStreamAsString() : juce::String());
    };

    // The official client's plain form serves the same objects with the same checks.
    const auto bearer = "Authorization: Bearer " + juce::String (token);
    for (const juce::String prefix : { "/storage/v1/object/authenticated/", "/storage/v1/object/" })
    {
        SCOPED_TRACE (prefix);
        EXPECT_EQ (get (prefix + "kelm-product-downloads/a/b%20c.zip", bearer), "200 object body");
        EXPECT_TRUE (get (prefix + "kelm-product-downloads/a/b%20c.zip", {}).startsWith ("401 "));
        EXPECT_TRUE (get (prefix + "kelm-product-downloads/a/b%20c.zip", "Authorization: Bearer forged").startsWith ("401 "));
        EXPECT_TRUE (get (prefix + "kelm-product-downloads/missing.zip", bearer).startsWith ("404 "));
        // The images bucket needs the project key as well as the bearer; either one alone gets
        // 401.
        EXPECT_TRUE (get (prefix + "kelm-images/logo.svg", bearer).startsWith ("401 "));  // no project key
        EXPECT_TRUE (get (prefix + "kelm-images/logo.svg", "apikey: " + juce::String (key)).startsWith ("401 "));  // no bearer
        EXPECT_EQ (get (prefix + "kelm-images/logo.svg", "apikey: " + juce::String (key) + "\r\n" + bearer), "200 object body");
    }
    EXPECT_EQ (get ("/storage/v1/object/public/vexley-kelm-updates/app.zip", {}), "200 object body");
    // The public route serves only the update bucket; asking it for the product bucket gets 400.
    EXPECT_TRUE (get ("/storage/v1/object/public/kelm-product-downloads/a/b%20c.zip", {}).startsWith ("400 "));
}
