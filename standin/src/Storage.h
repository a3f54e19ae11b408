#pragma once

#include "Backend.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace standin
{
    /** The objects the storage routes serve, each from a file on disk. Keep it through
        backend.extension<Storage>(). Buckets: "kelm-product-downloads" (the user's bearer
        only), "kelm-images" (project key and the user's bearer), "vexley-kelm-updates"
        (public). */
    class Storage
    {
    public:
        struct Object
        {
            std::string filePath;
            std::string contentType = "application/octet-stream";
            bool announceLength = true;  // false: no Content-Length, the body ends with the connection
        };

        void put (const std::string& bucket, const std::string& key, Object object);
        std::optional<Object> find (const std::string& bucket, const std::string& key) const;

    private:
        mutable std::mutex lock;
        std::map<std::string, Object> objects;  // "bucket/key"
    };

    /** One published release of the application. */
    struct AppRelease
    {
        std::string version;
        std::string key;      // object key in "vexley-kelm-updates"
        std::string sha256;   // of the build archive, lowercase hex
    };

    /** Zips an application bundle folder (stored as `archivePath`; empty: the folder's own
        name), puts the archive in the public bucket "vexley-kelm-updates" and adds the
        release's row to "kelm_app_versions". */
    AppRelease publishAppBuild (Backend& backend, const std::string& version, const std::string& bundleFolder,
                                const std::string& archivePath = {});

    /** Publishes a newer version of a product: a package made from its newest version's
        manifest with bundles declaring `version`, put in "kelm-product-downloads", and a new
        row in "product_versions" that names it. Returns the row; throws std::runtime_error
        when the product has no version with a readable manifest. */
    json publishProductVersion (Backend& backend, int productId, const std::string& version);
}
