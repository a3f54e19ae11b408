#pragma once

#include "Backend.h"

#include <functional>
#include <mutex>
#include <string>

namespace standin
{
    /** The catalogue tables as the database holds them: each a JSON array of row objects.
        "bundle_products" is the join table ({"bundle_id", "product_id"} rows) that the
        REST routes embed into product and bundle rows when the select asks for it. */
    struct CatalogueTables
    {
        json products = json::array();
        json bundles = json::array();
        json bundleProducts = json::array();
        json productVersions = json::array();
        json appVersions = json::array();  // "kelm_app_versions": the application's own releases
    };

    /** The stand-in's product catalogue, served read-only under /rest/v1 to signed-in users.
        Tests seed or change it; the demo loads it from the data folder (catalogue.json). */
    class Catalogue
    {
    public:
        /** The catalogue of this backend. */
        static Catalogue& of (Backend& backend);

        CatalogueTables tables() const;
        void setTables (CatalogueTables newTables);

        /** Changes the tables in place, under the catalogue's lock. */
        void update (const std::function<void (CatalogueTables&)>& change);

        /** Reads a data file: an object with the arrays "products", "bundles",
            "bundle_products" and "product_versions", and optionally "kelm_app_versions". Throws std::runtime_error when the
            file cannot be read or does not have that shape. */
        static CatalogueTables loadFile (const std::string& path);

        /** The demo catalogue in the backend's data folder. */
        static std::string demoFile (const Backend& backend);

    private:
        mutable std::mutex lock;
        CatalogueTables current;
    };
}
