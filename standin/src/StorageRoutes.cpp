/*
 * Serves stored objects over the storage routes and publishes the packages and app builds those
 * routes hand out. Storage maps "bucket/key" to a file on disk, guarded by a mutex. Each publish
 * step writes a zip through PackageBuilder, puts it in Storage, and adds a catalogue row naming
 * its key and hash. serve() turns a "bucket/key" path into a response that streams that file.
 * registerStorageRoutes first publishes the demo packages and images when the demo option is on,
 * then adds the authenticated, public and plain prefixes in that order.
 */
#include "Storage.h"
#include "Catalogue.h"
#include "DemoImages.h"
#include "Packages.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <stdexcept>

namespace standin
{
namespace
{
    // authenticatedPrefix and publicPrefix both begin with plainPrefix, so which handler gets a
    // path depends on the order in which they are registered.
    const std::string authenticatedPrefix = "/storage/v1/object/authenticated/";
    // The official client's form of the same authenticated download.
    const std::string plainPrefix = "/storage/v1/object/";
    const std::string publicPrefix = "/storage/v1/object/public/";
    // The public route's prefix test appends "/" to this name, so a bucket whose name merely
    // starts with it is refused.
    const std::string publicBucket = "vexley-kelm-updates";

    // statusCode is sent as a string: a 404 gives {"statusCode":"404","error":...,"message":...}.
    Response storageError (int status, const std::string& error, const std::string& message)
    {
        return Response::json (status, json { { "statusCode", std::to_string (status) }, { "error", error },
                                              { "message", message } }.dump());
    }

    // Each % followed by two hex digits becomes that byte, and any other % is kept as it is:
    // "a%2Fb%zz" gives "a/b%zz".
    std::string percentDecoded (const std::string& s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i)
        {
            if (s[i] == '%' && i + 2 < s.size() && std::isxdigit ((unsigned char) s[i + 1])
                && std::isxdigit ((unsigned char) s[i + 2]))
            {
                out += (char) std::stoi (s.substr (i + 1, 2), nullptr, 16);
                i += 2;
            }
            else
                out += s[i];
        }
        return out;
    }

    bool endsWith (const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    /** The package a demo version row describes: its manifest's bundles declaring the row's
        version, its other entries as folders of presets. */
    PackageBuilder demoPackage (const json& manifest, const std::string& version)
    {
        // Level 0 stores the entries uncompressed, and the package name falls back to "Demo" when
        // the manifest has none.
        PackageBuilder package (manifest.value ("name", "Demo"));
        package.compression (0);
        const auto files = manifest.value ("files", json::array());
        // A missing or non-array "files" gives an empty loop, so the package gets no entries from
        // the manifest.
        for (auto& entry : files.is_array() ? files : json::array())
        {
            if (! entry.is_object())
                continue;
            const auto src = entry.value ("src", "");
            const auto dest = entry.value ("dest", "");
            // Chosen by the src suffix. A plug-in bundle gets a 256 KiB (262144-byte) binary and
            // declares the version. Anything else, including an entry with no src, becomes 12
            // files of 16 KiB each.
            const bool isBundle = endsWith (src, ".vst3") || endsWith (src, ".component") || endsWith (src, ".aaxplugin")
                               || endsWith (src, ".vst") || endsWith (src, ".clap");
            if (isBundle)
                package.bundle (src, dest, version, 256 << 10);
            else
                package.folder (src, dest, 12, 16 << 10);
        }
        return package;
    }

    /** Every demo version with a download key gets a real package, and its row the package's hash. */
    void publishDemoPackages (Backend& backend)
    {
        auto& storage = backend.extension<Storage>();
        Catalogue::of (backend).update ([&] (CatalogueTables& tables) {
            // Runs inside update so the rows are changed in place, and each published row's
            // sha256_mac is overwritten with the hash of the package just written.
            for (auto& row : tables.productVersions)
            {
                const auto key = row.value ("download_link_mac", "");
                if (key.empty())
                    continue;

                auto manifest = row.value ("manifest", json());
                // A manifest may be held as a JSON string. Parsing without exceptions turns bad
                // text into a value that fails is_object, so that row is skipped.
                if (manifest.is_string())
                    manifest = json::parse (manifest.get<std::string>(), nullptr, false);
                if (! manifest.is_object())
                    continue;

                // The bundles declare the row's own version, or "1.0.0" when the row has none.
                const auto built = demoPackage (manifest, row.value ("version", "1.0.0"))
                                       .write (backend.workDir() + "/packages/" + key);
                storage.put ("kelm-product-downloads", key, { built.path, "application/zip", true });
                row["sha256_mac"] = built.sha256;
            }
        });
    }

    // Splits at the first slash: "kelm-images/a/b.png" is bucket "kelm-images" with key "a/b.png".
    // No slash, or nothing after it, gives 400, and an unknown object gives 404.
    Response serve (const Storage& storage, const std::string& bucketAndKey)
    {
        const auto slash = bucketAndKey.find ('/');
        if (slash == std::string::npos || slash + 1 == bucketAndKey.size())
            return storageError (400, "invalid_request", "Bucket and object key are required");

        const auto object = storage.find (bucketAndKey.substr (0, slash), bucketAndKey.substr (slash + 1));
        if (! object)
            return storageError (404, "not_found", "Object not found");

        Response response;
        response.headers.emplace_back ("Content-Type", object->contentType);
        response.bodyFile = object->filePath;
        response.omitContentLength = ! object->announceLength;
        return response;
    }
}

// A second put with the same bucket and key replaces the earlier object; the lock keeps put and
// find from touching the map at once.
void Storage::put (const std::string& bucket, const std::string& key, Object object)
{
    std::lock_guard<std::mutex> guard (lock);
    objects[bucket + "/" + key] = std::move (object);
}

// Returns a copy taken under the lock, so the caller keeps a stable Object even if a later put
// replaces the entry.
std::optional<Storage::Object> Storage::find (const std::string& bucket, const std::string& key) const
{
    std::lock_guard<std::mutex> guard (lock);
    auto found = objects.find (bucket + "/" + key);
    if (found == objects.end())
        return std::nullopt;
    return found->second;
}

AppRelease publishAppBuild (Backend& backend, const std::string& version, const std::string& bundleFolder,
                            const std::string& archivePath)
{
    // Checked before anything is written, so a missing folder leaves storage and the catalogue
    // untouched.
    if (! juce::File (bundleFolder).isDirectory())
        throw std::runtime_error ("no application bundle at " + bundleFolder);

    // Version "1.2.0" gives key "builds/vexley-kelm-1.2.0.zip", used both under the work folder
    // and as the object key in the public bucket.
    AppRelease release { version, "builds/vexley-kelm-" + version + ".zip", {} };
    const auto name = archivePath.empty() ? juce::File (bundleFolder).getFileName().toStdString() : archivePath;
    const auto built = PackageBuilder ("Vexley Kelm").tree (name, bundleFolder).write (backend.workDir() + "/" + release.key);
    release.sha256 = built.sha256;

    // The object is stored before its row is added, so a release listed in kelm_app_versions
    // already has a download.
    backend.extension<Storage>().put (publicBucket, release.key, { built.path, "application/zip", true });
    Catalogue::of (backend).update ([&] (CatalogueTables& tables) {
        tables.appVersions.push_back ({ { "version", version },
                                        { "download_link_mac", release.key },
                                        { "created_at", Backend::nowIso() },
                                        { "sha256_mac", release.sha256 },
                                        { "release_notes", "Vexley Kelm " + version } });
    });
    return release;
}

json publishProductVersion (Backend& backend, int productId, const std::string& version)
{
    // The newest version with a readable manifest is the template.
    json newest, manifest;
    // nextId is one above the largest integer id across every product's rows: ids 3 and 7 give 8,
    // and no ids give 1.
    int nextId = 1;
    for (auto& row : Catalogue::of (backend).tables().productVersions)
    {
        if (! row.is_object())
            continue;
        if (row.value ("id", json()).is_number_integer())
            nextId = std::max (nextId, row.at ("id").get<int>() + 1);
        // product_id must equal the number as JSON, so a row holding "5" as a string does not
        // match productId 5.
        if (row.value ("product_id", json()) != json (productId))
            continue;

        auto parsed = row.value ("manifest", json());
        if (parsed.is_string())
            parsed = json::parse (parsed.get<std::string>(), nullptr, false);
        // created_at values are compared as text, and on equal times the first row found is kept.
        if (parsed.is_object() && (newest.is_null() || row.value ("created_at", "") > newest.value ("created_at", "")))
        {
            newest = row;
            manifest = parsed;
        }
    }
    // Thrown before any package is built or stored.
    if (newest.is_null())
        throw std::runtime_error ("product " + std::to_string (productId) + " has no version with a manifest");

    // Product 4 at version "2.0.0" gives "published/4/2.0.0/package.zip".
    const auto key = "published/" + std::to_string (productId) + "/" + version + "/package.zip";
    const auto built = demoPackage (manifest, version).write (backend.workDir() + "/packages/" + key);
    backend.extension<Storage>().put ("kelm-product-downloads", key, { built.path, "application/zip", true });

    // The manifest is stored as a JSON string, the form publishDemoPackages and this function
    // parse back; the release notes are one "Changed" item naming the version.
    const json row { { "id", nextId },
                     { "product_id", productId },
                     { "created_at", Backend::nowIso() },
                     { "version", version },
                     { "download_link_mac", key },
                     { "is_beta", false },
                     { "sha256_mac", built.sha256 },
                     { "manifest", manifest.dump() },
                     { "release_notes", json { { "List", json::array ({ { { "Type", "Changed" },
                                                                          { "Content", "Version " + version } } }) } }.dump() } };
    // The row is added only after its package is in storage, so its download link resolves as soon
    // as it is listed.
    Catalogue::of (backend).update ([&] (CatalogueTables& tables) { tables.productVersions.push_back (row); });
    return row;
}

void registerStorageRoutes (Backend& backend)
{
    // Demo packages are published before the routes are added, so the demo rows' hashes already
    // match the files being served.
    if (backend.options().demo)
    {
        publishDemoPackages (backend);
        publishDemoImages (backend);
    }

    // An object behind the user's bearer, under the path after the prefix.
    const auto authenticated = [&backend] (const std::string& prefix) {
        return [&backend, prefix] (const Request& request) {
            if (! backend.userForBearer (request))
                return storageError (401, "Unauthorized", "Invalid JWT");
            return serve (backend.extension<Storage>(), percentDecoded (request.path.substr (prefix.size())));
        };
    };

    backend.routePrefix ("GET", authenticatedPrefix, authenticated (authenticatedPrefix));

    backend.routePrefix ("GET", publicPrefix, [&backend] (const Request& request) {
        const auto bucketAndKey = percentDecoded (request.path.substr (publicPrefix.size()));
        // The decoded path must start with "vexley-kelm-updates/", so "kelm-images/x" is refused
        // with 400 before storage is asked.
        if (bucketAndKey.rfind (publicBucket + "/", 0) != 0)
            return storageError (400, "not_public", "Bucket is not public");
        auto response = serve (backend.extension<Storage>(), bucketAndKey);

        // A demo build of the app is offered to one download: the copy it replaces the app with
        // still calls itself the old version and would find the same release at every check.
        if (backend.options().demo && response.status == 200)
        {
            // The key is the part after the bucket and its slash, and every row whose
            // download_link_mac equals it is removed.
            const auto key = bucketAndKey.substr (publicBucket.size() + 1);
            Catalogue::of (backend).update ([&key] (CatalogueTables& tables) {
                auto& rows = tables.appVersions;
                rows.erase (std::remove_if (rows.begin(), rows.end(),
                                            [&key] (const json& row) { return row.value ("download_link_mac", "") == key; }),
                            rows.end());
            });
        }
        return response;
    });

    // Routes match in the order they were added: the plain form takes what the two above left.
    backend.routePrefix ("GET", plainPrefix, authenticated (plainPrefix));
}
}
